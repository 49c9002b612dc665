#include "core/repo/context.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/text.hpp"
#include "core/ops/activity.hpp"
#include "core/ops/diff_output.hpp"
#include "core/ops/sealing.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/diff.hpp"
#include "core/repo/history.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/verify.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/verification.hpp"
#include "core/worktree/state.hpp"

namespace zelk::context {
namespace {

using seal::Seal;
using spec::Spec;
using SortedSet = std::set<std::string, std::less<>>;

std::vector<std::string> changed_paths(const Seal& sealed) {
  std::vector<std::string> paths;
  paths.reserve(sealed.changes.size());
  for (const seal::FileChange& change : sealed.changes) paths.push_back(change.path);
  return paths;
}

std::vector<std::string> stale_specs(const Repository& repo, history::History& view) {
  gc::GcConfig config = gc::GcConfig::development();
  try {
    config = gc::GcConfig::load(repo.repo_dir());
  } catch (const ZelkError&) {
    // A damaged configuration: the built-in timeouts still tell stale specs.
  }
  std::vector<std::string> texts;
  try {
    for (const spec::StaleSpec& stale :
         spec::find_stale(view.specs(), config.specs.stale_timeout_secs, Timestamp::now())) {
      texts.push_back(stale_spec_text(stale.id, stale.age_secs));
    }
  } catch (const ZelkError&) {
    // The reminder is advisory: a spec list that cannot be read shows none.
  }
  return texts;
}

std::vector<UnclaimedSpec> unclaimed_specs(history::History& view) {
  const std::vector<Spec>* specs = nullptr;
  try {
    specs = &view.specs();
  } catch (const ZelkError&) {
    // Advisory as well; a scope that needs the specs reads them again (a
    // failed read is not remembered).
    return {};
  }
  std::vector<UnclaimedSpec> out;
  for (const Spec& record : *specs) {
    const bool open = record.status == spec::SpecStatus::Pending || record.status == spec::SpecStatus::InProgress;
    if (open && !record.claimed_by) out.push_back(UnclaimedSpec::from_spec(record));
  }
  return out;
}

// What every scope starts from: the working tree (as `scan` found it), its
// changes against the head, and the reminders.
ContextOutput common_document(const Repository& repo, history::History& view, const state::WorkingState& scan) {
  ContextOutput document;
  document.working_state = WorkingStateSummary::from_state(scan);
  if (!scan.changes.empty()) {
    document.pending_changes = DiffSummary::from_diff(diff::diff(repo));
    document.seal_nudge = SealNudge::for_project(scan.changes.size());
  }
  document.available_operations = available_operations();
  document.stale_specs = stale_specs(repo, view);
  document.unclaimed_specs = unclaimed_specs(view);
  return document;
}

// The head the report speaks of, kept for the caller's next seal: HEAD,
// whatever the scope, as every seal is built on the working tree HEAD's
// seal gave (a spec's seal descends from it too).
void record_head(const Repository& repo) { repo.record_context_head(repo.read_head()); }

// Whether a seal passes the caller's filter.
bool wanted(const Seal& sealed, const ContextFilter& filter, bool by_workspace) {
  if (filter.status && sealed.status != *filter.status) return false;
  if (filter.agent && sealed.agent.id != *filter.agent) return false;
  return !(by_workspace && filter.workspace && sealed.workspace != *filter.workspace);
}

// The newest `limit` candidates the filter keeps; the first `with_paths`
// of them list their changed paths.
template <class Candidates>
std::vector<SealSummary> recent_seals(const Candidates& candidates, std::uint64_t limit, const ContextFilter& filter,
                                      bool by_workspace, std::uint64_t with_paths) {
  std::vector<SealSummary> out;
  for (const Seal* sealed : candidates) {
    if (out.size() >= limit) break;
    if (!wanted(*sealed, filter, by_workspace)) continue;
    out.push_back(SealSummary::from_seal_with_paths(*sealed, out.size() < with_paths));
  }
  return out;
}

template <class Keep>
std::vector<const Seal*> seals_where(const std::vector<Seal>& seals, Keep keep) {
  std::vector<const Seal*> out;
  for (const Seal& sealed : seals) {
    if (keep(sealed)) out.push_back(&sealed);
  }
  return out;
}

// Seals that changed files outside their spec's scope, among `seals` (at
// most `limit` examined); `spec_of` names the spec each is checked against.
template <class SpecOf>
std::vector<FileScopeViolation> violations(const Repository& repo, const std::vector<const Seal*>& seals,
                                           std::uint64_t limit, SpecOf spec_of) {
  std::vector<FileScopeViolation> out;
  for (std::size_t i = 0; i < seals.size() && i < limit; ++i) {
    const std::optional<std::string> spec_id = spec_of(*seals[i]);
    if (!spec_id) continue;
    if (const auto warning = sealing::check_file_scope(repo, *spec_id, changed_paths(*seals[i]))) {
      out.push_back(FileScopeViolation::from_warning(*seals[i], *warning));
    }
  }
  return out;
}

std::vector<const Seal*> all_of(const std::vector<Seal>& seals) {
  return seals_where(seals, [](const Seal&) { return true; });
}

std::vector<DivergedBranchWarning> branch_warnings(const std::vector<branches::DivergedBranch>& found) {
  std::vector<DivergedBranchWarning> out;
  out.reserve(found.size());
  for (const branches::DivergedBranch& branch : found) {
    out.push_back(DivergedBranchWarning::for_branch(branch.spec_id, branch.tip_seal, branch.seal_count, branch.agents));
  }
  return out;
}

// The status of each dependency as its spec stores it; not-found for one
// without a record. A damaged record fails the report: it is there, and
// its status is not known.
template <class Ids>
std::vector<DepStatus> dependency_statuses(const Repository& repo, const Ids& ids) {
  std::vector<DepStatus> out;
  for (const std::string& id : ids) {
    const std::optional<Spec> record = specs::find_spec(repo, id);
    out.push_back(record ? DepStatus::from_spec(id, record->status) : DepStatus::not_found(id));
  }
  return out;
}

std::vector<std::string> index_paths(const Repository& repo) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : repo.load_index().entries) paths.push_back(path);
  return paths;
}

// Activity and contention of a whole history, narrowed to `scope` when the
// report is scoped (a non-empty scope).
void fill_activity(ContextOutput& document, const std::vector<Seal>& history, const std::vector<std::string>& scope) {
  activity::PathFilter covered;
  if (!scope.empty()) covered = [&](std::string_view path) { return scope_matches(scope, path); };
  document.agent_activity = activity::build_agent_activity(history, covered);
  document.file_contention = activity::build_file_contention(history);
  if (!scope.empty()) {
    std::erase_if(document.file_contention,
                  [&](const activity::FileContention& entry) { return !scope_matches(scope, entry.path); });
  }
}

// The risk, the next step and the chain's verdict, from what the document
// already holds.
void assess(const Repository& repo, history::History& view, ContextOutput& document) {
  std::uint64_t most_agents = 0;
  for (const activity::FileContention& entry : document.file_contention) {
    most_agents = std::max<std::uint64_t>(most_agents, entry.agents.size());
  }
  const std::uint64_t branches = document.diverged_branches.size();
  document.integration_risk = IntegrationRisk::compute(branches, most_agents, document.file_scope_violations.size(),
                                                       document.file_contention.size());
  document.recommended_action = compute_recommended_action(
      document.dependency_status, branches, document.integration_risk, document.seal_nudge, document.session_complete);
  document.chain_integrity = build_chain_integrity(repo, view);
  document.convergence_recommended = branches > 0;
}

void set_scope(ContextOutput& document, std::vector<std::string> scope) {
  document.file_scope = std::move(scope);
  document.tracked_files = document.file_scope.size();
}

// The task and dependencies of workspace `name`, and its agents' activity.
void fill_workspace(ContextOutput& document, const std::vector<Spec>& specs, const std::vector<Seal>& history,
                    const std::string& name) {
  const auto in_workspace = [&](const Spec& record) { return !record.workspace || *record.workspace == name; };
  SortedSet needed;
  for (const Spec& record : specs) {
    if (in_workspace(record)) needed.insert(record.depends_on.begin(), record.depends_on.end());
  }
  for (const Spec& record : specs) {
    if (needed.contains(record.id) && !in_workspace(record)) {
      document.dependencies.push_back(DependencyContext::from_spec(record));
    }
  }
  std::vector<Seal> own;
  for (const Seal& sealed : history) {
    if (sealed.workspace == name) own.push_back(sealed);
  }
  document.agent_activity = activity::build_agent_activity(own);
  const auto task = std::find_if(specs.begin(), specs.end(),
                                 [&](const Spec& record) { return record.workspace && *record.workspace == name; });
  if (task != specs.end()) document.task = TaskContext::from_spec(*task);
  document.workspace = name;
}

void fill_session(ContextOutput& document, const std::vector<Spec>& specs, const std::vector<Seal>& history) {
  const bool all_complete =
      !specs.empty() && std::all_of(specs.begin(), specs.end(), [](const Spec& record) {
        return record.status == spec::SpecStatus::Complete;
      });
  if (!all_complete) return;
  document.session_complete = true;
  document.session_summary = SessionSummary::of(history, specs.size());
}

void project_report(const Repository& repo, history::History& view, ContextOutput& document,
                    const std::vector<Seal>& head_chain, std::uint64_t limit, const ContextFilter& filter) {
  const std::vector<Spec>& specs = view.specs();
  set_scope(document, index_paths(repo));
  const std::vector<Seal> history = history::log_all(repo, view);
  document.diverged_branches = branch_warnings(branches::diverged_branches(repo, view));
  document.file_scope_violations =
      violations(repo, all_of(history), limit, [](const Seal& sealed) { return sealed.spec_id; });
  fill_activity(document, history, {});
  document.recent_seals = recent_seals(all_of(head_chain), limit, filter, true, 3);
  if (filter.workspace) fill_workspace(document, specs, history, *filter.workspace);
  document.all_specs = specs;
  fill_session(document, specs, history);
  assess(repo, view, document);
}

// A spec's scope: its declared file scope, else the paths its seals
// changed; empty when it has neither (the report is then not narrowed).
std::vector<std::string> spec_scope(history::History& view, const Spec& record) {
  if (!record.file_scope.empty()) return record.file_scope;
  SortedSet paths;
  for (const std::string& id : record.sealed_by) {
    try {
      for (const seal::FileChange& change : view.seal(id).changes) paths.insert(change.path);
    } catch (const ZelkError&) {
      // A seal that cannot be read adds no path: the list narrows a report
      // and decides nothing, and a damaged seal on the spec's chain fails
      // the report's history walk.
    }
  }
  return {paths.begin(), paths.end()};
}

std::optional<SpecProgress> spec_progress(const Repository& repo, history::History& view, const Spec& record) {
  if (record.sealed_by.empty()) return std::nullopt;
  SpecProgress progress;
  progress.total_seals = record.sealed_by.size();
  progress.current_status = specs::effective_spec_status_from_sealed_by(repo, record);
  for (const std::string& id : record.sealed_by) {
    try {
      const Seal& sealed = view.seal(id);
      const std::string& agent = sealed.agent.id;
      if (std::find(progress.agents_involved.begin(), progress.agents_involved.end(), agent) ==
          progress.agents_involved.end()) {
        progress.agents_involved.push_back(agent);
      }
      if (!progress.latest_seal_at || sealed.timestamp > *progress.latest_seal_at) {
        progress.latest_seal_at = sealed.timestamp;
      }
    } catch (const ZelkError&) {
      // Counted in total_seals, but it names no agent and no time; the
      // same report fails on a damaged seal of the spec's chain.
    }
  }
  return progress;
}

void spec_report(const Repository& repo, history::History& view, ContextOutput& document, const std::string& id,
                 std::uint64_t limit, const ContextFilter& filter) {
  Spec record = specs::load_spec(repo, id);
  const std::vector<Seal> chain = view.chain(specs::read_spec_head(repo, id));
  const auto for_spec = [&](const Seal& sealed) { return sealed.spec_id == id; };
  document.recent_seals = recent_seals(seals_where(chain, for_spec), limit, filter, false, limit);

  std::vector<std::string> scope = spec_scope(view, record);
  if (!scope.empty()) narrow_to_scope(document, scope, ScopeKind::Spec);
  if (!record.depends_on.empty()) document.dependency_status = dependency_statuses(repo, record.depends_on);
  document.spec_progress = spec_progress(repo, view, record);

  const std::vector<Seal> history = history::log_all(repo, view);
  fill_activity(document, history, scope);
  document.diverged_branches = branch_warnings(branches::diverged_branches(repo, view));
  document.file_scope_violations =
      violations(repo, seals_where(history, for_spec), limit, [&](const Seal&) { return std::optional(id); });
  set_scope(document, scope.empty() ? index_paths(repo) : std::move(scope));
  if (filter.workspace) document.workspace = filter.workspace;
  document.active_spec = std::move(record);
  assess(repo, view, document);
}

void agent_report(const Repository& repo, history::History& view, ContextOutput& document, const std::string& agent,
                  std::uint64_t limit, const ContextFilter& filter) {
  const std::vector<Seal> history = history::log_all(repo, view);
  const auto by_agent = [&](const Seal& sealed) { return sealed.agent.id == agent; };
  SortedSet spec_ids;
  SortedSet scope_set;
  for (const Seal* sealed : seals_where(history, by_agent)) {
    if (sealed->spec_id) spec_ids.insert(*sealed->spec_id);
    for (const seal::FileChange& change : sealed->changes) scope_set.insert(change.path);
  }
  std::vector<Spec> specs;
  SortedSet depends_on;
  for (const std::string& id : spec_ids) {
    const Spec* record = view.find_spec(id);
    if (record == nullptr) continue;  // a spec since removed
    specs.push_back(*record);
    scope_set.insert(specs.back().file_scope.begin(), specs.back().file_scope.end());
    depends_on.insert(specs.back().depends_on.begin(), specs.back().depends_on.end());
  }
  std::vector<std::string> scope(scope_set.begin(), scope_set.end());
  if (!scope.empty()) narrow_to_scope(document, scope, ScopeKind::Agent);

  const auto on_own_spec = [&](const Seal& sealed) { return sealed.spec_id && spec_ids.contains(*sealed.spec_id); };
  document.recent_seals = recent_seals(seals_where(history, on_own_spec), limit, filter, false, limit);
  fill_activity(document, history, scope);
  std::vector<branches::DivergedBranch> found = branches::diverged_branches(repo, view);
  std::erase_if(found, [&](const branches::DivergedBranch& branch) { return !spec_ids.contains(branch.spec_id); });
  document.diverged_branches = branch_warnings(found);
  document.file_scope_violations =
      violations(repo, seals_where(history, by_agent), limit, [](const Seal& sealed) { return sealed.spec_id; });
  if (!depends_on.empty()) document.dependency_status = dependency_statuses(repo, depends_on);
  set_scope(document, std::move(scope));
  if (filter.workspace) document.workspace = filter.workspace;
  document.all_specs = std::move(specs);
  assess(repo, view, document);
}

}  // namespace

ContextOutput report(const Repository& repo, const ContextScope& scope, std::uint64_t seal_limit,
                     const ContextFilter& filter) {
  // The same trimming every spec lookup applies, so the head, the record
  // and the chain are those of one spec.
  const ContextScope asked{scope.kind, scope.kind == ContextScope::Kind::Spec ? std::string(text::trim(scope.id))
                                                                              : scope.id};
  if (asked.kind == ContextScope::Kind::Spec && asked.id.empty()) {
    throw ZelkError(ErrorKind::InvalidInput, "spec ID cannot be empty");
  }
  history::History view = repo.history();
  const state::WorkingState scan = repo.state();
  const std::vector<Seal> head_chain = view.chain(repo.read_head());
  ContextOutput document = common_document(repo, view, scan);
  record_head(repo);
  switch (asked.kind) {
    case ContextScope::Kind::All:
      project_report(repo, view, document, head_chain, seal_limit, filter);
      break;
    case ContextScope::Kind::Spec:
      spec_report(repo, view, document, asked.id, seal_limit, filter);
      break;
    case ContextScope::Kind::Agent:
      agent_report(repo, view, document, asked.id, seal_limit, filter);
      break;
  }
  return document;
}

std::optional<ChainIntegritySummary> build_chain_integrity(const Repository& repo, history::History& view) {
  try {
    return ChainIntegritySummary::from_verification(
        verify::verify_chain_from(repo, view, repo.read_head(), std::nullopt,
                                  verification::FailureRecording::OncePerFailure));
  } catch (const ZelkError&) {
    return std::nullopt;  // the document goes out without the section rather than not at all
  }
}

}  // namespace zelk::context
