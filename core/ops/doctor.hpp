// The repository doctor: nine checks of the shape of a `.zelk` directory
// (the version file and schema, the top-level directories, the index, the
// main workspace, the project configuration, the master key, every spec
// file and a sample of the seal files), then eight of what the store's
// records name and are (HEAD, the spec heads, the chains from them, the
// objects of the trees they name, seal, spec and proposal files that are no
// regular file, the workspaces' applied-merge records, the collection
// configuration, links in place of directories below `.zelk`),
// each reported as passed, failed or worth a warning. It only reads: it
// repairs, migrates and locks nothing, so it may see a half-finished state
// of a concurrent writer and say so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::doctor {

enum class CheckStatus : std::uint8_t { Pass, Fail, Warning };

// "pass", "fail" or "warning".
std::string_view status_name(CheckStatus status);

struct DoctorCheck {
  std::string name;
  std::string message;
  CheckStatus status = CheckStatus::Pass;

  bool operator==(const DoctorCheck&) const = default;
  // Keys name, status, message.
  json::Value to_json() const;
};

// At most this many entries of the seal directory are examined.
inline constexpr std::size_t kSealSample = 50;

struct DoctorReport {
  // Always the same seventeen, in this order: version_file,
  // schema_version, directories, index, workspace_layout, config,
  // master_key, specs, seals, head, spec_heads, seal_chain, tree_objects,
  // record_files, applied_merge, gc_config, directory_links.
  std::vector<DoctorCheck> checks;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t warnings = 0;

  // Runs every check on the `.zelk` directory `zelk_dir`, reading objects
  // within `decompression_limit` (that of the object store whose readers
  // it answers for). Never fails: every problem becomes a check's status
  // and message.
  static DoctorReport run(const std::filesystem::path& zelk_dir, std::uint64_t decompression_limit);

  // No failed check; warnings do not make a repository unhealthy.
  bool is_healthy() const { return failed == 0; }
  // Appends `check` and counts its status.
  void add(DoctorCheck check);
  // Keys checks, passed, failed, warnings, is_healthy.
  json::Value to_json() const;
};

}  // namespace zelk::doctor
