/*
 * Tests the two convergence phases: structural_diff finds three-way merge conflict regions and
 * parses each side into units with an analyzer, and classify turns a region into a
 * ClassifiedConflict with a type, an escalation flag and structural facts such as unit kinds,
 * same-name definitions and scope. RecordingAnalyzer wraps ToyAnalyzer so that tests can pin how
 * many parses happen and which equivalence questions are asked, and in what order. The Phase1
 * tests feed whole file texts and get back either merged content or a StructuralDiff for
 * classify::run.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/convergence/structural_diff.hpp"
#include "core/convergence/classify.hpp"
#include "tests/core/toy_analyzer.hpp"

namespace zelk::convergence {
namespace {

using Lines = std::vector<std::string>;
using K = UnitKind;

// Counts parses and records the equivalence questions in the order asked.
class RecordingAnalyzer final : public ToyAnalyzer {
 public:
  // Counts each parse request before delegating, so tests can see which sides were parsed.
  Units parse_structure(std::string_view content) const override {
    ++parses;
    return ToyAnalyzer::parse_structure(content);
  }
  // Logs each pair in call order before delegating to the toy answer.
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override {
    asked.emplace_back(a, b);
    return ToyAnalyzer::are_semantically_equivalent(a, b);
  }
  // mutable because the overrides are const and the tests hold the analyzer as const.
  mutable int parses = 0;
  mutable std::vector<std::pair<std::string, std::string>> asked;
};

StructuralConflictRegion parsed(const Lines& base, const Lines& left, const Lines& right) {
  return structural_diff::build_structural_region(ConflictRegion{7, base, left, right}, ToyAnalyzer());
}

TEST(Classification, ConflictTypes) {
  const struct {
    Lines base;
    Lines left;
    Lines right;
    ConflictType type;
  } cases[] = {
      {{}, {}, {}, ConflictType::Clean},
      {{}, {"x"}, {"y"}, ConflictType::BothInserted},
      {{}, {"x = 1"}, {"x=1"}, ConflictType::Clean},  // equivalent insertions
      {{}, {""}, {"y"}, ConflictType::BothInserted},  // an empty joined side has no units
      {{}, {""}, {""}, ConflictType::Clean},
      {{"b"}, {}, {"Y"}, ConflictType::DeleteVsModify},
      {{"b"}, {"Y"}, {}, ConflictType::DeleteVsModify},
      {{"b"}, {}, {""}, ConflictType::BothDeleted},  // replaced by one empty line: no units
      {{"b"}, {}, {}, ConflictType::BothDeleted},
      {{"b"}, {""}, {"Y"}, ConflictType::DeleteVsModify},
      {{"b = 1"}, {"x"}, {"x "}, ConflictType::Clean},
      {{"b = 1"}, {"b=1"}, {"Y"}, ConflictType::RightOnly},  // left only reformatted
      {{"b = 1"}, {"X"}, {"b =1"}, ConflictType::LeftOnly},
      {{"b"}, {"X"}, {"Y"}, ConflictType::BothModified},
  };
  for (const auto& c : cases) {
    const ClassifiedConflict conflict = classify::classify_region(parsed(c.base, c.left, c.right), ToyAnalyzer());
    EXPECT_EQ(conflict.conflict_type, c.type) << to_string(conflict.conflict_type) << " for left "
                                              << c.left.size() << " right " << c.right.size();
    // Only a deletion against a modification is flagged to always escalate.
    EXPECT_EQ(conflict.always_escalate, c.type == ConflictType::DeleteVsModify);
  }
}

TEST(Classification, EquivalenceAskedInFixedOrder) {
  const RecordingAnalyzer analyzer;
  const StructuralConflictRegion region = structural_diff::build_structural_region(ConflictRegion{1, {"b"}, {"X"}, {"Y"}}, analyzer);
  // Base, left and right are each parsed once while the region is built, and classification parses
  // nothing more.
  EXPECT_EQ(analyzer.parses, 3);
  EXPECT_EQ(classify::classify_region(region, analyzer).conflict_type, ConflictType::BothModified);
  // Left is compared with right first, then base with left, then base with right.
  const std::vector<std::pair<std::string, std::string>> expected{{"X", "Y"}, {"b", "X"}, {"b", "Y"}};
  EXPECT_EQ(analyzer.asked, expected);
}

TEST(Classification, EmptySidesAreNotParsed) {
  const RecordingAnalyzer analyzer;
  const StructuralConflictRegion region = structural_diff::build_structural_region(ConflictRegion{4, {}, {""}, {"y"}}, analyzer);
  // The left side is one empty line, which joins to empty text and is not parsed, so only the
  // right side is.
  EXPECT_EQ(analyzer.parses, 1);
  EXPECT_TRUE(region.left_units.empty());
  // With an empty base the base range is empty at the region's start line, 4.
  EXPECT_EQ(region.base_range, (Range{4, 4}));
  EXPECT_EQ(region.left_range, (Range{0, 1}));
  EXPECT_EQ(region.right_range, (Range{0, 1}));
}

TEST(Classification, StructuralFacts) {
  const struct {
    Lines left;
    Lines right;
    std::vector<K> left_kinds;
    std::vector<K> right_kinds;
    bool same_name;
    ConflictScope scope;
  } cases[] = {
      {{"use m: a", "fn f"}, {"use m: b", "fn f"}, {K::Import, K::Definition}, {K::Import, K::Definition}, true,
       ConflictScope::Mixed},
      {{"fn f", "fn g"}, {"fn h", "pub fn g"}, {K::Definition, K::Definition}, {K::Definition, K::Definition}, true,
       ConflictScope::Definition},
      {{"fn f"}, {"fn h"}, {K::Definition}, {K::Definition}, false, ConflictScope::Definition},
      {{"fn "}, {"fn "}, {K::Definition}, {K::Definition}, false, ConflictScope::Definition},  // nameless
      {{"use a: x"}, {"use b: y", "", "use c: z"}, {K::Import}, {K::Import, K::Import}, false, ConflictScope::Import},
      {{"x = 1", "  "}, {"y = 2"}, {K::Statement}, {K::Statement}, false, ConflictScope::IntraFunction},
      {{"  ", "\t"}, {" "}, {}, {}, false, ConflictScope::Mixed},  // blanks only
      {{"# note"}, {"x = 1"}, {K::Comment}, {K::Statement}, false, ConflictScope::Mixed},
  };
  for (const auto& c : cases) {
    const ClassifiedConflict conflict = classify::classify_region(parsed({"b"}, c.left, c.right), ToyAnalyzer());
    EXPECT_EQ(conflict.info.left_kinds, c.left_kinds);
    EXPECT_EQ(conflict.info.right_kinds, c.right_kinds);
    EXPECT_EQ(conflict.info.defines_same_name, c.same_name) << c.left.front();
    EXPECT_EQ(conflict.scope(), c.scope) << c.left.front();
  }
}

TEST(Phase1, CleanMergesParseNothing) {
  const Phase1Outcome outcome = structural_diff::run("a.txt", "a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n");
  // Each side's change touches a different line, so the merge is clean and the merged text is
  // returned with no parsing.
  EXPECT_EQ(outcome, Phase1Outcome(std::string("a\nB\nC\n")));
}

TEST(Phase1, ConflictsAreParsedByThePathsAnalyzer) {
  // Left turns "b" into a blank line plus "X" while right deletes it, leaving one conflict region.
  // The ".txt" path is handled by the "generic" analyzer.
  const Phase1Outcome outcome = structural_diff::run("notes.txt", "a\nb\nc\n", "a\n\nX\nc\n", "a\nc\n");
  const auto* diff = std::get_if<StructuralDiff>(&outcome);
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->file_path, "notes.txt");
  EXPECT_EQ(diff->analyzer_name, "generic");
  ASSERT_EQ(diff->regions.size(), 1u);
  const StructuralConflictRegion& region = diff->regions[0];
  EXPECT_EQ(region.base_range, (Range{2, 3}));
  EXPECT_EQ(region.left_range, (Range{0, 2}));
  EXPECT_EQ(region.right_range, (Range{0, 0}));
  ASSERT_EQ(region.left_units.size(), 2u);
  EXPECT_EQ(region.left_units[0].kind, K::Blank);
  EXPECT_TRUE(region.right_units.empty());

  const Phase2Result result = classify::run(*diff);
  EXPECT_EQ(result.file_path, "notes.txt");
  EXPECT_EQ(result.analyzer_name, "generic");
  ASSERT_EQ(result.conflicts.size(), 1u);
  // The right side is empty, so this is a deletion against a modification; the generic analyzer
  // reports the left kinds as a single Unparsed even though the region holds a Blank unit.
  EXPECT_EQ(result.conflicts[0].conflict_type, ConflictType::DeleteVsModify);
  EXPECT_TRUE(result.conflicts[0].always_escalate);
  EXPECT_EQ(result.conflicts[0].region, region);
  EXPECT_EQ(result.conflicts[0].info.left_kinds, std::vector<K>{K::Unparsed});
}

TEST(Phase2, UnitsToContent) {
  const Units units = ToyAnalyzer().parse_structure("use m: a\n\nfn f\n");
  // Unit texts are joined with newlines and carry no trailing newline, and a blank unit keeps its
  // empty line.
  EXPECT_EQ(classify::units_to_content(units), "use m: a\n\nfn f");
  EXPECT_EQ(classify::units_to_content({}), "");
}

}  // namespace
}  // namespace zelk::convergence
