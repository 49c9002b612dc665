// The per-user configuration: the TOML file `config` in `.zelk` under the
// user's home directory, applying to every project. The core only reads it,
// afresh on every use, and never creates it. Tables shared with the project
// configuration (`output`, `workflow`, `watch`) are read by the same rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/store/config.hpp"

namespace zelk::config {

struct UserConfig {
  std::optional<std::string> name;
  bool operator==(const UserConfig&) const = default;
};

struct InitDefaultValues {
  std::vector<std::string> frameworks;
  bool operator==(const InitDefaultValues&) const = default;
};

struct InitDefaults {
  std::optional<InitDefaultValues> defaults;  // the table `init.defaults`
  bool operator==(const InitDefaults&) const = default;
};

struct GlobalConfig {
  std::optional<UserConfig> user;
  std::optional<InitDefaults> init;
  std::optional<OutputConfig> output;
  std::optional<WorkflowConfig> workflow;
  std::optional<WatchConfig> watch;
  bool operator==(const GlobalConfig&) const = default;

  // Loads `<home>/.zelk/config`. No home directory: Other "could not
  // determine home directory"; a file whose metadata cannot be read: the
  // default record; unreadable or not UTF-8: Io; bad TOML or value: Other
  // "failed to parse global config: ...".
  static GlobalConfig load();

  // The TOML text of the file, read by the rules above.
  static GlobalConfig parse(std::string_view toml_text);
};

// The user's home directory: HOME when set and not empty, else the password
// database's entry for the current user when that is not empty.
std::optional<std::filesystem::path> home_directory();

// The effective commit mode: the first set of `explicit_mode`, the project's
// and the user's `workflow.commit_mode`, else "user". A taken value other
// than "user", "propose" or "auto" (exact bytes) throws Other; an invalid
// value is never passed over for a later one.
std::string resolve_commit_mode(const std::optional<std::string>& explicit_mode,
                                const std::optional<WorkflowConfig>& project,
                                const std::optional<WorkflowConfig>& global);

}  // namespace zelk::config
