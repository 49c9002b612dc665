// `.zelk/version.toml`: the schema of a repository's layout and which tool
// version created it and last opened it. Opening reads it under the
// repository lock to decide whether to migrate; `version_info` and the
// doctor read it without the lock, which is safe because it is only ever
// replaced whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::version {

// The version of this build, recorded as the creating and opening tool.
inline constexpr std::string_view kToolVersion = "0.1.1";
// The newest layout this build reads and writes: per-workspace state.
inline constexpr std::uint32_t kCurrentSchema = 2;

struct RepoVersion {
  std::uint32_t schema_version = kCurrentSchema;
  std::string created_by;
  std::string last_opened_by;
  std::optional<Timestamp> created_at;
  std::optional<Timestamp> last_opened_at;

  bool operator==(const RepoVersion&) const = default;

  // A record for a repository made now by this build: the current schema,
  // both versions kToolVersion, both times the same current instant.
  static RepoVersion create();

  // The record in `zelk_dir`; nullopt when nothing can be found at its path
  // (a failure to read the metadata counts as absent). Io when the file
  // cannot be read; Other "failed to parse version.toml: ..." otherwise.
  static std::optional<RepoVersion> load(const std::filesystem::path& zelk_dir);

  // Replaces `version.toml` in `zelk_dir` atomically with render(); Io on
  // a write failure.
  static void save(const RepoVersion& record, const std::filesystem::path& zelk_dir);

  // One "key = value" line per field in declaration order, absent times
  // left out, times as quoted RFC 3339 texts.
  std::string render() const;
  // Reads the file's text: the three required keys, the two optional times
  // (quoted RFC 3339 with any offset, kept in UTC); other keys are ignored.
  // Throws Other "failed to parse version.toml: ...".
  static RepoVersion parse(std::string_view toml_text);

  // The same keys in the same order, absent times left out.
  json::Value to_json() const;
};

// What callers are shown of the record in `zelk_dir`: its JSON form, or for
// a repository that has none (made before versions were recorded) schema 0
// with every other key null. load's errors.
json::Value version_info(const std::filesystem::path& zelk_dir);

}  // namespace zelk::version
