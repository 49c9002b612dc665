#include "core/repo/merge_step.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/convergence/region_resolver.hpp"
#include "core/ops/file_merge.hpp"
#include "core/ops/merge_decisions.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/merge_bases.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/security.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::merge_step {
namespace {

using convergence::FileDecision;
using convergence::PipelineEscalation;
using convergence::ResolutionRecord;
using eligibility::ConflictStrategy;
using file_merge::FileMergeOutcome;

// One path of the candidate's work with what each side holds there: the
// left is the accumulated result, the right the candidate's newest tree.
struct PathVersions : file_merge::FileVersions {
  std::string path;
};

// The candidate's work, read whole before the state changes, so that a step
// that cannot read a file leaves nothing half-merged.
struct Candidate {
  std::string id;
  std::string tip;                       // its newest seal
  const index::Entries* tree = nullptr;  // its newest seal's
  std::optional<merge_bases::Bases> bases;
  std::vector<PathVersions> overlapping;  // changed on both sides
  std::vector<PathVersions> right_only;   // changed by the candidate alone (only `right` read)
  std::vector<std::string> left_only;     // changed on the result's side alone
  history::SealIds reached;               // what its tip reaches: held by the result once merged
};

// What one step has decided so far.
struct Step {
  const Candidate& candidate;
  std::optional<eligibility::TrustPair> trust;
  convergence::MergeStepResult result;
};

const std::string& text_of(const Version& version) {
  static const std::string kEmpty;
  return version ? *version : kEmpty;
}

Version tree_version(const RunState& state, const index::Entries& tree, const std::string& path) {
  return converge::file_bytes_at_tree(state.repo->objects(), tree, path);
}

// The candidate's tip, or none when the result holds it already.
std::optional<std::string> tip_to_merge(const RunState& state, const spec::Spec& spec) {
  if (spec.sealed_by.empty()) throw ZelkError(ErrorKind::Other, fmt::format("spec '{}' has no seals", spec.id));
  std::string tip = merge_bases::spec_tip(*state.history, spec);
  if (state.held.contains(tip)) return std::nullopt;
  return tip;
}

// What each side changed against the step's bases, with the versions the
// merge reads. The result's side changed what the start's line changed
// and what the steps before set.
Candidate read_candidate(const RunState& state, const std::string& id, const std::string& tip) {
  Candidate candidate;
  candidate.id = id;
  candidate.tip = tip;
  candidate.tree = &state.history->seal_tree(tip);
  candidate.reached = state.history->reached(tip);
  candidate.bases.emplace(*state.history, state.held, tip);
  merge_bases::Paths set_by_steps;
  for (const auto& [path, version] : state.result) set_by_steps.insert(path);
  const merge_bases::Bases::Side left_side = candidate.bases->side(state.start_line, std::move(set_by_steps));
  const merge_bases::Bases::Side right_side = candidate.bases->side(candidate.reached);
  const merge_bases::Paths left = candidate.bases->changed_on(left_side, state.tree);
  const merge_bases::Paths right = candidate.bases->changed_on(right_side, *candidate.tree);
  for (const std::string& path : right) {
    Version theirs = tree_version(state, *candidate.tree, path);
    if (left.contains(path)) {
      Version base = tree_version(state, candidate.bases->tree(), path);
      candidate.overlapping.push_back({{std::move(base), accumulated(state, path), std::move(theirs)}, path});
    } else {
      candidate.right_only.push_back({{std::nullopt, std::nullopt, std::move(theirs)}, path});
    }
  }
  // Work of the candidate's seals that the result's tree only carries in
  // another version, caught from the shared working tree half way.
  for (const auto& [path, left] : candidate.bases->carried_by_other(right_side, left_side, state.tree)) {
    if (right.contains(path)) continue;
    Version theirs = left.version ? Version(state.repo->objects().retrieve(*left.version)) : std::nullopt;
    candidate.right_only.push_back({{std::nullopt, std::nullopt, std::move(theirs)}, path});
  }
  std::sort(candidate.right_only.begin(), candidate.right_only.end(),
            [](const PathVersions& a, const PathVersions& b) { return a.path < b.path; });
  std::set_difference(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(candidate.left_only));
  return candidate;
}

void take(RunState& state, const std::string& path, Version version) {
  if (version) {
    state.tree.insert_or_assign(path, index::IndexEntry{hash::hash_bytes(*version), version->size()});
  } else {
    state.tree.erase(path);
  }
  state.result.insert_or_assign(path, std::move(version));
}

merge_decisions::Sides sides_of(const Step& step, const PathVersions& file) {
  return {file.path, step.candidate.id, merge_decisions::line_count(text_of(file.left)),
          merge_decisions::line_count(text_of(file.right))};
}

void record_resolution(RunState& state, Step& step, const std::string& path, std::string strategy) {
  step.result.resolutions.push_back(ResolutionRecord{path, std::move(strategy), std::nullopt, std::nullopt});
  step.result.conflict_files.push_back(path);
  ++state.total_resolutions;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 1.0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

void emit_escalation(const RunState& state, const PipelineEscalation& e) {
  security::record_convergence_event(
      state.repo->repo_dir(), "convergence_escalation", security::Severity::Warning,
      fmt::format("Escalation in '{}': {} between '{}' and '{}'", e.file_path, e.reason, e.left_spec, e.right_spec),
      fmt::format("{},{}", e.left_spec, e.right_spec));
}

// The time of the spec's newest seal (the last of its seals, whatever its
// head); none when the spec or that seal cannot be read, and a side without
// a time never wins over one that has it.
std::optional<Timestamp> newest_seal_time(const RunState& state, const std::string& spec_id) {
  try {
    const spec::Spec* spec = state.history->find_spec(spec_id);
    if (spec == nullptr || spec->sealed_by.empty()) return std::nullopt;
    return state.history->seal(spec->sealed_by.back()).timestamp;
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

// The newer side's version wins whole; the other side's lines are lost, and
// the warning says so.
void keep_most_recent(RunState& state, Step& step, const PathVersions& file) {
  const std::optional<Timestamp> left_time = state.start_time ? state.start_time : newest_seal_time(state, state.base_spec);
  const std::optional<Timestamp> right_time = newest_seal_time(state, step.candidate.id);
  const bool candidate_wins = right_time && (!left_time || *right_time >= *left_time);
  const Version& winner = candidate_wins ? file.right : file.left;
  const Version& loser = candidate_wins ? file.left : file.right;
  const std::string winner_spec = candidate_wins ? step.candidate.id : state.base_spec;
  const std::string loser_spec = candidate_wins ? state.base_spec : step.candidate.id;

  if (candidate_wins) take(state, file.path, winner);
  ResolutionRecord record{file.path, "most-recent", winner_spec, std::nullopt};
  const std::uint64_t lost = merge_decisions::line_count(text_of(loser));
  if (!text_of(loser).empty()) {
    record.lost_content_warning =
        fmt::format("Discarded {} line(s) from '{}' in favor of '{}'", lost, loser_spec, winner_spec);
    state.warnings.push_back(fmt::format("{}: {}", file.path, *record.lost_content_warning));
    step.result.degraded = true;
  }
  step.result.resolutions.push_back(std::move(record));
  state.decisions.push_back(merge_decisions::most_recent(file.path, merge_decisions::line_count(text_of(winner)),
                                                         winner_spec, loser_spec, lost));
  ++state.total_resolutions;
}

void settle_unresolved(RunState& state, Step& step, const PathVersions& file) {
  switch (state.strategy) {
    case ConflictStrategy::MostRecent:
      keep_most_recent(state, step, file);
      return;
    case ConflictStrategy::Escalate:
    case ConflictStrategy::Manual:
    case ConflictStrategy::Orchestrator:
      state.decisions.push_back(
          merge_decisions::unresolved(sides_of(step, file), state.strategy == ConflictStrategy::Escalate));
      step.result.clean = false;
      return;
  }
}

// A deletion against a change, bytes that are not text, or two files created
// apart: no line merge can join them, so the whole file goes to the strategy.
void escalate_whole_file(RunState& state, Step& step, const PathVersions& file, file_merge::Verdict verdict) {
  const convergence::ConflictType conflict = verdict == file_merge::Verdict::Deleted
                                                 ? convergence::ConflictType::DeleteVsModify
                                             : file.base ? convergence::ConflictType::BothModified
                                                         : convergence::ConflictType::BothInserted;
  PipelineEscalation escalation = merge_decisions::whole_file_escalation(file.path, conflict, state.base_spec,
                                                                         step.candidate.id, file.left, file.right);
  emit_escalation(state, escalation);
  state.escalations.push_back(std::move(escalation));
  step.result.conflict_files.push_back(file.path);
  ++step.result.conflicts;
  settle_unresolved(state, step, file);
}

// The distinct names of the resolutions that composed a file and the mean
// of their confidences.
struct Composition {
  std::set<std::string> names;
  std::vector<double> confidences;
};

Composition by_pipeline(const convergence::PipelineResult& r) {
  Composition out;
  for (const convergence::RegionOutcome& outcome : r.outcomes) {
    if (const auto* resolved = std::get_if<convergence::RegionResolved>(&outcome.status)) {
      out.names.insert(resolved->strategy);
      out.confidences.push_back(resolved->confidence);
    }
  }
  return out;
}

Composition by_region_resolver(const convergence::region_resolver::ResolvedRegions& resolved) {
  Composition out;
  for (const convergence::RegionResolution& resolution : resolved.resolutions) {
    out.names.insert(resolution.strategy);
    out.confidences.push_back(resolution.confidence);
  }
  return out;
}

// A file the door merged: the pipeline's clean line merge, the regions
// its patterns resolved, or those the region resolver resolved after it.
void take_door_merge(RunState& state, Step& step, const PathVersions& file, FileMergeOutcome& outcome) {
  const std::uint64_t lines = merge_decisions::line_count(outcome.merged);
  if (outcome.resolver) {
    ++step.result.conflicts;
    state.escalations.insert(state.escalations.end(), outcome.resolver->escalations.begin(),
                             outcome.resolver->escalations.end());
    const Composition composition = by_region_resolver(*outcome.resolver);
    take(state, file.path, std::move(outcome.merged));
    state.decisions.push_back(
        merge_decisions::auto_resolved(sides_of(step, file), lines, mean(composition.confidences)));
    record_resolution(state, step, file.path, fmt::format("v1-fallback: {}", fmt::join(composition.names, ", ")));
    return;
  }
  if (outcome.pipeline->outcomes.empty()) {
    state.decisions.push_back(merge_decisions::auto_merged(file.path, lines, std::nullopt));
    ++step.result.auto_merged;
  } else {
    const Composition composition = by_pipeline(*outcome.pipeline);
    state.decisions.push_back(
        merge_decisions::auto_resolved(sides_of(step, file), lines, mean(composition.confidences)));
    record_resolution(state, step, file.path, fmt::format("v2-pipeline: {}", fmt::join(composition.names, ", ")));
    ++step.result.conflicts;
  }
  take(state, file.path, std::move(outcome.merged));
}

// Both sides changed three texts and the door did not join them: what the
// region resolver and the pipeline handed to a person, and the clean gate's
// refusal, are recorded, and the file goes to the strategy, unless the
// refused text was stacked.
void leave_unresolved(RunState& state, Step& step, const PathVersions& file, const FileMergeOutcome& outcome) {
  ++step.result.conflicts;
  if (outcome.resolver) {
    state.escalations.insert(state.escalations.end(), outcome.resolver->escalations.begin(),
                             outcome.resolver->escalations.end());
  }
  step.result.conflict_files.push_back(file.path);
  std::vector<PipelineEscalation> announced;
  if (outcome.pipeline) {
    for (const convergence::EscalationRecord& record : outcome.pipeline->escalations) {
      announced.push_back(merge_decisions::to_escalation(record));
    }
  }
  if (!outcome.refusal.empty()) {
    announced.push_back(merge_decisions::refused_merge_escalation(file.path, state.base_spec, step.candidate.id,
                                                                  *file.left, *file.right, outcome.refusal));
  }
  for (PipelineEscalation& escalation : announced) {
    emit_escalation(state, escalation);
    state.escalations.push_back(std::move(escalation));
  }
  if (outcome.stacked) {
    // A text stacked beyond both sides is no side's work either: the
    // accumulated text stays, and whatever the strategy the run says so.
    state.warnings.push_back(fmt::format("{}: {}merged output suspiciously large (possible stacking) — skipped",
                                         file.path, outcome.resolver ? "v1 " : ""));
    state.decisions.push_back(
        merge_decisions::unresolved(sides_of(step, file), state.strategy == ConflictStrategy::Escalate));
    step.result.clean = false;
    step.result.degraded = true;
    return;
  }
  settle_unresolved(state, step, file);
}

void merge_overlapping(RunState& state, Step& step, const PathVersions& file) {
  file_merge::MergeRequest request{file.path, file_merge::Road::Pipeline, state.base_spec, step.candidate.id,
                                   std::nullopt, std::nullopt};
  if (step.trust) {
    request.left_trust = step.trust->left;
    request.right_trust = step.trust->right;
  }
  FileMergeOutcome outcome = step.candidate.bases->merge(state.repo->objects(), file.path, file, request);
  if (outcome.pipeline && outcome.pipeline->traceability) state.traceability.push_back(*outcome.pipeline->traceability);
  switch (outcome.kind) {
    case FileMergeOutcome::Kind::TakeLeft:
      return;
    case FileMergeOutcome::Kind::TakeRight:
      take(state, file.path, file.right);
      state.decisions.push_back(
          merge_decisions::auto_merged(file.path, merge_decisions::line_count(text_of(file.right)), step.candidate.id));
      ++step.result.auto_merged;
      return;
    case FileMergeOutcome::Kind::Merged:
      take_door_merge(state, step, file, outcome);
      return;
    case FileMergeOutcome::Kind::Conflict:
      if (outcome.verdict == file_merge::Verdict::Texts) {
        leave_unresolved(state, step, file, outcome);
      } else {
        escalate_whole_file(state, step, file, outcome.verdict);
      }
      return;
  }
}

void finish(RunState& state, Step& step) {
  state.total_auto_merged += step.result.auto_merged;
  state.total_conflicts += step.result.conflicts;
  if (!step.result.clean) state.is_clean = false;
  if (step.result.degraded) state.degraded = true;
  state.steps.push_back(std::move(step.result));
}

}  // namespace

Version accumulated(const RunState& state, const std::string& path) {
  if (const auto found = state.result.find(path); found != state.result.end()) return found->second;
  return tree_version(state, *state.start_tree, path);
}

std::vector<converge::FileWrite> changed_files(const RunState& state, const index::Entries& index) {
  std::set<std::string, std::less<>> touched;
  for (const auto& [path, version] : state.result) touched.insert(path);
  index::for_each_change(*state.head_tree, *state.start_tree,
                         [&](const std::string& path, const auto*, const auto*) { touched.insert(path); });
  std::vector<const index::Entries*> read = state.read_trees;
  read.push_back(state.start_tree);
  read.push_back(state.head_tree);
  std::vector<converge::FileWrite> files;
  for (const std::string& path : touched) {
    const std::optional<std::string> result = index::hash_in(state.tree, path);
    if (result == index::hash_in(index, path) && result == index::hash_in(*state.head_tree, path)) continue;
    files.push_back({path, accumulated(state, path), converge::versions_in(read, path)});
  }
  return files;
}

StepOutcome run(RunState& state, const std::string& candidate_id) {
  Candidate candidate;
  try {
    const std::optional<std::string> tip = tip_to_merge(state, specs::view_spec(*state.history, candidate_id));
    if (!tip) return {StepKind::Held, {}};
    candidate = read_candidate(state, candidate_id, *tip);
  } catch (const ZelkError& err) {
    return {StepKind::Failed, err.display()};
  }
  Step step{candidate, eligibility::merge_trust(*state.repo, *state.history, state.base_spec, candidate.id), {}};
  step.result.left_spec = state.base_spec;
  step.result.right_spec = candidate.id;
  step.result.clean = true;
  state.merged_specs.push_back({candidate.id, candidate.tip});
  state.read_trees.insert(state.read_trees.end(), candidate.bases->trees().begin(), candidate.bases->trees().end());
  state.read_trees.push_back(candidate.tree);

  for (const PathVersions& file : candidate.overlapping) merge_overlapping(state, step, file);
  for (const std::string& path : candidate.left_only) {
    state.decisions.push_back(merge_decisions::one_sided(path, true, state.base_spec));
    ++step.result.left_only;
  }
  for (PathVersions& file : candidate.right_only) {
    take(state, file.path, std::move(file.right));
    state.decisions.push_back(merge_decisions::one_sided(file.path, false, candidate.id));
    ++step.result.right_only;
  }
  finish(state, step);
  state.held.merge(candidate.reached);
  return {StepKind::Merged, {}};
}

}  // namespace zelk::merge_step
