// The project configuration: `config.toml` in the `.zelk` directory, nine
// optional tables. It is never cached: every operation that needs a value
// loads it again, and a missing file is the normal case.
//
// Reading is lenient: unknown tables and keys are ignored, a present table
// takes each missing key's default, an absent table stays unset (and its
// keys' defaults do not apply). A value of the wrong kind or out of range
// fails the whole load. Writing keeps tables and keys in declaration order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

namespace zelk::config {

struct ProjectMeta {
  std::optional<std::string> name;
  std::optional<Timestamp> initialized;  // a quoted RFC 3339 text in the file
  bool operator==(const ProjectMeta&) const = default;
};

struct GitConfig {
  bool enabled = false;
  std::optional<std::string> baseline_ref;
  bool operator==(const GitConfig&) const = default;
};

struct FrameworksConfig {
  std::optional<bool> claude;
  std::optional<bool> codex;
  std::optional<bool> generic;
  // Every other key of the table; each must hold a boolean.
  std::map<std::string, bool> extra;
  bool operator==(const FrameworksConfig&) const = default;
};

struct OutputConfig {
  std::optional<std::string> format;
  bool operator==(const OutputConfig&) const = default;
};

struct SecurityConfig {
  bool scope_enforcement = false;
  bool operator==(const SecurityConfig&) const = default;
};

struct WorkflowConfig {
  std::optional<std::string> commit_mode;
  std::optional<std::string> commit_strategy;
  std::optional<std::uint64_t> stale_timeout;  // seconds
  bool operator==(const WorkflowConfig&) const = default;
};

struct AutoModeConfig {
  std::optional<std::string> verify_command;
  std::optional<std::uint32_t> max_specs_per_commit;
  std::optional<std::string> branch;
  std::optional<std::string> notify;
  std::optional<std::string> webhook_url;
  bool operator==(const AutoModeConfig&) const = default;
};

struct WorkspaceSettings {
  std::optional<std::string> root;
  bool operator==(const WorkspaceSettings&) const = default;
};

struct WatchConfig {
  std::uint64_t interval = 5;
  bool auto_converge = true;
  bool auto_converge_on_seal = true;
  std::uint32_t max_retries = 3;
  std::string log_file = ".zelk/watch.log";
  bool operator==(const WatchConfig&) const = default;
};

struct ProjectConfig {
  std::optional<ProjectMeta> project;
  std::optional<GitConfig> git;
  std::optional<FrameworksConfig> frameworks;
  std::optional<OutputConfig> output;
  std::optional<SecurityConfig> security;
  std::optional<WorkflowConfig> workflow;
  std::optional<AutoModeConfig> auto_mode;  // the table `auto`
  std::optional<WorkspaceSettings> workspace;
  std::optional<WatchConfig> watch;
  bool operator==(const ProjectConfig&) const = default;

  // Loads `config.toml` from the `.zelk` directory `dir`. Unreadable or not
  // UTF-8: Io; not TOML or a bad value: Other "failed to parse project
  // config: ...". When the file is absent and `settings.json` exists, the
  // settings are migrated once into a new `config.toml` (with a notice on
  // standard error) and that record is returned; with neither file the
  // default record (every table unset) is returned and nothing is written.
  static ProjectConfig load(const std::filesystem::path& dir);
  // Whether load() in `dir` would migrate `settings.json` (and so write):
  // `config.toml` is absent and `settings.json` is there. A caller that
  // does not hold the repository lock takes it before such a load.
  static bool migration_pending(const std::filesystem::path& dir);

  // Replaces `config.toml` in `dir` atomically with the rendered record.
  // A value TOML cannot hold: Other "failed to serialize project config:
  // ..."; a write failure: Io. The directory is not created.
  static void save(const ProjectConfig& config, const std::filesystem::path& dir);

  // The TOML text of a configuration file, read by the rules above.
  // Throws Other "failed to parse project config: ...".
  static ProjectConfig parse(std::string_view toml_text);
  // The document `save` writes: set tables in declaration order, each a
  // section holding its keys in declaration order; no table, no text.
  std::string render() const;
};

// Whether marking a spec done leaves convergence for later: `config.toml`
// in the `.zelk` directory `dir`, read as plain TOML, has the table
// `convergence` whose `trigger` is exactly the string "deferred". Anything
// else (another value or type, no such key or table, no file, a file that
// cannot be read or is not TOML) means no. Never fails.
bool completion_convergence_deferred(const std::filesystem::path& dir);

}  // namespace zelk::config
