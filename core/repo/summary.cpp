#include "core/repo/summary.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/history.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"
#include "core/store/workspace.hpp"

namespace zelk::summary {
namespace {

namespace fs = std::filesystem;
using seal::Seal;

// The seal id a head file of another workspace holds; none when it is
// blank or cannot be read: that walk is simply not taken.
std::optional<std::string> read_other_head(const fs::path& path) {
  try {
    return workspace::read_head_file(path);
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

// Appends the seals of the workspaces other than the handle's that are not
// in `seals` yet, each once: each head is walked until a seal already
// gathered; a seal that cannot be loaded only ends its line.
void gather_other_workspaces(const Repository& repo, history::History& view, std::vector<Seal>& seals) {
  std::vector<history::WalkStart> starts;
  const auto start_at = [&](const fs::path& head_file) {
    if (std::optional<std::string> head = read_other_head(head_file)) {
      starts.push_back({std::move(*head), history::Unloadable::EndAny});
    }
  };
  const fs::path dir = layout::store_dir(repo.repo_dir(), layout::kWorkspacesDir);
  for (const std::string& name : fsutil::list_entries(dir).directories) {
    if (name == repo.workspace()) continue;
    const fs::path workspace = dir / name;
    start_at(workspace / layout::kHeadFile);
    for (const std::string& spec : workspace::spec_head_names(workspace)) {
      start_at(workspace / layout::kSpecHeadsDir / spec);
    }
  }
  std::unordered_set<std::string> seen;
  for (const Seal& s : seals) seen.insert(s.id);
  view.walk(starts, [&](const history::Entered& entered) {
    if (seen.contains(entered.id)) return history::Next::Here;
    seals.push_back(view.seal(entered.id));
    return history::Next::Past;
  });
}

std::uint64_t diverged_branch_count(const Repository& repo, history::History& view) {
  try {
    return branches::diverged_branches(repo, view).size();
  } catch (const ZelkError&) {
    return 0;  // a branch that cannot be read must not hide the summary
  }
}

std::vector<std::string> paths_to_stage(const Repository& repo) {
  std::vector<std::string> paths;
  for (state::FileState& change : repo.state().changes) paths.push_back(std::move(change.path));
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool all_complete(const std::vector<spec::Spec>& specs) {
  return !specs.empty() && std::all_of(specs.begin(), specs.end(), [](const spec::Spec& s) {
    return s.status == spec::SpecStatus::Complete;
  });
}

// Each file on its own: a failure to write the first still lets the second
// be written.
void write_quietly(const fs::path& target, std::string_view bytes) {
  try {
    fsutil::atomic_write(target, bytes);
  } catch (const ZelkError&) {
    // The write that completed the last spec has succeeded; a summary file
    // that cannot be written must not turn it into a failure.
  }
}

}  // namespace

SummaryOutput session_summary(const Repository& repo) {
  history::History view = repo.history();
  return session_summary(repo, view);
}

SummaryOutput session_summary(const Repository& repo, history::History& view) {
  SummarySources sources;
  sources.seals = history::log_all(repo, view);
  gather_other_workspaces(repo, view, sources.seals);
  // Stable: seals of one time keep the order they were gathered in.
  std::stable_sort(sources.seals.begin(), sources.seals.end(),
                   [](const Seal& a, const Seal& b) { return a.timestamp > b.timestamp; });
  sources.specs = specs::list_specs(repo);
  sources.files_to_stage = paths_to_stage(repo);
  sources.diverged_branch_count = diverged_branch_count(repo, view);
  return build_summary(sources);
}

void check_all_specs_complete(const Repository& repo) {
  history::History view = repo.history();
  check_all_specs_complete(repo, view);
}

void check_all_specs_complete(const Repository& repo, history::History& view) {
  SummaryOutput report;
  try {
    if (!all_complete(specs::list_specs(repo))) return;
    report = session_summary(repo, view);
  } catch (const ZelkError&) {
    // An unreadable spec or seal: no summary, and the caller's write stands.
    return;
  }
  write_quietly(repo.repo_dir() / layout::kSummaryFile, json::write_pretty(report.to_json()));
  write_quietly(repo.repo_dir() / layout::kSummaryMessageFile, report.commit_message);
}

}  // namespace zelk::summary
