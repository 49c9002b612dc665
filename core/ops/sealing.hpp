// The records and pure rules of sealing: what a caller asks for, the two
// warnings a seal can come back with, and the decisions that need no disk
// (which changes a seal claims, how a spec's status moves, which paths a
// spec's file scope admits). The repository's seal operations
// (core/repo/sealing.cpp, with the writes every seal shares in
// core/repo/seal_writer.hpp) do the reading and writing around them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/index.hpp"
#include "core/base/json_fwd.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/worktree/state.hpp"

namespace zelk::sealing {

// What one seal is asked to record.
struct SealRequest {
  seal::AgentIdentity agent;
  std::string summary;
  std::optional<std::string> spec_id;  // exact id, no prefix or slug lookup
  seal::TaskStatus status = seal::TaskStatus::Complete;
  seal::Verification verification;
  bool allow_empty = false;  // permits a seal that claims no change
};

// Paths of a spec seal outside the spec's declared file scope. All four
// fields are always serialized, in this order.
struct FileScopeWarning {
  std::string spec_id;
  std::vector<std::string> declared_scope;
  std::vector<std::string> out_of_scope_files;  // input order
  std::vector<std::string> in_scope_files;      // input order

  bool operator==(const FileScopeWarning&) const = default;
  json::Value to_json() const;
};

// Seals that landed between the head a caller expected and the head a new
// seal was built on. The two path lists come from sets: no defined order.
struct SealConflictWarning {
  std::string expected_head;
  std::string actual_head;
  std::vector<std::string> intervening_seals;  // newest first
  std::vector<std::string> intervening_files;
  std::vector<std::string> overlapping_files;
  bool is_clean = true;  // no overlapping file

  bool operator==(const SealConflictWarning&) const = default;
  json::Value to_json() const;
};

// A seal made against an expected head, with what landed in between.
struct CheckedSeal {
  seal::Seal seal;
  std::optional<SealConflictWarning> conflict;
};

// A new seal as the caller who made it sees it: the seal's own keys, then
// `conflict_warning`, `file_scope_warning` and `hints`, each only when
// present (hints: when not empty). The warnings and hints are not stored.
struct SealResult {
  seal::Seal seal;
  std::optional<SealConflictWarning> conflict_warning;
  std::optional<FileScopeWarning> file_scope_warning;
  std::vector<std::string> hints;

  // The seal's members, then conflict_warning, file_scope_warning and hints
  // when present; the streamed form makes the seal's changes one at a time
  // (it refers to this result).
  json::Value to_json() const;
  json::StreamedObject to_streamed_json() const;
};

// Path to object id: the newest claim of every other spec on a path.
using Claims = std::map<std::string, std::string, std::less<>>;

// Classifies `paths` against a spec's file scope (agent::rule_admits for
// each pattern in declared order). None when the scope or the paths are
// empty, or every path is in scope.
std::optional<FileScopeWarning> classify_file_scope(std::string_view spec_id, const std::vector<std::string>& scope,
                                                    const std::vector<std::string>& paths);

// Whether a selective seal takes `path`: it equals a selected path or lies
// below one ("src" takes "src/a.py", never "srcx/a.py"). Paths are compared
// as given.
bool is_selected(std::string_view path, const std::vector<std::string>& selection);

// The tree of HEAD's seal, read only when a claim needs it (empty where
// HEAD holds no seal).
using HeadTree = std::function<const index::Entries&()>;

// A spec seal's claim: the working changes (already entered into `index`)
// re-expressed against the spec's baseline, or, with no working change, the
// whole index against it. A working deletion of a path the baseline lacks
// is claimed against `head_tree` where it holds the path: the seal's tree
// lacks what HEAD's seal held, and a seal that left it out would record
// nothing of a deletion its tree carries. Unsorted; see sort_changes.
std::vector<seal::FileChange> changes_against_baseline(const std::vector<state::FileState>& working,
                                                       const index::Entries& index,
                                                       const index::Entries& baseline, const HeadTree& head_tree);

// Drops the changes whose new content is exactly what another spec's newest
// seal recorded for the same path.
void drop_claimed(std::vector<seal::FileChange>& changes, const Claims& claims);

// The changes at `paths` (where the index parted from HEAD's tree before
// the seal: what no seal holds yet, the paths an applied convergence wrote
// among them) counted from `head_tree` (HEAD's seal) to `index` (the
// seal's tree), replacing what `changes` held for them, none where the two
// agree: the seal records what its tree changes. Unsorted; see
// sort_changes.
void count_against_head(std::vector<seal::FileChange>& changes, const index::Entries& index,
                        const index::Entries& head_tree, const std::vector<std::string>& paths);

// A spec seal's claim at the `applied` paths that `working` does not hold:
// each against the baseline as a working change would be, added to `out`.
// Nothing with no working change, where the whole index is measured
// already (changes_against_baseline).
void claim_applied(std::vector<seal::FileChange>& out, const std::vector<std::string>& applied,
                   const std::vector<state::FileState>& working, const index::Entries& index,
                   const index::Entries& baseline, const HeadTree& head_tree);

// Stable sort by the bytes of the path.
void sort_changes(std::vector<seal::FileChange>& changes);

// The spec status after a seal of `sealed` status: pending and in-progress
// specs follow in-progress and complete seals; complete and blocked specs
// stay; a blocked seal never moves a spec.
spec::SpecStatus next_spec_status(spec::SpecStatus current, seal::TaskStatus sealed);

// The status a spec is shown with, given the statuses of its seals: the
// stored one unless it is pending; a pending spec (sealed only by paths, or
// edited by hand) shows complete when one of its seals is complete, else
// in-progress when one is, else pending.
spec::SpecStatus shown_spec_status(spec::SpecStatus stored, const std::vector<seal::TaskStatus>& seal_statuses);

// The warning texts a seal can carry.
std::string file_scope_warning_text(const FileScopeWarning& warning);
std::string security_log_failure_text(std::string_view error);
std::string ghost_work_text();
std::string agent_inactive_text(std::string_view agent_id, std::string_view status_name);
std::string agent_scope_text(std::string_view agent_id, const std::vector<std::string>& paths);
std::string chain_break_text(std::string_view parent_id, std::string_view error);
// The hints of a seal result, in order: SCOPE (the first five files outside
// the spec's scope) when `scope` is given, GHOST_WORK when the seal claims
// no change but has a summary.
std::vector<std::string> seal_hints(const seal::Seal& sealed, const std::optional<FileScopeWarning>& scope);
// The message of the ScopeViolation that refuses a seal under enforcement.
std::string scope_violation_message(std::string_view agent_id, const std::vector<std::string>& paths);

}  // namespace zelk::sealing
