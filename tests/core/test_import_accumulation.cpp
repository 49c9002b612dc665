/*
 * Tests the import-accumulation convergence pattern, which settles a conflict whose sides hold
 * only imports, comments and blanks by proposing the deduplicated union of both sides. matches
 * decides eligibility, applies_to lists the conflict types it serves, and resolve returns a
 * ResolutionProposal whose confidence falls for large unions and for clashing bindings. union_of
 * builds the expected proposal, so each case states just the content, statement count, confidence
 * and warnings.
 */
#include "core/convergence/patterns/import_accumulation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::ImportAccumulation;

// Warnings must equal the pattern's text exactly, since proposals are compared whole.
constexpr const char* kNameConflict = "Conflicting imports detected — same name imported from different modules";
constexpr const char* kRebinding = "Conflicting imports detected — one name bound by two import statements";

// n counts import statements only: the case with two imports and comments around them reports 2.
ResolutionProposal union_of(std::string content, std::size_t n, double confidence,
                            std::vector<std::string> warnings = {}) {
  return {"import_accumulation", std::move(content),
          "Union of " + std::to_string(n) + " import statements from both sides (deduplicated)", std::move(warnings),
          confidence};
}

TEST(ImportAccumulation, Matches) {
  const ImportAccumulation pattern;
  struct Case {
    std::string label;
    Units left, right;
    bool matches;
  };
  // One empty side is fine and comment or blank units alone still match; any statement unit, or
  // two empty sides, rules the pattern out.
  const Case cases[] = {
      {"imports on both sides", {import("import a")}, {import("import b")}, true},
      {"one side empty", {import("import a"), blank()}, {}, true},
      {"comments and blanks only", {comment("# x")}, {blank()}, true},
      {"a statement on one side", {statement("x = 1")}, {import("import b")}, false},
      {"both sides empty", {}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern.matches(conflict(ConflictType::BothInserted, {}, c.left, c.right)), c.matches) << c.label;
  }
  EXPECT_EQ(pattern.applies_to(), (std::vector{ConflictType::BothInserted, ConflictType::BothModified}));
}

// A name bound from two modules, or bound twice by a script even from one module, drops confidence
// to 0.6 and adds the matching warning, while Python tolerates the same item from one module
// again.
TEST(ImportAccumulation, Resolve) {
  const ImportAccumulation pattern;
  struct Case {
    std::string label;
    Units left, right;
    std::optional<ResolutionProposal> proposal;
  };
  // Left units come first, then right units not yet present by trimmed text, keeping the left's
  // indentation; comments survive once each, blanks are dropped, and sides with no import give no
  // proposal even though matches accepts them.
  const Case cases[] = {
      {"union, left first",
       {import("import a"), import("import b")},
       {import("import b"), import("import c")},
       union_of("import a\nimport b\nimport c", 3, 0.95)},
      {"same statement, other indentation: once, as the left has it",
       {import("  import os")},
       {import("import os")},
       union_of("  import os", 1, 0.95)},
      {"a statement over several lines stays whole",
       {import("from m import (\n    a,\n)")},
       {import("import z")},
       union_of("from m import (\n    a,\n)\nimport z", 2, 0.95)},
      {"comments and blanks only", {comment("# a")}, {blank(), comment("# b")}, std::nullopt},
      {"blank units are not carried", {import("import a"), blank(), import("import b")}, {}, union_of("import a\nimport b", 2, 0.95)},
      {"comments a side wrote among its imports are kept, each once",
       {comment("# for b"), import("import b")},
       {import("import c"), comment("  # for b"), comment("# for c")},
       union_of("# for b\nimport b\nimport c\n# for c", 2, 0.95)},
      {"one name from two modules",
       {import("from m import x")},
       {import("from n import x")},
       union_of("from m import x\nfrom n import x", 2, 0.6, {kNameConflict})},
      {"one name bound twice by a script",
       {unit(UnitKind::Import, "import { a } from 'x';", {}, {{"import_lang", "typescript"}, {"import_module", "x"},
                                                              {"import_names", "a"}})},
       {unit(UnitKind::Import, "import { a, b } from 'x';", {}, {{"import_lang", "typescript"}, {"import_module", "x"},
                                                                 {"import_names", "a, b"}})},
       union_of("import { a } from 'x';\nimport { a, b } from 'x';", 2, 0.6, {kRebinding})},
      {"python: the same item from one module twice is harmless",
       {import("from x import a")},
       {import("from x import a, b")},
       union_of("from x import a\nfrom x import a, b", 2, 0.95)},
  };
  for (const Case& c : cases) {
    // matches was exercised with BothInserted and resolve with BothModified; applies_to lists
    // both.
    EXPECT_EQ(pattern.resolve(conflict(ConflictType::BothModified, {}, c.left, c.right)), c.proposal) << c.label;
  }
}

TEST(ImportAccumulation, ConfidenceFallsPastTenStatements) {
  const ImportAccumulation pattern;
  struct Case {
    std::size_t statements;
    double confidence;
  };
  // Confidence is 0.95 up to ten statements, then 0.02 less per extra one, floored at 0.6: 25
  // gives 0.95 - 0.30 = 0.65, while 30 would give 0.55 and is held at 0.6.
  const Case cases[] = {{10, 0.95}, {11, 0.95 - 1 * 0.02}, {15, 0.95 - 5 * 0.02}, {20, 0.95 - 10 * 0.02},
                        {25, 0.95 - 15 * 0.02}, {30, 0.6}, {40, 0.6}};
  for (const Case& c : cases) {
    Units left;
    for (std::size_t i = 0; i < c.statements; ++i) left.push_back(import("import m" + std::to_string(i)));
    // All imports sit on the left and the right is empty, which still matches.
    const auto proposal = pattern.resolve(conflict(ConflictType::BothInserted, {}, left, {}));
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->confidence, c.confidence) << c.statements;
  }
  // Guards the table's exact double comparisons: the computed 0.95 - 5 * 0.02 must be the same
  // double as the literal 0.85.
  EXPECT_EQ(0.95 - 5 * 0.02, 0.85);
}

}  // namespace
}  // namespace zelk
