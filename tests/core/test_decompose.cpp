/*
 * Tests decompose, which splits a Mixed-scope conflict into an import sub-conflict and a body
 * sub-conflict. Helpers parse text into units with the toy analyzer and build a conflict from
 * three texts, with structural info from classify and a fixed base range. partition_units decides
 * which comments and blank lines travel with the imports. In these cases decompose_mixed_region
 * gives nothing unless the conflict is Mixed and yields both an import part and a body part, and
 * the pieces keep the parent's type and base range without escalating.
 */
#include "core/convergence/decompose.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/classify.hpp"
#include "tests/core/toy_analyzer.hpp"

namespace zelk::convergence {
namespace {

Units units(std::string_view text) { return ToyAnalyzer().parse_structure(text); }

// Collects each unit's content in order, so partitions can be compared as plain strings.
std::vector<std::string> contents(const Units& list) {
  std::vector<std::string> out;
  for (const StructuralUnit& unit : list) out.push_back(unit.content);
  return out;
}

ClassifiedConflict mixed(std::string_view base, std::string_view left, std::string_view right,
                         ConflictType type = ConflictType::BothModified) {
  ClassifiedConflict conflict;
  conflict.region.base_units = units(base);
  conflict.region.left_units = units(left);
  conflict.region.right_units = units(right);
  // A fixed base range lets the tests see that sub-conflicts inherit it unchanged.
  conflict.region.base_range = {3, 4};
  // The structural info is computed from the left and right units only.
  conflict.info = classify::structural_info(conflict.region.left_units, conflict.region.right_units);
  conflict.conflict_type = type;
  return conflict;
}

TEST(Decompose, PartitionKeepsCommentsAndBlanksWithTheImportsAroundThem) {
  const struct {
    std::string text;
    std::vector<std::string> imports;
    std::vector<std::string> body;
  } cases[] = {
      {"# c\nuse a: x\n\nuse b: y\n\n", {"use a: x", "", "use b: y", ""}, {"# c"}},
      {"use a: x\n# between\nx = 1\n", {"use a: x"}, {"# between", "x = 1"}},
      {"use a: x\n# c\n\nuse b: y\nfn g\n", {"use a: x", "# c", "", "use b: y"}, {"fn g"}},
      {"fn g\n\nuse a: x\n", {"use a: x"}, {"fn g", ""}},
      {"# only\n", {}, {"# only"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    // In these cases, a comment or blank between two imports goes with them, as do blanks right
    // after the last import. A comment before the first import or after the last, and a blank
    // before the first, stays in the body.
    const auto [imports, body] = decompose::partition_units(units(c.text));
    EXPECT_EQ(contents(imports), c.imports) << c.text;
    EXPECT_EQ(contents(body), c.body) << c.text;
  }
}

TEST(Decompose, SplitsAMixedConflictIntoImportsAndBody) {
  const ClassifiedConflict conflict = mixed("", "# c\nuse a: x\n\nuse b: y\n\n", "use c: z\nfn g\n",
                                            ConflictType::BothInserted);
  ASSERT_EQ(conflict.scope(), ConflictScope::Mixed);
  const auto decomposed = decompose::decompose_mixed_region(conflict);
  ASSERT_TRUE(decomposed.has_value());
  ASSERT_TRUE(decomposed->imports && decomposed->body);
  const ClassifiedConflict& imports = *decomposed->imports;
  EXPECT_EQ(contents(imports.region.left_units), (std::vector<std::string>{"use a: x", "", "use b: y", ""}));
  EXPECT_EQ(contents(imports.region.right_units), std::vector<std::string>{"use c: z"});
  EXPECT_EQ(imports.region.left_range, (Range{0, 4}));  // units, not lines
  EXPECT_EQ(imports.region.right_range, (Range{0, 1}));
  EXPECT_EQ(imports.region.base_range, (Range{3, 4}));
  EXPECT_EQ(imports.scope(), ConflictScope::Import);
  EXPECT_EQ(imports.conflict_type, ConflictType::BothInserted);
  EXPECT_FALSE(imports.always_escalate);

  const ClassifiedConflict& body = *decomposed->body;
  EXPECT_EQ(contents(body.region.left_units), std::vector<std::string>{"# c"});
  EXPECT_EQ(contents(body.region.right_units), std::vector<std::string>{"fn g"});
  EXPECT_EQ(body.scope(), ConflictScope::Mixed);  // a comment makes it mixed
  EXPECT_EQ(body.conflict_type, ConflictType::BothInserted);
}

TEST(Decompose, NeedsImportsAndBodyInAMixedConflict) {
  const struct {
    ClassifiedConflict conflict;
    bool decomposes;
  } cases[] = {
      {mixed("", "use a: x\n# c\nuse b: y\n", "use c: z\n"), false},  // imports only (the comment attaches)
      {mixed("", "# c\nx = 1\n", "fn g\n"), false},                   // body only
      {mixed("use a: x\n", "x = 1\n", "fn g\n"), true},               // the import may be the base's alone
      {mixed("", "use a: x\n", "use b: y\n"), false},                 // scope Import, not Mixed
  };
  for (const auto& c : cases) {
    // The left units are printed to name the failing case.
    EXPECT_EQ(decompose::decompose_mixed_region(c.conflict).has_value(), c.decomposes)
        << classify::units_to_content(c.conflict.region.left_units);
  }
}

TEST(Decompose, SubConflictKeepsTheParentsTypeAndNeverEscalatesByItself) {
  // The left side deletes the base line while the right adds an import and changes the line, so
  // both an import part and a body part exist.
  const ClassifiedConflict parent = mixed("x = 0\n", "", "use a: x\nx = 2\n", ConflictType::DeleteVsModify);
  const auto decomposed = decompose::decompose_mixed_region(parent);
  ASSERT_TRUE(decomposed.has_value());
  EXPECT_EQ(decomposed->imports->conflict_type, ConflictType::DeleteVsModify);
  EXPECT_FALSE(decomposed->imports->always_escalate);
  // The body sub-conflict keeps the one base unit, so inside it the change reads as
  // intra-function.
  EXPECT_EQ(decomposed->body->region.base_units.size(), 1u);
  EXPECT_EQ(decomposed->body->scope(), ConflictScope::IntraFunction);
}

}  // namespace
}  // namespace zelk::convergence
