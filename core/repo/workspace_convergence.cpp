/*
 * Merges each named workspace's changes into main and writes the result when asked. After the
 * names are checked, each workspace's changes since its ancestor seal are read and handed to one
 * merge run, in the order given. Every tree read is kept in ReadTrees, main's first, so that
 * applying can list the versions found at each path it writes. Applying needs a clean run and no
 * dry run, and goes through converge::write_run with the ReadState captured before the merge.
 * Start and end events go to the security log around the merge.
 */
#include "core/repo/workspace_convergence.hpp"

#include <deque>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/ops/workspace_merge.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/repo/repo.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/security.hpp"
#include "core/store/workspace.hpp"

namespace zelk::workspace_convergence {
namespace {

namespace fs = std::filesystem;
using convergence::ConvergeAllReport;
using workspace_merge::ChangedPath;

ZelkError invalid(std::string what) { return ZelkError(ErrorKind::InvalidInput, std::move(what)); }

// The name rules are checked before the name is used to build a directory path; a missing "main"
// fails as nonexistent, not as "main".
void check_names(const Repository& repo, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    workspace::validate_workspace_name(name);
    if (!fs::exists(layout::workspace_dir(repo.repo_dir(), name))) {
      throw invalid(fmt::format("workspace '{}' does not exist", name));
    }
    if (name == layout::kMainWorkspace) {
      throw invalid("cannot converge 'main' into itself \u2014 specify non-main workspaces to merge");
    }
  }
}

// The step's error texts name the workspace; a read failure is the I/O
// error's own text.
workspace::WorkspaceConfig load_config(const fs::path& record_dir, const std::string& name) {
  // An absent file is its own error; a file present but not valid TOML is rewrapped with the
  // workspace's name.
  const std::optional<fsutil::RegularFile> file =
      fsutil::read_if_present(record_dir / layout::kWorkspaceConfigFile, {.utf8 = true});
  if (!file) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("workspace '{}' has no config.toml \u2014 cannot determine ancestor", name));
  }
  try {
    return workspace::WorkspaceConfig::from_toml(file->bytes);
  } catch (const ZelkError& err) {
    throw ZelkError(ErrorKind::Other, fmt::format("bad config.toml for '{}': {}", name, err.display()));
  }
}

// The paths whose entry differs between the ancestor tree and the
// workspace's index (a path one side lacks included), with both versions.
std::vector<ChangedPath> changes_since(const object::ObjectStore& objects, const index::Entries& ancestor,
                                       const index::Entries& workspace) {
  std::vector<ChangedPath> changes;
  auto add = [&](const std::string& path) {
    changes.push_back({path, converge::file_bytes_at_tree(objects, ancestor, path),
                       converge::file_bytes_at_tree(objects, workspace, path)});
  };
  // The first loop finds added and modified paths, the second deleted ones: ancestor {a:h1, b:h2}
  // and workspace {a:h3, c:h4} give a, c, then b.
  for (const auto& [path, entry] : workspace) {
    const auto before = ancestor.find(path);
    if (before == ancestor.end() || before->second.hash != entry.hash) add(path);
  }
  for (const auto& [path, entry] : ancestor) {
    if (!workspace.contains(path)) add(path);
  }
  return changes;
}

// The trees a run read: main's index first, then each workspace's ancestor
// and index; the versions at a path that applying may replace.
struct ReadTrees {
  std::deque<index::Index> workspaces;  // a deque: the pointers into it stay valid
  std::vector<const index::Entries*> trees;
};

std::vector<ChangedPath> read_workspace(const Repository& repo, history::History& history, const std::string& name,
                                        ReadTrees& read) {
  const fs::path record_dir = layout::workspace_dir(repo.repo_dir(), name);
  const workspace::WorkspaceConfig config = load_config(record_dir, name);
  // Static, so the pointer pushed into `read.trees` stays valid after the call; with no ancestor
  // seal, every file of the workspace counts as added.
  static const index::Entries kNoAncestor;
  const index::Entries& ancestor = config.ancestor_seal ? history.seal_tree(*config.ancestor_seal) : kNoAncestor;
  // The loaded index lives in the deque, so the pointer to its entries stays valid while later
  // workspaces are read.
  const index::Index& files = read.workspaces.emplace_back(index::Index::load(record_dir / layout::kIndexFile));
  // Ancestor before index, for each workspace in turn, after main's tree.
  read.trees.push_back(&ancestor);
  read.trees.push_back(&files.entries);
  return changes_since(repo.objects(), ancestor, files.entries);
}

std::vector<converge::FileWrite> file_writes(const workspace_merge::Run& run, const ReadTrees& read) {
  std::vector<converge::FileWrite> files;
  // Each merged path carries every version the read trees hold at it, for the apply step to check.
  for (auto& [path, bytes] : run.changes()) {
    files.push_back({path, std::move(bytes), converge::versions_in(read.trees, path)});
  }
  return files;
}

void record_start(const Repository& repo, std::size_t count, std::string_view strategy) {
  security::record_convergence_event(
      repo.repo_dir(), "workspace_convergence_started", security::Severity::Info,
      fmt::format("Workspace convergence started: {} workspaces into main, strategy={}", count, strategy));
}

// A run that is not clean but kept every line is reported as completed.
void record_end(const Repository& repo, std::size_t count, const ConvergeAllReport& report) {
  // A degraded run is logged under its own event name with Warning severity; any other run is
  // logged as completed with Info severity.
  const std::string_view outcome = report.degraded ? "degraded" : "completed";
  security::record_convergence_event(
      repo.repo_dir(), fmt::format("workspace_convergence_{}", outcome),
      report.degraded ? security::Severity::Warning : security::Severity::Info,
      fmt::format("Workspace convergence {}: {} workspaces, {} auto-merged, {} conflicts, clean={}", outcome, count,
                  report.total_auto_merged, report.total_conflicts, report.is_clean));
}

}  // namespace

ConvergeAllReport converge_workspaces(const Repository& repo, const std::vector<std::string>& names,
                                      std::string_view strategy, bool dry_run) {
  // An empty list returns before validation, reading or logging, so no event is recorded and
  // nothing is applied.
  if (names.empty()) return workspace_merge::Run(nullptr, std::string(strategy)).report(false);
  check_names(repo, names);
  // Captured before any workspace is read, so the apply can detect a HEAD that moved during the
  // merge.
  const converge::ReadState read = converge::ReadState::capture(repo, {});
  const index::Index main_index = repo.load_index();
  const object::ObjectStore& objects = repo.objects();
  // The reader captures `main_index` and `objects` by reference; both are declared before `run`
  // and outlive it.
  workspace_merge::Run run(
      [&](const std::string& path) { return converge::file_bytes_at_tree(objects, main_index.entries, path); },
      std::string(strategy));
  // Logged only after every name passed and main's index loaded, so a refused call leaves no start
  // event.
  record_start(repo, names.size(), strategy);

  history::History history = repo.history();
  ReadTrees trees;
  trees.trees.push_back(&main_index.entries);
  for (const std::string& name : names) {
    try {
      run.merge_workspace(name, read_workspace(repo, history, name, trees));
    } catch (const ZelkError& err) {
      run.fail_workspace(name, err.display());
    }
  }
  // A dry run or an unclean run writes nothing; `report(apply)` states which happened.
  const bool apply = !dry_run && run.is_clean();
  if (apply) converge::write_run(repo, history, {file_writes(run, trees), {}, read, {}});
  ConvergeAllReport report = run.report(apply);
  // The end event is recorded for dry runs and unclean runs too.
  record_end(repo, names.size(), report);
  return report;
}

}  // namespace zelk::workspace_convergence
