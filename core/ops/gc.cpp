/*
 * Plans and reports garbage collection. plan_actions asks spec_action, for each spec, for a
 * transition or a clean once its state's timeout has passed. It suppresses cleans of specs held by
 * proposals, recording them as KeptSpec, then appends one action per security-event severity and
 * the object actions, in that order. specs_held_by_proposals builds the HeldSpecs map that
 * plan_actions consults. GcSummary::of tallies a finished action list into counts and a one-line
 * summary, and the to_json methods render the plan, the status and the execution result.
 */
#include "core/ops/gc.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/base/json.hpp"

namespace zelk::gc {
namespace {

// Reasons show hours and days by integer division, so partial units are dropped: 5399 seconds
// reads as 1h.
constexpr std::uint64_t kSecondsPerHour = 3600;
constexpr std::uint64_t kSecondsPerDay = 86400;
// A megabyte here is 2^20 bytes.
constexpr double kBytesPerMegabyte = 1048576.0;

using spec::LifecycleState;

// Merges several lambdas into one visitor, so that std::visit over GcAction can handle each
// alternative with its own lambda.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers that do not deduce an aggregate's arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The action for one spec, when its lifecycle state has a timeout it is past.
std::optional<GcAction> spec_action(const spec::Spec& record, const SpecGcConfig& config, Timestamp now) {
  // The state's name becomes the action's `from` or `lifecycle_state` field.
  const std::string state(spec::to_string(record.lifecycle_state));
  // Every state but Active measures time from updated_at; Active measures from last_activity
  // instead.
  const std::uint64_t idle = whole_seconds_since(record.updated_at, now);
  switch (record.lifecycle_state) {
    case LifecycleState::Active: {
      const std::uint64_t inactive = whole_seconds_since(record.last_activity, now);
      // The threshold is inclusive: inactivity equal to the timeout already transitions. With a
      // 24h timeout and 90000 seconds inactive, the reason reads "No activity for 25h (threshold:
      // 24h)".
      if (inactive < config.stale_timeout_secs) return std::nullopt;
      return TransitionSpec{record.id, state, "stale",
                            fmt::format("No activity for {}h (threshold: {}h)", inactive / kSecondsPerHour,
                                        config.stale_timeout_secs / kSecondsPerHour)};
    }
    case LifecycleState::Stale:
      // A stale spec is moved to cancelled rather than cleaned; a later run cleans it once the
      // cancelled grace period has passed.
      if (idle < config.expiry_timeout_secs) return std::nullopt;
      return TransitionSpec{record.id, state, "cancelled",
                            fmt::format("Stale for {}h, past expiry timeout of {}h", idle / kSecondsPerHour,
                                        config.expiry_timeout_secs / kSecondsPerHour)};
    case LifecycleState::Completed:
      // With a 7-day retention and 700000 seconds idle, the reason reads "Completed 8d ago, past
      // retention of 7d".
      if (idle < config.retention_period_secs) return std::nullopt;
      return CleanSpec{record.id, state,
                       fmt::format("Completed {}d ago, past retention of {}d", idle / kSecondsPerDay,
                                   config.retention_period_secs / kSecondsPerDay)};
    case LifecycleState::Cancelled:
      if (idle < config.grace_period_secs) return std::nullopt;
      return CleanSpec{record.id, state,
                       fmt::format("Cancelled {}h ago, past grace period of {}h", idle / kSecondsPerHour,
                                   config.grace_period_secs / kSecondsPerHour)};
    // Archived specs are cleaned on every run, with no timeout.
    case LifecycleState::Archived: return CleanSpec{record.id, state, "Archived spec eligible for cleanup"};
  }
  // Reached only for a lifecycle value outside the five states the switch lists.
  return std::nullopt;
}

// One action per severity, in the order info, warning, critical.
void add_event_actions(const PlanInputs& in, std::vector<GcAction>& actions) {
  using security::Severity;
  // The second element is the capitalised word in the reason, while severity_name supplies the
  // action's severity field.
  constexpr std::array<std::pair<Severity, std::string_view>, 3> kSeverities = {
      {{Severity::Info, "Info"}, {Severity::Warning, "Warning"}, {Severity::Critical, "Critical"}}};
  for (const auto& [severity, shown] : kSeverities) {
    std::uint64_t count = 0;
    for (const security::SecurityEvent& event : in.events) {
      // The event list is scanned once per severity, three scans in all; only events that
      // past_retention reports as expired are counted.
      if (event.severity == severity && security::past_retention(event, in.config.security_events, in.now)) ++count;
    }
    // A severity with no expired events adds no action, so the plan holds zero to three event
    // actions.
    if (count == 0) continue;
    // duration_cast truncates the retention to whole days for the reason text.
    const auto days =
        std::chrono::duration_cast<security::SecurityEventGcConfig::Days>(in.config.security_events.retention(severity))
            .count();
    actions.push_back(CleanSecurityEvents{count, std::string(security::severity_name(severity)),
                                          fmt::format("{} {} events older than {}d", count, shown, days)});
  }
}

void add_object_actions(const PlanInputs& in, std::vector<GcAction>& actions) {
  // All orphans are folded into one PruneObjects action, whose total is the sum of their sizes.
  if (!in.orphaned.empty()) {
    std::uint64_t total = 0;
    for (const OrphanedObject& orphan : in.orphaned) total += orphan.size;
    // Three orphans totalling 3145728 bytes give "3 orphaned object(s), 3.0 MB reclaimable".
    actions.push_back(PruneObjects{in.orphaned.size(), total,
                                   fmt::format("{} orphaned object(s), {:.1f} MB reclaimable", in.orphaned.size(),
                                               static_cast<double>(total) / kBytesPerMegabyte)});
  }
  if (!in.legacy.empty()) {
    std::uint64_t total = 0;
    for (const UncompressedObject& object : in.legacy) total += object.size;
    // The estimated savings is the summed size divided by three, truncated: 1000 bytes gives 333.
    actions.push_back(RecompressObjects{in.legacy.size(), total / 3,
                                        fmt::format("{} legacy uncompressed object(s)", in.legacy.size())});
  }
}

}  // namespace

std::string_view action_name(const GcAction& action) {
  // Each name matches its alternative's type name and becomes the "action" key in action_to_json.
  return std::visit(Overloaded{
                        [](const CleanSpec&) { return std::string_view("CleanSpec"); },
                        [](const TransitionSpec&) { return std::string_view("TransitionSpec"); },
                        [](const CleanSecurityEvents&) { return std::string_view("CleanSecurityEvents"); },
                        [](const PruneObjects&) { return std::string_view("PruneObjects"); },
                        [](const RecompressObjects&) { return std::string_view("RecompressObjects"); },
                    },
                    action);
}

json::Value action_to_json(const GcAction& action) {
  json::Value out = json::Value::object();
  out["action"] = action_name(action);
  // Each alternative writes its own keys after "action"; the keys for spec actions differ from
  // those for count actions.
  std::visit(Overloaded{
                 [&](const CleanSpec& a) {
                   out["spec_id"] = a.spec_id;
                   out["lifecycle_state"] = a.lifecycle_state;
                   out["reason"] = a.reason;
                 },
                 [&](const TransitionSpec& a) {
                   out["spec_id"] = a.spec_id;
                   out["from"] = a.from;
                   out["to"] = a.to;
                   out["reason"] = a.reason;
                 },
                 [&](const CleanSecurityEvents& a) {
                   out["count"] = a.count;
                   out["severity"] = a.severity;
                   out["reason"] = a.reason;
                 },
                 [&](const PruneObjects& a) {
                   out["count"] = a.count;
                   out["total_bytes"] = a.total_bytes;
                   out["reason"] = a.reason;
                 },
                 [&](const RecompressObjects& a) {
                   out["count"] = a.count;
                   out["estimated_savings_bytes"] = a.estimated_savings_bytes;
                   out["reason"] = a.reason;
                 },
             },
             action);
  return out;
}

GcSummary GcSummary::of(const std::vector<GcAction>& actions, std::uint64_t temporary_files) {
  GcSummary s;
  s.total_actions = actions.size();
  s.temporary_files_to_remove = temporary_files;
  for (const GcAction& action : actions) {
    // Deletions and transitions count actions, and events_to_clean sums the counts across
    // severities. The object counts are assigned rather than summed, which matches because
    // plan_actions adds at most one action of each object kind.
    std::visit(Overloaded{
                   [&](const CleanSpec&) { ++s.deletions; },
                   [&](const TransitionSpec&) { ++s.transitions; },
                   [&](const CleanSecurityEvents& a) { s.events_to_clean += a.count; },
                   [&](const PruneObjects& a) { s.objects_to_prune = a.count; },
                   [&](const RecompressObjects& a) { s.objects_to_recompress = a.count; },
               },
               action);
  }
  // The parts follow a fixed order (specs, events, transitions, prune, recompress, temporary
  // files), whatever the order of the actions. Two cleans and one transition give "Clean: 2
  // spec(s), 1 transition(s)".
  std::vector<std::string> parts;
  if (s.deletions != 0) parts.push_back(fmt::format("{} spec(s)", s.deletions));
  if (s.events_to_clean != 0) parts.push_back(fmt::format("{} event(s)", s.events_to_clean));
  if (s.transitions != 0) parts.push_back(fmt::format("{} transition(s)", s.transitions));
  if (s.objects_to_prune != 0) parts.push_back(fmt::format("{} object(s) to prune", s.objects_to_prune));
  if (s.objects_to_recompress != 0) parts.push_back(fmt::format("{} object(s) to recompress", s.objects_to_recompress));
  // Temporary files alone still produce a "Clean:" line even when total_actions is zero.
  if (temporary_files != 0) parts.push_back(fmt::format("{} temporary file(s) to remove", temporary_files));
  s.summary_line = parts.empty() ? "Nothing to clean" : fmt::format("Clean: {}", fmt::join(parts, ", "));
  return s;
}

json::Value GcSummary::to_json() const {
  json::Value out = json::Value::object();
  out["total_actions"] = total_actions;
  out["transitions"] = transitions;
  out["deletions"] = deletions;
  out["events_to_clean"] = events_to_clean;
  out["objects_to_prune"] = objects_to_prune;
  out["objects_to_recompress"] = objects_to_recompress;
  out["temporary_files_to_remove"] = temporary_files_to_remove;
  out["summary_line"] = summary_line;
  return out;
}

json::Value KeptSpec::to_json() const {
  json::Value out = json::Value::object();
  out["spec_id"] = spec_id;
  out["lifecycle_state"] = lifecycle_state;
  out["reason"] = reason;
  return out;
}

json::Value GcPlan::to_json() const {
  json::Value out = json::Value::object();
  out["generated_at"] = generated_at.to_rfc3339();
  out["storage"] = storage.to_json();
  json::Value list = json::Value::array();
  for (const GcAction& action : actions) list.push_back(action_to_json(action));
  out["actions"] = std::move(list);
  out["summary"] = summary.to_json();
  // kept_specs is left out of the JSON when empty; every other key is always present.
  if (!kept_specs.empty()) out["kept_specs"] = json::array_of(kept_specs);
  return out;
}

HeldSpecs specs_held_by_proposals(const std::vector<proposal::Proposal>& proposals,
                                  const std::vector<spec::Spec>& specs) {
  using proposal::ProposalStatus;
  // The views point into `specs`, which stays alive for the whole call.
  std::set<std::string_view> unfinished;
  for (const spec::Spec& record : specs) {
    if (record.commit_state == spec::CommitState::Uncommitted) unfinished.insert(record.id);
  }
  HeldSpecs held;
  for (const proposal::Proposal& p : proposals) {
    for (const std::string& id : p.spec_ids) {
      // A pending proposal holds every id it names, whatever that spec's commit state, even an id
      // with no matching spec. An accepted proposal holds only specs that are still uncommitted.
      if (p.status == ProposalStatus::Pending) {
        // try_emplace keeps the first reason recorded, so an id named by several proposals carries
        // the earliest proposal's reason.
        held.try_emplace(id, fmt::format("named by pending proposal '{}'", p.id));
      } else if (p.status == ProposalStatus::Accepted && unfinished.contains(id)) {
        held.try_emplace(id, fmt::format("named by accepted proposal '{}', not yet finished into git", p.id));
      }
    }
  }
  return held;
}

std::vector<GcAction> plan_actions(const PlanInputs& in, std::vector<KeptSpec>* kept) {
  std::vector<GcAction> actions;
  for (const spec::Spec& record : in.specs) {
    std::optional<GcAction> action = spec_action(record, in.config.specs, in.now);
    if (!action) continue;
    // Only a clean is suppressed for a held spec; a transition such as active to stale still goes
    // ahead.
    if (const auto held = in.held.find(record.id); held != in.held.end() && std::holds_alternative<CleanSpec>(*action)) {
      // A null `kept` just drops the record of which specs were kept.
      if (kept) kept->push_back({record.id, std::get<CleanSpec>(*action).lifecycle_state, held->second});
      continue;
    }
    actions.push_back(std::move(*action));
  }
  add_event_actions(in, actions);
  add_object_actions(in, actions);
  return actions;
}

SpecCounts SpecCounts::of(const std::vector<spec::Spec>& specs) {
  SpecCounts counts;
  // total counts every spec; each spec also adds one to exactly one per-state count.
  counts.total = specs.size();
  for (const spec::Spec& record : specs) {
    switch (record.lifecycle_state) {
      case LifecycleState::Active: ++counts.active; break;
      case LifecycleState::Stale: ++counts.stale; break;
      case LifecycleState::Completed: ++counts.completed; break;
      case LifecycleState::Cancelled: ++counts.cancelled; break;
      case LifecycleState::Archived: ++counts.archived; break;
    }
  }
  return counts;
}

json::Value SpecCounts::to_json() const {
  json::Value out = json::Value::object();
  out["total"] = total;
  out["active"] = active;
  out["stale"] = stale;
  out["completed"] = completed;
  out["cancelled"] = cancelled;
  out["archived"] = archived;
  return out;
}

json::Value GcStatus::to_json() const {
  json::Value out = json::Value::object();
  out["storage"] = storage.to_json();
  // usage_pct is computed from storage here, so it sits beside the storage object rather than
  // inside it.
  out["usage_pct"] = storage.usage_pct();
  out["specs"] = specs.to_json();
  json::Value stale = json::Value::array();
  for (const spec::StaleSpec& candidate : stale_candidates) {
    // Each stale candidate is rendered with the key "inactive_seconds", taken from its age_secs.
    stale.push_back(json::Value{{"spec_id", candidate.id}, {"inactive_seconds", candidate.age_secs}});
  }
  out["stale_candidates"] = std::move(stale);
  out["orphaned_objects"] = orphaned_objects;
  out["orphaned_bytes"] = orphaned_bytes;
  out["mode"] = mode_name(mode);
  out["budget_bytes"] = budget_bytes;
  return out;
}

json::Value TransitionApplied::to_json() const {
  json::Value out = json::Value::object();
  out["spec_id"] = spec_id;
  out["from"] = from;
  out["to"] = to;
  return out;
}

json::Value GcExecutionResult::to_json() const {
  json::Value out = json::Value::object();
  out["audit"] = audit.to_json();
  out["specs_cleaned"] = specs_cleaned;
  out["events_cleaned"] = events_cleaned;
  // Applied transitions are written in the order they were recorded.
  out["transitions_applied"] = json::array_of(transitions_applied);
  out["objects_pruned"] = objects_pruned;
  out["bytes_freed"] = bytes_freed;
  out["objects_recompressed"] = objects_recompressed;
  out["recompression_savings"] = recompression_savings;
  return out;
}

}  // namespace zelk::gc
