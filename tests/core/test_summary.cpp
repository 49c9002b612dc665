// The session summary's rules: which seals count, the spec and agent
// entries, the headline, the body and the list truncation, from seals and
// specs built in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/time.hpp"
#include "core/ops/summary.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk {
namespace {

using seal::Seal;
using seal::TaskStatus;
using spec::SpecStatus;
using summary::SummaryOutput;
using summary::SummarySources;

// Brace-initialised drafts fill these fields in order, so {"x", "a1", "s1"} gives summary "x",
// agent "a1" and spec "s1", and leaves the other fields at their defaults: a complete seal on
// workspace "main" with no changed paths.
struct SealDraft {
  std::string summary;
  std::string agent = "agent-1";
  // No spec makes the seal loose work: the body lists it under "Work:" rather than under a spec.
  std::optional<std::string> spec;
  TaskStatus status = TaskStatus::Complete;
  std::string workspace = "main";
  std::vector<std::string> paths;
};

// The drafts oldest first, as seals newest first (the order the repository
// gathers them in), each a second after the one before.
std::vector<Seal> seals_of(const std::vector<SealDraft>& drafts) {
  std::vector<Seal> seals;
  // The clock starts here and is incremented before each use, so the first draft is stamped one
  // second after this value and every later draft one second after that.
  std::int64_t second = 1'700'000'000;
  for (const SealDraft& d : drafts) {
    Seal s;
    // Every seal gets the same 64-character id.
    s.id = std::string(64, 'a');
    s.timestamp = Timestamp::from_unix_seconds(++second);
    s.agent = {d.agent, seal::AgentType::Agent};
    s.spec_id = d.spec;
    s.status = d.status;
    s.summary = d.summary;
    s.workspace = d.workspace;
    // Each path becomes one Added change; the summary's files_changed is drawn from these, sorted
    // and without repeats.
    for (const std::string& path : d.paths) s.changes.push_back({path, seal::ChangeType::Added, std::nullopt, "x"});
    // Inserting at the front reverses the drafts: {A, B, C} becomes {C, B, A}, so the last draft
    // is the newest seal and comes first.
    seals.insert(seals.begin(), s);
  }
  return seals;
}

// Only id, title and status are set; a spec with no matching seals is left out of the body.
spec::Spec spec_of(std::string id, std::string title, SpecStatus status) {
  spec::Spec s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.status = status;
  return s;
}

// The empty third source is left unset; a nonzero diverged count adds the body's closing note and
// sets convergence_recommended.
SummaryOutput summarize(const std::vector<SealDraft>& drafts, const std::vector<spec::Spec>& specs,
                        std::uint64_t diverged = 0) {
  return summary::build_summary(SummarySources{seals_of(drafts), specs, {}, diverged});
}

struct HeadlineCase {
  const char* name;
  std::vector<SealDraft> seals;
  std::vector<spec::Spec> specs;
  std::string headline;
};

const SpecStatus kDone = SpecStatus::Complete;
const SpecStatus kOpen = SpecStatus::InProgress;

// Seals by the agent "zelk-bridge" never count. A single counted spec gives its title with seal
// and agent counts ("one complete spec": three seals by a1, a2 and a1 make 2 agents). Two or more
// complete specs give "N features complete", unless the seals span more than one workspace, in
// which case the headline names the workspaces to converge.
TEST(Summary, HeadlineTakesTheFirstRuleThatApplies) {
  const std::vector<HeadlineCase> cases = {
      {"nothing at all", {}, {}, "zelk: no changes"},
      {"seals imported from git only", {{"import", "zelk-bridge"}}, {}, "zelk: no changes"},
      {"specs without counted seals", {{"import", "zelk-bridge", "s1"}}, {spec_of("s1", "A", kDone)},
       "zelk: no changes"},
      {"one complete spec",
       {{"one", "a1", "s1"}, {"two", "a2", "s1"}, {"three", "a1", "s1"}},
       {spec_of("s1", "Login", kDone)},
       "zelk: Login \u2014 3 seal(s) by 2 agent(s)"},
      {"one spec not complete", {{"one", "a1", "s1", TaskStatus::InProgress}}, {spec_of("s1", "A", kOpen)},
       "zelk: A \u2014 1 seal(s) by 1 agent(s)"},
      {"fewer than two complete", {{"a", "a1", "s1"}, {"b", "a1", "s2"}},
       {spec_of("s1", "A", kDone), spec_of("s2", "B", kOpen)}, "zelk: A, B \u2014 2 seal(s) by 1 agent(s)"},
      {"several complete on main",
       {{"a", "a1", "s1"}, {"b", "a1", "s2"}, {"c", "a2", "s3"}},
       {spec_of("s1", "A", kDone), spec_of("s2", "B", kDone), spec_of("s3", "C", kDone)},
       "zelk: 3 features complete \u2014 A, B, C"},
      {"a pending spec shown complete by its seals counts as complete",
       {{"a", "a1", "s1"}, {"b", "a1", "s2"}},
       {spec_of("s1", "A", SpecStatus::Pending), spec_of("s2", "B", kDone)},
       "zelk: 2 features complete \u2014 A, B"},
      {"complete specs in two workspaces",
       {{"a", "a1", "s1", TaskStatus::Complete, "a"}, {"b", "a1", "s2", TaskStatus::Complete, "b"}},
       {spec_of("s1", "A", kDone), spec_of("s2", "B", kDone)},
       "zelk: converge a and b \u2014 2 specs completed"},
      {"complete specs in three workspaces",
       {{"c", "a1", std::nullopt, TaskStatus::Complete, "c"},
        {"a", "a1", "s1", TaskStatus::Complete, "a"},
        {"b", "a1", "s2", TaskStatus::Complete, "b"}},
       {spec_of("s1", "A", kDone), spec_of("s2", "B", kDone)},
       "zelk: converge a, b, and c \u2014 2 specs completed"},
      {"one workspace but one complete spec", {{"a", "a1", "s1", TaskStatus::Complete, "a"}},
       {spec_of("s1", "A", kDone)}, "zelk: A \u2014 1 seal(s) by 1 agent(s)"},
      {"seals without specs, oldest first, equal ones kept", {{"first"}, {"second"}, {"second"}}, {},
       "zelk: first, second, second"},
      {"long seal summaries are cut at 80 bytes", {{std::string(40, 'x')}, {std::string(37, 'y')}, {"z"}}, {},
       "zelk: " + std::string(40, 'x') + ", " + std::string(37, 'y') + ", +1 more"},
  };
  // Summaries are joined up to 80 bytes: 40 + 2 + 37 = 79 fits, and adding ", z" would make 82, so
  // that seal becomes "+1 more".
  for (const HeadlineCase& c : cases) {
    EXPECT_EQ(summarize(c.seals, c.specs).headline, c.headline) << c.name;
  }
}

// The title list has a 60-byte limit: 30 bytes, then ", ", then 28 bytes is exactly 60, and adding
// ", c" would make 63, so the third title is folded into "+1 more".
TEST(Summary, TitlesInTheHeadlineAreCutAtSixtyBytes) {
  const std::string a(30, 'a');
  const std::string b(28, 'b');
  const SummaryOutput out =
      summarize({{"1", "x", "s1"}, {"2", "x", "s2"}, {"3", "x", "s3"}},
                {spec_of("s1", a, kDone), spec_of("s2", b, kDone), spec_of("s3", "c", kDone)});
  EXPECT_EQ(out.headline, "zelk: 3 features complete \u2014 " + a + ", " + b + ", +1 more");
}

// diverged is the branch count passed to the summary; only when it is nonzero does the body end
// with the converge note.
struct BodyCase {
  const char* name;
  std::vector<SealDraft> seals;
  std::vector<spec::Spec> specs;
  std::uint64_t diverged;
  std::string body;
};

// In the specs case, p gets eight seals. Equal neighbours (the two "s2") are shown once, which
// leaves seven distinct summaries, of which five are shown and the other two are counted. The
// pending spec p is shown as complete because of its seals. Spec r has no seals and does not
// appear. Main is not listed under Workspaces, and west names its specs newest first.
TEST(Summary, BodyLayout) {
  const std::vector<BodyCase> cases = {
      {"empty", {}, {}, 0, "Files changed: 0\nTotal seals: 0"},
      {"seals without specs are listed as work, oldest first",
       {{"first", "a1", std::nullopt, TaskStatus::Complete, "main", {"x.py"}}, {"second", "a2", std::nullopt}},
       {},
       0,
       "Work:\n"
       "  - first (a1)\n"
       "  - second (a2)\n"
       "\n"
       "Agents:\n"
       "  - a1: 1 seal(s) on \n"
       "  - a2: 1 seal(s) on \n"
       "\n"
       "Files changed: 1\n"
       "Total seals: 2"},
      {"specs, with at most five summaries each and equal neighbours once",
       {{"s1", "b", "p"}, {"s2", "a", "p"}, {"s2", "a", "p"}, {"s3", "a", "p"}, {"s4", "a", "p"},
        {"s5", "a", "p"}, {"s6", "a", "p"}, {"s7", "a", "p"}, {"q1", "a", "q", TaskStatus::InProgress}},
       {spec_of("p", "Parser", SpecStatus::Pending), spec_of("q", "Query", kOpen), spec_of("r", "Unused", kOpen)},
       2,
       "Specs:\n"
       "  - p [complete]: Parser (8 seal(s) by a, b)\n"
       "    \u2022 s1\n"
       "    \u2022 s2\n"
       "    \u2022 s3\n"
       "    \u2022 s4\n"
       "    \u2022 s5\n"
       "    \u2022 ... and 2 more\n"
       "  - q [in-progress]: Query (1 seal(s) by a)\n"
       "    \u2022 q1\n"
       "\n"
       "Agents:\n"
       "  - a: 8 seal(s) on p, q\n"
       "  - b: 1 seal(s) on p\n"
       "\n"
       "Files changed: 0\n"
       "Total seals: 9\n"
       "\n"
       "Note: 2 diverged branch(es) \u2014 consider running `zelk converge` before committing."},
      {"workspaces with the specs first met newest first",
       {{"w1", "a", "s1", TaskStatus::Complete, "west", {"a.txt"}},
        {"w2", "a", "s2", TaskStatus::Complete, "west", {"b.txt"}},
        {"e1", "a", std::nullopt, TaskStatus::Complete, "east", {"a.txt"}},
        {"m1", "a", "s1", TaskStatus::Complete, "main"}},
       {spec_of("s1", "One", kDone), spec_of("s2", "Two", kDone)},
       0,
       "Specs:\n"
       "  - s1 [complete]: One (2 seal(s) by a)\n"
       "    \u2022 w1\n"
       "    \u2022 m1\n"
       "  - s2 [complete]: Two (1 seal(s) by a)\n"
       "    \u2022 w2\n"
       "\n"
       "Agents:\n"
       "  - a: 4 seal(s) on s1, s2\n"
       "\n"
       "Workspaces:\n"
       "  - east: 0 specs\n"
       "  - west: 2 specs (s2, s1)\n"
       "\n"
       "2 specs completed \u00b7 2 files merged \u00b7 2 workspaces\n"
       "\n"
       "Files changed: 2\n"
       "Total seals: 4"},
      {"one workspace", {{"w", "a", "s1", TaskStatus::Complete, "solo"}}, {spec_of("s1", "One", kDone)}, 0,
       "Specs:\n"
       "  - s1 [complete]: One (1 seal(s) by a)\n"
       "    \u2022 w\n"
       "\n"
       "Agents:\n"
       "  - a: 1 seal(s) on s1\n"
       "\n"
       "Workspaces:\n"
       "  - solo: 1 spec (s1)\n"
       "\n"
       "1 specs completed \u00b7 0 files merged \u00b7 1 workspace\n"
       "\n"
       "Files changed: 0\n"
       "Total seals: 1"},
  };
  // Each case also checks that the commit message is the headline, a blank line, then the body.
  for (const BodyCase& c : cases) {
    const SummaryOutput out = summarize(c.seals, c.specs, c.diverged);
    EXPECT_EQ(out.body, c.body) << c.name;
    EXPECT_EQ(out.commit_message, out.headline + "\n\n" + out.body) << c.name;
  }
}

// The imported seal is dropped from every count: 3 seals rather than 4, and old.txt is absent.
// Spec s2 stays "pending" although its only seal is Blocked. Each agent's latest_summary is its
// newest seal's summary.
TEST(Summary, EntriesCountOnlyWhatIsNotImported) {
  const SummaryOutput out = summarize(
      {{"import", "zelk-bridge", "s1", TaskStatus::Complete, "main", {"old.txt"}},
       {"first", "b", "s1", TaskStatus::Complete, "main", {"z.txt", "a.txt"}},
       {"loose", "a", std::nullopt, TaskStatus::Complete, "main", {"a.txt"}},
       {"latest", "b", "s2", TaskStatus::Blocked}},
      {spec_of("s1", "One", SpecStatus::Pending), spec_of("s2", "Two", SpecStatus::Pending)}, 1);

  EXPECT_EQ(out.total_seals, 3u);
  EXPECT_EQ(out.files_changed, (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_TRUE(out.convergence_recommended);
  EXPECT_EQ(out.specs_summary, (std::vector<summary::SpecSummaryEntry>{
                                   {"s1", "One", "complete", 1, {"b"}, {"first"}},
                                   {"s2", "Two", "pending", 1, {"b"}, {"latest"}},
                               }));
  EXPECT_EQ(out.agents, (std::vector<summary::AgentSummaryEntry>{
                            {"a", 1, {}, "loose"},
                            {"b", 2, {"s1", "s2"}, "latest"},
                        }));
}

// A default output with one spec and one agent fixes the JSON key order. An unset latest_summary
// is written as null.
TEST(Summary, JsonKeepsEveryKeyInOrder) {
  summary::SummaryOutput out;
  out.specs_summary = {{"s1", "One", "pending", 0, {}, {}}};
  out.agents = {{"a", 1, {}, std::nullopt}};
  EXPECT_EQ(json::write_compact(out.to_json()),
            R"({"headline":"","body":"","commit_message":"","specs_summary":[{"id":"s1","title":"One",)"
            R"("status":"pending","seal_count":0,"agents":[]}],"agents":[{"id":"a","seal_count":1,)"
            R"("specs_touched":[],"latest_summary":null}],"total_seals":0,"files_changed":[],"files_to_stage":[],)"
            R"("convergence_recommended":false,"diverged_branch_count":0})");
}

// The limit bounds the joined items but not the "+N more" suffix. With limit 11, "alpha, beta" (11
// bytes) fits and gamma is counted. With limit 10 only "alpha" fits. An item longer than the limit
// is still taken when nothing has been written yet.
TEST(Summary, TruncateList) {
  struct Case {
    std::vector<std::string> items;
    std::size_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, 10, ""},
      {{"alpha", "beta", "gamma"}, 11, "alpha, beta, +1 more"},
      {{"alpha", "beta", "gamma"}, 10, "alpha, +2 more"},
      {{"alpha", "beta", "gamma"}, 18, "alpha, beta, gamma"},
      {{"much longer than the limit"}, 5, "much longer than the limit"},
      {{"much longer than the limit", "b"}, 5, "much longer than the limit, +1 more"},
      {{"", "b", "c"}, 1, ", b, +1 more"},  // an empty text so far always takes the next item
  };
  // The limit is streamed into the failure message so that a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(summary::truncate_list(c.items, c.limit), c.expected) << c.limit;
}

}  // namespace
}  // namespace zelk
