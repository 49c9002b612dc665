// Finishing: the work of completed, uncommitted specs committed into the
// project's git repository, in one commit or one per spec, and each spec
// marked committed once its changes are in a commit. A per-spec commit is
// HEAD's tree plus that spec's own changes, so whatever the user staged
// stays staged and is never committed under a spec's name. The repository's
// own state (`.zelk/`), workspace directories and pointer files are never
// staged or committed, whatever `.gitignore` says.
#include "core/repo/finish.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/git_ops.hpp"
#include "core/base/ids.hpp"
#include "core/base/text.hpp"
#include "core/ops/finish.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/diverged_road.hpp"
#include "core/repo/leftovers.hpp"
#include "core/repo/merge_bases.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using finish::FinishCommit;
using finish::FinishResult;
using spec::Spec;

using layout::is_at_or_below;

// The paths git must never take from this project: `.zelk`, every pointer
// file, every directory that holds a pointer or that a workspace record
// names as its working directory, and the temporary files of working-tree
// replacements (a file of that form the index or HEAD's seal tracks is the
// user's, whatever its name, and is committed like any other).
class ProtectedPaths {
 public:
  explicit ProtectedPaths(const Repository& repo)
      : root_(repo.root()), tracked_(repo.load_index().entries), held_by_head_(leftovers::shown_by_scan(repo)) {
    for (const workspace::WorkspaceInfo& info : workspaces::list_workspaces(repo)) {
      if (info.is_main) continue;
      const std::optional<fs::path> relative =
          fsutil::relative_within(fsutil::resolved_path(info.path), fsutil::resolved_path(root_));
      if (relative && *relative != ".") workspace_dirs_.push_back(relative->generic_string());
    }
  }

  bool operator()(std::string_view path) const {
    if (is_at_or_below(path, layout::kRepoDir)) return true;
    if (std::any_of(workspace_dirs_.begin(), workspace_dirs_.end(),
                    [&](const std::string& dir) { return is_at_or_below(path, dir); })) {
      return true;
    }
    // A pointer file itself, or anything below a directory holding one;
    // and the temporary file of a replacement that a killed writer left,
    // part of no version of the project, which a later writer there removes.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == layout::kWorkspacePointerFile || is_leftover(path, name)) return true;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (holds_pointer(std::string(path.substr(0, slash)))) return true;
    }
    return false;
  }

 private:
  bool is_leftover(std::string_view path, std::string_view name) const {
    return fsutil::is_working_tree_temp_name(name) && !tracked_.contains(path) && !held_by_head_(path);
  }

  bool holds_pointer(const std::string& dir) const {
    auto [it, fresh] = pointer_dirs_.try_emplace(dir, false);
    if (fresh) it->second = fsutil::path_occupied(root_ / dir / layout::kWorkspacePointerFile);
    return it->second;
  }

  fs::path root_;
  index::Entries tracked_;
  std::function<bool(std::string_view path)> held_by_head_;
  std::vector<std::string> workspace_dirs_;
  mutable std::map<std::string, bool, std::less<>> pointer_dirs_;
};

// The specs to finish, and why the others that are complete and
// uncommitted are left out.
struct Committable {
  std::vector<Spec> specs;
  std::vector<std::string> warnings;
};

// The seals whose work the working tree holds: HEAD's, and those of a
// merge applied over it that no seal recorded yet (its files stand in the
// tree), HEAD's last. None without a HEAD seal. The errors of reading the
// record of the merge.
std::vector<std::string> tree_seals(const Repository& repo) {
  const std::optional<std::string> head = repo.read_head();
  if (!head) return {};
  std::vector<std::string> held;
  if (const std::optional<applied_merge::AppliedMerge> applied = applied_merge::pending(repo)) {
    held = applied_merge::held_seals(*applied);
  }
  held.push_back(*head);
  return held;
}

// Why a spec's work is not in the working tree that finish stages: it
// sealed work whose tip the tree's seals do not reach (a restore or
// another clone set its line apart). Committing it would mark work
// committed that no commit holds. None for a spec without seals, or
// without a HEAD seal to hold anything.
std::optional<std::string> not_in_tree(history::History& view, const std::vector<std::string>& held,
                                       const Spec& record) {
  if (held.empty() || (record.sealed_by.empty() && !view.spec_head(record.id))) return std::nullopt;
  const std::string tip = merge_bases::spec_tip(view, record);
  if (view.reaches(held, tip)) return std::nullopt;
  return fmt::format(
      "NOT_IN_TREE: spec '{}' stays uncommitted: its work up to seal {} is not in the working tree (HEAD's seal {} "
      "does not reach it)",
      record.id, ids::short_id(tip), ids::short_id(held.back()));
}

// The road a NOT_IN_TREE warning names: converging all specs, carrying
// the unsealed changes it would overwrite across.
std::string bringing_in(const std::vector<std::string>& unsealed) {
  constexpr std::string_view kConverge = "converge_all(apply=True) brings it in";
  constexpr std::string_view kAgain = ", then finish again";
  return unsealed.empty() ? fmt::format("{}{}", kConverge, kAgain)
                          : diverged_road::carrying_unsealed(unsealed, kConverge, kAgain);
}

Committable committable_specs(const Repository& repo, const std::optional<std::vector<std::string>>& wanted) {
  std::vector<Spec> candidates;
  for (Spec& record : specs::list_specs(repo)) {
    if (finish::is_committable(record, wanted)) candidates.push_back(std::move(record));
  }
  Committable out;
  if (candidates.empty()) return out;
  history::History view = repo.history();
  const std::vector<std::string> held = tree_seals(repo);
  std::optional<std::string> road;
  for (Spec& record : candidates) {
    if (std::optional<std::string> why = not_in_tree(view, held, record)) {
      if (!road) road = bringing_in(diverged_road::unsealed_changes(repo));
      out.warnings.push_back(fmt::format("{}; {}", *why, *road));
    } else {
      out.specs.push_back(std::move(record));
    }
  }
  return out;
}

std::vector<std::string> ids_of(const std::vector<Spec>& specs) {
  std::vector<std::string> ids;
  for (const Spec& s : specs) ids.push_back(s.id);
  return ids;
}

FinishResult dry_run(finish::Strategy strategy, const std::optional<std::string>& message,
                     const std::vector<Spec>& specs) {
  FinishResult result;
  result.dry_run = true;
  result.specs_finished = specs.size();
  if (strategy == finish::Strategy::PerSpec) {
    for (const Spec& s : specs) {
      result.commits.push_back({std::string(finish::kDryRunHash), finish::spec_commit_message(s), {s.id}});
    }
    return result;
  }
  std::vector<std::string> texts;
  for (const Spec& s : specs) texts.push_back(finish::message_text(s));
  result.commits.push_back(
      {std::string(finish::kDryRunHash), message.value_or(fmt::format("{}", fmt::join(texts, "; "))), ids_of(specs)});
  return result;
}

// Recording the commit on the spec is bookkeeping: a failure leaves the
// spec offered again by the next finish, and does not undo the commit.
void mark_committed(const Repository& repo, const std::string& spec_id, const std::string& hash) {
  try {
    specs::mark_spec_committed(repo, spec_id, hash);
  } catch (const ZelkError&) {
  }
}

// The paths one spec's commit takes: the changed paths its scope admits,
// and the literal paths it names (an ignored file, a deletion).
std::vector<std::string> spec_paths(const finish::StagingScope& scope, const std::vector<std::string>& changed,
                                    const ProtectedPaths& protect) {
  std::vector<std::string> paths;
  for (const std::string& path : changed) {
    if (scope.admits(path)) paths.push_back(path);
  }
  for (const std::string& literal : scope.literal_paths()) {
    if (!protect(literal) && std::find(paths.begin(), paths.end(), literal) == paths.end()) paths.push_back(literal);
  }
  return paths;
}

void finish_per_spec(const Repository& repo, const git::Git2Ops& git, std::vector<Spec> specs,
                     const ProtectedPaths& protect, FinishResult& result) {
  // In order of completion, specs never completed first; ties keep id order.
  std::stable_sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) {
    if (!a.completed_at || !b.completed_at) return !a.completed_at && b.completed_at;
    return *a.completed_at < *b.completed_at;
  });
  const git::PathFilter excluded = [&](std::string_view path) { return protect(path); };
  for (const Spec& s : specs) {
    const finish::StagingScope scope = finish::staging_scope(s);
    result.warnings.insert(result.warnings.end(), scope.warnings.begin(), scope.warnings.end());
    const std::vector<std::string> paths = spec_paths(scope, git.changed_paths(excluded), protect);
    const std::string message = finish::spec_commit_message(s);
    const std::optional<std::string> hash = git.commit_paths(message, paths);
    if (!hash) continue;  // nothing of this spec left to commit
    mark_committed(repo, s.id, *hash);
    result.commits.push_back({*hash, message, {s.id}});
  }
}

// The session summary's headline; the fixed message when the summary
// cannot be built.
std::string summary_headline(const Repository& repo) {
  try {
    return summary::session_summary(repo).headline;
  } catch (const ZelkError&) {
    return std::string(finish::kDefaultMessage);
  }
}

void finish_single(const Repository& repo, const git::Git2Ops& git, const std::vector<Spec>& specs,
                   const std::optional<std::string>& message, const ProtectedPaths& protect, FinishResult& result) {
  const git::PathFilter excluded = [&](std::string_view path) { return protect(path); };
  git.stage_all(excluded);
  if (!git.has_staged_changes(excluded)) return;
  const std::string text = message ? *message : summary_headline(repo);
  const std::string hash = git.commit(text, excluded);
  for (const Spec& s : specs) mark_committed(repo, s.id, hash);
  result.commits.push_back({hash, text, ids_of(specs)});
}

}  // namespace

namespace finish {

FinishResult finish(const Repository& repo, std::string_view strategy_text, const std::optional<std::string>& message,
                    bool dry, const std::optional<std::vector<std::string>>& spec_ids) {
  const finish::Strategy strategy = finish::parse_strategy(strategy_text);
  std::optional<std::vector<std::string>> wanted = spec_ids;
  if (wanted) {
    for (std::string& id : *wanted) id = std::string(text::trim(id));
  }
  auto [specs, left_out] = committable_specs(repo, wanted);
  FinishResult result;
  if (specs.empty() || dry) {
    result = specs.empty() ? FinishResult{} : dry_run(strategy, message, specs);
    result.strategy = std::string(strategy_text);
    result.dry_run = dry;
    result.warnings = std::move(left_out);
    return result;
  }
  result.warnings = std::move(left_out);
  const git::Git2Ops git = git::Git2Ops::open(repo.root());
  const ProtectedPaths protect(repo);
  if (strategy == finish::Strategy::PerSpec) {
    finish_per_spec(repo, git, specs, protect, result);
  } else {
    finish_single(repo, git, specs, message, protect, result);
  }
  result.strategy = std::string(strategy_text);
  for (const FinishCommit& commit : result.commits) result.specs_finished += commit.specs.size();
  return result;
}

}  // namespace finish
}  // namespace zelk
