// The git bridge's own records and rules: what an import, an export and
// the status report, the checks their input passes before git is touched,
// what a seal's commit says (message, author), which seal paths a git tree
// may hold, and the warnings for tree entries that could not cross safely.
// The repository operations (core/repo/bridge*.cpp) do the reading and
// writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/store/index.hpp"

namespace zelk::seal {
struct AgentIdentity;
struct Seal;
}
namespace zelk::remote_state {
struct BridgeState;
}

namespace zelk::bridge {

// The reference an import resolves when the caller names none.
inline constexpr std::string_view kDefaultRef = "HEAD";

// One import: the commit's full id, the reference as given, the seal made
// for it and the number of files that seal records.
struct ImportResult {
  std::string git_commit;
  std::string git_ref;
  std::string seal_id;
  std::uint64_t files_imported = 0;  // the files of the commit's tree (below the project)

  bool operator==(const ImportResult&) const = default;
  json::Value to_json() const;
};

// InvalidInput unless the reference has 1 to 512 bytes.
void check_git_ref(std::string_view ref);

// The agent's id rules, and InvalidInput for "convergence": that id signs
// only the system's own convergence seals.
void check_agent(const seal::AgentIdentity& agent);

// The project's directory inside the git work tree, "/" separated; empty
// when the project is the work tree's top. Both paths are resolved first.
// Bridge when the project lies outside the work tree.
std::string project_subdir(const std::filesystem::path& project_root, const std::filesystem::path& workdir);

// The seal warning for `skipped` tree entries left out of an import.
std::string skipped_entries_text(std::size_t skipped);

// The seal summary of an import of `commit_id`.
std::string import_summary(std::string_view commit_id);
// Whether `sealed` is an import: a seal for no spec with an import's
// summary. Its change list names every file of the commit as added.
bool is_import(const seal::Seal& sealed);

// ---- export -------------------------------------------------------------

// The branch an export moves when the caller names none, and the reflog
// message of that move.
inline constexpr std::string_view kDefaultBranch = "zelk/export";
inline constexpr std::string_view kExportReflog = "zelk bridge export";

// One seal written as a commit.
struct ExportedSeal {
  std::string seal_id;
  std::string git_commit;
  std::string summary;
  std::optional<std::string> agent_id;  // left out when absent

  bool operator==(const ExportedSeal&) const = default;
  json::Value to_json() const;
};

// One export: the branch moved, the seals written oldest first, and the
// warnings about seal tree entries git could not be given (left out when
// there are none).
struct ExportResult {
  std::string branch;
  std::vector<ExportedSeal> exported;
  std::uint64_t seals_exported = 0;
  std::vector<std::string> warnings;

  bool operator==(const ExportResult&) const = default;
  json::Value to_json() const;
};

// InvalidInput unless the branch name has 1 to 256 bytes, holds neither
// ".." nor a backslash, does not end in ".lock" and has no byte below
// 0x20, space, ':', '^', '~' or DEL, in that order of messages; then unless
// git takes it for a branch (git::is_valid_branch_name: no '?', '*', '[',
// "//", leading "/" or "-", not "HEAD", ...). A name git refuses would
// fail a later export, or make every git command that reads "HEAD" doubt
// which one is meant.
void check_branch_name(std::string_view branch);

// Where the next export continues: the seal the last export (else the
// import) ended at and the git commit made for it. The two are taken as a
// pair, since the commit's tree is the one the seal's tree was written
// as; a pair with its seal id lost (a hand-edited state) has none.
struct ExportStart {
  std::optional<std::string> seal_id;
  std::string git_commit;
};
// None when nothing was imported.
std::optional<ExportStart> export_start(const remote_state::BridgeState& state);

// The commit message of a seal: its summary, an empty line, and the
// trailer lines Zelk-Seal-Id, Zelk-Spec (with a spec), Zelk-Status,
// Zelk-Tests-Passed and Zelk-Tests-Failed (with a count), "Zelk-Linted:
// true" (when linted), each ending in "\n". The spec id must be one plain
// path component (PathTraversal), so no trailer can be forged through it;
// a NUL in the summary, which a commit message cannot hold, is Bridge.
std::string commit_message(const seal::Seal& sealed);

// The e-mail address of an agent's commits: always the same for one id.
std::string agent_email(std::string_view agent_id);
// Bridge unless the agent id can name a commit's author: no control
// character and no '<' or '>', which would forge the author line.
void check_author(const seal::Seal& sealed);

// What export does with a path of a seal's tree: writes it; leaves it
// out, since a component is a name git refuses as its own directory
// (".git" in any case, with trailing dots or spaces, or its short name
// "git~1"); or refuses it as breaking the working tree's path rules (empty,
// absolute, an empty, "." or ".." component, a NUL, a start in ".zelk").
enum class ExportPath { Write, SkipGitDir, Refused };
ExportPath classify_export_path(std::string_view path);

// Whether `tree` holds `path` and also a path below it or one of its
// directories as a file: no git tree (nor file system) can hold both.
bool is_file_and_directory(const index::Entries& tree, std::string_view path);

// The result warning for `skipped` seal tree entries left out of an export.
std::string skipped_export_text(std::size_t skipped);

// ---- status -------------------------------------------------------------

struct ImportSummary {
  std::string git_commit;
  std::string git_ref;  // empty when the state records none
  std::string seal_id;  // empty when the state records none
  bool operator==(const ImportSummary&) const = default;
  json::Value to_json() const;
};

struct ExportSummary {
  std::string seal_id;
  std::string git_commit;
  std::string branch;
  bool operator==(const ExportSummary&) const = default;
  json::Value to_json() const;
};

struct BridgeStatus {
  bool initialized = false;
  std::optional<ImportSummary> last_import;  // left out when absent
  std::optional<ExportSummary> last_export;  // left out when absent
  std::uint64_t pending_export_count = 0;

  bool operator==(const BridgeStatus&) const = default;
  json::Value to_json() const;
};

// The status a state records, its pending count still 0.
BridgeStatus status_of(const remote_state::BridgeState& state);

}  // namespace zelk::bridge
