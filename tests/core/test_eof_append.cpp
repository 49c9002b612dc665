/*
 * Tests the eof_append pattern on BothModified conflicts. It matches a conflict with a non-empty
 * base and rejects one with an empty base. It proposes a merge only when each side keeps every
 * base unit verbatim as a prefix and adds units after it. The proposal is the base text, then the
 * left side's tail, then the right side's. Confidence falls by 0.01 for each full ten appended
 * units and stops at 0.82.
 */
#include "core/convergence/patterns/eof_append.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::EofAppend;

// Builds the proposal a case expects: the pattern name, the merged text, an explanation with each
// side's appended line count, an empty fourth field, and a confidence of 0.92 by default.
ResolutionProposal appended(std::string content, std::size_t left, std::size_t right, double confidence = 0.92) {
  return {"eof_append", std::move(content),
          "Both sides preserved base and appended content (left: " + std::to_string(left) +
              " lines, right: " + std::to_string(right) + " lines)",
          {}, confidence};
}

// A one-unit base matches even with both sides empty, and an empty base does not match even with
// non-empty sides.
TEST(EofAppend, Matches) {
  const EofAppend pattern;
  EXPECT_TRUE(pattern.matches(conflict(ConflictType::BothModified, {statement("a")}, {}, {})));
  EXPECT_FALSE(pattern.matches(conflict(ConflictType::BothModified, {}, {statement("a")}, {statement("b")})));
  EXPECT_EQ(pattern.applies_to(), std::vector{ConflictType::BothModified});
}

TEST(EofAppend, Resolve) {
  const EofAppend pattern;
  struct Case {
    std::string label;
    Units base, left, right;
    std::optional<ResolutionProposal> proposal;
  };
  // The left tail comes before the right tail, and an identical tail on both sides is kept twice.
  // For example, base A with both sides adding B gives "A\nB\nB". A side shorter than the base, or
  // one that changed or re-indented a base unit, gives no proposal.
  const Case cases[] = {
      {"both appended", {statement("A")}, {statement("A"), statement("B")}, {statement("A"), statement("C")},
       appended("A\nB\nC", 1, 1)},
      {"only the left appended", {statement("A")}, {statement("A"), statement("B")}, {statement("A")},
       appended("A\nB", 1, 0)},
      {"the same unit appended on both sides occurs twice", {statement("A")}, {statement("A"), statement("B")},
       {statement("A"), statement("B")}, appended("A\nB\nB", 1, 1)},
      {"nothing appended", {statement("A")}, {statement("A")}, {statement("A")}, std::nullopt},
      {"a left side shorter than the base", {statement("A"), statement("B")}, {statement("A")},
       {statement("A"), statement("B"), statement("C")}, std::nullopt},
      {"a base unit changed on one side", {statement("A")}, {statement("X"), statement("B")},
       {statement("A"), statement("C")}, std::nullopt},
      // The base's text is what goes into the result, so a side that only
      // re-indented a base unit changed it.
      {"a base unit re-indented on one side", {statement("A")}, {statement("  A"), statement("B")},
       {statement("A"), statement("C")}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern.resolve(conflict(ConflictType::BothModified, c.base, c.left, c.right)), c.proposal) << c.label;
  }
}

TEST(EofAppend, ConfidenceStepsPerTenAppendedUnits) {
  const EofAppend pattern;
  struct Case {
    std::size_t tail;
    double confidence;
  };
  // Confidence is 0.92 less 0.01 per full ten units: 10 and 19 give 0.91. 100 gives ten steps,
  // computed in floating point as 0.8200000000000001, and 109 gives the same. 110 and 500 give
  // exactly 0.82 instead of going lower. The checks use exact equality, so the stepping arithmetic
  // must stay as it is.
  const Case cases[] = {{9, 0.92}, {10, 0.91}, {19, 0.91}, {100, 0.8200000000000001}, {109, 0.8200000000000001},
                        {110, 0.82}, {500, 0.82}};
  for (const Case& c : cases) {
    Units left{statement("base")};
    for (std::size_t i = 0; i < c.tail; ++i) left.push_back(statement("l" + std::to_string(i)));
    const auto proposal = pattern.resolve(conflict(ConflictType::BothModified, {statement("base")}, left, {statement("base")}));
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->confidence, c.confidence) << c.tail;
  }
}

}  // namespace
}  // namespace zelk
