// The context document: what an agent reads before it works. The working
// tree, recent seals, specs and dependencies, other agents' activity,
// diverged branches, contention, integration risk and one recommended
// action, for the whole project, one spec or one agent (core/repo/context
// assembles it). This module holds its records, the constructors that turn
// stored records into them, and the pure rules the assembly applies: the
// risk score, the recommended action, the scope match and the texts.
//
// Serialized forms: keys in field order; an absent optional and an empty
// list or false flag marked "left out" have no key; no record writes a null.
// The Python dict and every output format are made from to_json().
// Times shown as text here are RFC 3339 with the offset written "+00:00".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"
#include "core/ops/activity.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::state {
struct WorkingState;
}
namespace zelk::diff {
struct DiffOutput;
}
namespace zelk::verification {
struct ChainVerification;
}
namespace zelk::sealing {
struct FileScopeWarning;
}

namespace zelk::context {

// The version the document states. It is the document format's own, not
// the tool version the repository's version file records.
inline constexpr std::string_view kContextVersion = "0.1.0";

// A spec status as the task and dependency entries show it: the variant's
// name lower-cased, no hyphen ("inprogress").
std::string compact_status_name(spec::SpecStatus status);

// The workspace's task: a spec.
struct TaskContext {
  std::string id;
  std::string title;
  std::string status;  // compact_status_name

  static TaskContext from_spec(const spec::Spec& record);
  bool operator==(const TaskContext&) const = default;
  json::Value to_json() const;
};

// The working tree against the index.
struct WorkingStateSummary {
  bool clean = true;
  std::vector<std::string> new_files;  // each list left out when empty
  std::vector<std::string> modified_files;
  std::vector<std::string> deleted_files;
  std::uint64_t tracked_count = 0;

  // The state's paths by status, in its order; clean when it has no change.
  static WorkingStateSummary from_state(const state::WorkingState& state);
  std::uint64_t changed_count() const { return new_files.size() + modified_files.size() + deleted_files.size(); }
  bool operator==(const WorkingStateSummary&) const = default;
  json::Value to_json() const;
};

// A seal's test and lint report: the counts when set, linted only when true.
struct VerificationSummary {
  std::optional<std::uint32_t> tests_passed;
  std::optional<std::uint32_t> tests_failed;
  bool linted = false;

  bool operator==(const VerificationSummary&) const = default;
  json::Value to_json() const;
};

struct SealSummary {
  std::string id;  // the seal id's first 12 characters
  Timestamp timestamp;
  std::string agent;
  std::string summary;
  std::uint64_t files_changed = 0;
  std::optional<std::string> spec_id;
  seal::TaskStatus status = seal::TaskStatus::InProgress;
  std::optional<VerificationSummary> verification;  // when any value is set
  std::vector<std::string> changed_paths;           // left out when empty

  // The summary of `sealed`; its changed paths only when `with_paths`.
  static SealSummary from_seal_with_paths(const seal::Seal& sealed, bool with_paths);
  bool operator==(const SealSummary&) const = default;
  json::Value to_json() const;
};

struct FileDiffSummary {
  std::string path;
  seal::ChangeType change_type = seal::ChangeType::Modified;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;

  bool operator==(const FileDiffSummary&) const = default;
  json::Value to_json() const;
};

// A diff reduced to its counts per file.
struct DiffSummary {
  std::uint64_t files_changed = 0;
  std::uint64_t total_additions = 0;
  std::uint64_t total_deletions = 0;
  std::vector<FileDiffSummary> files;  // always written

  static DiffSummary from_diff(const diff::DiffOutput& diff);
  bool operator==(const DiffSummary&) const = default;
  json::Value to_json() const;
};

// A reminder to seal unsealed work.
struct SealNudge {
  std::uint64_t unsealed_file_count = 0;
  std::string message;

  // The three reminders: of the whole project, of a spec's files, of the
  // files in an agent's scope.
  static SealNudge for_project(std::uint64_t count);
  static SealNudge for_spec(std::uint64_t count);
  static SealNudge for_agent(std::uint64_t count);
  bool operator==(const SealNudge&) const = default;
  json::Value to_json() const;
};

// Whether one dependency is done.
struct DepStatus {
  std::string spec_id;
  std::string status;  // the spec status word, or "not-found"
  bool resolved = false;

  static DepStatus from_spec(std::string spec_id, spec::SpecStatus status);
  static DepStatus not_found(std::string spec_id);
  bool operator==(const DepStatus&) const = default;
  json::Value to_json() const;
};

struct SpecProgress {
  std::uint64_t total_seals = 0;
  spec::SpecStatus current_status = spec::SpecStatus::Pending;
  std::vector<std::string> agents_involved;
  std::optional<Timestamp> latest_seal_at;

  bool operator==(const SpecProgress&) const = default;
  json::Value to_json() const;
};

// A spec branch off the workspace head's chain, with what to do about it.
struct DivergedBranchWarning {
  std::string spec_id;
  std::string tip_seal;
  std::uint64_t seal_count = 0;
  std::vector<std::string> agents;
  std::string recommendation;

  // The warning for a branch, its recommendation filled in.
  static DivergedBranchWarning for_branch(std::string spec_id, std::string tip_seal, std::uint64_t seal_count,
                                          std::vector<std::string> agents);
  bool operator==(const DivergedBranchWarning&) const = default;
  json::Value to_json() const;
};

// A seal that changed files outside its spec's declared scope.
struct FileScopeViolation {
  std::string seal_id;  // first 12 characters
  std::string agent_id;
  std::string spec_id;
  std::vector<std::string> out_of_scope_files;
  std::vector<std::string> declared_scope;

  static FileScopeViolation from_warning(const seal::Seal& sealed, const sealing::FileScopeWarning& warning);
  bool operator==(const FileScopeViolation&) const = default;
  json::Value to_json() const;
};

// How badly the parallel work may fit together: a score from 0 to 100 in
// multiples of 5, its level and one reason per term that added to it.
struct IntegrationRisk {
  std::string level = "low";  // "low" (0), "medium" (5..45), "high" (50 and up)
  std::vector<std::string> factors;
  std::uint32_t score = 0;

  // From the diverged branches, the agents on the most contended file, the
  // scope violations and the contested files.
  static IntegrationRisk compute(std::uint64_t diverged_branches, std::uint64_t agents_on_one_file,
                                 std::uint64_t scope_violations, std::uint64_t contested_files);
  // Whether the document shows it: a score or a factor.
  bool reported() const { return score != 0 || !factors.empty(); }
  bool operator==(const IntegrationRisk&) const = default;
  json::Value to_json() const;
};

// The session's totals once every spec is complete.
struct SessionSummary {
  std::string headline;
  std::uint64_t total_seals = 0;
  std::uint64_t agent_count = 0;
  std::uint64_t specs_completed = 0;
  std::uint64_t files_changed = 0;
  std::string message;

  // Over `seals` (the bridge agent's left out) for `spec_count` complete specs.
  static SessionSummary of(const std::vector<seal::Seal>& seals, std::uint64_t spec_count);
  bool operator==(const SessionSummary&) const = default;
  json::Value to_json() const;
};

struct RecommendedAction {
  std::string action;
  std::string message;
  std::string priority;  // "high", "medium" or "low"

  bool operator==(const RecommendedAction&) const = default;
  json::Value to_json() const;
};

// The one next step, by the first rule that applies: an unresolved
// dependency, diverged branches, a high risk, then (with no unsealed work)
// finishing a project whose specs are all complete, or nothing; else
// sealing. No dependency statuses and all resolved ones read the same.
std::optional<RecommendedAction> compute_recommended_action(const std::vector<DepStatus>& dependencies,
                                                            std::uint64_t diverged_branches,
                                                            const IntegrationRisk& risk,
                                                            const std::optional<SealNudge>& nudge, bool all_complete);

// The verdict on the workspace head's chain, reduced to counts.
struct ChainIntegritySummary {
  bool valid = true;
  std::uint64_t total_seals = 0;
  std::uint64_t verified = 0;
  std::uint64_t unsecured = 0;
  std::uint64_t failures = 0;

  // None when nothing was verified and nothing failed (no chain, or only
  // unsecured seals): there is no verdict to show.
  static std::optional<ChainIntegritySummary> from_verification(const verification::ChainVerification& chain);
  bool operator==(const ChainIntegritySummary&) const = default;
  json::Value to_json() const;
};

struct UnclaimedSpec {
  std::string id;
  std::string title;

  static UnclaimedSpec from_spec(const spec::Spec& record);
  bool operator==(const UnclaimedSpec&) const = default;
  json::Value to_json() const;
};

// A spec the reported workspace's specs depend on.
struct DependencyContext {
  std::string id;
  std::string title;
  std::string status;     // compact_status_name
  std::string workspace;  // "global" for a spec of no workspace

  static DependencyContext from_spec(const spec::Spec& record);
  bool operator==(const DependencyContext&) const = default;
  json::Value to_json() const;
};

struct ContextOutput {
  std::optional<TaskContext> task;
  std::optional<std::string> workspace;
  std::optional<spec::Spec> active_spec;
  std::vector<spec::Spec> all_specs;  // left out when empty
  WorkingStateSummary working_state;
  std::vector<SealSummary> recent_seals;  // always written
  std::optional<DiffSummary> pending_changes;
  std::optional<SealNudge> seal_nudge;
  std::vector<std::string> file_scope;       // always written
  std::uint64_t tracked_files = 0;           // file_scope's length
  std::vector<DepStatus> dependency_status;  // every list below left out when empty
  std::optional<SpecProgress> spec_progress;
  std::vector<activity::AgentActivity> agent_activity;
  std::vector<DivergedBranchWarning> diverged_branches;
  bool convergence_recommended = false;  // left out when false
  std::vector<FileScopeViolation> file_scope_violations;
  std::vector<activity::FileContention> file_contention;
  IntegrationRisk integration_risk;  // left out unless reported()
  bool session_complete = false;     // left out when false
  std::optional<SessionSummary> session_summary;
  std::optional<RecommendedAction> recommended_action;
  std::optional<ChainIntegritySummary> chain_integrity;
  std::vector<std::string> stale_specs;
  std::vector<UnclaimedSpec> unclaimed_specs;
  std::vector<DependencyContext> dependencies;
  std::vector<std::string> available_operations;  // always written

  bool operator==(const ContextOutput&) const = default;
  json::Value to_json() const;
};

// The calls an agent can make, as the document lists them (24, fixed order).
const std::vector<std::string>& available_operations();

// "spec '<id>' inactive for <n>h" from an hour of inactivity on, else the
// same in whole minutes ("<n>m").
std::string stale_spec_text(std::string_view spec_id, std::uint64_t seconds_inactive);

// The scope of a scoped report: paths and path prefixes. A path matches
// when an entry equals it, or the entry ends with "/" and the path starts
// with it. No glob patterns: unlike a spec's file-scope rules, "src" does
// not cover "src/a.py".
bool scope_matches(const std::vector<std::string>& scope, std::string_view path);

// The reminder a narrowed report gives.
enum class ScopeKind { Spec, Agent };

// Narrows the document's working state and pending changes to the paths
// `scope` matches (counts recomputed; pending changes stay present), and
// replaces the nudge with the scope's own for the paths left (none when no
// path is left). Agent activity and contention are narrowed by the caller,
// which builds them.
void narrow_to_scope(ContextOutput& document, const std::vector<std::string>& scope, ScopeKind kind);

}  // namespace zelk::context
