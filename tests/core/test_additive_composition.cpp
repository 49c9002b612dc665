/*
 * Tests the additive composition pattern, which resolves a both-modified conflict when each side
 * kept every base unit with exactly the same text and only added units below it. The proposal
 * writes the base, then the left additions, then the right ones, each distinct line once; where
 * both sides widened the same import, the widened imports are merged. Cases that refuse include a
 * dropped, replaced or re-indented base line, changed white space, and an addition placed above
 * the base. Confidence starts at 0.88, the merged-import case shows 0.9, and it falls by 0.01 for
 * each addition past five, down to 0.78.
 */
#include "core/convergence/patterns/additive_composition.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::AdditiveComposition;

// Expected proposal for plain additions: the message counts additions on each side and confidence
// defaults to 0.88.
ResolutionProposal composed(std::string content, std::size_t left, std::size_t right, double confidence = 0.88) {
  return {"additive_composition", std::move(content),
          "Both sides preserved base content; composed " + std::to_string(left) + " left additions + " +
              std::to_string(right) + " right additions",
          {}, confidence};
}

// Expected proposal when base imports were widened; the message also reports how many import
// extensions were merged.
ResolutionProposal extended(std::string content, std::size_t extensions, std::size_t left, std::size_t right,
                            double confidence) {
  return {"additive_composition", std::move(content),
          "Both sides preserved base content (including " + std::to_string(extensions) +
              " import extension(s)); composed " + std::to_string(left) + " left additions + " +
              std::to_string(right) + " right additions",
          {}, confidence};
}

TEST(AdditiveComposition, Matches) {
  const AdditiveComposition pattern;
  // In the shown cases a conflict with base content matches and one with an empty base does not;
  // only BothModified conflicts are handled.
  EXPECT_TRUE(pattern.matches(conflict(ConflictType::BothModified, {statement("x")}, {}, {})));
  EXPECT_FALSE(pattern.matches(conflict(ConflictType::BothModified, {}, {statement("x")}, {statement("y")})));
  EXPECT_EQ(pattern.applies_to(), std::vector{ConflictType::BothModified});
}

TEST(AdditiveComposition, Resolve) {
  const AdditiveComposition pattern;
  struct Case {
    std::string label;
    Units base, left, right;
    std::optional<ResolutionProposal> proposal;
  };
  // Additions are counted per occurrence but written once: a line added on both sides counts one
  // for each side, and a line repeated on one side counts twice. When both sides widen "from a
  // import b", the result holds the union "b, c, d" with two extensions and zero additions.
  const Case cases[] = {
      {"both kept the base and added a line",
       {statement("X")},
       {statement("X"), statement("Y")},
       {statement("X"), statement("Z")},
       composed("X\nY\nZ", 1, 1)},
      {"both widened one import",
       {import("from a import b")},
       {import("from a import b, c")},
       {import("from a import b, d")},
       extended("from a import b, c, d", 2, 0, 0, 0.9)},
      {"a base statement missing from one side", {statement("X")}, {statement("X"), statement("Y")}, {statement("Z")},
       std::nullopt},
      {"a base import replaced by another module's", {import("from a import b")},
       {import("from a import b"), statement("y")}, {import("from z import b")}, std::nullopt},
      {"both added the same line: written once, counted twice",
       {statement("X")},
       {statement("X"), statement("Y")},
       {statement("X"), statement("Y")},
       composed("X\nY", 1, 1)},
      {"a line repeated within one side", {statement("X")}, {statement("X"), statement("Y"), statement("Y")},
       {statement("X")}, composed("X\nY", 2, 0)},
      {"nothing but the base", {statement("X")}, {statement("X")}, {statement("X")}, std::nullopt},
      // Additions are written below the base: one a side wrote above it
      // would move away from its neighbours.
      {"an addition above the base", {statement("X")}, {statement("Y"), statement("X")},
       {statement("X"), statement("Z")}, std::nullopt},
      {"an addition above an extended import", {import("from a import b")},
       {statement("# the a helpers"), import("from a import b, c")}, {import("from a import b")}, std::nullopt},
      {"a blank base unit both sides kept",
       {statement("X"), blank("")},
       {statement("X"), blank(""), statement("Y")},
       {statement("X"), blank(""), statement("Z")},
       composed("X\n\nY\nZ", 1, 1)},
      // Added lines keep their indentation exactly.
      {"indented additions",
       {statement("if x:")},
       {statement("if x:"), statement("    a()")},
       {statement("if x:"), statement("\tb()")},
       composed("if x:\n    a()\n\tb()", 1, 1)},
      {"one addition at two indentations is two additions",
       {statement("X")},
       {statement("X"), statement("  y")},
       {statement("X"), statement("y")},
       composed("X\n  y\ny", 1, 1)},
      // Writing the base's text back would undo a side's change.
      {"a base line one side re-indented", {statement("x = 1")}, {statement("  x = 1"), statement("y")},
       {statement("x = 1"), statement("z")}, std::nullopt},
      {"a base line both sides re-indented", {statement("x = 1")}, {statement("  x = 1")}, {statement("\tx = 1")},
       std::nullopt},
      {"trailing white space a side removed", {statement("x = 1  ")}, {statement("x = 1"), statement("y")},
       {statement("x = 1  "), statement("z")}, std::nullopt},
      {"a blank base line a side emptied", {statement("X"), blank("   ")}, {statement("X"), blank(""), statement("Y")},
       {statement("X"), blank("   "), statement("Z")}, std::nullopt},
      {"a base import a side only re-indented", {import("import os")}, {import(" import os"), import("import sys")},
       {import("import os"), import("import re")}, std::nullopt},
      {"an extension at another indentation", {import("    use a::b::C;")}, {import("use a::b::{C, D};")},
       {import("    use a::b::C;")}, std::nullopt},
      {"an indented extension and an indented addition",
       {import("    use a::b::C;")},
       {import("    use a::b::{C, D};")},
       {import("    use a::b::C;"), statement("    fn x() {}")},
       extended("    use a::b::{C, D};\n    fn x() {}", 1, 0, 1, 0.88)},
  };
  for (const Case& c : cases) {
    // The label is printed on failure because the case table has no scoped trace.
    EXPECT_EQ(pattern.resolve(conflict(ConflictType::BothModified, c.base, c.left, c.right)), c.proposal) << c.label;
  }
}

TEST(AdditiveComposition, ConfidenceFallsPastFiveAdditions) {
  const AdditiveComposition pattern;
  struct Case {
    std::size_t additions;
    double confidence;
  };
  // Past five additions confidence drops 0.01 each: eight gives 0.88 - 3 * 0.01; fifteen reaches
  // 0.78 and twenty stays there.
  const Case cases[] = {{5, 0.88}, {8, 0.88 - 3 * 0.01}, {15, 0.78}, {20, 0.78}};
  for (const Case& c : cases) {
    Units left{statement("base")};
    for (std::size_t i = 0; i < c.additions; ++i) left.push_back(statement("line " + std::to_string(i)));
    // Right equals the base, so every addition comes from the left and the count is exactly
    // c.additions.
    const auto proposal = pattern.resolve(conflict(ConflictType::BothModified, {statement("base")}, left, {statement("base")}));
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->confidence, c.confidence) << c.additions;
  }
  // Doubles are compared exactly, so this pins that the expression used for eight additions equals
  // the literal 0.85.
  EXPECT_EQ(0.88 - 3 * 0.01, 0.85);
}

}  // namespace
}  // namespace zelk
