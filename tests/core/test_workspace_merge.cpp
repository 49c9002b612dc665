// Workspaces merged into main one after another: a path only one workspace
// changed takes its version outright, a path two changed is merged, and a
// conflict is left open, settled for the newer workspace or escalated.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/workspace_merge.hpp"

namespace zelk {
namespace {

using workspace_merge::ChangedPath;
using MergeRun = workspace_merge::Run;
using Version = std::optional<std::string>;

// These are main's contents for each run. Paths not listed here, such as new.txt and b.txt, read
// as std::nullopt through the lookup in main_run.
const std::map<std::string, std::string> kMain = {{"a.txt", "a\nb\nc\n"}, {"keep.txt", "keep\n"}};

// The strategy is passed as the word itself, and report.strategy gives the same word back.
MergeRun main_run(const std::string& strategy) {
  return MergeRun(
      [](const std::string& path) -> Version {
        const auto found = kMain.find(path);
        return found == kMain.end() ? std::nullopt : Version(found->second);
      },
      strategy);
}

TEST(WorkspaceMerge, StrategyWords) {
  EXPECT_EQ(workspace_merge::parse_strategy("escalate"), workspace_merge::Strategy::Escalate);
  EXPECT_EQ(workspace_merge::parse_strategy("most-recent"), workspace_merge::Strategy::MostRecent);
  // Only the exact lowercase words pick the other strategies. Anything else, including 'Escalate'
  // and the empty string, falls back to three-way merge.
  for (const char* other : {"three-way-merge", "theirs", "Escalate", ""}) {
    EXPECT_EQ(workspace_merge::parse_strategy(other), workspace_merge::Strategy::ThreeWayMerge) << other;
  }
}

TEST(WorkspaceMerge, ChangesOnDifferentLinesMergeAndCountTwice) {
  MergeRun run = main_run("three-way-merge");
  // Each ChangedPath holds a path followed by two contents, the last being what the workspace
  // holds; std::nullopt means absent.
  run.merge_workspace("w1", {{"a.txt", "a\nb\nc\n", "A\nb\nc\n"}});
  run.merge_workspace("w2", {{"a.txt", "a\nb\nc\n", "a\nb\nC\n"}, {"new.txt", std::nullopt, "n\n"}});
  const convergence::ConvergeAllReport report = run.report(true);
  EXPECT_TRUE(report.is_clean && report.applied);
  // There are three auto-merges: w1's a.txt, then in w2 both the a.txt merge with w1's edit and
  // new.txt. So a.txt is counted once per workspace.
  EXPECT_EQ(report.total_auto_merged, 3u);
  EXPECT_EQ(report.merges[0].right_only, 1u);
  EXPECT_EQ(report.merges[1].right_only, 1u);  // new.txt; a.txt was changed before
  EXPECT_EQ(report.files_changed, (std::vector<std::string>{"a.txt", "new.txt"}));
  EXPECT_EQ(run.changes(), (std::map<std::string, Version>{{"a.txt", "A\nb\nC\n"}, {"new.txt", "n\n"}}));
}

TEST(WorkspaceMerge, OnlyChangesFromMainAreWrittenAndDeletionsStayDeletions) {
  MergeRun run = main_run("three-way-merge");
  // w1 takes a.txt back to main's own version and deletes keep.txt.
  run.merge_workspace("w1", {{"a.txt", "old\n", "a\nb\nc\n"}, {"keep.txt", "keep\n", std::nullopt}});
  EXPECT_EQ(run.report(false).files_changed, (std::vector<std::string>{"a.txt", "keep.txt"}));
  // a.txt equals main's version again, so changes() leaves it out even though files_changed still
  // lists it. keep.txt stays as a deletion.
  EXPECT_EQ(run.changes(), (std::map<std::string, Version>{{"keep.txt", std::nullopt}}));
}

TEST(WorkspaceMerge, ConflictsByStrategy) {
  const ChangedPath first = {"a.txt", "a\nb\nc\n", "a\nL\nc\n"};
  const ChangedPath second = {"a.txt", "a\nb\nc\n", "a\nR\nc\n"};
  struct Case {
    const char* strategy;
    bool clean, degraded;
    Version result;
    std::size_t escalations, resolutions;
  };
  const Case cases[] = {
      {"three-way-merge", false, false, "a\nL\nc\n", 0, 0},
      {"escalate", false, false, "a\nL\nc\n", 1, 0},
      {"most-recent", true, true, "a\nR\nc\n", 0, 1},
  };
  for (const Case& c : cases) {
    MergeRun run = main_run(c.strategy);
    run.merge_workspace("w1", {first});
    run.merge_workspace("w2", {second});
    const convergence::ConvergeAllReport report = run.report(false);
    EXPECT_EQ(report.is_clean, c.clean) << c.strategy;
    EXPECT_EQ(report.degraded, c.degraded) << c.strategy;
    EXPECT_EQ(report.strategy, c.strategy);
    EXPECT_EQ(report.merges[1].conflict_files, std::vector<std::string>{"a.txt"}) << c.strategy;
    EXPECT_EQ(report.total_conflicts, 1u) << c.strategy;
    EXPECT_EQ(report.escalations.size(), c.escalations) << c.strategy;
    EXPECT_EQ(report.total_resolutions, c.resolutions) << c.strategy;
    EXPECT_EQ(run.changes().at("a.txt"), c.result) << c.strategy;
  }
  MergeRun recent = main_run("most-recent");
  recent.merge_workspace("w1", {first});
  recent.merge_workspace("w2", {second});
  const convergence::ConvergeAllReport report = recent.report(false);
  EXPECT_EQ(report.warnings,
            std::vector<std::string>{"a.txt: Discarded 4 line(s) from accumulated in favor of workspace 'w2'"});
  ASSERT_EQ(report.merges[1].resolutions.size(), 1u);
  EXPECT_EQ(report.merges[1].resolutions[0].chosen_spec, "w2");

  MergeRun escalated = main_run("escalate");
  escalated.merge_workspace("w1", {first});
  // w2 deletes the file, so the escalation carries std::nullopt as its right content, while the
  // left is the accumulated text.
  escalated.merge_workspace("w2", {{"a.txt", "a\nb\nc\n", std::nullopt}});
  const convergence::ConvergeAllReport escalation_report = escalated.report(false);
  const convergence::PipelineEscalation& e = escalation_report.escalations.at(0);
  EXPECT_EQ(e.left_spec, "accumulated");
  EXPECT_EQ(e.right_spec, "w2");
  EXPECT_EQ(e.left_content, "a\nL\nc\n");
  EXPECT_EQ(e.right_content, std::nullopt);
}

TEST(WorkspaceMerge, AFailedWorkspaceMakesTheRunUncleanAndTheNextStillMerges) {
  MergeRun run = main_run("three-way-merge");
  // A failed workspace still takes its place in merge_order and merges, carrying its error and
  // making the run unclean, while later workspaces merge normally. An empty change list merges
  // cleanly with zero auto-merges.
  run.fail_workspace("w1", "workspace 'w1' has no config.toml \u2014 cannot determine ancestor");
  run.merge_workspace("w2", {{"b.txt", std::nullopt, "b\n"}});
  run.merge_workspace("w3", {});
  const convergence::ConvergeAllReport report = run.report(false);
  EXPECT_FALSE(report.is_clean);
  EXPECT_EQ(report.merge_order, (std::vector<std::string>{"w1", "w2", "w3"}));
  EXPECT_EQ(report.merges[0].error, "workspace 'w1' has no config.toml \u2014 cannot determine ancestor");
  EXPECT_FALSE(report.merges[0].clean);
  EXPECT_TRUE(report.merges[1].clean && report.merges[2].clean);
  EXPECT_EQ(report.merges[2].auto_merged, 0u);
  EXPECT_EQ(report.base_spec, "main");
}

}  // namespace
}  // namespace zelk
