/*
 * Converts the project configuration between TOML text and ProjectConfig, and finds, migrates and
 * saves it on disk. Reading parses the text with toml++, then read_project_config hands each of
 * the nine top-level tables to read_table with a per-table reader built on TableReader. Any
 * ReadError or syntax error is rethrown as a ZelkError. Writing goes the other way: render emits
 * each set table with TomlWriter, and save replaces config.toml atomically. load prefers
 * config.toml, falls back to migrating settings.json, and otherwise returns an empty record.
 */
#include "core/store/config.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

#include "core/store/config_reader.hpp"
#include "core/store/layout.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/base/notice.hpp"
#include "core/store/settings.hpp"
#include "core/base/toml_writer.hpp"

namespace zelk::config {
namespace {

namespace fs = std::filesystem;


ProjectMeta read_project(const TableReader& r) { return {r.text("name"), r.date_time("initialized")}; }

GitConfig read_git(const TableReader& r) {
  // A present [git] table without `enabled` reads as disabled; an absent table leaves git unset
  // instead.
  return {r.boolean("enabled").value_or(false), r.text("baseline_ref")};
}

FrameworksConfig read_frameworks(const TableReader& r) {
  // The three named keys are read first; extra starts empty and collects every other key below.
  FrameworksConfig out{r.boolean("claude"), r.boolean("codex"), r.boolean("generic"), {}};
  for (const auto& [key, node] : r.table()) {
    const std::string_view name = key.str();
    // Skipping the named keys keeps each key in exactly one place, so render does not write them
    // twice.
    if (name == "claude" || name == "codex" || name == "generic") continue;
    const auto* value = node.as_boolean();
    // wrong_type throws, so the dereference below only runs for a boolean node.
    if (value == nullptr) r.wrong_type(name, node, "a boolean");
    out.extra.emplace(name, value->get());
  }
  return out;
}

SecurityConfig read_security(const TableReader& r) { return {r.boolean("scope_enforcement").value_or(false)}; }

AutoModeConfig read_auto(const TableReader& r) {
  return {r.text("verify_command"), r.u32("max_specs_per_commit"), r.text("branch"),
          r.text("notify"), r.text("webhook_url")};
}

WorkspaceSettings read_workspace(const TableReader& r) { return {r.text("root")}; }

// Each call yields nullopt for an absent table and throws ReadError when the key holds something
// other than a table; unknown top-level keys are never looked at.
ProjectConfig read_project_config(const toml::table& root) {
  ProjectConfig out;
  out.project = read_table<ProjectMeta>(root, "project", "ProjectMeta", read_project);
  out.git = read_table<GitConfig>(root, "git", "GitConfig", read_git);
  out.frameworks = read_table<FrameworksConfig>(root, "frameworks", "FrameworksConfig", read_frameworks);
  out.output = read_table<OutputConfig>(root, "output", "OutputConfig", read_output);
  out.security = read_table<SecurityConfig>(root, "security", "SecurityConfig", read_security);
  out.workflow = read_table<WorkflowConfig>(root, "workflow", "WorkflowConfig", read_workflow);
  out.auto_mode = read_table<AutoModeConfig>(root, "auto", "AutoModeConfig", read_auto);
  out.workspace = read_table<WorkspaceSettings>(root, "workspace", "WorkspaceSettings", read_workspace);
  out.watch = read_table<WatchConfig>(root, "watch", "WatchConfig", read_watch);
  return out;
}

// --- writing ---

[[noreturn]] void fail_serialize(std::string_view reason) {
  throw ZelkError(ErrorKind::Other, fmt::format("failed to serialize project config: {}", reason));
}

void put_text(TomlWriter& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) w.string(key, *value);
}

void put_bool(TomlWriter& w, std::string_view key, const std::optional<bool>& value) {
  if (value) w.boolean(key, *value);
}

// TOML integers are signed 64-bit; a larger count cannot be written.
void put_unsigned(TomlWriter& w, std::string_view key, std::uint64_t value) {
  // Example: 2^63 exceeds the largest int64 and fails, while 2^63 - 1 is written as is.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    fail_serialize(fmt::format("integer `{}` of key `{}` is out of range for TOML", value, key));
  }
  w.integer(key, static_cast<std::int64_t>(value));
}

void put_unsigned(TomlWriter& w, std::string_view key, const std::optional<std::uint64_t>& value) {
  if (value) put_unsigned(w, key, *value);
}

void put_unsigned(TomlWriter& w, std::string_view key, const std::optional<std::uint32_t>& value) {
  if (value) w.integer(key, *value);
}

// --- files ---

// Anything whose metadata cannot be read counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  // The error_code overload reports a failure as false instead of throwing.
  return fs::exists(path, ec);
}

// Carries the two settings that have a home in the project configuration
// into a new `config.toml`. A malformed settings file is migrated as empty
// (with a warning) so the migration still happens exactly once.
ProjectConfig migrate_settings(const fs::path& dir) {
  // Only a JSON error is tolerated below; a read failure here propagates and nothing is written.
  const std::string text = fsutil::read_utf8_file(dir / layout::kSettingsFile);
  settings::ZelkSettings settings;
  try {
    settings = json::parse_record<settings::ZelkSettings>(text);
  } catch (const ZelkError& e) {
    if (e.kind() != ErrorKind::Json) throw;
    notice(fmt::format("warning: settings.json is malformed ({}), migrating with defaults", e.text()));
  }
  ProjectConfig config;
  // Only these two settings are carried over; a setting that is unset leaves its table unset too.
  if (settings.default_format) config.output = OutputConfig{*settings.default_format};
  if (settings.enforce_scope) config.security = SecurityConfig{*settings.enforce_scope};
  // Writing config.toml before returning is what makes the migration happen once: the next load
  // finds that file and never reaches this path.
  ProjectConfig::save(config, dir);
  notice("notice: migrated settings.json to config.toml (settings.json preserved)");
  return config;
}

}  // namespace

ProjectConfig ProjectConfig::parse(std::string_view toml_text) {
  try {
    return read_project_config(toml::parse(toml_text));
  } catch (const toml::parse_error& e) {
    // Both failure kinds map to Other with the same prefix, so callers see one error shape for any
    // bad file.
    throw ZelkError(ErrorKind::Other, fmt::format("failed to parse project config: {}", describe(e)));
  } catch (const ReadError& e) {
    throw ZelkError(ErrorKind::Other, fmt::format("failed to parse project config: {}", e.what()));
  }
}

std::string ProjectConfig::render() const {
  TomlWriter w;
  if (project) {
    w.table("project");
    put_text(w, "name", project->name);
    if (project->initialized) w.string("initialized", project->initialized->to_rfc3339());
  }
  if (git) {
    // enabled is a plain bool, so a set git table always writes it, even when false.
    w.table("git").boolean("enabled", git->enabled);
    put_text(w, "baseline_ref", git->baseline_ref);
  }
  if (frameworks) {
    w.table("frameworks");
    put_bool(w, "claude", frameworks->claude);
    put_bool(w, "codex", frameworks->codex);
    put_bool(w, "generic", frameworks->generic);
    // Extra keys follow the named ones, in the map's sorted key order.
    for (const auto& [key, value] : frameworks->extra) w.boolean(key, value);
  }
  if (output) {
    w.table("output");
    put_text(w, "format", output->format);
  }
  if (security) w.table("security").boolean("scope_enforcement", security->scope_enforcement);
  if (workflow) {
    w.table("workflow");
    put_text(w, "commit_mode", workflow->commit_mode);
    put_text(w, "commit_strategy", workflow->commit_strategy);
    // The uint64 overload throws on values above the int64 maximum, so render returns no text in
    // that case.
    put_unsigned(w, "stale_timeout", workflow->stale_timeout);
  }
  if (auto_mode) {
    w.table("auto");
    put_text(w, "verify_command", auto_mode->verify_command);
    put_unsigned(w, "max_specs_per_commit", auto_mode->max_specs_per_commit);
    put_text(w, "branch", auto_mode->branch);
    put_text(w, "notify", auto_mode->notify);
    put_text(w, "webhook_url", auto_mode->webhook_url);
  }
  if (workspace) {
    w.table("workspace");
    put_text(w, "root", workspace->root);
  }
  if (watch) {
    w.table("watch");
    put_unsigned(w, "interval", watch->interval);
    // Watch fields are not optional, so a set watch table writes all five keys, defaults included.
    w.boolean("auto_converge", watch->auto_converge).boolean("auto_converge_on_seal", watch->auto_converge_on_seal);
    w.integer("max_retries", watch->max_retries).string("log_file", watch->log_file);
  }
  return w.str();
}

ProjectConfig ProjectConfig::load(const fs::path& dir) {
  // An existing config.toml wins; settings.json is not consulted even if it is still there.
  if (const auto stored = fsutil::read_if_present(dir / layout::kConfigFile, {.utf8 = true})) {
    return parse(stored->bytes);
  }
  // With neither file, the empty record is returned and nothing is written.
  if (!present(dir / layout::kSettingsFile)) return {};
  return migrate_settings(dir);
}

bool ProjectConfig::migration_pending(const fs::path& dir) {
  // Mirrors the branch order of load: only the case that reaches migrate_settings returns true.
  return !present(dir / layout::kConfigFile) && present(dir / layout::kSettingsFile);
}

// Readers never see a half-written file: the content is replaced whole.
void ProjectConfig::save(const ProjectConfig& config, const fs::path& dir) {
  fsutil::atomic_write(dir / layout::kConfigFile, config.render());
}

bool completion_convergence_deferred(const fs::path& dir) {
  try {
    // Parsed as plain TOML because ProjectConfig has no convergence table, and its reader ignores
    // unknown tables.
    const toml::table doc = toml::parse(fsutil::read_utf8_file(dir / layout::kConfigFile));
    const std::optional<std::string_view> trigger = doc["convergence"]["trigger"].value<std::string_view>();
    // A missing key or a non-string value gives nullopt, which compares unequal to the string.
    return trigger == "deferred";
  } catch (const ZelkError&) {
    return false;  // no readable switch: convergence runs, which is the default
  } catch (const toml::parse_error&) {
    return false;
  }
}

}  // namespace zelk::config
