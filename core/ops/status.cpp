/*
 * Turns the specs, the current seal history and the working tree's changed paths into the status
 * report, without reading anything itself. build_status first indexes the history by spec. It then
 * places every non-cancelled spec into the in-progress, completed or committed list, marks quiet
 * ones stale, and records each spec's agent as active, done or merely seen, from which
 * count_agents derives the tally. The in-progress and completed lists are reordered by activity,
 * and changed paths that no spec seal ever touched are listed last. settings_from separately folds
 * the project and user configuration into the settings build_status takes.
 */
#include "core/ops/status.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/store/config.hpp"
#include "core/store/global_config.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::status {
namespace {

using spec::SpecStatus;

constexpr std::string_view kUnknownAgent = "unknown";

// A spec's seals on the current history.
struct SpecSeals {
  // Set from the first seal met for the spec, which is the newest because the history is newest
  // first.
  std::string agent;  // of the newest
  std::uint64_t count = 0;
  // Distinct paths; the set's size becomes the brief's files_changed.
  std::set<std::string_view> paths;
};

// The history names only specs' seals; the map refers to the seals' paths.
std::unordered_map<std::string_view, SpecSeals> seals_by_spec(const std::vector<seal::Seal>& history) {
  // Keys and path views point into `history`, so the returned map is valid only while that vector
  // lives unchanged.
  std::unordered_map<std::string_view, SpecSeals> by_spec;
  for (const seal::Seal& sealed : history) {
    if (!sealed.spec_id) continue;
    const auto [it, added] = by_spec.try_emplace(*sealed.spec_id);
    // Only the first seal met, the newest, sets the agent. Later, older seals only add to the
    // count and the paths.
    if (added) it->second.agent = sealed.agent.id;
    ++it->second.count;
    for (const seal::FileChange& change : sealed.changes) it->second.paths.insert(change.path);
  }
  return by_spec;
}

// With no seals on the history, the brief gets the agent "unknown", zero seals and zero files, so
// never-sealed specs still appear.
SpecBrief brief_of(const spec::Spec& record, const SpecSeals* seals) {
  return {record.id,
          record.title,
          seals ? seals->agent : std::string(kUnknownAgent),
          seals ? seals->count : 0,
          seals ? seals->paths.size() : 0,
          record.last_activity,
          std::string(spec::to_string(record.status)),
          record.completion_summary};
}

// Whole seconds from `since` to `now`, truncated; a future time gives 0.
std::uint64_t seconds_between(Timestamp since, Timestamp now) {
  // Example: a difference of 90.5 seconds in nanoseconds divides down to 90. A `now` earlier than
  // `since` gives 0 rather than wrapping.
  const std::int64_t nanos = now.unix_nanos() - since.unix_nanos();
  return nanos <= 0 ? 0 : static_cast<std::uint64_t>(nanos / Timestamp::kNanosPerSecond);
}

// Only seals with a spec mark a path as covered. A path changed only by seals without a spec is
// still reported. The result is sorted ascending.
std::vector<std::string> untracked(const std::vector<std::string>& changed_paths,
                                   const std::vector<seal::Seal>& history) {
  if (changed_paths.empty()) return {};
  std::unordered_set<std::string_view> sealed_paths;
  for (const seal::Seal& sealed : history) {
    if (!sealed.spec_id) continue;
    for (const seal::FileChange& change : sealed.changes) sealed_paths.insert(change.path);
  }
  std::vector<std::string> out;
  for (const std::string& path : changed_paths) {
    if (!sealed_paths.contains(path)) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void sort_newest_activity_first(std::vector<SpecBrief>& briefs) {
  // The sort is stable, so specs with equal last activity keep their input order; `>` puts later
  // timestamps first.
  std::stable_sort(briefs.begin(), briefs.end(),
                   [](const SpecBrief& a, const SpecBrief& b) { return a.last_activity > b.last_activity; });
}

// The agent counts; `active` and `done` are subsets of `all`.
AgentSummary count_agents(const std::set<std::string>& all, const std::set<std::string>& active,
                          std::set<std::string> done) {
  // An agent with both an active and a complete spec counts only as active. Example: all {a, b,
  // c}, active {a}, done {a, b} leaves done as {b}, giving active 1, done 1, idle 1, total 3.
  // Because both sets are subsets of `all`, the subtraction cannot wrap.
  for (const std::string& agent : active) done.erase(agent);
  return {active.size(), done.size(), all.size() - active.size() - done.size(), all.size()};
}

}  // namespace

json::Value SpecBrief::to_json() const {
  json::Value out{{"id", id},
                  {"title", title},
                  {"agent", agent},
                  {"seal_count", seal_count},
                  {"files_changed", files_changed},
                  {"last_activity", last_activity.to_rfc3339()},
                  {"status", status}};
  // completion_summary is written only when it is set.
  json::put_if_present(out, "completion_summary", completion_summary);
  return out;
}

json::Value AgentSummary::to_json() const {
  return json::Value{{"active", active}, {"done", done}, {"idle", idle}, {"total", total}};
}

json::Value StatusOutput::to_json() const {
  json::Value out{{"project_name", project_name},
                  {"timestamp", timestamp.to_rfc3339()},
                  {"agents", agents.to_json()},
                  {"specs_in_progress", json::array_of(specs_in_progress)},
                  {"specs_completed", json::array_of(specs_completed)},
                  {"specs_committed", json::array_of(specs_committed)},
                  {"total_files_changed", total_files_changed},
                  {"stale_specs", json::array_of(stale_specs)},
                  {"commit_mode", commit_mode}};
  // The key is omitted entirely when no untracked path exists.
  if (!untracked_changes.empty()) out["untracked_changes"] = untracked_changes;
  return out;
}

StatusSettings settings_from(const config::ProjectConfig* project, const config::GlobalConfig* user) {
  // A local empty optional that the references below bind to when a configuration is absent, so
  // both workflow views are handled alike.
  const std::optional<config::WorkflowConfig> none;
  const std::optional<config::WorkflowConfig>& project_flow = project ? project->workflow : none;
  const std::optional<config::WorkflowConfig>& user_flow = user ? user->workflow : none;

  StatusSettings settings;
  if (project && project->project && project->project->name) settings.project_name = *project->project->name;
  // The project's timeout wins over the user's. If neither sets one, the default 3600 stays, and a
  // configured 0 disables staleness.
  if (project_flow && project_flow->stale_timeout) {
    settings.stale_timeout_secs = *project_flow->stale_timeout;
  } else if (user_flow && user_flow->stale_timeout) {
    settings.stale_timeout_secs = *user_flow->stale_timeout;
  }
  try {
    // If resolution throws ZelkError, the default "user" from StatusSettings is kept.
    settings.commit_mode = config::resolve_commit_mode(std::nullopt, project_flow, user_flow);
  } catch (const ZelkError&) {
    // A mistyped mode shows as the default rather than failing the report.
  }
  return settings;
}

StatusOutput build_status(const std::vector<spec::Spec>& specs, const std::vector<seal::Seal>& history,
                          const std::vector<std::string>& changed_paths, const StatusSettings& settings,
                          Timestamp now) {
  StatusOutput out;
  out.project_name = settings.project_name;
  out.timestamp = now;
  out.commit_mode = settings.commit_mode;

  // Holds views into `history`; it is used only inside this call.
  const auto by_spec = seals_by_spec(history);
  std::set<std::string> all_agents, active_agents, done_agents;
  for (const spec::Spec& record : specs) {
    // Cancelled specs are skipped before their agent is recorded, so they affect no count.
    if (record.lifecycle_state == spec::LifecycleState::Cancelled) continue;
    const auto found = by_spec.find(record.id);
    SpecBrief brief = brief_of(record, found == by_spec.end() ? nullptr : &found->second);
    // Every kept spec's agent enters the total, "unknown" included.
    all_agents.insert(brief.agent);
    switch (record.status) {
      case SpecStatus::Pending:
      case SpecStatus::InProgress:
        // A spec is stale only with a non-zero timeout, at least one seal on the history, and an
        // age at or past the timeout. Example: with timeout 3600, activity exactly 3600 s ago is
        // stale. The stale list gets a copy, taken before the brief is moved below.
        if (settings.stale_timeout_secs != 0 && brief.seal_count > 0 &&
            seconds_between(record.last_activity, now) >= settings.stale_timeout_secs) {
          out.stale_specs.push_back(brief);
        }
        active_agents.insert(brief.agent);
        out.specs_in_progress.push_back(std::move(brief));
        break;
      case SpecStatus::Complete:
        done_agents.insert(brief.agent);
        // Only uncommitted completions add to total_files_changed; committed or pushed ones go to
        // their own list.
        if (record.commit_state == spec::CommitState::Uncommitted) {
          out.total_files_changed += brief.files_changed;
          out.specs_completed.push_back(std::move(brief));
        } else {
          out.specs_committed.push_back(std::move(brief));
        }
        break;
      // Blocked specs are listed as in progress, but they are neither checked for staleness nor
      // make their agent active. Such an agent is idle unless another spec counts for it.
      case SpecStatus::Blocked: out.specs_in_progress.push_back(std::move(brief)); break;
    }
  }
  out.agents = count_agents(all_agents, active_agents, std::move(done_agents));
  // Only these two lists are re-sorted. The committed and stale lists keep the order of `specs`.
  sort_newest_activity_first(out.specs_in_progress);
  sort_newest_activity_first(out.specs_completed);
  out.untracked_changes = untracked(changed_paths, history);
  return out;
}

}  // namespace zelk::status
