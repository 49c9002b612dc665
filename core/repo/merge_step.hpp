// One step of a convergence run: one candidate spec's work merged, file by
// file, into the result accumulated so far, over the nearest common
// ancestors of the two (core/repo/merge_bases). What each side changed is
// what the seals on its line since the base changed, where its version
// differs from the base's: for the candidate, the seals its tip (its
// head) reaches; for the result, the seals the run's start reaches and
// the paths the steps before set. A file both sides changed goes
// through the one door of core/ops/file_merge by the pipeline's road (the
// convergence pipeline first, the three-way merge with its region resolver
// second, tidying of what they composed, the clean gate over what would be
// written); what it does not join is left to the run's strategy. The step
// records what it decided for each file, its resolutions, escalations and
// warnings, and one MergeStepResult. It never writes a file: it only
// changes the run state in memory, and reads only the files the candidate
// changed. A candidate whose tip the result holds already (the start
// reaches it, or a tip merged earlier) adds nothing and takes no step.
//
// Contents are bytes, and what the bytes decide alone is file_merge's
// verdict: a file a side lacks is a deletion, never an empty text, and
// bytes that are not UTF-8 are never merged as text. Both kinds, met where
// both sides changed a file, are conflicts the strategy settles, and so are
// two different files where the base has none: with nothing in common
// every line of both would be an insertion at one place.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/time.hpp"
#include "core/convergence/report.hpp"
#include "core/convergence/traceability.hpp"
#include "core/convergence/types.hpp"
#include "core/ops/eligibility.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/store/applied_merge.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;

namespace merge_step {

// A file's bytes on one side; none where that side has no such file.
using Version = std::optional<std::string>;

// What a run merges from and into, and what its steps have found so far.
struct RunState {
  // Read only while the steps run.
  const Repository* repo = nullptr;
  history::History* history = nullptr;
  std::string base_tip;                        // the seal the result starts from
  const index::Entries* start_tree = nullptr;  // its tree
  history::SealIds start_line;                 // every seal it reaches
  const index::Entries* head_tree = nullptr;   // the workspace HEAD's (empty without one)
  std::string base_spec;                       // the result's side, as steps name it
  // The time the most-recent strategy gives the result's side where it is
  // not the base spec's newest seal's: a run that starts from HEAD takes
  // HEAD's seal's.
  std::optional<Timestamp> start_time;
  eligibility::ConflictStrategy strategy = eligibility::ConflictStrategy::Escalate;

  // Every seal whose work the result holds: those the start and each
  // merged tip reach. Each step merges over the nearest common ancestors
  // of these and the candidate's tip (core/repo/merge_bases).
  history::SealIds held;
  // The result's tree: the start's, with each path a step set.
  index::Entries tree;
  // The bytes of each path a step set (none: deleted).
  std::map<std::string, Version, std::less<>> result;

  std::vector<convergence::FileDecision> decisions;
  std::vector<convergence::TraceabilityReport> traceability;
  std::vector<std::string> warnings;
  std::vector<convergence::PipelineEscalation> escalations;
  std::vector<convergence::MergeStepResult> steps;
  std::vector<applied_merge::MergedSpec> merged_specs;  // the candidates whose step ran and their tips, in merge order
  std::vector<const index::Entries*> read_trees;  // each step's bases and candidate tip
  std::uint64_t total_auto_merged = 0;
  std::uint64_t total_conflicts = 0;
  std::uint64_t total_resolutions = 0;
  bool is_clean = true;
  bool degraded = false;
};

// The accumulated result at `path`. An object that cannot be read fails
// with the store's error.
Version accumulated(const RunState& state, const std::string& path);

// What the run changed: every path a step set, and every path where the
// start differs from HEAD's tree, whose result differs from what the
// workspace `index` or HEAD's tree holds (an apply cut short has written
// the index already: what it wrote is still the run's), ascending by bytes, with the result's bytes and
// the versions the run read there (the start, HEAD and every step's
// trees). What applying the run writes where the working tree holds
// something else; once a merge is sealed, running again finds nothing. An
// object of the start tree that cannot be read fails with the store's
// error.
std::vector<converge::FileWrite> changed_files(const RunState& state, const index::Entries& index);

// What became of a candidate spec.
enum class StepKind {
  Merged,  // its step ran and appended its MergeStepResult
  Held,    // the result held its tip already: it adds nothing, no step
  Failed,  // the step could not start: `failure` says why
};
struct StepOutcome {
  StepKind kind = StepKind::Merged;
  std::string failure;
};

// Merges the work of the candidate spec `candidate` up to its tip
// (merge_bases::spec_tip) into the state and appends its MergeStepResult.
// When the step cannot start (the spec, its tip, its tree, its history or
// a file it needs cannot be read, or it has no seals: "spec '<id>' has no
// seals") it gives the reason and leaves the state as it was; the caller
// records the failed step.
StepOutcome run(RunState& state, const std::string& candidate);

}  // namespace merge_step
}  // namespace zelk
