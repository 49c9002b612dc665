// One step of a convergence run: one candidate spec's work merged, file by
// file, into the result accumulated so far. A file both sides changed goes
// through the one door of core/ops/file_merge by the pipeline's road (the
// convergence pipeline first, the three-way merge with its region resolver
// second, tidying of what they composed, the clean gate over what would be
// written); what it does not join is left to the run's strategy. The step
// records what it decided for each file, its resolutions, escalations and
// warnings, and one MergeStepResult. It never writes a file: it only
// changes the run state in memory, and reads only the files the candidate
// changed.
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

#include "core/convergence/report.hpp"
#include "core/convergence/traceability.hpp"
#include "core/convergence/types.hpp"
#include "core/ops/eligibility.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/store/applied_merge.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;
namespace history {
class History;
}
namespace merge_bases {
class RunBases;
}

namespace merge_step {

// A file's bytes on one side; none where that side has no such file.
using Version = std::optional<std::string>;

// What a run merges from and into, and what its steps have found so far.
struct RunState {
  // Read only while the steps run.
  const Repository* repo = nullptr;
  history::History* history = nullptr;
  // Where each step's two sides started from (core/repo/merge_bases): the
  // run's one base where both tips reach it, else the merge base of the
  // base spec's tip and the candidate's (an empty tree when they share
  // none).
  merge_bases::RunBases* bases = nullptr;
  const index::Entries* start_tree = nullptr;  // the base spec's newest tree: the result starts as it
  std::string base_tip;                        // the base spec's newest seal
  // What the result is measured against to tell what the run changed: the
  // base tree, else the newest seal on every participant's chain (empty
  // when they share none).
  const index::Entries* origin_tree = nullptr;
  std::string base_spec;
  eligibility::ConflictStrategy strategy = eligibility::ConflictStrategy::Escalate;

  // The accumulated result where a step set it; every other path is as in
  // the start tree.
  std::map<std::string, Version, std::less<>> result;
  std::set<std::string, std::less<>> merged;    // the paths changed so far

  std::vector<convergence::FileDecision> decisions;
  std::vector<convergence::TraceabilityReport> traceability;
  std::vector<std::string> warnings;
  std::vector<convergence::PipelineEscalation> escalations;
  std::vector<convergence::MergeStepResult> steps;
  std::vector<applied_merge::MergedSpec> merged_specs;  // the candidates whose step ran and their tips, in merge order
  std::vector<const index::Entries*> read_trees;  // each step's base and candidate tip
  std::uint64_t total_auto_merged = 0;
  std::uint64_t total_conflicts = 0;
  std::uint64_t total_resolutions = 0;
  bool is_clean = true;
  bool degraded = false;
};

// The accumulated result at `path`. An object that cannot be read fails
// with the store's error.
Version accumulated(const RunState& state, const std::string& path);

// What the run changed: every path a participating spec changed whose
// result differs from the origin tree's version and from what the base
// spec's tree or `index` (the workspace's) holds, ascending by bytes, with
// the result's bytes and the versions the run read there (the start, the
// origin and every step's trees). What applying the run writes where the
// working tree holds something else; once a merge is sealed, running again
// finds nothing. An object of the start tree that cannot be read fails
// with the store's error.
std::vector<converge::FileWrite> changed_files(const RunState& state, const index::Entries& index);

// Merges the candidate spec `candidate` into the state and appends its
// MergeStepResult. When the step cannot start (the spec, its newest seal,
// its tree, the paths its seals changed or a file it needs cannot be read,
// or it has no seals: "spec '<id>' has no seals") it returns the reason and
// leaves the state as it was; the caller records the failed step.
std::optional<std::string> run(RunState& state, const std::string& candidate);

}  // namespace merge_step
}  // namespace zelk
