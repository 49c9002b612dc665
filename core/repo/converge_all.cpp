#include "core/repo/converge_all.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/convergence/merge_order.hpp"
#include "core/convergence/provenance.hpp"
#include "core/ops/activity.hpp"
#include "core/ops/file_merge.hpp"
#include "core/ops/merged_text.hpp"
#include "core/ops/quality.hpp"
#include "core/ops/validation.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/history.hpp"
#include "core/repo/merge_bases.hpp"
#include "core/repo/merge_step.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/security.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::converge {
namespace {

using convergence::ConvergeAllReport;
using security::Severity;

constexpr double kAutoResolveThreshold = file_merge::kPipelineConfig.auto_threshold;
constexpr double kSuggestThreshold = file_merge::kPipelineConfig.suggest_threshold;
constexpr std::size_t kTipLength = 12;
constexpr std::size_t kContendingAgents = 3;

// A spec taking part in the run beside the base.
struct Candidate {
  std::string spec_id;
  std::string tip;  // its tip's id (merge_bases::spec_tip), cut to 12 characters
};

// The specs a run merges and where it starts.
struct Participants {
  spec::Spec base;
  std::vector<Candidate> candidates;
};

// The seal a run's result starts from: the base spec's tip, unless the
// workspace HEAD holds work that tip lacks (HEAD is neither it nor one of
// its ancestors). Writing a result that starts from the spec over such a
// HEAD would take that work back, so the run starts from HEAD, and the
// base spec's work joins it as a candidate's does.
struct Start {
  std::string tip;
  history::SealIds held;  // every seal `tip` reaches
  bool from_head = false;
};

void emit(const Repository& repo, std::string_view type, Severity severity, std::string_view details) {
  security::record_convergence_event(repo.repo_dir(), type, severity, details);
}

// What the seals changed; nothing when one cannot be read. The merge order
// only ranks specs by overlap, and the merge itself reads every tree again
// and fails there if it must.
std::set<std::string> modified_or_none(history::History& history, const std::vector<std::string>& seal_ids) {
  try {
    return spec_modified_files(history, seal_ids);
  } catch (const ZelkError&) {
    return {};
  }
}

// The spec's seals; none when the record cannot be read, for the same
// ranking and counting only.
std::vector<std::string> sealed_by_or_none(history::History& history, std::string_view spec_id) {
  try {
    return specs::view_spec(history, spec_id).sealed_by;
  } catch (const ZelkError&) {
    return {};
  }
}

// The first complete eligible spec that is no diverged branch, else the one
// with the most seals (the smaller id among equals). Requires one.
const spec::Spec& choose_base(const std::vector<spec::Spec>& eligible, const std::set<std::string>& branch_ids) {
  for (const spec::Spec& spec : eligible) {
    if (spec.status == spec::SpecStatus::Complete && !branch_ids.contains(spec.id)) return spec;
  }
  return *std::min_element(eligible.begin(), eligible.end(), [](const spec::Spec& a, const spec::Spec& b) {
    if (a.sealed_by.size() != b.sealed_by.size()) return a.sealed_by.size() > b.sealed_by.size();
    return a.id < b.id;
  });
}

// Only diverged branches, none of which may converge: the failure names
// each and the rule that keeps it out, so that the caller sees why the
// branches the reports list cannot be merged here.
ZelkError no_base(const Repository& repo, history::History& history,
                  const std::vector<branches::DivergedBranch>& branches) {
  const eligibility::Baseline baseline = eligibility::baseline_of(repo, history);
  std::vector<std::string> reasons;
  for (const branches::DivergedBranch& branch : branches) {
    std::string reason;
    try {
      reason = eligibility::ineligible_because(history, specs::view_spec(history, branch.spec_id), baseline, false)
                   .value_or("eligible now: run again");
    } catch (const ZelkError& err) {
      reason = err.display();
    }
    reasons.push_back(fmt::format("{} ({})", branch.spec_id, reason));
  }
  return ZelkError(ErrorKind::Other,
                   fmt::format("No specs available for convergence base — the diverged specs cannot take part: {}",
                               fmt::join(reasons, ", ")));
}

Candidate candidate_of(history::History& history, const spec::Spec& spec) {
  return {spec.id, merge_bases::spec_tip(history, spec).substr(0, kTipLength)};
}

std::vector<Candidate> gather_candidates(history::History& history,
                                         const std::vector<branches::DivergedBranch>& branches,
                                         const std::vector<spec::Spec>& eligible, const std::set<std::string>& branch_ids,
                                         const std::string& base_id) {
  std::vector<Candidate> out;
  for (const branches::DivergedBranch& branch : branches) {
    if (branch.spec_id != base_id) out.push_back({branch.spec_id, branch.tip_seal});
  }
  for (const spec::Spec& spec : eligible) {
    if (spec.id == base_id || branch_ids.contains(spec.id)) continue;
    out.push_back(candidate_of(history, spec));
  }
  return out;
}

// The candidates in merge order: the specs whose changes meet the fewest
// paths merged so far come first.
void order_candidates(history::History& history, const std::set<std::string>& base_changed,
                      std::vector<Candidate>& candidates) {
  std::vector<convergence::merge_order::MergeCandidate> described;
  for (const Candidate& c : candidates) {
    const std::vector<std::string> sealed_by = sealed_by_or_none(history, c.spec_id);
    described.push_back({c.spec_id, modified_or_none(history, sealed_by), sealed_by.size()});
  }
  const std::vector<std::string> order =
      convergence::merge_order::compute_merge_order(described, base_changed);
  std::unordered_map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
  const auto rank_of = [&](const Candidate& c) {
    const auto found = rank.find(c.spec_id);
    return found == rank.end() ? order.size() : found->second;
  };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Candidate& a, const Candidate& b) { return rank_of(a) < rank_of(b); });
}

ConvergeAllReport early_report(std::string base_spec, eligibility::ConflictStrategy strategy) {
  ConvergeAllReport report;
  report.base_spec = std::move(base_spec);
  report.strategy = eligibility::strategy_name(strategy);
  report.is_clean = true;
  return report;
}

Start start_of(history::History& history, const Participants& run, const std::optional<std::string>& head) {
  const std::string tip = merge_bases::spec_tip(history, run.base);
  Start start{tip, history.reached(tip), false};
  if (head && !start.held.contains(*head)) start = {*head, history.reached(*head), true};
  return start;
}

// The spec a run that starts from HEAD names as the result's side: the one
// whose head HEAD is (the smallest id where several are, whether they take
// part or not); "" where HEAD is no spec's head. Never a candidate: a
// spec's tip HEAD holds adds nothing.
std::string spec_at(history::History& history, const std::string& head) {
  for (const auto& [spec_id, seal_id] : history.spec_heads()) {
    if (seal_id == head && history.find_spec(spec_id) != nullptr) return spec_id;
  }
  return "";
}

// Whether the start holds work HEAD lacks although it reaches HEAD: a run
// with nothing to merge still brings that work, as a step's would be.
bool ahead_of_head(const Start& start, const std::optional<std::string>& head) {
  return !start.from_head && head && *head != start.tip;
}

// Leaves out the candidates whose tip the start holds: they add nothing.
// (A candidate whose record cannot be read stays, to fail its step.)
void drop_held(history::History& history, const Start& start, std::vector<Candidate>& candidates) {
  std::erase_if(candidates, [&](const Candidate& c) {
    const spec::Spec* record = history.find_spec(c.spec_id);
    return record != nullptr && !record->sealed_by.empty() &&
           start.held.contains(merge_bases::spec_tip(history, *record));
  });
}

// Runs a step for each candidate, in merge order; gives those that took
// one (a candidate the result already held takes none).
std::vector<Candidate> run_steps(merge_step::RunState& state, const std::vector<Candidate>& candidates) {
  std::vector<Candidate> took_part;
  for (const Candidate& c : candidates) {
    const merge_step::StepOutcome outcome = merge_step::run(state, c.spec_id);
    if (outcome.kind == merge_step::StepKind::Held) continue;
    took_part.push_back(c);
    if (outcome.kind == merge_step::StepKind::Merged) continue;
    convergence::MergeStepResult failed;
    failed.left_spec = state.base_spec;
    failed.right_spec = c.spec_id;
    failed.error = outcome.failure;
    state.steps.push_back(std::move(failed));
    state.is_clean = false;
  }
  return took_part;
}

std::vector<std::string> participant_ids(const Participants& run) {
  std::vector<std::string> ids{run.base.id};
  for (const Candidate& c : run.candidates) ids.push_back(c.spec_id);
  return ids;
}

// The merged specs' heads move to the seal the result started from. A
// spec that took no step stays: the result holds its tip already (where a
// merged line reaches it), and the seal that records the merge reaches it
// through that line, so moving its head would only drop its seals from its
// log.
std::vector<HeadMove> head_moves(const merge_step::RunState& state) {
  std::vector<HeadMove> moves;
  for (const applied_merge::MergedSpec& merged : state.merged_specs) moves.push_back({merged.spec_id, state.base_tip});
  return moves;
}

// The specs whose whole work the result holds, up to each tip: they join
// the seal that records the merge.
std::vector<applied_merge::MergedSpec> merged_specs(const merge_step::RunState& state, const Participants& run,
                                                    const Start& start) {
  std::vector<applied_merge::MergedSpec> merged;
  if (!start.from_head) merged.push_back({run.base.id, start.tip});
  merged.insert(merged.end(), state.merged_specs.begin(), state.merged_specs.end());
  return merged;
}

// The trees of the tips of `spec_ids`, in their order, each once; a spec
// without seals, or whose record or tree cannot be read, has none.
std::vector<const index::Entries*> tip_trees(history::History& history, const std::vector<std::string>& spec_ids) {
  std::vector<const index::Entries*> trees;
  for (const std::string& spec_id : spec_ids) {
    try {
      const spec::Spec& record = specs::view_spec(history, spec_id);
      if (record.sealed_by.empty()) continue;
      const index::Entries* tree = &history.seal_tree(merge_bases::spec_tip(history, record));
      if (std::find(trees.begin(), trees.end(), tree) == trees.end()) trees.push_back(tree);
    } catch (const ZelkError&) {
      // A spec or tree that cannot be read gives no texts: validation only warns.
    }
  }
  return trees;
}

// The newest text of a path on one side of the steps: the first, in step
// order, of those sides' specs whose tip's tree holds it. What the
// validation compares a merged file with, read only for a file it checks.
// A spec, tree or text that cannot be read gives no text: validation only
// warns.
validation::SideTexts side_texts(const Repository& repo, history::History& history,
                                 std::vector<std::string> spec_ids) {
  return validation::SideTexts([&repo, &history, spec_ids = std::move(spec_ids),
                                trees = std::optional<std::vector<const index::Entries*>>()](
                                   std::string_view path) mutable -> std::optional<std::string> {
    if (!trees) trees = tip_trees(history, spec_ids);
    for (const index::Entries* tree : *trees) {
      try {
        if (std::optional<std::string> text = file_content_at_tree(repo.objects(), *tree, path)) return text;
      } catch (const ZelkError&) {
        // Not compared, as above.
      }
    }
    return std::nullopt;
  });
}

std::vector<std::string> validation_warnings(const Repository& repo, history::History& history,
                                             merged_text::Reader& merged, const merge_step::RunState& state) {
  std::vector<std::string> left;
  std::vector<std::string> right;
  for (const convergence::MergeStepResult& step : state.steps) {
    left.push_back(step.left_spec);
    right.push_back(step.right_spec);
  }
  return validation::post_convergence_validation(merged, state.decisions, side_texts(repo, history, left),
                                                 side_texts(repo, history, right));
}

// Paths three or more agents changed over the whole history: a merge can be
// clean line by line and still join work no two of them saw together. A
// history that cannot be read gives no warning.
std::vector<std::string> contention_warnings(const Repository& repo, history::History& history) {
  std::vector<seal::Seal> seals;
  try {
    seals = history::log_all(repo, history);
  } catch (const ZelkError&) {
  }
  std::vector<std::string> warnings;
  for (const activity::FileContention& entry : activity::build_file_contention(seals)) {
    if (entry.agents.size() < kContendingAgents) continue;
    warnings.push_back(fmt::format("{}: touched by {} agents ({}) — review for semantic consistency", entry.path,
                                   entry.agents.size(), fmt::join(entry.agents, ", ")));
  }
  return warnings;
}

std::vector<std::string> without_duplicates(std::vector<std::string> warnings) {
  std::unordered_set<std::string> seen;
  std::erase_if(warnings, [&](const std::string& w) { return !seen.insert(w).second; });
  return warnings;
}

void emit_outcome(const Repository& repo, const ConvergeAllReport& report) {
  const convergence::ConvergenceQualityReport& quality = *report.quality_report;
  if (quality.min_confidence < kAutoResolveThreshold) {
    emit(repo, "convergence_low_confidence", Severity::Warning,
         fmt::format("Low confidence detected: min={}%, avg={}%", merged_text::percent(quality.min_confidence),
                     merged_text::percent(quality.avg_confidence)));
  }
  const std::string_view word = report.degraded ? "degraded" : "completed";
  emit(repo, report.degraded ? "convergence_degraded" : "convergence_completed",
       report.degraded ? Severity::Warning : Severity::Info,
       fmt::format("Convergence {}: {} merges, {} auto-merged, {} conflicts, {} resolutions, {} escalations, clean={}",
                   word, report.merges.size(), report.total_auto_merged, report.total_conflicts,
                   report.total_resolutions, report.escalations.size(), report.is_clean));
}

ConvergeAllReport finish_report(const Repository& repo, history::History& history, merge_step::RunState& state,
                                const std::vector<Candidate>& took_part,
                                std::vector<FileWrite> changed, bool apply) {
  ConvergeAllReport report = early_report(state.base_spec, state.strategy);
  for (const Candidate& c : took_part) report.merge_order.push_back(c.spec_id);
  report.total_auto_merged = state.total_auto_merged;
  report.total_conflicts = state.total_conflicts;
  report.total_resolutions = state.total_resolutions;
  report.is_clean = state.is_clean;
  report.degraded = state.degraded;
  report.applied = apply && state.is_clean;
  const std::vector<std::string> contended = contention_warnings(repo, history);
  state.warnings.insert(state.warnings.end(), contended.begin(), contended.end());
  // The checks read the merged files where they lie; those the run has just
  // written are taken as written rather than read back.
  merged_text::Reader merged(repo.root());
  if (report.applied) {
    for (const FileWrite& file : changed) merged.know(file.path, file.bytes);
  }
  if (apply) {
    const std::vector<std::string> found = validation_warnings(repo, history, merged, state);
    state.warnings.insert(state.warnings.end(), found.begin(), found.end());
  }
  report.warnings = without_duplicates(std::move(state.warnings));
  report.escalations = std::move(state.escalations);
  report.merges = std::move(state.steps);
  report.quality_report = quality::build_quality_report(state.decisions, merged, apply, report.total_conflicts,
                                                        report.total_resolutions);
  for (FileWrite& file : changed) report.files_changed.push_back(std::move(file.path));
  emit_outcome(repo, report);

  std::vector<std::string> inputs;
  for (const Candidate& c : took_part) inputs.push_back(c.tip);
  report.convergence_record = convergence::ConvergenceSealRecord::from_report(
      std::string(convergence::kPendingSealId), report, std::move(state.traceability), std::move(inputs),
      std::string(convergence::kPipelineVersion), convergence::standard_pattern_versions(),
      convergence::configuration_hash(eligibility::strategy_name(state.strategy), kAutoResolveThreshold,
                                      kSuggestThreshold));
  return report;
}

std::optional<Participants> choose_participants(const Repository& repo, history::History& history) {
  const std::vector<spec::Spec> eligible = eligibility::eligible_specs(repo, false, history);
  const std::vector<branches::DivergedBranch> branches = branches::diverged_branches(repo, history);
  if (branches.empty() && eligible.size() < 2) return std::nullopt;
  if (eligible.empty()) throw no_base(repo, history, branches);
  std::set<std::string> branch_ids;
  for (const branches::DivergedBranch& b : branches) branch_ids.insert(b.spec_id);
  Participants run{choose_base(eligible, branch_ids), {}};
  run.candidates = gather_candidates(history, branches, eligible, branch_ids, run.base.id);
  return run;
}

}  // namespace

ConvergeAllReport converge_all(const Repository& repo, eligibility::ConflictStrategy strategy, bool apply) {
  if (apply) finish_held_merge(repo);
  history::History history = repo.history();
  std::optional<Participants> run = choose_participants(repo, history);
  if (!run) return early_report("", strategy);
  const ReadState read = ReadState::read_through(repo, history, participant_ids(*run));
  Start start = start_of(history, *run, read.head);
  const std::string left_spec = start.from_head ? spec_at(history, *read.head) : run->base.id;
  if (start.from_head) run->candidates.insert(run->candidates.begin(), candidate_of(history, run->base));
  drop_held(history, start, run->candidates);
  if (run->candidates.empty() && !ahead_of_head(start, read.head)) return early_report(left_spec, strategy);
  const std::set<std::string> left_changed =
      left_spec.empty() ? std::set<std::string>{} : modified_or_none(history, sealed_by_or_none(history, left_spec));
  order_candidates(history, left_changed, run->candidates);

  emit(repo, "convergence_started", Severity::Info,
       fmt::format("Convergence started: {} specs, base='{}', strategy={}",
                   run->candidates.size() + (start.from_head ? 0 : 1), left_spec,
                   eligibility::strategy_name(strategy)));

  merge_step::RunState state;
  state.repo = &repo;
  state.history = &history;
  state.base_tip = start.tip;
  state.start_tree = &history.seal_tree(start.tip);
  state.start_line = start.held;
  state.head_tree = read.head ? &history.seal_tree(*read.head) : state.start_tree;
  state.held = std::move(start.held);
  state.tree = *state.start_tree;
  state.base_spec = left_spec;
  if (start.from_head) state.start_time = history.seal(*read.head).timestamp;
  state.strategy = strategy;

  const std::vector<Candidate> took_part = run_steps(state, run->candidates);
  std::vector<FileWrite> changed = merge_step::changed_files(state, repo.load_index().entries);
  // Every candidate's work held already and nothing to bring in: the run
  // merges nothing, as one with no candidates.
  if (took_part.empty() && changed.empty()) return early_report(left_spec, strategy);
  if (apply && state.is_clean) {
    write_run(repo, history, {changed, head_moves(state), read, merged_specs(state, *run, start)});
  }

  ConvergeAllReport report = finish_report(repo, history, state, took_part, std::move(changed), apply);
  if (report.applied) eligibility::save_last_converged_at(repo);
  return report;
}

}  // namespace zelk::converge
