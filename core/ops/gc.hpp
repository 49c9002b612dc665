// Garbage collection's records and pure rules: the plan (which specs to
// move through their lifecycle or remove, which security events to prune,
// which objects to prune or rewrite), its summary, the status report and
// the result of an execution. Building the inputs (core/ops/gc_scan.hpp)
// and carrying a plan out (core/repo/gc.cpp) live elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"
#include "core/ops/gc_scan.hpp"
#include "core/store/gc_audit.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/proposal.hpp"
#include "core/store/security.hpp"
#include "core/store/spec.hpp"
#include "core/store/storage.hpp"

namespace zelk::gc {

// The five kinds of action; lifecycle states and severities travel as their
// JSON words.
struct CleanSpec {
  std::string spec_id;
  std::string lifecycle_state;
  std::string reason;
  bool operator==(const CleanSpec&) const = default;
};
struct TransitionSpec {
  std::string spec_id;
  std::string from;
  std::string to;
  std::string reason;
  bool operator==(const TransitionSpec&) const = default;
};
struct CleanSecurityEvents {
  std::uint64_t count = 0;
  std::string severity;
  std::string reason;
  bool operator==(const CleanSecurityEvents&) const = default;
};
struct PruneObjects {
  std::uint64_t count = 0;
  std::uint64_t total_bytes = 0;
  std::string reason;
  bool operator==(const PruneObjects&) const = default;
};
struct RecompressObjects {
  std::uint64_t count = 0;
  std::uint64_t estimated_savings_bytes = 0;
  std::string reason;
  bool operator==(const RecompressObjects&) const = default;
};

using GcAction = std::variant<CleanSpec, TransitionSpec, CleanSecurityEvents, PruneObjects, RecompressObjects>;

// "CleanSpec", "TransitionSpec", "CleanSecurityEvents", "PruneObjects" or
// "RecompressObjects".
std::string_view action_name(const GcAction& action);
// {"action": name, then the variant's fields in order}.
json::Value action_to_json(const GcAction& action);

struct GcSummary {
  std::uint64_t total_actions = 0;
  std::uint64_t transitions = 0;
  std::uint64_t deletions = 0;        // specs to remove
  std::uint64_t events_to_clean = 0;  // critical ones included
  std::uint64_t objects_to_prune = 0;
  std::uint64_t objects_to_recompress = 0;
  // Abandoned temporary files (gc_scan's AbandonedTemporary), which
  // collection removes besides its actions.
  std::uint64_t temporary_files_to_remove = 0;
  std::string summary_line;  // "Clean: 1 spec(s), 2 event(s), ..." or "Nothing to clean"

  bool operator==(const GcSummary&) const = default;
  // The counts of `actions`, and the line naming each count that is not 0
  // (the temporary files last).
  static GcSummary of(const std::vector<GcAction>& actions, std::uint64_t temporary_files = 0);
  json::Value to_json() const;
};

// A spec that its lifecycle rule would remove, kept because a record still
// refers to it, and why.
struct KeptSpec {
  std::string spec_id;
  std::string lifecycle_state;
  std::string reason;
  bool operator==(const KeptSpec&) const = default;
  json::Value to_json() const;
};

struct GcPlan {
  Timestamp generated_at;
  storage::StorageReport storage;
  std::vector<GcAction> actions;
  GcSummary summary;
  std::vector<KeptSpec> kept_specs;

  // Keys generated_at, storage, actions, summary, then kept_specs
  // ([{spec_id, lifecycle_state, reason}]) only when a spec is kept.
  json::Value to_json() const;
};

// Spec id to the reason it must stay: a record that still refers to a spec
// is not garbage.
using HeldSpecs = std::map<std::string, std::string, std::less<>>;

// The specs the proposals still need, with the reason: every spec a pending
// proposal names ("named by pending proposal '<id>'"), and every spec an
// accepted proposal names that is not yet finished into git (its commit
// state uncommitted: "named by accepted proposal '<id>', not yet finished
// into git"). The first proposal given that holds a spec gives its reason.
HeldSpecs specs_held_by_proposals(const std::vector<proposal::Proposal>& proposals,
                                  const std::vector<spec::Spec>& specs);

// What the plan is made from, all read at one moment `now`.
struct PlanInputs {
  const GcConfig& config;
  const std::vector<spec::Spec>& specs;                // by id
  const std::vector<security::SecurityEvent>& events;  // the whole log
  const std::vector<OrphanedObject>& orphaned;
  const std::vector<UncompressedObject>& legacy;
  Timestamp now;
  HeldSpecs held = {};
};

// The actions, in this order: a transition or clean per spec (in the given
// order) that has been idle past its lifecycle state's timeout, one event
// action per severity with events past their retention (info, warning,
// critical: critical is planned, and refused by the execution), one prune
// for the orphaned objects and one rewrite for the legacy ones. A spec in
// `held` is never cleaned: it goes to `kept` (when given) with its reason.
std::vector<GcAction> plan_actions(const PlanInputs& inputs, std::vector<KeptSpec>* kept = nullptr);

// How many specs are in each lifecycle state.
struct SpecCounts {
  std::uint64_t total = 0;
  std::uint64_t active = 0;
  std::uint64_t stale = 0;
  std::uint64_t completed = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t archived = 0;

  bool operator==(const SpecCounts&) const = default;
  static SpecCounts of(const std::vector<spec::Spec>& specs);
  json::Value to_json() const;
};

// What collection would find, without doing anything.
struct GcStatus {
  storage::StorageReport storage;
  SpecCounts specs;
  std::vector<spec::StaleSpec> stale_candidates;
  std::uint64_t orphaned_objects = 0;
  std::uint64_t orphaned_bytes = 0;
  GcMode mode = GcMode::Manual;
  std::uint64_t budget_bytes = 0;

  // Keys storage, usage_pct (of the storage report), specs,
  // stale_candidates ([{spec_id, inactive_seconds}]), orphaned_objects,
  // orphaned_bytes, mode, budget_bytes.
  json::Value to_json() const;
};

struct TransitionApplied {
  std::string spec_id;
  std::string from;
  std::string to;
  bool operator==(const TransitionApplied&) const = default;
  json::Value to_json() const;
};

// What one execution did.
struct GcExecutionResult {
  gc_audit::GcAuditRecord audit;
  std::vector<std::string> specs_cleaned;
  std::uint64_t events_cleaned = 0;  // events removed from the log
  std::vector<TransitionApplied> transitions_applied;
  std::uint64_t objects_pruned = 0;
  std::uint64_t bytes_freed = 0;  // pruned objects and abandoned temporary files
  std::uint64_t objects_recompressed = 0;
  std::uint64_t recompression_savings = 0;

  json::Value to_json() const;
};

}  // namespace zelk::gc
