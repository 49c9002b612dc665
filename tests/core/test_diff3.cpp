#include "core/convergence/diff3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/base/json.hpp"
#include "core/line/lcs.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using Regions = std::vector<ConflictRegion>;

std::string show(const MergeResult& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return "merged " + *text;
  std::string out = "regions";
  for (const ConflictRegion& region : std::get<Regions>(result)) out += " " + region.to_json().dump();
  return out;
}

struct MergeCase {
  std::string base;
  std::string left;
  std::string right;
  MergeResult expected;
};

TEST(ThreeWayMerge, WorkedExamplesAndEdgeCases) {
  const MergeCase cases[] = {
      // Neighbouring lines never conflict.
      {"a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n", std::string("a\nB\nC\n")},
      {"a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", Regions{{2, {"b"}, {"X"}, {"Y"}}}},
      // Delete against change, either way round.
      {"a\nb\nc\n", "a\nc\n", "a\nY\nc\n", Regions{{2, {"b"}, {}, {"Y"}}}},
      {"a\nb\nc\n", "a\nY\nc\n", "a\nc\n", Regions{{2, {"b"}, {"Y"}, {}}}},
      // Different insertions at one place.
      {"a\nb\nc\n", "a\nb\nx\nc\n", "a\nb\ny\nc\n", Regions{{3, {}, {"x"}, {"y"}}}},
      {"a\nb\nc\n", "a\nb\nx\nc\n", "a\nb\nx\nc\n", std::string("a\nb\nx\nc\n")},
      // Both replaced b and c; c is dropped by both, the conflict stands at b.
      {"a\nb\nc\nd\n", "a\nX\nY\nd\n", "a\nP\nQ\nd\n", Regions{{2, {"b"}, {"X", "Y"}, {"P", "Q"}}}},
      {"a\nb\ne", "a\nc\ne", "a\nb\nd\ne", std::string("a\nc\nd\ne")},
      // The end of the file behaves like its middle: a replaced last line
      // merges with an append after it, as in the example above.
      {"a\nb", "a\nc", "a\nb\nd", std::string("a\nc\nd")},
      {"a\nb\nc\n", "a\nb\nc\nx\n", "a\nb\nc\ny\n", Regions{{4, {}, {"x"}, {"y"}}}},
      {"a\nb\nc\n", "a\nb\nc\nx\n", "a\nb\nc\nx\n", std::string("a\nb\nc\nx\n")},
      // Either side's final newline carries over.
      {"a\nb\nc", "a\nB\nc", "a\nb\nc\n", std::string("a\nB\nc\n")},
      {"", "x\n", "y\n", Regions{{1, {}, {"x"}, {"y"}}}},
      {"", "x\n", "x\n", std::string("x\n")},
      {"a\n", "", "a\nb\n", std::string("b\n")},
      // Delete against change at the end of the file is a conflict too.
      {"a\nb\n", "a\n", "a\nB\n", Regions{{2, {"b"}, {}, {"B"}}}},
      {"a\nb\n", "a\nB\n", "a\n", Regions{{2, {"b"}, {"B"}, {}}}},
      {"a\n", "", "A\n", Regions{{1, {"a"}, {}, {"A"}}}},
      {"a\nb\n", "a\nX\n", "a\nY\n", Regions{{2, {"b"}, {"X"}, {"Y"}}}},
      {"a\nb\nc\n", "a\nc\n", "a\nc\nd\n", std::string("a\nc\nd\n")},
      // Both delete the same line.
      {"a\nb\nc\n", "a\nc\n", "a\nc\n", std::string("a\nc\n")},
      {"a\nb\nc\nd\n", "a\nc\nd\n", "a\nc\nD\n", std::string("a\nc\nD\n")},
      {"a\nb\nc\n", "a\nB\nc", "a\nb\nC", std::string("a\nB\nC")},
      // Line endings: a side that only turned CRLF into LF aligns unchanged,
      // and a mix of endings merges to LF; sides that both end every line
      // with CRLF keep it (a side with no line feed does not decide).
      {"a\r\nb\r\nc\r\n", "a\nb\nc\nd\n", "A\r\nb\r\nc\r\n", std::string("A\nb\nc\nd\n")},
      {"a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "a\r\nb\r\nC\r\n", std::string("a\r\nB\r\nC\r\n")},
      {"a\r\nb\r\nc", "a\r\nB\r\nc", "a\r\nb\r\nC", std::string("a\r\nB\r\nC")},
      {"a\r\nb\r\n", "", "a\r\nb\r\nc\r\n", std::string("c\r\n")},
      {"a\nb\nc\n", "a\r\nB\r\nc\r\n", "a\nb\nC\n", std::string("a\nB\nC\n")},
      // A blank last line a side added survives.
      {"a\n", "a\n\n", "b\n", std::string("b\n\n")},
      {"x\ny\n", "x\ny\n\n", "x\nY\n", std::string("x\nY\n\n")},
      // Deleting everything against an unchanged other side.
      {"a\nb\n", "", "a\nb\nc\n", std::string("c\n")},
      {"a\nb\nc\nd\n", "a\nd\n", "a\nb\nC\nd\n", Regions{{3, {"c"}, {}, {"C"}}}},
  };
  for (const MergeCase& c : cases) {
    const MergeResult result = three_way_merge(c.base, c.left, c.right);
    EXPECT_EQ(result, c.expected) << "base " << c.base << "| left " << c.left << "| right " << c.right
                                  << "\n got " << show(result);
  }
}

// Changes on neighbouring base lines merge, except an insertion by one side
// where the other side changed the base lines on both sides of it, or
// replaced a line beside it by lines sharing a (non-blank) line with it:
// merged, the insertion would stand in code it was not written for, or twice.
TEST(ThreeWayMerge, InsertionsBesideWhatTheOtherSideRewroteConflict) {
  const MergeCase cases[] = {
      // The other side replaced both neighbours (a stray line after a
      // rewritten import): delete against change at the line after.
      {"a\nb\n", "a\nX\nb\n", "Z\n", Regions{{2, {"b"}, {"X", "b"}, {}}}},
      {"a\nb\n", "Z\n", "a\nX\nb\n", Regions{{2, {"b"}, {}, {"X", "b"}}}},
      {"p\na\nb\nq\n", "p\na\nX\nb\nq\n", "p\nq\n", Regions{{3, {"b"}, {"X", "b"}, {}}}},
      // The line beside the insertion replaced by the inserted text: a
      // duplicate Go import.
      {"x\nio\ny\n", "x\nN\ny\n", "x\nN\nio\ny\n", Regions{{2, {"io"}, {"N"}, {"N", "io"}}}},
      {"x\nio\ny\n", "x\nN\ny\n", "x\nio\nN\ny\n", Regions{{2, {"io"}, {"N"}, {"io", "N"}}}},
      {"a\nb", "a\nc", "a\nb\nc", Regions{{2, {"b"}, {"c"}, {"b", "c"}}}},
      {"a\n", "X\na\n", "X\n", Regions{{1, {"a"}, {"X", "a"}, {"X"}}}},
      // The line before the insertion deleted as part of a replaced run.
      {"a\nb\nc\n", "Z\nN\nc\n", "a\nb\nN\nc\n", Regions{{2, {"b"}, {}, {"b", "N"}}}},
      // Still merged: one neighbour changed to other text, or only blank
      // lines shared, or a neighbour that is the start or end of the file.
      {"x\nio\ny\n", "x\nN\ny\n", "x\nio\nM\ny\n", std::string("x\nN\nM\ny\n")},
      {"x\ny\nz\n", "x\ny\n\nz\n", "x\nY\n\nz\n", std::string("x\nY\n\n\nz\n")},
      {"a\nb\n", "X\na\nb\n", "A\nb\n", std::string("X\nA\nb\n")},
      {"a\nb\n", "a\nB\n", "a\nb\nX\n", std::string("a\nB\nX\n")},
  };
  for (const MergeCase& c : cases) {
    const MergeResult result = three_way_merge(c.base, c.left, c.right);
    EXPECT_EQ(result, c.expected) << "base " << c.base << "| left " << c.left << "| right " << c.right
                                  << "\n got " << show(result);
  }
}

TEST(ThreeWayMerge, ShortcutsReturnTheWholeTextUntouched) {
  EXPECT_EQ(three_way_merge("a\n", "x\r\ny", "x\r\ny"), MergeResult(std::string("x\r\ny")));
  EXPECT_EQ(three_way_merge("a\n", "a\n", "b\r\n"), MergeResult(std::string("b\r\n")));
  EXPECT_EQ(three_way_merge("a\n", "b\r\n", "a\n"), MergeResult(std::string("b\r\n")));
}

TEST(ThreeWayMerge, RegionsStandAtStrictlyIncreasingBaseLines) {
  const MergeResult result =
      three_way_merge("a\nb\nc\nd\ne\n", "X\na\nB\nc\nd\nE\nx\n", "Y\na\nb2\nc\nd\nE2\ny\n");
  const auto* regions = std::get_if<Regions>(&result);
  ASSERT_NE(regions, nullptr) << show(result);
  const Regions expected{{1, {}, {"X"}, {"Y"}}, {2, {"b"}, {"B"}, {"b2"}}, {5, {"e"}, {"E", "x"}, {"E2", "y"}}};
  EXPECT_EQ(*regions, expected) << show(result);
}

struct RebuildCase {
  std::string base;
  std::string left;
  std::string right;
  std::vector<RegionResolution> resolutions;
  std::string expected;
};

TEST(RebuildWithResolutions, ResolutionsOrFallbacks) {
  const RegionResolution z{"test", 1.0, {"Z"}};
  const RegionResolution none{"test", 0.0, {}};
  const RebuildCase cases[] = {
      {"a\nb\nc\n", "a\nX\nY\nc\n", "a\nb\nc\n", {}, "a\nX\nY\nc\n"},  // no conflict: the merge
      {"a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", {}, "a\nX\nY\nc\n"},
      {"a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", {z}, "a\nZ\nc\n"},
      {"a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", {none}, "a\nX\nY\nc\n"},  // no lines never deletes
      {"a\nb\nc\n", "a\nc\n", "a\nY\nc\n", {}, "a\nY\nc\n"},            // delete against change
      {"a\nb\nc\n", "a\nY\nc\n", "a\nc\n", {}, "a\nY\nc\n"},
      {"a\nb\nc\n", "a\nb\nx\nc\n", "a\nb\ny\nc\n", {}, "a\nb\nx\ny\nc\n"},
      {"a\nb\nc\n", "a\nb\nc\nx\n", "a\nb\nc\ny\n", {none, z}, "a\nb\nc\nx\ny\n"},
      // Resolutions count in walk order.
      {"a\nb\nc\nd\n", "a\nB\nc\nD\n", "a\nb2\nc\nd2\n", {none, z}, "a\nB\nb2\nc\nZ\n"},
      // The shortcuts do not apply, but the walk keeps the sides' CRLF.
      {"a\r\n", "a\r\n", "a\r\n", {}, "a\r\n"},
      {"a\r\nb\r\nc\r\n", "a\r\nX\r\nc\r\n", "a\r\nY\r\nc\r\n", {z}, "a\r\nZ\r\nc\r\n"},
  };
  for (const RebuildCase& c : cases) {
    const MergeResult merged = three_way_merge(c.base, c.left, c.right);
    const Regions regions = std::holds_alternative<Regions>(merged) ? std::get<Regions>(merged) : Regions{};
    EXPECT_EQ(rebuild_with_resolutions(c.base, c.left, c.right, regions, c.resolutions), c.expected)
        << "base " << c.base << "| left " << c.left << "| right " << c.right;
    // The alignment the merge made serves the rebuild, as often as asked.
    const LineMerge once(c.base, c.left, c.right);
    EXPECT_EQ(once.merge(), merged);
    EXPECT_EQ(once.rebuild(c.resolutions), c.expected) << "base " << c.base << "| left " << c.left;
    EXPECT_EQ(once.rebuild({}), rebuild_with_resolutions(c.base, c.left, c.right, regions, {}));
  }
}

// Each region's place in the rebuilt text, resolved or left to its fallback.
TEST(RebuildWithResolutions, ReportsWhereEachRegionLanded) {
  const std::string base = "a\nb\nc\nd\n", left = "a\nB\nc\nD\n", right = "a\nb2\nc\nd2\n";
  const Regions regions = std::get<Regions>(three_way_merge(base, left, right));
  std::vector<Range> spans{{9, 9}};  // replaced, not appended to
  EXPECT_EQ(rebuild_with_resolutions(base, left, right, regions, {{"t", 0.0, {}}, {"t", 1.0, {"Z", "Z2"}}}, &spans),
            "a\nB\nb2\nc\nZ\nZ2\n");
  EXPECT_EQ(spans, (std::vector<Range>{{1, 3}, {4, 6}}));
  // A delete against a change falls back to the one side that has lines.
  EXPECT_EQ(rebuild_with_resolutions("a\nb\n", "a\n", "a\nB\nx\n", {}, {}, &spans), "a\nB\nx\n");
  EXPECT_EQ(spans, (std::vector<Range>{{1, 3}}));
}

TEST(BuildActionTable, RecordsWhatOneSideDid) {
  using Kind = LineAction::Kind;
  const auto lines = [](std::string_view text) { return diff::split_lines(text); };
  {  // An insertion before b and a replacement of c.
    const std::string base = "a\nb\nc\nd\n";
    const std::string side = "a\nn\nb\nC\nd\n";
    const ActionTable table = build_action_table(lines(base), lines(side));
    ASSERT_EQ(table.actions.size(), 4u);
    EXPECT_EQ(table.actions[2], (LineAction{Kind::Replace, {"C"}}));
    EXPECT_EQ(table.actions[1].kind, Kind::Keep);
    EXPECT_EQ(table.inserts_before[1], (std::vector<std::string_view>{"n"}));
    EXPECT_TRUE(table.inserts_before[4].empty());
    EXPECT_TRUE(table.trailing.empty());
  }
  {  // A run of deletions folds everything inserted in and after it into its first line.
    const std::string base = "a\nb\nc\nd\n";
    const std::string side = "a\nX\nY\nd\ne\n";
    const ActionTable table = build_action_table(lines(base), lines(side));
    EXPECT_EQ(table.actions[1], (LineAction{Kind::Replace, {"X", "Y"}}));
    EXPECT_EQ(table.actions[2].kind, Kind::Delete);
    EXPECT_EQ(table.trailing, (std::vector<std::string_view>{"e"}));
  }
  {  // A run reaching the end takes the trailing lines.
    const std::string base = "a\nb\nc\n";
    const std::string side = "a\nX\n";
    const ActionTable table = build_action_table(lines(base), lines(side));
    EXPECT_EQ(table.actions[1], (LineAction{Kind::Replace, {"X"}}));
    EXPECT_EQ(table.actions[2].kind, Kind::Delete);
    EXPECT_TRUE(table.trailing.empty());
  }
  {  // Plain deletions stay deletions.
    const std::string base = "a\nb\nc\n";
    const ActionTable table = build_action_table(lines(base), lines("a\n"));
    EXPECT_EQ(table.actions[1].kind, Kind::Delete);
    EXPECT_EQ(table.actions[2].kind, Kind::Delete);
  }
}

// `count` distinct numbered lines, each `tag`-prefixed.
std::string numbered(std::size_t count, std::string_view tag) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::string(tag) + std::to_string(i) + "\n";
  return text;
}

// Both sides change the first line, so neither table can drop a common
// suffix longer than the file minus that line.
std::string changed_first_line(const std::string& text, std::string_view first) {
  return std::string(first) + text.substr(text.find('\n'));
}

TEST(ThreeWayMerge, TablesPastTheBudgetMakeOneWholeFileRegion) {
  // Lines that differ everywhere keep every row and column in the tables.
  const auto tables_bytes = [](std::size_t lines) {
    const std::string base = numbered(lines, "b");
    return diff::lcs_table_bytes(diff::split_lines(base), diff::split_lines(numbered(lines, "l"))) +
           diff::lcs_table_bytes(diff::split_lines(base), diff::split_lines(numbered(lines, "r")));
  };
  std::size_t lines = 15'000;
  while (tables_bytes(lines + 64) <= kMergeTableBudget) lines += 64;
  ASSERT_LE(tables_bytes(lines), kMergeTableBudget);

  // Just within: the merge aligns; with no line in common each side
  // replaces the first base line by all its lines and deletes the rest.
  const MergeResult within = three_way_merge(numbered(lines, "b"), numbered(lines, "l"), numbered(lines, "r"));
  ASSERT_TRUE(std::holds_alternative<Regions>(within));
  ASSERT_EQ(std::get<Regions>(within).size(), 1u);
  EXPECT_FALSE(std::get<Regions>(within)[0].unaligned);
  EXPECT_EQ(std::get<Regions>(within)[0].base_lines, std::vector<std::string>{"b0"});
  EXPECT_EQ(std::get<Regions>(within)[0].left_lines.size(), lines);

  // Just past it: one region holding every line of each version.
  const std::string base = numbered(lines + 64, "b");
  const std::string left = numbered(lines + 64, "l");
  const std::string right = numbered(lines + 64, "r");
  const MergeResult past = three_way_merge(base, left, right);
  ASSERT_TRUE(std::holds_alternative<Regions>(past));
  const Regions& regions = std::get<Regions>(past);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_TRUE(regions[0].unaligned);
  EXPECT_EQ(regions[0].base_start, 1u);
  EXPECT_EQ(regions[0].base_lines.size(), lines + 64);
  EXPECT_EQ(regions[0].left_lines.size(), lines + 64);
  EXPECT_EQ(regions[0].right_lines.size(), lines + 64);
  EXPECT_EQ(regions[0].left_lines.front(), "l0");
  EXPECT_EQ(regions[0].right_lines.back(), "r" + std::to_string(lines + 63));

  // The rebuild takes the same turn: a resolution replaces the whole file,
  // none keeps both sides.
  EXPECT_EQ(rebuild_with_resolutions(base, left, right, regions, {{"person", 1.0, {"done"}}}), "done\n");
  EXPECT_EQ(rebuild_with_resolutions(base, left, right, regions, {}), left + right);
  const LineMerge once(base, left, right);
  EXPECT_EQ(once.merge(), past);
  EXPECT_EQ(once.rebuild({{"person", 1.0, {"done"}}}), "done\n");
}

// Past the budget each side is aligned after the lines it shares with the
// base at its start and end, so lines added far apart in a large file stay
// where their side put them; only what still passes the budget after that
// becomes the whole-file region.
TEST(ThreeWayMerge, PastTheBudgetEachSideAlignsBetweenWhatItSharesWithTheBase) {
  std::string values;
  for (int i = 0; i < 25'000; ++i) values += "VALUE_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  EXPECT_EQ(three_way_merge(values, "TIMEOUT = 30\n" + values, values + "RETRIES = 3\n"),
            MergeResult("TIMEOUT = 30\n" + values + "RETRIES = 3\n"));

  std::string same;
  for (int i = 0; i < 25'000; ++i) same += "x = 1\n";
  const auto with_line_at = [&](std::size_t line, std::string_view added) {
    return same.substr(0, line * 6) + std::string(added) + "\n" + same.substr(line * 6);
  };
  std::string expected = with_line_at(24'000, "B = 2");
  expected.insert(100 * 6, "A = 1\n");
  EXPECT_EQ(three_way_merge(same, with_line_at(100, "A = 1"), with_line_at(24'000, "B = 2")), MergeResult(expected));

  // Changes near both ends of both sides leave nearly the whole file between.
  const std::string base = numbered(25'000, "b");
  const std::string left = changed_first_line(base, "L") + "l-end\n";
  const std::string right = "r-start\n" + base.substr(0, base.size() - 7) + "R\n";
  const MergeResult past = three_way_merge(base, left, right);
  ASSERT_TRUE(std::holds_alternative<Regions>(past));
  ASSERT_EQ(std::get<Regions>(past).size(), 1u);
  EXPECT_TRUE(std::get<Regions>(past)[0].unaligned);
}

TEST(ThreeWayMerge, LargeFilesChangedOnOneSideNeverReachTheBudget) {
  const std::string base = numbered(40'000, "b");
  const std::string left = changed_first_line(base, "L");
  EXPECT_EQ(three_way_merge(base, left, base), MergeResult(left));
}

}  // namespace
}  // namespace zelk::convergence
