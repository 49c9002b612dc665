/*
 * Checks how the context report's records are built and written to JSON: which keys appear and in
 * what order, how working state, seals, diffs and chain checks are summarised, and the wording of
 * the texts. IntegrationRisk and compute_recommended_action are driven through case tables that
 * pin each scoring term and the order in which rules win. The last tests cover scope matching and
 * narrow_to_scope, which filters working state and pending changes to a scope and rebuilds the
 * seal nudge from what remains.
 */
#include "core/ops/context.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/ops/diff_output.hpp"
#include "core/ops/sealing.hpp"
#include "core/store/agent.hpp"
#include "core/store/seal.hpp"
#include "core/store/verification.hpp"
#include "core/worktree/state.hpp"
#include "tests/core/report_fixtures.hpp"

namespace zelk {
namespace {

using namespace context;
using testing::report_seal;
using testing::report_time;

// Keeps the keys in the order items() yields them, so the tests below compare the order to_json
// writes, not just the set.
std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The corpus holds these documents' JSON, so the TOON comparison with the
// reference encoder covers exactly what the records write.
TEST(ContextDocument, CorpusHoldsTheDocumentsAsTheRecordsWriteThem) {
  // Each corpus file is the pretty JSON plus one trailing newline, so any change to a record's
  // output must be mirrored in the corpus.
  EXPECT_EQ(testing::corpus_file("context-spec.json"),
            json::write_pretty(testing::full_context_document().to_json()) + "\n");
  EXPECT_EQ(testing::corpus_file("context-session.json"),
            json::write_pretty(testing::session_context_document().to_json()) + "\n");
}

TEST(ContextDocument, WritesEveryKeyInItsOrderWhenPresent) {
  // All 25 keys of a fully filled document, in write order; a new key has to be added here at its
  // place.
  EXPECT_EQ(keys_of(testing::full_context_document().to_json()), (std::vector<std::string>{"zelk_version",
                                                                                           "task",
                                                                                           "workspace",
                                                                                           "active_spec",
                                                                                           "all_specs",
                                                                                           "working_state",
                                                                                           "recent_seals",
                                                                                           "pending_changes",
                                                                                           "seal_nudge",
                                                                                           "file_scope",
                                                                                           "tracked_files",
                                                                                           "dependency_status",
                                                                                           "spec_progress",
                                                                                           "agent_activity",
                                                                                           "diverged_branches",
                                                                                           "convergence_recommended",
                                                                                           "file_scope_violations",
                                                                                           "file_contention",
                                                                                           "integration_risk",
                                                                                           "recommended_action",
                                                                                           "chain_integrity",
                                                                                           "stale_specs",
                                                                                           "unclaimed_specs",
                                                                                           "dependencies",
                                                                                           "available_operations"}));
  // The session document writes session_complete and session_summary, keys the full document
  // lacks, between tracked_files and recommended_action.
  EXPECT_EQ(keys_of(testing::session_context_document().to_json()),
            (std::vector<std::string>{"zelk_version", "all_specs", "working_state", "recent_seals", "file_scope",
                                      "tracked_files", "session_complete", "session_summary", "recommended_action",
                                      "available_operations"}));
}

TEST(ContextDocument, AnEmptyProjectHasOnlyTheKeysAlwaysWritten) {
  ContextOutput doc;
  // from_state of an empty state gives a clean summary with a tracked_count of 0.
  doc.working_state = WorkingStateSummary::from_state({});
  doc.available_operations = available_operations();
  const json::Value value = doc.to_json();
  // recent_seals, file_scope and tracked_files are written even though nothing filled them; every
  // other optional key is left out.
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"zelk_version", "working_state", "recent_seals", "file_scope",
                                                      "tracked_files", "available_operations"}));
  EXPECT_EQ(value["zelk_version"], "0.1.0");
  // A clean state writes only clean and tracked_count; the empty path lists are dropped.
  EXPECT_EQ(json::write_compact(value["working_state"]), R"({"clean":true,"tracked_count":0})");
  // There are 24 operations, and index 8 is the signature of the context operation itself.
  EXPECT_EQ(value["available_operations"].size(), 24u);
  EXPECT_EQ(value["available_operations"][8], "context(spec?, seal_limit?, status?, agent?)");
}

TEST(ContextDocument, WorkingStateListsPathsByStatusInTheStatesOrder) {
  const state::WorkingState state{{{"a.py", state::FileStatus::Modified, {}},
                                   {"b.py", state::FileStatus::New, {}},
                                   {"c.py", state::FileStatus::Deleted, {}},
                                   {"d.py", state::FileStatus::New, {}}},
                                  7};
  // Paths are grouped by status but keep the state's own order within a group (b.py before d.py),
  // and tracked_count is the state's second member, 7, not the 4 changes listed.
  EXPECT_EQ(json::write_compact(WorkingStateSummary::from_state(state).to_json()),
            R"({"clean":false,"new_files":["b.py","d.py"],"modified_files":["a.py"],"deleted_files":["c.py"],)"
            R"("tracked_count":7})");
}

TEST(ContextDocument, SealSummaryShowsVerificationOnlyWhenSomethingWasReported) {
  seal::Seal sealed = report_seal("a", {{"x.py"}, {"y.py"}}, std::nullopt, 0, "work");
  // The summary shows only the first 12 characters of this 64-character id.
  sealed.id = std::string(64, 'f');
  sealed.status = seal::TaskStatus::Complete;
  // The cases show that verification appears only when a field is set: linted true is written
  // alone, tests_passed 0 is written despite being zero, while linted false is left out.
  const struct {
    seal::Verification verification;
    bool with_paths;
    std::string json;
  } cases[] = {
      {{},
       false,
       R"({"id":"ffffffffffff","timestamp":"2025-03-01T10:00:00+00:00","agent":"a","summary":"work",)"
       R"("files_changed":2,"status":"complete"})"},
      {{std::nullopt, std::nullopt, true},
       false,
       R"({"id":"ffffffffffff","timestamp":"2025-03-01T10:00:00+00:00","agent":"a","summary":"work",)"
       R"("files_changed":2,"status":"complete","verification":{"linted":true}})"},
      {{0, std::nullopt, false},
       true,
       R"({"id":"ffffffffffff","timestamp":"2025-03-01T10:00:00+00:00","agent":"a","summary":"work",)"
       R"("files_changed":2,"status":"complete","verification":{"tests_passed":0},"changed_paths":["x.py","y.py"]})"},
  };
  for (const auto& c : cases) {
    sealed.verification = c.verification;
    // with_paths adds changed_paths after verification, listing the seal's paths in their order.
    EXPECT_EQ(json::write_compact(SealSummary::from_seal_with_paths(sealed, c.with_paths).to_json()), c.json);
  }
}

TEST(ContextDocument, StatusWordsDifferBetweenTaskAndDependencyEntries) {
  const spec::Spec record = testing::report_spec("s1", "One", spec::SpecStatus::InProgress);
  // Task and dependency entries write "inprogress", while DepStatus below writes "in-progress";
  // DepStatus's flag is true only for Complete, and a missing dependency reads "not-found" with
  // false.
  EXPECT_EQ(TaskContext::from_spec(record).status, "inprogress");
  EXPECT_EQ(DependencyContext::from_spec(record).status, "inprogress");
  EXPECT_EQ(DependencyContext::from_spec(record).workspace, "global");
  EXPECT_EQ(DepStatus::from_spec("s1", spec::SpecStatus::InProgress), (DepStatus{"s1", "in-progress", false}));
  EXPECT_EQ(DepStatus::from_spec("s1", spec::SpecStatus::Complete), (DepStatus{"s1", "complete", true}));
  EXPECT_EQ(DepStatus::not_found("gone"), (DepStatus{"gone", "not-found", false}));
}

TEST(ContextDocument, RecordsBuiltFromStoredRecords) {
  // The text names the spec, the seal count and the agents joined by ", "; the 12-character id
  // argument does not appear in it.
  EXPECT_EQ(DivergedBranchWarning::for_branch("a1", "0123456789ab", 3, {"x", "y"}).recommendation,
            "Run converge() to merge spec 'a1' (3 seal(s) by x, y) into the main branch");

  seal::Seal sealed = report_seal("agent-1", {{"src/a.py"}, {"doc/b.md"}}, "s1");
  // Twelve 'a's then 52 'b's, so the violation's id holding only the 'a's proves it keeps the
  // 12-character short id.
  sealed.id = std::string(12, 'a') + std::string(52, 'b');
  const sealing::FileScopeWarning warning{"s1", {"src/"}, {"doc/b.md"}, {"src/a.py"}};
  // The violation carries the warning's third member, the out-of-scope doc/b.md, and its scope,
  // and drops the in-scope src/a.py.
  EXPECT_EQ(FileScopeViolation::from_warning(sealed, warning),
            (FileScopeViolation{"aaaaaaaaaaaa", "agent-1", "s1", {"doc/b.md"}, {"src/"}}));

  diff::DiffOutput diff;
  diff.files.push_back({"a.py", seal::ChangeType::Added, {}, false, 3, 0});
  diff.files.push_back({"b.py", seal::ChangeType::Modified, {}, false, 1, 2});
  // update_totals sums the entries: additions 3+1 = 4, deletions 0+2 = 2; the summary keeps only
  // path, change type and the two counts.
  diff.update_totals();
  EXPECT_EQ(json::write_compact(DiffSummary::from_diff(diff).to_json()),
            R"({"files_changed":2,"total_additions":4,"total_deletions":2,"files":[)"
            R"({"path":"a.py","change_type":"added","additions":3,"deletions":0},)"
            R"({"path":"b.py","change_type":"modified","additions":1,"deletions":2}]})");
}

// The rows fix each term: 15 per diverged branch up to 3, then a flat 40; 15 for 3 or 4 agents on
// a file, 30 from 5; 5 per violation up to 5, then a flat 20; 10 for 6 contested files but nothing
// for 5. A score of 45 is medium and 50 is high; the last row sums 45+30+25+10 = 110 and is capped
// at 100.
TEST(IntegrationRisk, ScoresEachTermAndCapsTheSum) {
  const struct {
    std::uint64_t diverged, agents, violations, contested;
    std::uint32_t score;
    std::string level;
    std::vector<std::string> factors;
  } cases[] = {
      {0, 0, 0, 0, 0, "low", {}},
      {0, 2, 0, 5, 0, "low", {}},
      {1, 0, 0, 0, 15, "medium", {"1 diverged branch(es)"}},
      {3, 0, 0, 0, 45, "medium", {"3 diverged branch(es)"}},
      {4, 0, 0, 0, 40, "medium", {"4 diverged branches (>3)"}},
      {0, 3, 0, 0, 15, "medium", {"file touched by 3 agents (>=3)"}},
      {0, 4, 0, 0, 15, "medium", {"file touched by 4 agents (>=3)"}},
      {0, 5, 0, 0, 30, "medium", {"file touched by 5 agents (>=5)"}},
      {0, 0, 5, 0, 25, "medium", {"5 scope violation(s)"}},
      {0, 0, 6, 0, 20, "medium", {"6 scope violations (>5)"}},
      {0, 0, 0, 6, 10, "medium", {"6 contested files"}},
      {1, 3, 3, 0, 45, "medium", {"1 diverged branch(es)", "file touched by 3 agents (>=3)", "3 scope violation(s)"}},
      {2, 3, 1, 0, 50, "high", {"2 diverged branch(es)", "file touched by 3 agents (>=3)", "1 scope violation(s)"}},
      {3,
       5,
       5,
       6,
       100,
       "high",
       {"3 diverged branch(es)", "file touched by 5 agents (>=5)", "5 scope violation(s)", "6 contested files"}},
  };
  for (const auto& c : cases) {
    // Labels each row's failures with its four inputs, since the rows have no names.
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::uint64_t>{c.diverged, c.agents, c.violations, c.contested}));
    const IntegrationRisk risk = IntegrationRisk::compute(c.diverged, c.agents, c.violations, c.contested);
    EXPECT_EQ(risk.score, c.score);
    EXPECT_EQ(risk.level, c.level);
    // Factors list only the terms that scored, in the order diverged, agents, violations,
    // contested.
    EXPECT_EQ(risk.factors, c.factors);
    // reported() is true exactly when the score is not zero.
    EXPECT_EQ(risk.reported(), c.score != 0);
  }
}

TEST(RecommendedAction, TheFirstRuleThatAppliesDecides) {
  const IntegrationRisk calm = IntegrationRisk::compute(0, 0, 0, 0);
  // 5 agents score 30 and 6 violations a flat 20, which reaches the high level.
  const IntegrationRisk high = IntegrationRisk::compute(0, 5, 6, 0);  // 50
  // A nudge for 3 changed files, used where unsealed work should win or lose.
  const std::optional<SealNudge> nudge = SealNudge::for_project(3);
  const std::vector<DepStatus> done = {DepStatus::from_spec("d1", spec::SpecStatus::Complete)};
  const std::vector<DepStatus> one_open = {DepStatus::from_spec("d1", spec::SpecStatus::Complete),
                                           DepStatus::from_spec("d2", spec::SpecStatus::Pending)};
  const std::vector<DepStatus> two_open = {DepStatus::not_found("d1"),
                                           DepStatus::from_spec("d2", spec::SpecStatus::Blocked)};
  // The rows set precedence: an open dependency wins over diverged branches and high risk,
  // diverged branches over high risk, high risk over finishing, and a nudge over finish even when
  // all specs are complete; with none of these nothing is recommended.
  const struct {
    const char* name;
    std::vector<DepStatus> dependencies;
    std::uint64_t diverged;
    IntegrationRisk risk;
    std::optional<SealNudge> nudge;
    bool all_complete;
    std::optional<RecommendedAction> expected;
  } cases[] = {
      {"one open dependency", one_open, 2, high, nudge, true,
       RecommendedAction{
           "wait_for_dependency",
           "Blocked by incomplete dependency: d2 — coordinate with the owning agent or wait for completion", "high"}},
      {"two open dependencies", two_open, 0, calm, std::nullopt, false,
       RecommendedAction{
           "wait_for_dependency",
           "Blocked by incomplete dependencies: d1, d2 — coordinate with the owning agent or wait for completion",
           "high"}},
      {"resolved dependencies, diverged branches", done, 2, high, nudge, true,
       RecommendedAction{
           "converge", "2 diverged branch(es) detected — run `zelk converge-all` to merge before continuing", "high"}},
      {"high risk",
       {},
       0,
       high,
       nudge,
       true,
       RecommendedAction{"review_risk",
                         "Integration risk is high (score 50) — review file_contention and diverged_branches before "
                         "starting new work",
                         "medium"}},
      {"all complete, nothing unsealed",
       {},
       0,
       calm,
       std::nullopt,
       true,
       RecommendedAction{"finish", "All specs complete — run `zelk summary` or `zelk finish` to wrap up", "low"}},
      {"nothing to do", done, 0, calm, std::nullopt, false, std::nullopt},
      {"unsealed work",
       {},
       0,
       calm,
       nudge,
       true,
       RecommendedAction{"seal", "3 file(s) changed since last seal — checkpoint your work with seal()", "medium"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A dependency that is not found counts as open, and the text switches to "dependencies" with
    // names joined by ", " when more than one is open.
    EXPECT_EQ(compute_recommended_action(c.dependencies, c.diverged, c.risk, c.nudge, c.all_complete), c.expected);
  }
}

TEST(ChainIntegritySummary, ShowsAVerdictOnlyWhenSomethingWasVerifiedOrFailed) {
  verification::ChainVerification chain;
  // With nothing verified and nothing failed there is no verdict at all.
  EXPECT_EQ(ChainIntegritySummary::from_verification(chain), std::nullopt);
  chain.total_seals = chain.unsecured = 3;
  // Unsecured seals alone still give no verdict.
  EXPECT_EQ(ChainIntegritySummary::from_verification(chain), std::nullopt);
  chain.failures.push_back({"x", false, false, false, std::nullopt, "bad"});
  chain.valid = false;
  // One failure produces a verdict of invalid, with 3 seals, 0 verified, 3 unsecured and 1
  // failure.
  EXPECT_EQ(ChainIntegritySummary::from_verification(chain), (ChainIntegritySummary{false, 3, 0, 3, 1}));
  // Reset so the earlier failure and unsecured count do not carry into the last case.
  chain = {};
  chain.total_seals = chain.verified = 2;
  EXPECT_EQ(ChainIntegritySummary::from_verification(chain), (ChainIntegritySummary{true, 2, 2, 0, 0}));
}

TEST(ContextTexts, StaleSpecsInWholeHoursElseWholeMinutes) {
  // Hours from 3600 seconds up, rounded down: 9000 s is 2.5 h and reads 2h; below an hour it is
  // whole minutes, so 3599 s is 59m and 59 s is 0m.
  EXPECT_EQ(stale_spec_text("s1", 9000), "spec 's1' inactive for 2h");
  EXPECT_EQ(stale_spec_text("s1", 3600), "spec 's1' inactive for 1h");
  EXPECT_EQ(stale_spec_text("s1", 3599), "spec 's1' inactive for 59m");
  EXPECT_EQ(stale_spec_text("s1", 59), "spec 's1' inactive for 0m");
}

TEST(ContextTexts, SessionSummaryLeavesTheBridgeOut) {
  const std::vector<seal::Seal> seals = {report_seal("a", {{"x"}, {"y", seal::ChangeType::Deleted}}),
                                         report_seal("b", {{"x"}}), report_seal("a", {{"z"}}),
                                         report_seal(std::string(agent::kBridgeAgent), {{"imported"}})};
  // The bridge seal is left out: 3 of the 4 seals, agents a and b, and 3 distinct files x, y and
  // z, with x counted once and the deleted y included; the "2 spec(s)" comes from the second
  // argument.
  const SessionSummary summary = SessionSummary::of(seals, 2);
  EXPECT_EQ(summary.headline, "2 spec(s) complete — 3 seal(s) by 2 agent(s)");
  EXPECT_EQ(summary.total_seals, 3u);
  EXPECT_EQ(summary.agent_count, 2u);
  EXPECT_EQ(summary.files_changed, 3u);
  EXPECT_EQ(summary.message,
            "All specs complete. Run `zelk summary` for the full report and suggested commit message.");
}

TEST(ContextScope, MatchesEqualPathsAndPrefixesEndingInASlashOnly) {
  // Entries match a path only by equality, or as a prefix when they end in '/': "lib" does not
  // cover "lib/a.py", "*.py" is no pattern, and "src/" does not cover "src".
  const std::vector<std::string> scope = {"src/", "docs/guide.md", "lib", "*.py"};
  for (const char* path : {"src/a.py", "src/deep/b.py", "docs/guide.md", "lib"})
    EXPECT_TRUE(scope_matches(scope, path)) << path;
  for (const char* path : {"lib/a.py", "srcx/a.py", "docs/guide.md.bak", "a.py", "src"}) {
    EXPECT_FALSE(scope_matches(scope, path)) << path;
  }
  EXPECT_FALSE(scope_matches({}, "a.py"));
}

TEST(ContextScope, NarrowingKeepsTheScopesPathsAndItsOwnNudge) {
  ContextOutput doc;
  // New src/a.py, modified docs/b.md and src/c.py, deleted src/gone.py, with 9 tracked files.
  doc.working_state = {false, {"src/a.py"}, {"docs/b.md", "src/c.py"}, {"src/gone.py"}, 9};
  doc.pending_changes = DiffSummary{4,
                                    10,
                                    6,
                                    {{"docs/b.md", seal::ChangeType::Modified, 5, 5},
                                     {"src/a.py", seal::ChangeType::Added, 3, 0},
                                     {"src/c.py", seal::ChangeType::Modified, 2, 1},
                                     {"src/gone.py", seal::ChangeType::Deleted, 0, 0}}};
  doc.seal_nudge = SealNudge::for_project(4);

  ContextOutput spec_doc = doc;
  narrow_to_scope(spec_doc, {"src/"}, ScopeKind::Spec);
  // Only docs/b.md is dropped; the tracked count stays 9.
  EXPECT_EQ(spec_doc.working_state, (WorkingStateSummary{false, {"src/a.py"}, {"src/c.py"}, {"src/gone.py"}, 9}));
  // The src/ entries remain: 3 files, additions 3+2+0 = 5, deletions 0+1+0 = 1.
  EXPECT_EQ(spec_doc.pending_changes->files_changed, 3u);
  EXPECT_EQ(spec_doc.pending_changes->total_additions, 5u);
  EXPECT_EQ(spec_doc.pending_changes->total_deletions, 1u);
  // The nudge is rebuilt from the 3 remaining files, worded for a spec scope.
  EXPECT_EQ(spec_doc.seal_nudge,
            (SealNudge{3, "3 spec-relevant file(s) changed since last seal — consider checkpointing"}));

  ContextOutput agent_doc = doc;
  narrow_to_scope(agent_doc, {"docs/b.md"}, ScopeKind::Agent);
  // An agent scope uses its own wording; here only docs/b.md is left, so the count is 1.
  EXPECT_EQ(agent_doc.seal_nudge,
            (SealNudge{1, "1 file(s) in your scope changed since last seal — consider checkpointing"}));

  // A scope that covers nothing changed: clean, the pending record kept empty.
  ContextOutput none = doc;
  // "src" without a slash matches only a path equal to "src", so every change falls outside the
  // scope.
  narrow_to_scope(none, {"src"}, ScopeKind::Spec);
  EXPECT_TRUE(none.working_state.clean);
  EXPECT_EQ(none.working_state.changed_count(), 0u);
  // The pending record stays present with zeros rather than becoming absent, while the nudge is
  // cleared.
  EXPECT_EQ(none.pending_changes, (DiffSummary{0, 0, 0, {}}));
  EXPECT_EQ(none.seal_nudge, std::nullopt);
}

}  // namespace
}  // namespace zelk
