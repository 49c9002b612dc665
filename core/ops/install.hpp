// What project installation reports: the repository it set up, what it
// found of git and of the agent tools, and what became of the import of
// the git HEAD. The operation itself is install::init_project
// (core/repo/install.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/hooks.hpp"
#include "core/base/json_fwd.hpp"

namespace zelk::install {

// What installation reads from git; absent when no repository was found.
struct GitStateSnapshot {
  std::optional<std::string> branch;      // short name of the branch HEAD is on
  std::optional<std::string> head_short;  // first 12 characters of head
  std::optional<std::string> head;        // full id of the HEAD commit
  std::uint64_t dirty_count = 0;          // status entries that are not merely ignored
  bool dirty = false;
};

struct InitResult {
  bool initialized = false;  // this call created `.zelk`
  bool git_detected = false;
  bool git_imported = false;  // an import made by this call succeeded
  std::optional<std::string> imported_seal_id;
  std::optional<std::uint64_t> imported_files;
  std::string repo_root;
  std::optional<GitStateSnapshot> git;  // serialized as the git_* keys
  std::optional<std::string> import_skipped_reason;
  std::optional<std::string> import_error;
  bool zelkignore_created = false;
  bool already_imported = false;
  bool reimported = false;
  std::uint64_t tracked_files = 0;
  std::vector<hooks::FrameworkDetection> frameworks_detected;

  json::Value to_json() const;
};

// The commands an agent can run next, in the order they are shown.
const std::vector<std::string>& available_operations();

}  // namespace zelk::install
