/*
 * Tests the analyzer layer: GenericAnalyzer splits text into one unit per line, marks
 * white-space-only lines Blank and all others Unparsed, gives units no name or metadata, reports
 * no imports or definitions, and treats texts as equivalent only when they are identical. It also
 * checks the default table saying which unit kinds must keep their order. Through ToyAnalyzer, it
 * checks the shared extraction of definitions and imports that other analyzers build on. UnitView
 * reduces a unit to the fields these tests compare.
 */
#include "core/convergence/analyzers/analyzer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/analyzers/generic.hpp"
#include "tests/core/toy_analyzer.hpp"

namespace zelk::convergence {
namespace {

// Kind, text and line span of a unit; the defaulted equality lets whole vectors be compared and
// printed by EXPECT_EQ.
struct UnitView {
  UnitKind kind;
  std::string content;
  Range span;
  bool operator==(const UnitView&) const = default;
};

std::vector<UnitView> views(const Units& units) {
  std::vector<UnitView> out;
  for (const StructuralUnit& unit : units) out.push_back({unit.kind, unit.content, {unit.start_line, unit.end_line}});
  return out;
}

// Spans are zero-based and end-exclusive. "\r\n" endings are stripped, a final newline adds no
// empty unit, and content keeps its inner and outer white space.
TEST(GenericAnalyzer, OneUnitPerLine) {
  const struct {
    std::string text;
    std::vector<UnitView> units;
  } cases[] = {
      {"", {}},
      {"a\n\n  \nb",
       {{UnitKind::Unparsed, "a", {0, 1}},
        {UnitKind::Blank, "", {1, 2}},
        {UnitKind::Blank, "  ", {2, 3}},
        {UnitKind::Unparsed, "b", {3, 4}}}},
      {"x\r\ny\r\n", {{UnitKind::Unparsed, "x", {0, 1}}, {UnitKind::Unparsed, "y", {1, 2}}}},
      {"\n", {{UnitKind::Blank, "", {0, 1}}}},
      {"\t\xE3\x80\x80\n  x  ", {{UnitKind::Blank, "\t\xE3\x80\x80", {0, 1}}, {UnitKind::Unparsed, "  x  ", {1, 2}}}},
  };
  const GenericAnalyzer analyzer;
  for (const auto& c : cases) {
    const Units units = analyzer.parse_structure(c.text);
    EXPECT_EQ(views(units), c.units) << c.text;
    for (const StructuralUnit& unit : units) {
      EXPECT_FALSE(unit.name.has_value());
      EXPECT_TRUE(unit.metadata.empty());
    }
  }
}

TEST(GenericAnalyzer, AnswersWithoutLanguageKnowledge) {
  const GenericAnalyzer analyzer;
  EXPECT_EQ(analyzer.name(), "generic");
  EXPECT_TRUE(analyzer.extract_imports("import os\n").empty());
  EXPECT_TRUE(analyzer.extract_definitions("def f():\n    pass\n").empty());
  // Equivalence is byte equality: a missing final newline or a doubled space makes the texts
  // differ.
  EXPECT_TRUE(analyzer.are_semantically_equivalent("a\n", "a\n"));
  EXPECT_FALSE(analyzer.are_semantically_equivalent("a\n", "a"));
  EXPECT_FALSE(analyzer.are_semantically_equivalent("a b", "a  b"));
}

TEST(LanguageAnalyzer, DefaultOrderingTable) {
  const struct {
    UnitKind kind;
    bool matters;
  } cases[] = {
      {UnitKind::Import, false},   {UnitKind::Definition, true}, {UnitKind::Statement, true},
      {UnitKind::Reserved, true},  {UnitKind::Comment, false},   {UnitKind::Blank, false},
      {UnitKind::Unparsed, true},
  };
  const GenericAnalyzer analyzer;
  // Imports, comments and blanks may be reordered; every other kind keeps its order.
  for (const auto& c : cases) EXPECT_EQ(analyzer.ordering_matters(c.kind), c.matters) << int(c.kind);
}

TEST(SharedExtraction, DefinitionsCarryKindNameContentAndSpan) {
  const ToyAnalyzer analyzer;
  const std::vector<Definition> expected{
      {"f", "function", "pub fn f", {1, 2}},
      {"", "unknown", "fn ", {3, 4}},  // no name, no kind
  };
  // Only lines that yield a definition appear, with their line spans; "fn " yields one with an
  // empty name and kind "unknown".
  EXPECT_EQ(analyzer.extract_definitions("x = 1\npub fn f\nuse m: a\nfn \n"), expected);
  EXPECT_TRUE(analyzer.extract_definitions("").empty());
}

TEST(SharedExtraction, ImportsComeFromTheDetailReaderInStatementOrder) {
  const ToyAnalyzer analyzer;
  const std::vector<Import> expected{{"m", {"z", "a"}, "use m: z, a"}, {"n", {}, "use n:"}};
  // Imports come out in statement order, and names keep their written order ("z" before "a"); an
  // import with no names gives an empty list.
  EXPECT_EQ(analyzer.extract_imports("use m: z, a\nfn g\nuse n:\n"), expected);
}

}  // namespace
}  // namespace zelk::convergence
