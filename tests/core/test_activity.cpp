/*
 * Tests the two reports that activity builds from a seal history given newest first, as the
 * history lists it. File contention lists paths changed by more than one agent, with the agents
 * and the number of change entries, ranked by agent count and then path, and capped at ten. Agent
 * activity gives each agent its seal count, latest summary and time, distinct specs and the files
 * it owns, ordered by its newest seal, and optionally narrowed by a path filter. In both reports
 * the bridge agent is left out. The last test pins the JSON form of both entry types.
 */
#include "core/ops/activity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/store/agent.hpp"
#include "core/store/seal.hpp"
#include "tests/core/report_fixtures.hpp"

namespace zelk {
namespace {

using activity::AgentActivity;
using activity::FileContention;
using seal::ChangeType;
using testing::report_seal;
using testing::report_time;
using testing::Touch;

// The bridge agent's id as a string, used as a seal author so cases can show that the bridge is
// not counted.
const std::string kBridge(agent::kBridgeAgent);

// Keeps only the paths, in report order, so a test can check ranking and the cap without spelling
// out whole entries.
std::vector<std::string> paths_of(const std::vector<FileContention>& entries) {
  std::vector<std::string> paths;
  for (const FileContention& entry : entries) paths.push_back(entry.path);
  return paths;
}

TEST(FileContention, NamesPathsThatSeveralAgentsChanged) {
  // Agents are listed sorted whatever the seal order. In the ranking case, "c" is touched by three
  // agents and comes first; "a" and "b" tie at two and are ordered by path.
  const struct {
    const char* name;
    std::vector<seal::Seal> seals;
    std::vector<FileContention> expected;
  } cases[] = {
      {"one agent many times", {report_seal("a", {{"x"}}), report_seal("a", {{"x"}}), report_seal("a", {{"x"}})}, {}},
      {"two agents once each", {report_seal("b", {{"x"}}), report_seal("a", {{"x"}})}, {{"x", {"a", "b"}, 2}}},
      {"a deletion counts",
       {report_seal("b", {{"x", ChangeType::Deleted}}), report_seal("a", {{"x"}})},
       {{"x", {"a", "b"}, 2}}},
      {"every change entry counts",
       {report_seal("a", {{"x"}}), report_seal("a", {{"x"}}), report_seal("b", {{"x"}})},
       {{"x", {"a", "b"}, 3}}},
      {"the bridge is no agent", {report_seal(kBridge, {{"x"}}), report_seal("a", {{"x"}})}, {}},
      {"most agents first, then by path",
       {report_seal("a", {{"b"}, {"c"}, {"a"}}), report_seal("b", {{"b"}, {"c"}, {"a"}}), report_seal("c", {{"c"}})},
       {{"c", {"a", "b", "c"}, 3}, {"a", {"a", "b"}, 2}, {"b", {"a", "b"}, 2}}},
      {"no seals", {}, {}},
  };
  // SCOPED_TRACE labels any failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(activity::build_file_contention(c.seals), c.expected);
  }
}

TEST(FileContention, KeepsTheTenMostContendedPaths) {
  // Twelve paths changed by two agents each; "p11" by a third as well.
  std::vector<Touch> touched;
  // Zero padding makes string order match numeric order, and pushing in reverse shows the result
  // order does not come from insertion order. "p11" has three agents and ranks first; the other
  // eleven tie at two and go by path, so "p09" and "p10" fall past the cap of ten.
  for (int i = 11; i >= 0; --i) touched.push_back({"p" + std::string(i < 10 ? "0" : "") + std::to_string(i)});
  const std::vector<seal::Seal> seals = {report_seal("a", touched), report_seal("b", touched),
                                         report_seal("c", {{"p11"}})};
  EXPECT_EQ(paths_of(activity::build_file_contention(seals)),
            (std::vector<std::string>{"p11", "p00", "p01", "p02", "p03", "p04", "p05", "p06", "p07", "p08"}));
}

TEST(AgentActivity, CountsEachAgentsSealsFromItsNewest) {
  // Newest first, as the history lists them.
  const std::vector<seal::Seal> seals = {
      report_seal("a", {{"x"}}, "s2", 30, "third"),
      report_seal(kBridge, {{"x"}, {"y"}}, std::nullopt, 25, "import"),
      report_seal("b", {{"x"}}, std::nullopt, 20, "second"),
      report_seal("a", {{"y"}}, "s1", 10, "first"),
      report_seal("a", {{"z"}}, "s2", 5, "zeroth"),
  };
  // "a" owns x (its change at 30 is newest), y (the bridge's change at 25 takes no ownership) and
  // z; its summary and time come from its newest seal, and its specs are distinct, newest first,
  // so "s2" appears once. "b" changed x only before "a" did, so it owns nothing. "a" comes first
  // because its newest seal, at 30, beats b's at 20.
  const std::vector<AgentActivity> expected = {
      {"a", {"x", "y", "z"}, 3, "third", report_time(30), {"s2", "s1"}},
      {"b", {}, 1, "second", report_time(20), {}},
  };
  EXPECT_EQ(activity::build_agent_activity(seals), expected);
}

// b's deletion at 20 is newest but does not take ownership; a's modification at 10 is the newest
// adding or modifying change, so a keeps x, while b is still listed first because its newest seal
// is newer.
TEST(AgentActivity, OwnershipGoesToTheNewestAddingOrModifyingChange) {
  // B deletes what A edited: A keeps the path, B owns nothing.
  const std::vector<seal::Seal> seals = {report_seal("b", {{"x", ChangeType::Deleted}}, std::nullopt, 20),
                                         report_seal("a", {{"x"}}, std::nullopt, 10),
                                         report_seal("b", {{"x", ChangeType::Added}}, std::nullopt, 0)};
  const std::vector<AgentActivity> activity = activity::build_agent_activity(seals);
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].agent_id, "b");
  EXPECT_TRUE(activity[0].files_owned.empty());
  EXPECT_EQ(activity[1].files_owned, std::vector<std::string>{"x"});
}

TEST(AgentActivity, ThePathFilterNarrowsOwnedFilesButKeepsEveryAgent) {
  const std::vector<seal::Seal> seals = {report_seal("a", {{"src/a"}, {"doc/a"}}, std::nullopt, 10),
                                         report_seal("b", {{"doc/b"}}, std::nullopt, 0)};
  const auto in_src = [](std::string_view path) { return path.starts_with("src/"); };
  // The filter drops "doc/a" from a's files but does not drop agent b, which keeps its seal count
  // of one with no owned files.
  const std::vector<AgentActivity> activity = activity::build_agent_activity(seals, in_src);
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].files_owned, std::vector<std::string>{"src/a"});
  EXPECT_EQ(activity[1].agent_id, "b");
  EXPECT_TRUE(activity[1].files_owned.empty());
  EXPECT_EQ(activity[1].seal_count, 1u);
}

TEST(AgentActivity, OrdersByTheTimeOfTheNewestSeal) {
  // Listed out of time order, two of them half a second apart.
  const seal::Seal whole = report_seal("whole", {}, std::nullopt, 1);
  seal::Seal fraction = report_seal("fraction", {}, std::nullopt, 1);
  // Half a second past "whole", so ordering must compare sub-second time, not only whole seconds.
  fraction.timestamp = fraction.timestamp.plus_nanos(500'000'000);
  const std::vector<seal::Seal> seals = {report_seal("early", {}, std::nullopt, 0), whole, fraction};
  std::vector<std::string> order;
  for (const AgentActivity& entry : activity::build_agent_activity(seals)) order.push_back(entry.agent_id);
  EXPECT_EQ(order, (std::vector<std::string>{"fraction", "whole", "early"}));
}

TEST(AgentActivity, SerializesTimesWithANumericOffsetAndLeavesOutEmptySpecs) {
  // latest_at carries a fraction of 120 ms, written with millisecond precision and a "+00:00"
  // offset; the empty spec list produces no key at all.
  const AgentActivity entry{"a", {}, 2, "work", report_time(0).plus_nanos(120'000'000), {}};
  EXPECT_EQ(json::write_compact(entry.to_json()),
            R"({"agent_id":"a","files_owned":[],"seal_count":2,"latest_summary":"work",)"
            R"("latest_at":"2025-03-01T10:00:00.120+00:00"})");
  EXPECT_EQ(json::write_compact(FileContention{"x", {"a", "b"}, 2}.to_json()),
            R"({"path":"x","agents":["a","b"],"total_seals":2})");
}

}  // namespace
}  // namespace zelk
