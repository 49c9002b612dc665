#include "core/convergence/merge_order.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zelk {
namespace {

using convergence::merge_order::compute_merge_order;
using convergence::merge_order::MergeCandidate;
using Ids = std::vector<std::string>;
using Paths = std::set<std::string>;

TEST(MergeOrder, PicksLeastOverlapThenMostSealsThenSmallestId) {
  struct Case {
    std::string label;
    std::vector<MergeCandidate> candidates;
    Paths merged;
    Ids order;
  };
  const Case cases[] = {
      {"no candidates", {}, {"a"}, {}},
      {"one candidate", {{"s1", {"a"}, 0}}, {"a"}, {"s1"}},
      {"disjoint paths: more seals first", {{"s1", {"a"}, 1}, {"s2", {"b"}, 3}}, {}, {"s2", "s1"}},
      {"disjoint paths, as many seals: smaller id first", {{"s2", {"a"}, 2}, {"s1", {"b"}, 2}}, {}, {"s1", "s2"}},
      {"ids compare bytewise", {{"b", {}, 0}, {"B", {}, 0}, {"a", {}, 0}}, {}, {"B", "a", "b"}},
      {"overlap with the base outweighs seals", {{"s1", {"a", "x"}, 9}, {"s2", {"y"}, 0}}, {"a"}, {"s2", "s1"}},
      {"no paths means no overlap", {{"s1", {"a"}, 5}, {"s2", {}, 0}}, {"a"}, {"s2", "s1"}},
      {"a pick's paths count against the next step",
       // s1 wins on seals; s2 then shares "p" with it and loses to s3.
       {{"s1", {"p"}, 5}, {"s2", {"p", "q"}, 4}, {"s3", {"r"}, 1}},
       {},
       {"s1", "s3", "s2"}},
      {"overlap counts shared paths, not only whether any is shared",
       {{"s1", {"a", "b"}, 9}, {"s2", {"a", "c"}, 1}},
       {"a", "b"},
       {"s2", "s1"}},
      {"the same id twice: both kept, in given order on a full tie",
       {{"s1", {"a"}, 1}, {"s1", {"b"}, 1}},
       {},
       {"s1", "s1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_merge_order(c.candidates, c.merged), c.order) << c.label;
}

TEST(MergeOrder, FullTieKeepsTheEarlierCandidate) {
  // Two candidates with one id, no overlap and as many seals: which one
  // goes first shows in the next pick. The earlier one claims "a" only, so
  // "t" (overlap 0) then beats the later "s" (overlap 1 on "a"); had the
  // later one gone first, claiming "a" and "b", the earlier "s" would tie
  // "t" on overlap and win on seals.
  const std::vector<MergeCandidate> candidates{{"s", {"a"}, 2}, {"s", {"a", "b"}, 2}, {"t", {"b"}, 1}};
  EXPECT_EQ(compute_merge_order(candidates, {}), (Ids{"s", "t", "s"}));
}

TEST(MergeOrder, LeavesItsInputsAlone) {
  const std::vector<MergeCandidate> candidates{{"s1", {"a"}, 1}, {"s2", {"b"}, 2}};
  const Paths merged{"a"};
  (void)compute_merge_order(candidates, merged);
  EXPECT_EQ(merged, Paths{"a"});
  EXPECT_EQ(candidates[0].modified_files, Paths{"a"});
  EXPECT_EQ(candidates[1].spec_id, "s2");
}

}  // namespace
}  // namespace zelk
