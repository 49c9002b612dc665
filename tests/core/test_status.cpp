/*
 * Tests build_status, which turns spec records, a seal history listed newest first and a list of
 * changed paths into a status report, and settings_from, which merges project and user
 * configuration into report settings. The build helper fixes the report time at kNow, with no
 * changed paths and default settings unless others are given. spec_at makes a spec titled from its
 * id, with its last activity offset from the same base as kNow. The cases cover how specs are
 * sorted into the in-progress, completed and committed lists, how agents are counted, when specs
 * go stale, which changes count as untracked, and the JSON form against a stored corpus file.
 */
#include "core/ops/status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/store/config.hpp"
#include "core/store/global_config.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "tests/core/report_fixtures.hpp"

namespace zelk {
namespace {

using spec::SpecStatus;
using status::AgentSummary;
using status::SpecBrief;
using status::StatusOutput;
using status::StatusSettings;
using testing::report_seal;
using testing::report_spec;
using testing::report_time;

const Timestamp kNow = report_time(0);

spec::Spec spec_at(std::string id, SpecStatus status, std::int64_t last_activity = 0) {
  spec::Spec record = report_spec(id, "Title " + id, status);
  // The offset goes through report_time, the same function that gives kNow at 0, so a negative
  // offset means earlier than now.
  record.last_activity = report_time(last_activity);
  return record;
}

StatusOutput build(const std::vector<spec::Spec>& specs, const std::vector<seal::Seal>& history,
                   const std::vector<std::string>& changed = {}, StatusSettings settings = {}) {
  return status::build_status(specs, history, changed, settings, kNow);
}

std::vector<std::string> ids_of(const std::vector<SpecBrief>& briefs) {
  std::vector<std::string> ids;
  for (const SpecBrief& brief : briefs) ids.push_back(brief.id);
  return ids;
}

TEST(StatusReport, AProjectWithoutSpecsReportsNothing) {
  const StatusOutput report = build({}, {});
  // With no specs every count is zero, the name and commit mode come from the default settings,
  // and untracked_changes is left out of the JSON.
  EXPECT_EQ(json::write_compact(report.to_json()),
            R"({"project_name":"unknown","timestamp":"2025-03-01T10:00:00Z",)"
            R"("agents":{"active":0,"done":0,"idle":0,"total":0},"specs_in_progress":[],"specs_completed":[],)"
            R"("specs_committed":[],"total_files_changed":0,"stale_specs":[],"commit_mode":"user"})");
}

TEST(StatusReport, BriefsComeFromTheSpecsSealsOnTheHistory) {
  // Newest first: b2 is the newest seal of s1, so its agent is s1's.
  const std::vector<seal::Seal> history = {
      report_seal("b2", {{"x"}, {"y"}}, "s1", 30),
      report_seal("b1", {{"x"}, {"z", seal::ChangeType::Deleted}}, "s1", 20),
      report_seal("loose", {{"w"}}, std::nullopt, 10),
  };
  // s1's brief shows agent b2 with 2 and 3, matching its two seals and the three distinct paths x,
  // y and z across them. The loose seal belongs to no spec and affects no brief.
  const StatusOutput report =
      build({spec_at("s0", SpecStatus::Pending), spec_at("s1", SpecStatus::InProgress)}, history);
  // Equal activity times keep the id order.
  EXPECT_EQ(report.specs_in_progress,
            (std::vector<SpecBrief>{{"s0", "Title s0", "unknown", 0, 0, kNow, "pending", {}},
                                    {"s1", "Title s1", "b2", 2, 3, kNow, "in-progress", {}}}));
  // "unknown" counts as an agent: two active agents.
  EXPECT_EQ(report.agents, (AgentSummary{2, 0, 0, 2}));
  EXPECT_TRUE(report.stale_specs.empty());
}

TEST(StatusReport, SortsSpecsByStatusAndActivity) {
  spec::Spec committed = spec_at("c1", SpecStatus::Complete, -50);
  committed.commit_state = spec::CommitState::Committed;
  spec::Spec pushed = spec_at("c0", SpecStatus::Complete, 50);
  pushed.commit_state = spec::CommitState::Pushed;
  spec::Spec cancelled = spec_at("x0", SpecStatus::InProgress, 90);
  cancelled.lifecycle_state = spec::LifecycleState::Cancelled;
  const std::vector<spec::Spec> specs = {spec_at("a", SpecStatus::Pending, -10),
                                         spec_at("b", SpecStatus::Blocked, 20),
                                         spec_at("d", SpecStatus::InProgress, -10),
                                         spec_at("e", SpecStatus::Complete, -5),
                                         spec_at("f", SpecStatus::Complete, 5),
                                         pushed,
                                         committed,
                                         cancelled};
  const std::vector<seal::Seal> history = {report_seal("q", {{"1"}, {"2"}}, "e"), report_seal("q", {{"3"}}, "f")};
  // Committed and pushed specs go to the committed list, and the cancelled spec appears nowhere.
  // total_files_changed is 3, from paths 1 and 2 sealed for e and path 3 sealed for f.
  const StatusOutput report = build(specs, history);
  // Newest activity first; equal times keep the id order.
  EXPECT_EQ(ids_of(report.specs_in_progress), (std::vector<std::string>{"b", "a", "d"}));
  EXPECT_EQ(ids_of(report.specs_completed), (std::vector<std::string>{"f", "e"}));
  EXPECT_EQ(ids_of(report.specs_committed), (std::vector<std::string>{"c0", "c1"}));
  EXPECT_EQ(report.total_files_changed, 3u);
}

TEST(StatusReport, CountsAgentsByWhatTheirSpecsDo) {
  const struct {
    const char* name;
    std::vector<spec::Spec> specs;
    std::vector<seal::Seal> history;
    AgentSummary expected;
  } cases[] = {
      {"a blocked spec leaves its agent idle",
       {spec_at("s1", SpecStatus::Blocked)},
       {report_seal("a", {}, "s1")},
       {0, 0, 1, 1}},
      {"active wins over done",
       {spec_at("s1", SpecStatus::InProgress), spec_at("s2", SpecStatus::Complete)},
       {report_seal("a", {}, "s1"), report_seal("a", {}, "s2")},
       {1, 0, 0, 1}},
      {"one of each",
       {spec_at("s1", SpecStatus::InProgress), spec_at("s2", SpecStatus::Complete), spec_at("s3", SpecStatus::Blocked)},
       {report_seal("a", {}, "s1"), report_seal("b", {}, "s2"), report_seal("c", {}, "s3")},
       {1, 1, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An agent is counted once, by the most active state among its specs. In-progress counts as
    // active, complete as done and blocked as idle.
    EXPECT_EQ(build(c.specs, c.history).agents, c.expected);
  }
  spec::Spec cancelled = spec_at("s1", SpecStatus::InProgress);
  cancelled.lifecycle_state = spec::LifecycleState::Cancelled;
  // A cancelled spec is dropped entirely: its agent is not counted and the spec is not listed.
  const StatusOutput none = build({cancelled}, {report_seal("a", {}, "s1")});
  EXPECT_EQ(none.agents, (AgentSummary{0, 0, 0, 0}));
  EXPECT_TRUE(none.specs_in_progress.empty());
}

TEST(StatusReport, SealedSpecsGoStaleAfterTheTimeout) {
  const std::vector<spec::Spec> specs = {
      spec_at("quiet", SpecStatus::InProgress, -120), spec_at("unsealed", SpecStatus::Pending, -120),
      spec_at("recent", SpecStatus::InProgress, -30), spec_at("blocked", SpecStatus::Blocked, -120),
      spec_at("future", SpecStatus::InProgress, 600)};
  const std::vector<seal::Seal> history = {report_seal("a", {}, "quiet"), report_seal("a", {}, "recent"),
                                           report_seal("a", {}, "blocked"), report_seal("a", {}, "future")};
  // Only quiet is stale. It is sealed, in progress and 120 behind now, so a timeout of 60 or 120
  // marks it, while 121 does not. Unsealed, recent, blocked and future specs never go stale.
  EXPECT_EQ(ids_of(build(specs, history, {}, {"unknown", 60, "user"}).stale_specs), std::vector<std::string>{"quiet"});
  EXPECT_EQ(ids_of(build(specs, history, {}, {"unknown", 120, "user"}).stale_specs), std::vector<std::string>{"quiet"});
  EXPECT_TRUE(build(specs, history, {}, {"unknown", 121, "user"}).stale_specs.empty());
  // A timeout of 0 marks no spec stale.
  EXPECT_TRUE(build(specs, history, {}, {"unknown", 0, "user"}).stale_specs.empty());
  // A stale spec is still listed as under way.
  EXPECT_EQ(build(specs, history, {}, {"unknown", 60, "user"}).specs_in_progress.size(), 5u);
}

TEST(StatusReport, UntrackedChangesAreThoseNoSpecSealCovered) {
  const std::vector<seal::Seal> history = {report_seal("a", {{"sealed.py"}}, "s1"),
                                           report_seal("a", {{"loose.py"}}, std::nullopt)};
  // sealed.py is covered by s1's seal. loose.py was sealed only without a spec, so it still counts
  // as untracked. The result is sorted.
  const StatusOutput report = build({}, history, {"z-new.py", "sealed.py", "loose.py", "a-new.py"});
  EXPECT_EQ(report.untracked_changes, (std::vector<std::string>{"a-new.py", "loose.py", "z-new.py"}));
  // When no change is untracked, the key is left out of the JSON entirely.
  EXPECT_EQ(status::build_status({}, history, {"sealed.py"}, {}, kNow).to_json().contains("untracked_changes"), false);
}

TEST(StatusReport, SettingsComeFromTheProjectThenTheUser) {
  config::ProjectConfig project;
  config::GlobalConfig user;
  // With neither config, the defaults are the name "unknown", a timeout of 3600 and the commit
  // mode "user".
  EXPECT_EQ(status::settings_from(nullptr, nullptr).project_name, "unknown");
  EXPECT_EQ(status::settings_from(nullptr, nullptr).stale_timeout_secs, 3600u);
  EXPECT_EQ(status::settings_from(nullptr, nullptr).commit_mode, "user");

  project.project = config::ProjectMeta{};
  project.project->name = "demo";
  user.workflow = config::WorkflowConfig{};
  user.workflow->stale_timeout = 60;
  user.workflow->commit_mode = "auto";
  // The user's workflow fills the timeout and mode while the project has no workflow of its own.
  StatusSettings settings = status::settings_from(&project, &user);
  EXPECT_EQ(settings.project_name, "demo");
  EXPECT_EQ(settings.stale_timeout_secs, 60u);
  EXPECT_EQ(settings.commit_mode, "auto");

  project.workflow = config::WorkflowConfig{};
  project.workflow->stale_timeout = 0;
  project.workflow->commit_mode = "propose";
  // A project workflow overrides the user's, even with a timeout of 0.
  settings = status::settings_from(&project, &user);
  EXPECT_EQ(settings.stale_timeout_secs, 0u);
  EXPECT_EQ(settings.commit_mode, "propose");

  project.workflow->commit_mode = "sometimes";
  // An unrecognized commit mode falls back to "user" rather than to the user config's "auto".
  EXPECT_EQ(status::settings_from(&project, &user).commit_mode, "user");
}

TEST(StatusReport, CorpusHoldsTheReportAsTheRecordsWriteIt) {
  // The corpus file must equal the pretty JSON of the full fixture report followed by one newline.
  EXPECT_EQ(testing::corpus_file("status-report.json"),
            json::write_pretty(testing::full_status_report().to_json()) + "\n");
}

}  // namespace
}  // namespace zelk
