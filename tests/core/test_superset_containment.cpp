/*
 * Checks the superset_containment pattern. matches decides which conflicts it takes. resolve
 * proposes the side that holds every text of the other side and more, or nothing. The superset
 * helper builds the expected proposal, so each Resolve case gives only its content, the winning
 * side and the confidence.
 */
#include "core/convergence/patterns/superset_containment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::SupersetContainment;

// Winner and loser always name opposite sides. Confidence defaults to 0.82, which every Resolve
// case except the last two expects.
ResolutionProposal superset(std::string content, bool left_wins, double confidence = 0.82) {
  const std::string winner = left_wins ? "Left" : "Right";
  const std::string loser = left_wins ? "Right" : "Left";
  return {"superset_containment", std::move(content), winner + " side is a strict superset of " + loser + " side",
          {loser + " side may have intentionally removed content — review recommended"}, confidence};
}

// Builds units whose texts run s0, s1, … up to count − 1; for example, statements(6) gives s0 to
// s5.
Units statements(std::size_t count) {
  Units units;
  for (std::size_t i = 0; i < count; ++i) units.push_back(statement("s" + std::to_string(i)));
  return units;
}

TEST(SupersetContainment, Matches) {
  const SupersetContainment pattern;
  // A blank unit on the left still counts as a side, while an empty left list is not matched.
  EXPECT_TRUE(pattern.matches(conflict(ConflictType::BothInserted, {}, {blank()}, {statement("x")})));
  EXPECT_FALSE(pattern.matches(conflict(ConflictType::BothInserted, {}, {}, {statement("x")})));
  EXPECT_EQ(pattern.applies_to(), (std::vector{ConflictType::BothModified, ConflictType::BothInserted}));
}

TEST(SupersetContainment, Resolve) {
  const SupersetContainment pattern;
  struct Case {
    std::string label;
    Units left, right;
    std::optional<ResolutionProposal> proposal;
  };
  // The first case still contains right's "B" in left's "  B", yet the content keeps left's
  // indentation. The last expression is 0.80, 0.02 below the default for six units over two, while
  // ten over two expect 0.75.
  const Case cases[] = {
      {"left holds the right and more",
       {statement("A"), statement("  B"), statement("C")},
       {statement("A"), statement("B")},
       superset("A\n  B\nC", true)},
      {"right holds the left and more", {statement("A")}, {statement("A"), blank(), statement("B")},
       superset("A\n\nB", false)},
      {"same texts in another order", {statement("A"), statement("B")}, {statement("B"), statement("A")}, std::nullopt},
      {"each side has a line the other lacks", {statement("A"), statement("B")}, {statement("A"), statement("C")},
       std::nullopt},
      {"a blank left side loses to any text", {blank("  ")}, {statement("x")}, superset("x", false)},
      {"ten units over two texts", statements(10), {statement("s0"), statement("s1")}, superset(
           "s0\ns1\ns2\ns3\ns4\ns5\ns6\ns7\ns8\ns9", true, 0.75)},
      {"six units over two texts", statements(6), {statement("s0"), statement("s1")},
       superset("s0\ns1\ns2\ns3\ns4\ns5", true, (4 - 3) * -0.02 + 0.82)},
  };
  for (const Case& c : cases) {
    // Each case uses BothModified with an empty base, so only the two sides decide the proposal.
    EXPECT_EQ(pattern.resolve(conflict(ConflictType::BothModified, {}, c.left, c.right)), c.proposal) << c.label;
  }
}

}  // namespace
}  // namespace zelk
