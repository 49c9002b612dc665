/*
 * Folds workspaces one at a time into an accumulated map of changed paths and records one
 * MergeStepResult per workspace in a ConvergeAllReport. merge_workspace puts each path straight
 * into the map, or sends it through merge_changed_path when an earlier workspace touched it. On
 * conflict, settle_conflict acts by the parsed strategy. changes() compares with main's version
 * only afterwards, so main is asked only about touched paths.
 */
#include "core/ops/workspace_merge.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/ops/file_merge.hpp"

namespace zelk::workspace_merge {
namespace {

using convergence::MergeStepResult;
using file_merge::FileMergeOutcome;

constexpr std::string_view kMain = "main";

MergeStepResult new_step(const std::string& name) {
  MergeStepResult step;
  // Every step is main against the workspace and starts clean. Only a failure or a conflict left
  // open clears it.
  step.left_spec = kMain;
  step.right_spec = name;
  step.clean = true;
  return step;
}

// The lines a most-recent settlement throws away: the pieces of the
// replaced version split at "\n"; a deletion has none.
std::size_t discarded_lines(const std::optional<std::string>& version) {
  if (!version) return 0;
  // Pieces split at "\n": "a\nb" gives 2, and "a\nb\n" gives 3, counting the empty piece after the
  // last newline.
  return static_cast<std::size_t>(std::count(version->begin(), version->end(), '\n')) + 1;
}

// A conflict handed to a person, with both versions.
convergence::PipelineEscalation escalation(const std::string& name, const std::string& path,
                                           const std::optional<std::string>& accumulated,
                                           const std::optional<std::string>& incoming) {
  convergence::PipelineEscalation out;
  out.file_path = path;
  out.reason = "workspace-conflict";
  out.conflict_class = "overlapping-modification";
  out.left_spec = "accumulated";
  out.right_spec = name;
  out.recommended_action =
      fmt::format("Review conflicting changes in '{}' between accumulated and workspace '{}'", path, name);
  out.left_content = file_merge::shown(accumulated);
  out.right_content = file_merge::shown(incoming);
  return out;
}

std::vector<std::string> without_repeats(const std::vector<std::string>& texts) {
  // Views into `texts`, which outlives the set; each text keeps the place of its first occurrence.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

}  // namespace

Strategy parse_strategy(std::string_view word) {
  if (word == "escalate") return Strategy::Escalate;
  if (word == "most-recent") return Strategy::MostRecent;
  return Strategy::ThreeWayMerge;
}

Run::Run(MainVersion main, std::string strategy_word)
    : main_(std::move(main)), strategy_(parse_strategy(strategy_word)) {
  report_.base_spec = kMain;
  report_.strategy = std::move(strategy_word);
  report_.is_clean = true;
}

void Run::merge_workspace(const std::string& name, const std::vector<ChangedPath>& changes) {
  MergeStepResult step = new_step(name);
  // Taken before this workspace's own changes join the set.
  std::vector<bool> changed_earlier;
  // The snapshot stops a path listed twice by one workspace from being merged against that
  // workspace's own first entry.
  for (const ChangedPath& change : changes) changed_earlier.push_back(changed_.contains(change.path));
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changed_earlier[i]) {
      merge_changed_path(name, changes[i], step);
    } else {
      // With no earlier version to merge with, the workspace's version, a deletion included,
      // becomes the accumulated one.
      changed_.insert_or_assign(changes[i].path, changes[i].workspace);
      ++step.auto_merged;
      ++step.right_only;
    }
  }
  report_.merge_order.push_back(name);
  report_.total_auto_merged += step.auto_merged;
  report_.total_conflicts += step.conflicts;
  report_.is_clean = report_.is_clean && step.clean;
  report_.degraded = report_.degraded || step.degraded;
  report_.merges.push_back(std::move(step));
}

void Run::fail_workspace(const std::string& name, std::string error) {
  MergeStepResult step = new_step(name);
  // A failed workspace adds nothing to the totals or to changed_, but the whole run is marked not
  // clean.
  step.clean = false;
  step.error = std::move(error);
  report_.merge_order.push_back(name);
  report_.is_clean = false;
  report_.merges.push_back(std::move(step));
}

// A path an earlier workspace of the run changed: the two changes since the
// ancestor are merged.
void Run::merge_changed_path(const std::string& name, const ChangedPath& change, MergeStepResult& step) {
  // A reference into changed_, so the assignments below update the accumulated version in place.
  std::optional<std::string>& current = changed_.at(change.path);
  FileMergeOutcome outcome =
      file_merge::merge_file({change.ancestor, current, change.workspace}, file_merge::by_line_merge(change.path));
  switch (outcome.kind) {
    case FileMergeOutcome::Kind::TakeLeft:
      // The accumulated version already holds the result, so nothing changes and nothing is
      // counted.
      return;
    case FileMergeOutcome::Kind::TakeRight:
      current = change.workspace;
      ++step.auto_merged;
      return;
    case FileMergeOutcome::Kind::Merged:
      current = std::move(outcome.merged);
      ++step.auto_merged;
      return;
    case FileMergeOutcome::Kind::Conflict:
      break;
  }
  step.conflict_files.push_back(change.path);
  ++step.conflicts;
  settle_conflict(name, change, current, step);
}

void Run::settle_conflict(const std::string& name, const ChangedPath& change, const std::optional<std::string>& current,
                          MergeStepResult& step) {
  switch (strategy_) {
    case Strategy::MostRecent: {
      // Counts the lines of the accumulated version being replaced; an accumulated deletion
      // discards 0.
      std::string lost =
          fmt::format("Discarded {} line(s) from accumulated in favor of workspace '{}'", discarded_lines(current), name);
      report_.warnings.push_back(fmt::format("{}: {}", change.path, lost));
      step.resolutions.push_back({change.path, "most-recent", name, std::move(lost)});
      ++report_.total_resolutions;
      // The step is marked degraded but stays clean, since the conflict is settled.
      step.degraded = true;
      changed_.insert_or_assign(change.path, change.workspace);
      return;
    }
    case Strategy::Escalate:
      report_.escalations.push_back(escalation(name, change.path, current, change.workspace));
      step.clean = false;
      return;
    // The accumulated version is kept and the conflict left open, so the step and the run are not
    // clean.
    case Strategy::ThreeWayMerge:
      step.clean = false;
      return;
  }
}

std::map<std::string, std::optional<std::string>> Run::changes() const {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [path, version] : changed_) {
    // A path whose result came back to main's version is left out, including a deletion of a file
    // main lacks.
    if (version != main_(path)) out.emplace(path, version);
  }
  return out;
}

convergence::ConvergeAllReport Run::report(bool applied) const {
  convergence::ConvergeAllReport out = report_;
  out.applied = applied;
  out.warnings = without_repeats(report_.warnings);
  // Unlike changes(), this lists every touched path, even ones equal to main's version; the map
  // keeps them sorted.
  for (const auto& [path, version] : changed_) out.files_changed.push_back(path);
  return out;
}

}  // namespace zelk::workspace_merge
