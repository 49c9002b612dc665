/*
 * Finds the user's home directory, reads the global TOML configuration from it, and resolves the
 * commit mode from the explicit, project and global settings. The home directory comes from HOME,
 * or else from the password-database entry for the current uid. Each table is read through
 * read_table with a reader for that section. TOML parse errors and read errors are both rethrown
 * as Other errors with the same prefix.
 */
#include "core/store/global_config.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "core/store/config_reader.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"

namespace zelk::config {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kCommitModes = {"user", "propose", "auto"};

std::optional<fs::path> password_database_home() {
  // sysconf returns -1 when it has no suggested size, and the fixed fallback size is used then.
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // The buffer may be too small for an unusually long entry; grow it a few
  // times rather than giving up on the first ERANGE.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Only ERANGE retries, doubling the buffer each time for at most eight tries; success or any
    // other error ends the loop, and `found` stays null when there is no entry or the call failed.
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  // An entry whose home directory is absent or empty counts as no home directory.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

UserConfig read_user(const TableReader& r) { return {r.text("name")}; }

InitDefaultValues read_init_values(const TableReader& r) { return {r.text_list("frameworks").value_or(std::vector<std::string>{})}; }

InitDefaults read_init(const TableReader& r) {
  return {read_table<InitDefaultValues>(r.table(), "defaults", "InitDefaultValues", read_init_values)};
}

}  // namespace

std::optional<fs::path> home_directory() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated as unset and falls through to the password database.
  if (home != nullptr && home[0] != '\0') return fs::path(home);
  return password_database_home();
}

GlobalConfig GlobalConfig::parse(std::string_view toml_text) {
  try {
    const toml::table root = toml::parse(toml_text);
    GlobalConfig out;
    out.user = read_table<UserConfig>(root, "user", "UserConfig", read_user);
    out.init = read_table<InitDefaults>(root, "init", "InitDefaults", read_init);
    out.output = read_table<OutputConfig>(root, "output", "OutputConfig", read_output);
    out.workflow = read_table<WorkflowConfig>(root, "workflow", "WorkflowConfig", read_workflow);
    out.watch = read_table<WatchConfig>(root, "watch", "WatchConfig", read_watch);
    return out;
  } catch (const toml::parse_error& e) {
    throw ZelkError(ErrorKind::Other, fmt::format("failed to parse global config: {}", describe(e)));
  } catch (const ReadError& e) {
    throw ZelkError(ErrorKind::Other, fmt::format("failed to parse global config: {}", e.what()));
  }
}

GlobalConfig GlobalConfig::load() {
  const std::optional<fs::path> home = home_directory();
  if (!home) throw ZelkError(ErrorKind::Other, "could not determine home directory");
  const fs::path file = *home / ".zelk" / "config";
  struct stat metadata {};
  // Any stat failure, not only a missing file, gives the default configuration; an existing file
  // must then read as UTF-8 and parse.
  if (::stat(file.c_str(), &metadata) != 0) return {};
  return parse(fsutil::read_utf8_file(file));
}

std::string resolve_commit_mode(const std::optional<std::string>& explicit_mode,
                                const std::optional<WorkflowConfig>& project,
                                const std::optional<WorkflowConfig>& global) {
  // The precedence is explicit, then project, then global, then "user". Example: no explicit mode,
  // a project without commit_mode and a global "auto" give "auto".
  std::string taken = "user";
  if (explicit_mode) {
    taken = *explicit_mode;
  } else if (project && project->commit_mode) {
    taken = *project->commit_mode;
  } else if (global && global->commit_mode) {
    taken = *global->commit_mode;
  }
  // The value is checked only after it has been chosen, so an invalid explicit mode fails even
  // when the project's mode is valid.
  for (const std::string_view mode : kCommitModes) {
    if (taken == mode) return taken;
  }
  throw ZelkError(ErrorKind::Other, fmt::format("invalid commit mode '{}' \u2014 expected one of: {}", taken,
                                                fmt::join(kCommitModes, ", ")));
}

}  // namespace zelk::config
