/*
 * Tests for NonOverlappingDefinitions: which conflicts it matches, the proposal its resolve builds
 * or refuses, and how its confidence drops as names are added. Each test builds a conflict from
 * the fixture's unit helpers and compares the result with a table of cases, tagging each failure
 * with the case's label. The composed helper builds the expected proposal, so the description
 * wording and the default confidence are kept in one place. Resolve expects no proposal when both
 * sides name the same definition, or when a base definition was renamed or changed on one side.
 */
#include "core/convergence/patterns/non_overlapping_definitions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::NonOverlappingDefinitions;

// The description lists left and right names separately and counts them together. For "two new
// functions", n is 2, left is "alpha" and right is "beta". An empty list means that side added no
// named definition. The default of 0.92 is the confidence the last test expects for three or fewer
// names.
ResolutionProposal composed(std::string content, std::size_t n, std::string left, std::string right,
                            double confidence = 0.92) {
  return {"non_overlapping_definitions", std::move(content),
          "Composed " + std::to_string(n) + " non-overlapping definitions from both sides (left: [" + left +
              "], right: [" + right + "])",
          {}, confidence};
}

TEST(NonOverlappingDefinitions, Matches) {
  const NonOverlappingDefinitions pattern;
  struct Case {
    std::string label;
    Units left, right;
    bool matches;
  };
  // Every case here is matched as BothInserted with an empty base. A name defined on both sides
  // blocks the match even when its bodies differ.
  const Case cases[] = {
      {"a definition on the left", {definition("def a(): pass", "a")}, {statement("x = 1")}, true},
      {"a definition on the right", {}, {definition("def b(): pass", "b")}, true},
      {"no definition", {statement("x = 1")}, {statement("y = 2")}, false},
      {"one name on both sides", {definition("def a(): 1", "a")}, {definition("def a(): 2", "a")}, false},
  };
  for (const Case& c : cases) {
    // The label is streamed into the failure message, so a failing row names itself.
    EXPECT_EQ(pattern.matches(conflict(ConflictType::BothInserted, {}, c.left, c.right)), c.matches) << c.label;
  }
  // Vector equality compares order as well as members, so the order of the two conflict types is
  // checked too.
  EXPECT_EQ(pattern.applies_to(), (std::vector{ConflictType::BothInserted, ConflictType::BothModified}));
}

TEST(NonOverlappingDefinitions, Resolve) {
  const NonOverlappingDefinitions pattern;
  struct Case {
    std::string label;
    Units base, left, right;
    std::optional<ResolutionProposal> proposal;
  };
  // Expected contents join units with blank lines between them. Units a side ended with, such as
  // decorators or attributes, stay at the end of the composed text.
  const Case cases[] = {
      {"two new functions",
       {},
       {definition("def alpha():\n    return 1", "alpha")},
       {definition("def beta():\n    return 2", "beta")},
       composed("def alpha():\n    return 1\n\ndef beta():\n    return 2", 2, "alpha", "beta")},
      {"one name on both sides", {}, {definition("def alpha(): 1", "alpha")}, {definition("def alpha(): 2", "alpha")},
       std::nullopt},
      // The same text written by both sides beside different code is two
      // lines of work; a side's blank unit stands for the empty line between
      // units.
      {"a comment both sides wrote stays twice",
       {},
       {comment("# helpers"), definition("def a(): pass", "a")},
       {comment("  # helpers"), definition("def b(): pass", "b")},
       composed("# helpers\ndef a(): pass\n\n  # helpers\ndef b(): pass", 2, "a", "b")},
      // A side's units stand as it wrote them: a string running across
      // lines, and the lines of a method a side added, keep their value.
      {"a side's lines stay together",
       {},
       {blank(), statement("    def p(self):"), statement("        s = \"\"\"a\nb\"\"\""), statement("        return s")},
       {blank(), definition("def q():\n    return 3", "q")},
       composed("\n    def p(self):\n        s = \"\"\"a\nb\"\"\"\n        return s\n\ndef q():\n    return 3", 1, "", "q")},
      {"a body line both sides wrote (a new function's on each side)",
       {},
       {statement("    pass"), blank(), definition("def b():", "b")},
       {statement("    pass"), blank(), definition("def c():", "c")},
       composed("    pass\n\ndef b():\n\n    pass\n\ndef c():", 2, "b", "c")},
      // Decorators a side ended with stand above the line after the region:
      // they stay last.
      {"a trailing attribute stays above what follows",
       {},
       {statement("#[cfg(unix)]")},
       {definition("fn new_b() {}", "new_b")},
       composed("fn new_b() {}\n\n#[cfg(unix)]", 1, "", "new_b")},
      {"trailing decorators after a new definition",
       {},
       {definition("def a():\n    pass", "a"), blank(), statement("@cache")},
       {definition("def b():\n    pass", "b")},
       composed("def a():\n    pass\n\ndef b():\n    pass\n\n@cache", 2, "a", "b")},
      {"a right definition equal to a left unit of another kind is still added",
       {},
       {statement("X")},
       {definition("X", "x")},
       composed("X\n\nX", 1, "", "x")},
      {"unnamed definitions count no names",
       {},
       {definition("export default function () {}", std::nullopt)},
       {statement("y = 1")},
       composed("export default function () {}\n\ny = 1", 0, "", "")},
      {"a changed base statement under new definitions",
       {statement("pass")},
       {definition("def a(): pass", "a")},
       {definition("def b(): pass", "b")},
       composed("def a(): pass\n\ndef b(): pass", 2, "a", "b")},
      // Both sides renamed one function: two headers over one body.
      {"one definition renamed two ways", {definition("def foo(x):", "foo")}, {definition("def bar(x):", "bar")},
       {definition("def baz(x):", "baz")}, std::nullopt},
      {"one side changed a base definition the other kept",
       {definition("def foo(x):", "foo")},
       {definition("def foo2(x):", "foo2")},
       {definition("def foo(x):", "foo"), definition("def g():", "g")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // These cases pass a base, so the conflict is BothModified. This lets renamed or changed base
    // definitions be seen and refused.
    EXPECT_EQ(pattern.resolve(conflict(ConflictType::BothModified, c.base, c.left, c.right)), c.proposal) << c.label;
  }
}

TEST(NonOverlappingDefinitions, ConfidenceFallsPastThreeNames) {
  const NonOverlappingDefinitions pattern;
  struct Case {
    std::size_t names;
    double confidence;
  };
  // Past three names the confidence falls by 0.02 per name, down to 0.8. For example, 6 names
  // gives 0.92 − 3·0.02. EXPECT_EQ compares doubles exactly, so that value is written with its
  // floating-point rounding.
  const Case cases[] = {{3, 0.92}, {4, 0.9}, {6, 0.8600000000000001}, {9, 0.8}, {12, 0.8}};
  for (const Case& c : cases) {
    Units left, right;
    // Even indices go left and odd ones right: three names put f0 and f2 left and f1 right. The
    // names stay distinct, so resolve composes them.
    for (std::size_t i = 0; i < c.names; ++i) {
      (i % 2 == 0 ? left : right).push_back(definition("def f" + std::to_string(i) + "(): pass", "f" + std::to_string(i)));
    }
    const auto proposal = pattern.resolve(conflict(ConflictType::BothInserted, {}, left, right));
    // ASSERT stops the test before a missing proposal would be dereferenced below.
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->confidence, c.confidence) << c.names;
  }
}

}  // namespace
}  // namespace zelk
