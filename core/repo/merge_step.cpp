#include "core/repo/merge_step.hpp"

#include <numeric>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/convergence/cleanup.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/convergence/region_resolver.hpp"
#include "core/ops/file_merge.hpp"
#include "core/ops/merge_records.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/eligibility.hpp"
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
  const index::Entries* base = nullptr;  // the step's base
  std::vector<PathVersions> overlapping;  // changed by the candidate and by an earlier side
  std::vector<PathVersions> right_only;   // changed by the candidate alone (only `right` read)
  std::set<std::string, std::less<>> changed;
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

// The tree the step merges over: the run's common base, else the newest
// seal on both tips' chains.
const index::Entries& step_base(const RunState& state, const std::string& candidate_tip) {
  static const index::Entries kNone;
  if (state.base_tree) return *state.base_tree;
  const std::optional<std::string> base = state.history->merge_base(state.base_tip, candidate_tip);
  return base ? state.history->seal_tree(*base) : kNone;
}

Candidate read_candidate(const RunState& state, const std::string& id) {
  const spec::Spec spec = specs::load_spec(*state.repo, id);
  if (spec.sealed_by.empty()) throw ZelkError(ErrorKind::Other, fmt::format("spec '{}' has no seals", id));
  const index::Entries& tree = state.history->seal_tree(spec.sealed_by.back());
  const index::Entries& base_tree = step_base(state, spec.sealed_by.back());
  Candidate candidate;
  candidate.id = id;
  candidate.tip = spec.sealed_by.back();
  candidate.tree = &tree;
  candidate.base = &base_tree;
  for (const std::string& path : converge::spec_modified_files(*state.history, spec.sealed_by)) {
    Version right = tree_version(state, tree, path);
    if (state.merged.contains(path)) {
      Version base = tree_version(state, base_tree, path);
      Version left = accumulated(state, path);
      candidate.overlapping.push_back({{std::move(base), std::move(left), std::move(right)}, path});
    } else {
      candidate.right_only.push_back({{std::nullopt, std::nullopt, std::move(right)}, path});
    }
    candidate.changed.insert(path);
  }
  return candidate;
}

void take(RunState& state, const std::string& path, Version version,
          std::optional<RunState::Composed> composed = std::nullopt) {
  state.result.insert_or_assign(path, std::move(version));
  state.merged.insert(path);
  if (composed) {
    state.produced.insert_or_assign(path, std::move(*composed));
  } else {
    state.produced.erase(path);
  }
}

merge_records::Sides sides_of(const Step& step, const PathVersions& file) {
  return {file.path, step.candidate.id, merge_records::line_count(text_of(file.left)),
          merge_records::line_count(text_of(file.right))};
}

void record_resolution(RunState& state, Step& step, const std::string& path, std::string strategy) {
  step.result.resolutions.push_back(ResolutionRecord{path, std::move(strategy), std::nullopt, std::nullopt});
  step.result.conflict_files.push_back(path);
  ++state.total_resolutions;
}

// A merged text enters the result unless the stacking guard rejects it; a
// rejected one leaves the accumulated text as it was. `composed` are the
// lines of it that patterns or the region resolver produced (none for a
// clean line merge), in the `language` the pipeline read the file in.
void take_composed(RunState& state, Step& step, const PathVersions& file, std::string merged,
                   std::vector<convergence::Range> composed, convergence::Lang language, std::string_view label) {
  if (merge_records::merge_output_sane(text_of(file.left), text_of(file.right), merged)) {
    std::optional<RunState::Composed> tidy;
    if (!composed.empty()) {
      tidy = RunState::Composed{language, *file.base, *file.left, *file.right, std::move(composed)};
    }
    take(state, file.path, std::move(merged), std::move(tidy));
    return;
  }
  state.warnings.push_back(
      fmt::format("{}: {}merged output suspiciously large (possible stacking) — skipped", file.path, label));
  step.result.clean = false;
  step.result.degraded = true;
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

// The time of the spec's newest seal; none when the spec or that seal cannot
// be read, and a side without a time never wins over one that has it.
std::optional<Timestamp> newest_seal_time(const RunState& state, const std::string& spec_id) {
  try {
    const spec::Spec spec = specs::load_spec(*state.repo, spec_id);
    if (spec.sealed_by.empty()) return std::nullopt;
    return state.history->seal(spec.sealed_by.back()).timestamp;
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

// The newer side's version wins whole; the other side's lines are lost, and
// the warning says so.
void keep_most_recent(RunState& state, Step& step, const PathVersions& file) {
  const std::optional<Timestamp> left_time = newest_seal_time(state, state.base_spec);
  const std::optional<Timestamp> right_time = newest_seal_time(state, step.candidate.id);
  const bool candidate_wins = right_time && (!left_time || *right_time >= *left_time);
  const Version& winner = candidate_wins ? file.right : file.left;
  const Version& loser = candidate_wins ? file.left : file.right;
  const std::string winner_spec = candidate_wins ? step.candidate.id : state.base_spec;
  const std::string loser_spec = candidate_wins ? state.base_spec : step.candidate.id;

  if (candidate_wins) {
    take(state, file.path, winner);
  } else {
    state.merged.insert(file.path);
  }
  ResolutionRecord record{file.path, "most-recent", winner_spec, std::nullopt};
  const std::uint64_t lost = merge_records::line_count(text_of(loser));
  if (!text_of(loser).empty()) {
    record.lost_content_warning =
        fmt::format("Discarded {} line(s) from '{}' in favor of '{}'", lost, loser_spec, winner_spec);
    state.warnings.push_back(fmt::format("{}: {}", file.path, *record.lost_content_warning));
    step.result.degraded = true;
  }
  step.result.resolutions.push_back(std::move(record));
  state.decisions.push_back(merge_records::most_recent(file.path, merge_records::line_count(text_of(winner)),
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
          merge_records::unresolved(sides_of(step, file), state.strategy == ConflictStrategy::Escalate));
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
  PipelineEscalation escalation = merge_records::whole_file_escalation(file.path, conflict, state.base_spec,
                                                                       step.candidate.id, file.left, file.right);
  emit_escalation(state, escalation);
  state.escalations.push_back(std::move(escalation));
  step.result.conflict_files.push_back(file.path);
  ++step.result.conflicts;
  settle_unresolved(state, step, file);
}

void take_pipeline_merge(RunState& state, Step& step, const PathVersions& file, convergence::PipelineResult& r) {
  std::string merged = r.merged_content.value_or("");
  const std::uint64_t lines = merge_records::line_count(merged);
  if (r.outcomes.empty()) {
    state.decisions.push_back(merge_records::auto_merged(file.path, lines, std::nullopt));
    ++step.result.auto_merged;
  } else {
    std::set<std::string> patterns;
    std::vector<double> confidences;
    for (const convergence::RegionOutcome& outcome : r.outcomes) {
      if (const auto* resolved = std::get_if<convergence::RegionResolved>(&outcome.status)) {
        patterns.insert(resolved->strategy);
        confidences.push_back(resolved->confidence);
      }
    }
    state.decisions.push_back(merge_records::auto_resolved(sides_of(step, file), lines, mean(confidences)));
    record_resolution(state, step, file.path, fmt::format("v2-pipeline: {}", fmt::join(patterns, ", ")));
    ++step.result.conflicts;
  }
  take_composed(state, step, file, std::move(merged), std::move(r.composed), r.language, "");
}

// The pipeline left the file unmerged: the plain three-way merge and its
// region resolver try, over the alignment the pipeline made, and what they
// leave goes to the strategy.
void merge_by_regions(RunState& state, Step& step, const PathVersions& file, const convergence::PipelineResult& r,
                      const convergence::LineMerge& texts) {
  const convergence::MergeResult merge = texts.merge();
  convergence::region_resolver::ResolvedRegions resolved;
  if (const auto* regions = std::get_if<std::vector<convergence::ConflictRegion>>(&merge)) {
    resolved = convergence::region_resolver::resolve_conflict_regions(file.path, texts, *regions, state.base_spec,
                                                                      step.candidate.id);
  } else {
    // A clean line merge reaches this point only when the pipeline's clean
    // gate refused its text; no region is left to resolve otherwise, so the
    // file goes to the strategy as the gate's escalation says.
    resolved.fully_resolved = false;
  }
  ++step.result.conflicts;
  state.escalations.insert(state.escalations.end(), resolved.escalations.begin(), resolved.escalations.end());
  if (!resolved.fully_resolved) {
    step.result.conflict_files.push_back(file.path);
    for (const convergence::EscalationRecord& record : r.escalations) {
      PipelineEscalation escalation = merge_records::to_escalation(record);
      emit_escalation(state, escalation);
      state.escalations.push_back(std::move(escalation));
    }
    settle_unresolved(state, step, file);
    return;
  }
  std::set<std::string> strategies;
  std::vector<double> confidences;
  for (const convergence::RegionResolution& resolution : resolved.resolutions) {
    strategies.insert(resolution.strategy);
    confidences.push_back(resolution.confidence);
  }
  const std::uint64_t lines = merge_records::line_count(resolved.merged_content);
  take_composed(state, step, file, std::move(resolved.merged_content), std::move(resolved.composed), r.language, "v1 ");
  state.decisions.push_back(merge_records::auto_resolved(sides_of(step, file), lines, mean(confidences)));
  record_resolution(state, step, file.path, fmt::format("v1-fallback: {}", fmt::join(strategies, ", ")));
}

// Both sides changed three texts: the pipeline first, the region resolver
// where it leaves the file unmerged.
void merge_both_changed(RunState& state, Step& step, const PathVersions& file) {
  convergence::PipelineInput input{file.path,       *file.base,        *file.left,  *file.right,
                                   state.base_spec, step.candidate.id, std::nullopt, std::nullopt,
                                   std::nullopt};
  if (step.trust) {
    input.left_trust = step.trust->left;
    input.right_trust = step.trust->right;
  }
  const convergence::LineMerge texts(input.base, input.left, input.right);
  convergence::PipelineResult r = state.pipeline->run(input, texts);
  if (r.traceability) state.traceability.push_back(*r.traceability);
  if (r.clean) {
    take_pipeline_merge(state, step, file, r);
  } else {
    merge_by_regions(state, step, file, r, texts);
  }
}

void merge_overlapping(RunState& state, Step& step, const PathVersions& file) {
  const file_merge::Verdict verdict = file_merge::decide(file);
  switch (verdict) {
    case file_merge::Verdict::TakeLeft:
      return;
    case file_merge::Verdict::TakeRight:
      take(state, file.path, file.right);
      state.decisions.push_back(
          merge_records::auto_merged(file.path, merge_records::line_count(text_of(file.right)), step.candidate.id));
      ++step.result.auto_merged;
      return;
    case file_merge::Verdict::Deleted:
    case file_merge::Verdict::NotText:
    case file_merge::Verdict::CreatedApart:
      escalate_whole_file(state, step, file, verdict);
      return;
    case file_merge::Verdict::Texts:
      merge_both_changed(state, step, file);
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
  std::vector<const index::Entries*> read = state.read_trees;
  read.push_back(state.start_tree);
  read.push_back(state.origin_tree);
  std::vector<converge::FileWrite> files;
  for (const std::string& path : state.merged) {
    const auto set = state.result.find(path);
    const std::optional<std::string> result =
        set == state.result.end() ? index::hash_in(*state.start_tree, path)
        : set->second             ? std::optional(hash::hash_bytes(*set->second))
                                  : std::nullopt;
    if (result == index::hash_in(*state.origin_tree, path)) continue;
    if (result == index::hash_in(*state.start_tree, path) && result == index::hash_in(index, path)) continue;
    Version version = set == state.result.end() ? tree_version(state, *state.start_tree, path) : set->second;
    files.push_back({path, std::move(version), converge::versions_in(read, path)});
  }
  return files;
}

void tidy_produced(RunState& state) {
  for (auto& [path, composed] : state.produced) {
    Version& version = state.result.at(path);
    if (!version) continue;
    *version = convergence::cleanup::post_merge_cleanup({path, convergence::language(composed.language), composed.base,
                                                         composed.left, composed.right, *version,
                                                         std::move(composed.lines)});
  }
}

std::optional<std::string> run(RunState& state, const std::string& candidate_id) {
  Candidate candidate;
  try {
    candidate = read_candidate(state, candidate_id);
  } catch (const ZelkError& err) {
    return err.display();
  }
  Step step{candidate, eligibility::merge_trust(*state.repo, state.base_spec, candidate.id), {}};
  step.result.left_spec = state.base_spec;
  step.result.right_spec = candidate.id;
  step.result.clean = true;
  state.merged_specs.push_back({candidate.id, candidate.tip});
  state.read_trees.push_back(candidate.base);
  state.read_trees.push_back(candidate.tree);

  for (const PathVersions& file : candidate.overlapping) merge_overlapping(state, step, file);
  for (const std::string& path : state.merged) {
    if (candidate.changed.contains(path)) continue;
    state.decisions.push_back(merge_records::one_sided(path, true, state.base_spec));
    ++step.result.left_only;
  }
  for (PathVersions& file : candidate.right_only) {
    take(state, file.path, std::move(file.right));
    state.decisions.push_back(merge_records::one_sided(file.path, false, candidate.id));
    ++step.result.right_only;
  }
  finish(state, step);
  return std::nullopt;
}

}  // namespace zelk::merge_step
