/*
 * Holds the git bridge's records and rules. Input checks throw ZelkError before an import or
 * export starts. The file also builds the text of import summaries, commit messages, author
 * addresses and skip warnings, sorts seal tree paths for export, and writes import, export and
 * status results as JSON. import_summary and is_import share one summary prefix, so a seal made
 * with the first is recognized by the second. export_start and status_of both read a BridgeState
 * and treat a missing imported commit as a bridge that was never initialized.
 */
#include "core/ops/bridge.hpp"

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/store/agent.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/git.hpp"
#include "core/base/ids.hpp"
#include "core/store/layout.hpp"
#include "core/store/remote_state.hpp"
#include "core/store/seal.hpp"

namespace zelk::bridge {
namespace {

namespace fs = std::filesystem;

// These byte limits match the ranges in the messages of check_git_ref and check_branch_name; the
// size checks count bytes, not characters.
constexpr std::size_t kMaxRefBytes = 512;
constexpr std::size_t kMaxBranchBytes = 256;

}  // namespace

json::Value ImportResult::to_json() const {
  json::Value v = json::Value::object();
  v["git_commit"] = git_commit;
  v["git_ref"] = git_ref;
  v["seal_id"] = seal_id;
  v["files_imported"] = files_imported;
  return v;
}

// Only the length is checked here, not the content.
void check_git_ref(std::string_view ref) {
  if (ref.empty() || ref.size() > kMaxRefBytes) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("git ref must be 1-512 chars, got {}", ref.size()));
  }
}

void check_agent(const seal::AgentIdentity& agent) { agent::check_caller_agent_id(agent.id); }

// Both sides are resolved before the comparison, so a project given as another spelling of a
// directory under the work tree still maps. Example: project /w/app with work tree /w gives "app".
std::string project_subdir(const fs::path& project_root, const fs::path& workdir) {
  const fs::path project = fsutil::resolved_path(project_root);
  const fs::path top = fsutil::resolved_path(workdir);
  const std::optional<fs::path> relative = fsutil::relative_within(project, top);
  // Anything but a path downward would map the tree's files elsewhere than
  // where the work tree holds them.
  if (!relative) {
    throw ZelkError(ErrorKind::Bridge, fmt::format("project {} is not inside the git work tree {}",
                                                   project.string(), top.string()));
  }
  // The project is the work tree's top itself.
  if (*relative == ".") return {};
  std::string out = relative->generic_string();
  while (out.ends_with('/')) out.pop_back();
  return out == "." ? std::string() : out;
}

// The singular is used only for exactly one: 1 gives "1 git tree entry", 3 gives "3 git tree
// entries".
std::string skipped_entries_text(std::size_t skipped) {
  return fmt::format(
      "GIT_IMPORT_SKIPPED: {} git tree entr{} not imported (a name that is not UTF-8, \".\", \"..\" or \".git\")",
      skipped, skipped == 1 ? "y" : "ies");
}

namespace {
constexpr std::string_view kImportSummary = "bridge import from git ";
}

// The short commit id follows the shared prefix, so is_import can recognize the summary by the
// prefix alone.
std::string import_summary(std::string_view commit_id) {
  return fmt::format("{}{}", kImportSummary, ids::short_id(commit_id));
}

// Both conditions must hold: a seal tied to a spec is never taken for an import, whatever its
// summary.
bool is_import(const seal::Seal& sealed) {
  return !sealed.spec_id && sealed.summary.starts_with(kImportSummary);
}

// ---- export -------------------------------------------------------------

namespace {

// Both the ".."/backslash check and the ".lock" check use this, so they report the same message.
ZelkError forbidden_pattern(std::string_view branch) {
  return ZelkError(ErrorKind::InvalidInput, fmt::format("branch name contains forbidden pattern: {}", branch));
}

// Callers cast to unsigned char first, so bytes at or above 0x80 compare high and pass, and UTF-8
// names are allowed.
bool is_forbidden_branch_byte(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == ' ' || c == ':' || c == '^' || c == '~';
}

// The names git refuses for a tree entry because a checkout could take them
// for its own directory: ".git" in any case, also as Windows reads it
// (trailing dots and spaces ignored, a ':' starting a stream name), and its
// short name "git~1".
bool is_git_dir_name(std::string_view name) {
  // Only ASCII letters are lowered, so ".git" and "git~1" match in any case without depending on
  // the locale.
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string_view rest = lower;
  if (rest.starts_with(".git")) {
    rest.remove_prefix(4);
  } else if (rest.starts_with("git~1")) {
    rest.remove_prefix(5);
  } else {
    return false;
  }
  // After the matched stem only dots and spaces may follow, up to the end or up to a ':'.
  // Examples: ".GIT. " and ".git:x" match; ".github" and "git~10" do not.
  const std::size_t other = rest.find_first_not_of(" .");
  return other == std::string_view::npos || rest[other] == ':';
}

// Each trailer is one "Key: value" line with its own newline.
std::string trailer(std::string_view key, std::string_view value) { return fmt::format("{}: {}\n", key, value); }

}  // namespace

json::Value ExportedSeal::to_json() const {
  json::Value v = json::Value::object();
  v["seal_id"] = seal_id;
  v["git_commit"] = git_commit;
  v["summary"] = summary;
  // agent_id is written only when present.
  json::put_if_present(v, "agent_id", agent_id);
  return v;
}

json::Value ExportResult::to_json() const {
  json::Value v = json::Value::object();
  v["branch"] = branch;
  json::Value list = json::Value::array();
  for (const ExportedSeal& one : exported) list.push_back(one.to_json());
  v["exported"] = std::move(list);
  v["seals_exported"] = seals_exported;
  // warnings is left out when empty, while exported is always written, as an empty array if need
  // be.
  if (!warnings.empty()) v["warnings"] = warnings;
  return v;
}

// The byte-level checks run before git::is_valid_branch_name, so a name that fails both gets the
// more specific message.
void check_branch_name(std::string_view branch) {
  if (branch.empty() || branch.size() > kMaxBranchBytes) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("branch name must be 1-256 chars, got {}", branch.size()));
  }
  if (branch.find("..") != std::string_view::npos || branch.find('\\') != std::string_view::npos) {
    throw forbidden_pattern(branch);
  }
  if (branch.ends_with(".lock")) throw forbidden_pattern(branch);
  for (const char c : branch) {
    if (is_forbidden_branch_byte(static_cast<unsigned char>(c))) {
      throw ZelkError(ErrorKind::InvalidInput,
                      fmt::format("branch name contains control or forbidden characters: {}", branch));
    }
  }
  if (!git::is_valid_branch_name(branch)) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("branch name is not valid in git: {}", branch));
  }
}

std::optional<ExportStart> export_start(const remote_state::BridgeState& state) {
  // Without an imported commit there is no start, even if export fields are set.
  if (!state.last_imported_git_commit) return std::nullopt;
  // The export pair is used only when both halves exist; otherwise the import pair is used, and
  // its seal id may be absent.
  if (state.last_exported_seal_id && state.last_exported_git_commit) {
    return ExportStart{state.last_exported_seal_id, *state.last_exported_git_commit};
  }
  return ExportStart{state.last_imported_seal_id, *state.last_imported_git_commit};
}

std::string commit_message(const seal::Seal& sealed) {
  // The check comes before anything is built, so a failing seal yields no partial message.
  if (sealed.summary.find('\0') != std::string::npos) {
    throw ZelkError(ErrorKind::Bridge, fmt::format("seal {} cannot be exported: a git commit message cannot hold "
                                                   "the NUL character its summary has",
                                                   ids::short_id(sealed.id)));
  }
  std::string message = sealed.summary + "\n\n";
  message += trailer("Zelk-Seal-Id", sealed.id);
  if (sealed.spec_id) {
    // The spec id is validated before it is written; a failing id throws instead of reaching the
    // trailer.
    ids::check_path_component(*sealed.spec_id);
    message += trailer("Zelk-Spec", *sealed.spec_id);
  }
  message += trailer("Zelk-Status", seal::to_string(sealed.status));
  const seal::Verification& checks = sealed.verification;
  // A count of 0 is still written, since only the optional's presence is tested; Zelk-Linted
  // appears only when linted is true.
  if (checks.tests_passed) message += trailer("Zelk-Tests-Passed", std::to_string(*checks.tests_passed));
  if (checks.tests_failed) message += trailer("Zelk-Tests-Failed", std::to_string(*checks.tests_failed));
  if (checks.linted) message += trailer("Zelk-Linted", "true");
  return message;
}

// The address depends only on the id, and .invalid is a reserved top-level domain, so it names no
// real mailbox.
std::string agent_email(std::string_view agent_id) { return fmt::format("{}@zelk.invalid", agent_id); }

void check_author(const seal::Seal& sealed) {
  // Every byte of the id is checked; the cast makes bytes above 0x7F compare high, so non-ASCII
  // ids are accepted.
  for (const char c : sealed.agent.id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '<' || c == '>') {
      throw ZelkError(ErrorKind::Bridge, fmt::format("seal {} cannot be exported: its agent id cannot name a git "
                                                     "author (a control character, '<' or '>')",
                                                     ids::short_id(sealed.id)));
    }
  }
}

ExportPath classify_export_path(std::string_view path) {
  // An empty path, or one holding a NUL, is refused before any component is read.
  if (path.empty() || path.find('\0') != std::string_view::npos) return ExportPath::Refused;
  // Paths inside the repository's own reserved directory are refused rather than skipped.
  if (layout::reserved_dir(path) == layout::kRepoDir) return ExportPath::Refused;
  bool git_dir = false;
  // The loop walks the '/'-separated components; a leading '/', a doubled "//" or a trailing '/'
  // yields an empty component. A refusal in any component beats a git-dir skip, since the walk
  // goes on after a git-dir name: "a/.git/b" is SkipGitDir but ".git/../b" is Refused.
  for (std::string_view rest = path;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return ExportPath::Refused;
    git_dir = git_dir || is_git_dir_name(name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return git_dir ? ExportPath::SkipGitDir : ExportPath::Write;
}

bool is_file_and_directory(const index::Entries& tree, std::string_view path) {
  // First conflict: a proper directory prefix of the path is itself a key, e.g. "a" or "a/b" for
  // path "a/b/c".
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (tree.contains(path.substr(0, slash))) return true;
  }
  // Second conflict: a key lies below the path. Keys starting with "path/" sort together from the
  // lower_bound of that prefix, so checking the first key at or after it is enough.
  const std::string below = std::string(path) + "/";
  const auto next = tree.lower_bound(below);
  return next != tree.end() && next->first.starts_with(below);
}

// The singular and plural are chosen as in skipped_entries_text.
std::string skipped_export_text(std::size_t skipped) {
  return fmt::format("GIT_EXPORT_SKIPPED: {} seal tree entr{} not exported (a \".git\" path component, which git "
                     "refuses)",
                     skipped, skipped == 1 ? "y" : "ies");
}

// ---- status -------------------------------------------------------------

json::Value ImportSummary::to_json() const {
  json::Value v = json::Value::object();
  v["git_commit"] = git_commit;
  v["git_ref"] = git_ref;
  v["seal_id"] = seal_id;
  return v;
}

json::Value ExportSummary::to_json() const {
  json::Value v = json::Value::object();
  v["seal_id"] = seal_id;
  v["git_commit"] = git_commit;
  v["branch"] = branch;
  return v;
}

json::Value BridgeStatus::to_json() const {
  json::Value v = json::Value::object();
  v["initialized"] = initialized;
  // last_import and last_export are left out when absent, while initialized and
  // pending_export_count are always written.
  if (last_import) v["last_import"] = last_import->to_json();
  if (last_export) v["last_export"] = last_export->to_json();
  v["pending_export_count"] = pending_export_count;
  return v;
}

BridgeStatus status_of(const remote_state::BridgeState& state) {
  BridgeStatus status;
  // Without an imported commit the default status is returned: not initialized, with no summaries.
  if (!state.last_imported_git_commit) return status;
  status.initialized = true;
  // A missing ref or seal id becomes an empty string rather than dropping the import summary.
  status.last_import = ImportSummary{*state.last_imported_git_commit, state.imported_from_ref.value_or(""),
                                     state.last_imported_seal_id.value_or("")};
  // The export summary appears only when the seal id, commit and branch are all recorded; if any
  // one is missing, it is left out.
  if (state.last_exported_seal_id && state.last_exported_git_commit && state.exported_to_branch) {
    status.last_export =
        ExportSummary{*state.last_exported_seal_id, *state.last_exported_git_commit, *state.exported_to_branch};
  }
  return status;
}

}  // namespace zelk::bridge
