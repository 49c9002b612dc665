#include "core/convergence/diff3.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/json.hpp"
#include "core/line/lcs.hpp"
#include "core/line/lines.hpp"
#include "tests/core/scattered_edits.hpp"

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

void expect_merges(std::span<const MergeCase> cases) {
  for (const MergeCase& c : cases) {
    const MergeResult result = three_way_merge(c.base, c.left, c.right);
    EXPECT_EQ(result, c.expected) << "base " << c.base << "| left " << c.left << "| right " << c.right
                                  << "\n got " << show(result);
  }
}

// The merge's own worked examples, whole.
TEST(ThreeWayMerge, WorkedExamples) {
  const MergeCase cases[] = {
      {"a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n", std::string("a\nB\nC\n")},  // neighbouring lines never conflict
      {"a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", Regions{{2, {"b"}, {"X"}, {"Y"}}}},
      {"a\nb\nc\n", "a\nc\n", "a\nY\nc\n", Regions{{2, {"b"}, {}, {"Y"}}}},
      {"a\nb\nc\n", "a\nb\nx\nc\n", "a\nb\ny\nc\n", Regions{{3, {}, {"x"}, {"y"}}}},
      {"a\nb\nc\n", "a\nb\nx\nc\n", "a\nb\nx\nc\n", std::string("a\nb\nx\nc\n")},  // left equals right
      // Base line c is dropped by both sides.
      {"a\nb\nc\nd\n", "a\nX\nY\nd\n", "a\nP\nQ\nd\n", Regions{{2, {"b"}, {"X", "Y"}, {"P", "Q"}}}},
      {"a\nb\ne", "a\nc\ne", "a\nb\nd\ne", std::string("a\nc\nd\ne")},
      // At the end, the replaced last line stays a trailing insertion.
      {"a\nb", "a\nc", "a\nb\nd", Regions{{3, {}, {"c"}, {"d"}}}},
      {"a\nb\nc\n", "a\nb\nc\nx\n", "a\nb\nc\ny\n", Regions{{4, {}, {"x"}, {"y"}}}},
      {"a\nb\nc", "a\nB\nc", "a\nb\nc\n", std::string("a\nB\nc\n")},  // the right side's final newline carries over
  };
  expect_merges(cases);
  // The second example rebuilt without a resolution, and with one.
  const Regions regions = std::get<Regions>(three_way_merge("a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n"));
  EXPECT_EQ(rebuild_with_resolutions("a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", regions, {}), "a\nX\nY\nc\n");
  EXPECT_EQ(rebuild_with_resolutions("a\nb\nc\n", "a\nX\nc\n", "a\nY\nc\n", regions, {{"test", 1.0, {"Z"}}}),
            "a\nZ\nc\n");
}

TEST(ThreeWayMerge, EdgeCases) {
  const MergeCase cases[] = {
      {"a\nb\nc\n", "a\nY\nc\n", "a\nc\n", Regions{{2, {"b"}, {"Y"}, {}}}},
      {"a\nb\nc\n", "a\nb\nc\nx\n", "a\nb\nc\nx\n", std::string("a\nb\nc\nx\n")},
      {"", "x\n", "y\n", Regions{{1, {}, {"x"}, {"y"}}}},
      {"", "x\n", "x\n", std::string("x\n")},
      // A line added after a line the other side deleted stays with it.
      {"a\n", "", "a\nb\n", Regions{{1, {"a"}, {}, {"a", "b"}}}},
      // Where both sides changed the last line, the end of the file behaves
      // like its middle: a delete against a change there is a conflict too,
      // and so are two changes of it.
      {"a\nb\n", "a\n", "a\nB\n", Regions{{2, {"b"}, {}, {"B"}}}},
      {"a\nb\n", "a\nB\n", "a\n", Regions{{2, {"b"}, {"B"}, {}}}},
      {"a\n", "", "A\n", Regions{{1, {"a"}, {}, {"A"}}}},
      {"a\nb\n", "a\nX\n", "a\nY\n", Regions{{2, {"b"}, {"X"}, {"Y"}}}},
      {"a\nb\nc\nd\n", "a\nc\nd\n", "a\nc\nD\n", std::string("a\nc\nD\n")},
      // Where one side kept the last line and added after it, what the other
      // wrote in place of the last line stands at the end too.
      {"a\nb\n", "a\nB\n", "a\nb\nX\n", Regions{{3, {}, {"B"}, {"X"}}}},
      {"a\nb", "a\nc", "a\nb\nc", std::string("a\nc")},
      {"a\n", "a\n\n", "b\n", Regions{{2, {}, {""}, {"b"}}}},
      {"a\nb\nc\n", "a\nc\n", "a\nc\nd\n", std::string("a\nc\nd\n")},
      // Both delete the same line.
      {"a\nb\nc\n", "a\nc\n", "a\nc\n", std::string("a\nc\n")},
      {"a\nb\nc\n", "a\nB\nc", "a\nb\nC", std::string("a\nB\nC")},
      // A blank last line a side added survives.
      {"a\nb\n", "a\nb\n\n", "A\nb\n", std::string("A\nb\n\n")},
      // Deleting everything against a side that appended.
      {"a\nb\n", "", "a\nb\nc\n", Regions{{2, {"b"}, {}, {"b", "c"}}}},
      {"a\nb\nc\nd\n", "a\nd\n", "a\nb\nC\nd\n", Regions{{3, {"c"}, {}, {"C"}}}},
  };
  expect_merges(cases);
}

// Each side is aligned after the lines it shares with the base at its start
// and end, so a side that changed one line among repeated ones is read as
// changing that line; where lines repeat this differs from an alignment of
// the whole texts in both directions.
TEST(ThreeWayMerge, RepeatedLinesAlignWhereEachSideChangedThem) {
  std::string repeated;
  for (int i = 0; i < 21; ++i) repeated += "        pass\n";
  const std::string base = repeated + "        pass";
  const std::string left = "        return 1\n" + base.substr(13);
  const std::string right = repeated.substr(0, 13 * 20) + "        return 2\n        pass";
  const MergeCase cases[] = {
      {base, left, right, std::string("        return 1\n" + repeated.substr(13, 13 * 19) + "        return 2\n        pass")},
      // Left adds a second copy, right a new line: both after the base's one.
      {"a\n", "a\na\n", "a\nz\n", Regions{{2, {}, {"a"}, {"z"}}}},
      {"x\nx\nx\n", "L\nx\nx\n", "x\nR\nx\n", std::string("L\nR\nx\n")},
  };
  expect_merges(cases);
}

// Lines are written back with the ending they had where they were taken
// from; a line both sides kept takes the ending of the side that changed
// it, and a line break the merge adds follows the sides' endings.
TEST(ThreeWayMerge, LinesKeepTheirEndings) {
  const MergeCase cases[] = {
      {"a = 1\r\nb = 2\nc = 3\r\nd = 4\ne = 5\r\n", "a = 1\r\nb = 20\nc = 3\r\nd = 4\ne = 5\r\n",
       "a = 1\r\nb = 2\nc = 3\r\nd = 4\ne = 50\r\n", std::string("a = 1\r\nb = 20\nc = 3\r\nd = 4\ne = 50\r\n")},
      // A side that only turned CRLF into LF aligns as unchanged, and a line
      // the other side wrote where it did takes its LF: of a line's text and
      // its ending, each side's change holds.
      {"a\r\nb\r\nc\r\n", "a\nb\nc\nd\n", "A\r\nb\r\nc\r\n", std::string("A\nb\nc\nd\n")},
      {"a\r\nb\r\nc\r\n", "a\nB\nc\n", "a\r\nb\r\nC\r\n", std::string("a\nB\nC\n")},
      {"a\r\nb\r\nc\r\n", "a\r\nb\r\nC\r\n", "a\nB\nc\n", std::string("a\nB\nC\n")},
      {"a\nb\nc\n", "a\r\nB\r\nc\r\n", "a\nb\nC\n", std::string("a\r\nB\r\nC\r\n")},
      // Lines inserted, and a run replaced, where the other side changed
      // every ending.
      {"a\r\nb\r\nc\r\nd\r\n", "a\nb\nc\nd\n", "N\r\na\r\nX\r\nY\r\nd\r\nZ\r\n",
       std::string("N\na\nX\nY\nd\nZ\n")},
      // An ending changed on one line only stays that line's own.
      {"a\r\nb\r\n", "a\nb\r\n", "a\r\nB\r\n", std::string("a\nB\r\n")},
      {"a\r\nb\r\nc\r\n", "a\nb\r\nc\r\n", "a\r\nb\r\nX\r\nc\r\n", std::string("a\nb\r\nX\r\nc\r\n")},
      {"a\nb\n", "a\nB\n", "a\r\nb\n", std::string("a\r\nB\n")},
      {"a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "a\r\nb\r\nC\r\n", std::string("a\r\nB\r\nC\r\n")},
      {"a\r\nb\r\nc", "a\r\nB\r\nc", "a\r\nb\r\nC", std::string("a\r\nB\r\nC")},
      {"a\r\nb\r\nc\r\n", "b\r\nc\r\n", "a\r\nb\r\nc\r\nd\r\n", std::string("b\r\nc\r\nd\r\n")},
      // A final line break the merge adds after a side's unended last line.
      {"a\r\nb\r\n", "a\r\nb\r\nc", "A\r\nb\r\n", std::string("A\r\nb\r\nc\r\n")},
      {"a\nb\r\n", "a\nb\r\nc", "A\nb\r\n", std::string("A\nb\r\nc\n")},
  };
  expect_merges(cases);
}

// A leading byte-order mark is set aside: the merge is that of the texts
// without it, and the result starts with the mark the sides' marks merge to.
TEST(ThreeWayMerge, ByteOrderMarkDoesNotChangeTheAnswer) {
  const std::string bom = "\xEF\xBB\xBF";
  const MergeCase cases[] = {
      {bom + "a\nb\nc\n", bom + "A\nb\nc\n", bom + "a\nb\nC\n", std::string(bom + "A\nb\nC\n")},
      {"a\nb\nc\n", bom + "a\nb\nc\n", "a\nb\nC\n", std::string(bom + "a\nb\nC\n")},      // added by a side
      {bom + "a\nb\nc\n", "a\nb\nc\n", bom + "a\nb\nC\n", std::string("a\nb\nC\n")},      // removed by a side
      {bom + "a\nb\n", bom + "A\nb\n", "a\nb\nB\n", std::string("A\nb\nB\n")},             // removed, line kept
      {bom + "a\n", bom + "b\n", bom + "c\n", Regions{{1, {"a"}, {"b"}, {"c"}}}},
  };
  expect_merges(cases);
  const Regions regions = std::get<Regions>(three_way_merge(bom + "a\n", bom + "b\n", bom + "c\n"));
  EXPECT_EQ(rebuild_with_resolutions(bom + "a\n", bom + "b\n", bom + "c\n", regions, {{"t", 1.0, {"d"}}}),
            bom + "d\n");
}

// A merged text is read as the sides are, without the mark; a text that
// does not start with it (one a resolver wrote) loses nothing.
TEST(ThreeWayMerge, AMergedTextLosesOnlyTheMarkItStartsWith) {
  const std::string bom = "\xEF\xBB\xBF";
  const LineMerge marked("a\n", bom + "b\n", "c\n");  // the left side added the mark
  EXPECT_EQ(marked.without_byte_order_mark(bom + "d\n"), "d\n");
  EXPECT_EQ(marked.without_byte_order_mark("def\n"), "def\n");
  const LineMerge plain(bom + "a\n", "b\n", bom + "c\n");  // the left side removed it
  EXPECT_EQ(plain.without_byte_order_mark(bom + "d\n"), bom + "d\n");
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
      {"a\n", "X\na\n", "X\n", Regions{{1, {"a"}, {"X", "a"}, {"X"}}}},
      // The line before the insertion deleted as part of a replaced run.
      {"a\nb\nc\n", "Z\nN\nc\n", "a\nb\nN\nc\n", Regions{{2, {"b"}, {}, {"b", "N"}}}},
      // Still merged: one neighbour changed to other text, or only blank
      // lines shared, or a neighbour that is the start or end of the file.
      {"x\nio\ny\n", "x\nN\ny\n", "x\nio\nM\ny\n", std::string("x\nN\nM\ny\n")},
      {"x\ny\nz\n", "x\ny\n\nz\n", "x\nY\n\nz\n", std::string("x\nY\n\n\nz\n")},
      {"a\nb\n", "X\na\nb\n", "A\nb\n", std::string("X\nA\nb\n")},
  };
  expect_merges(cases);
}

// A line one side added against a block the other side deleted (directly
// before it, inside it or directly after it) stays with its block: a
// conflict at the block's line next to it, not a decorator, a comment or a
// body line standing on the block's neighbour. A replacement is no
// deletion, nor is a run of blank lines; a kept line between parts them.
TEST(ThreeWayMerge, InsertionsAgainstABlockTheOtherSideDeletedConflict) {
  const std::string python = "def a():\n    return 1\n\n\ndef old():\n    return 0\n\n\ndef z():\n    return 26\n";
  const std::string go = "package p\n\nfunc A() int {\n\treturn 1\n}\n\nfunc Old() int {\n\treturn 0\n}\n\n"
                         "func Z() int {\n\treturn 26\n}\n";
  const std::string ts = "export function a(): number {\n  return 1;\n}\n\nexport function old(): number {\n"
                         "  return 0;\n}\n\nexport function z(): number {\n  return 26;\n}\n";
  const std::string method = "class C:\n    def a(self):\n        return 1\n\n    def old(self):\n        return 0\n";
  const std::string yaml = "server:\n  host: a\n  port: 1\ncache:\n  size: 10\nlog:\n  level: info\n";
  const std::string markdown = "# Guide\n\n## Install\n\n- pip install\n\n## Legacy\n\n- old setup\n";
  const auto with = [](std::string text, std::string_view after, std::string_view added) {
    return text.insert(text.find(after) + after.size(), added);
  };
  const auto without = [](std::string text, std::string_view removed) {
    return text.erase(text.find(removed), removed.size());
  };
  const MergeCase cases[] = {
      {python, without(python, "def old():\n    return 0\n\n\n"), with(python, "return 1\n\n\n", "@deprecated\n"),
       Regions{{5, {"def old():"}, {}, {"@deprecated", "def old():"}}}},
      {go, without(go, "func Old() int {\n\treturn 0\n}\n\n"), with(go, "}\n\n", "// Deprecated: use Z.\n"),
       Regions{{7, {"func Old() int {"}, {}, {"// Deprecated: use Z.", "func Old() int {"}}}},
      {ts, with(ts, "}\n\n", "/**\n * @deprecated Use z.\n */\n"),
       without(ts, "export function old(): number {\n  return 0;\n}\n\n"),
       Regions{{5,
                {"export function old(): number {"},
                {"/**", " * @deprecated Use z.", " */", "export function old(): number {"},
                {}}}},
      // A body line appended to a method deleted at the end of the file.
      {method, without(method, "\n    def old(self):\n        return 0\n"), method + "        log(self)\n",
       Regions{{6, {"        return 0"}, {}, {"        return 0", "        log(self)"}}}},
      {yaml, without(yaml, "cache:\n  size: 10\n"), with(yaml, "size: 10\n", "  ttl: 60\n"),
       Regions{{5, {"  size: 10"}, {}, {"  size: 10", "  ttl: 60"}}}},
      {markdown, without(markdown, "\n## Legacy\n\n- old setup\n"), markdown + "- old teardown\n",
       Regions{{9, {"- old setup"}, {}, {"- old setup", "- old teardown"}}}},
      // Lines added on both sides of a deleted line: one region.
      {"a\nb\nc\n", "a\nc\n", "a\nx\nb\ny\nc\n", Regions{{2, {"b"}, {}, {"x", "b", "y"}}}},
      // Still merged: a replacement, a run of blank lines deleted, a kept
      // line between.
      {"a\nb\nc\nd\n", "a\nB\nc\nd\n", "a\nb\nx\nc\nd\n", std::string("a\nB\nx\nc\nd\n")},
      {"x = 1\n\n\ny = 2\n", "x = 1\n\ny = 2\n", "x = 1\n\n\nz = 3\ny = 2\n", std::string("x = 1\n\nz = 3\ny = 2\n")},
      {"a\nb\nc\nd\n", "a\nc\nd\n", "a\nb\nc\nx\nd\n", std::string("a\nc\nx\nd\n")},
  };
  expect_merges(cases);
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
      // A resolution's line ends as the region's left, right or base line
      // with its text does; a side's unended last line gets a line break
      // where another line follows it.
      {"a\r\nb\nc\r\n", "a\r\nX\nc\r\n", "a\r\nY\r\nc\r\n", {{"t", 1.0, {"Y", "X", "b", "Z"}}},
       "a\r\nY\r\nX\nb\nZ\nc\r\n"},
      {"a\r\n", "a\r\nx", "a\r\ny", {}, "a\r\nx\r\ny"},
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

// A table written out: per base line the lines inserted before it ("+x"),
// then "=" for a kept line, "-" for a deleted one or "~X,Y" for its
// replacement; then the trailing lines ("+x").
std::string render(const ActionTable& table) {
  std::string out;
  const auto lines = [&out](LineSpan span, std::string_view mark) {
    for (const std::string_view line : span) out += std::string(mark) + std::string(line) + " ";
  };
  for (std::size_t i = 0; i < table.base_lines(); ++i) {
    lines(table.inserted_before(i), "+");
    const LineAction action = table.action(i);
    switch (action.kind) {
      case LineAction::Kind::Keep:
        out += "= ";
        break;
      case LineAction::Kind::Delete:
        out += "- ";
        break;
      case LineAction::Kind::Replace:
        out += "~";
        for (std::size_t k = 0; k < action.lines.size(); ++k) out += (k > 0 ? "," : "") + std::string(action.lines[k]);
        out += " ";
        break;
    }
  }
  lines(table.trailing(), "+");
  return out;
}

TEST(BuildActionTable, RecordsWhatOneSideDid) {
  const struct {
    std::string base;
    std::string side;
    std::string table;
  } cases[] = {
      {"a\nb\nc\nd\n", "a\nn\nb\nC\nd\n", "= +n = ~C = "},  // an insertion before b, a replacement of c
      // A run of deletions folds what was inserted in and after it into its
      // first line.
      {"a\nb\nc\nd\n", "a\nX\nY\nd\ne\n", "= ~X,Y - = +e "},
      // A run reaching the end leaves the trailing lines trailing.
      {"a\nb\nc\n", "a\nX\n", "= - - +X "},
      {"a\nb\nc\n", "a\n", "= - - "},
      {"", "x\ny\n", "+x +y "},
      // The lines shared with the base at the start and end are set aside:
      // the second copy is the one added.
      {"a\n", "a\na\n", "= +a "},
      {"x\nx\nx\n", "x\nR\nx\n", "= ~R = "},
      // An insertion that can stand higher, where it ends with a blank line,
      // stands there: a decorated block added above one like it.
      {"@get\ndef z():\n", "@get\ndef b():\n\n@get\ndef z():\n", "+@get +def b(): + = = "},
      {"x\n\ny\n", "x\n\nz\n\ny\n", "= = +z + = "},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> base = diff::split_lines(c.base);
    const std::vector<std::string_view> side = diff::split_lines(c.side);
    const ActionTable table = build_action_table(base, side);
    EXPECT_EQ(render(table), c.table) << "base " << c.base << "| side " << c.side;
    // Every line of the side belongs to the table once, in order.
    std::vector<std::string_view> covered;
    for (std::size_t i = 0; i < table.base_lines(); ++i) {
      for (const auto span : {table.inserted_before(i), table.action(i).lines}) covered.insert(covered.end(), span.begin(), span.end());
    }
    covered.insert(covered.end(), table.trailing().begin(), table.trailing().end());
    EXPECT_EQ(covered, side);
  }
}

// `count` distinct numbered lines, each `tag`-prefixed.
std::string numbered(std::size_t count, std::string_view tag) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::string(tag) + std::to_string(i) + "\n";
  return text;
}

TEST(ThreeWayMerge, TablesPastTheBudgetAlignByTheLinearSpaceDiff) {
  // Lines that differ everywhere keep every row and column in the tables.
  const auto tables_bytes = [](std::size_t lines) {
    const std::string base = numbered(lines, "b");
    return diff::lcs_table_bytes(diff::split_lines(base), diff::split_lines(numbered(lines, "l"))) +
           diff::lcs_table_bytes(diff::split_lines(base), diff::split_lines(numbered(lines, "r")));
  };
  std::size_t lines = 15'000;
  while (tables_bytes(lines + 64) <= kMergeTableBudget) lines += 64;
  ASSERT_LE(tables_bytes(lines), kMergeTableBudget);

  // Just within: the merge aligns by the tables; with no line in common
  // each side replaces the first base line by all its lines and deletes the
  // rest.
  const MergeResult within = three_way_merge(numbered(lines, "b"), numbered(lines, "l"), numbered(lines, "r"));
  ASSERT_TRUE(std::holds_alternative<Regions>(within));
  ASSERT_EQ(std::get<Regions>(within).size(), 1u);
  EXPECT_FALSE(std::get<Regions>(within)[0].unaligned);
  EXPECT_EQ(std::get<Regions>(within)[0].base_lines, std::vector<std::string>{"b0"});
  EXPECT_EQ(std::get<Regions>(within)[0].left_lines.size(), lines);

  // Just past it, lines that differ everywhere pass the linear-space
  // diff's work too: one region holding every line of each version.
  const std::string base = numbered(lines + 64, "b");
  const std::string left = numbered(lines + 64, "l");
  const std::string right = numbered(lines + 64, "r");
  const LineMerge once(base, left, right);  // giving up costs the whole budget: once
  const MergeResult past = once.merge();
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
  EXPECT_EQ(once.rebuild({{"person", 1.0, {"done"}}}), "done\n");
  EXPECT_EQ(once.rebuild({}), left + right);

  // Past the budget with few differences, the sides are aligned all the
  // same: changes near both ends of both sides, far apart.
  const std::string near_ends_left = "L\n" + base.substr(base.find('\n') + 1) + "l-end\n";
  const std::string near_ends_right = "r-start\n" + base.substr(0, base.size() - 7) + "R\n";
  EXPECT_EQ(three_way_merge(base, near_ends_left, near_ends_right),
            MergeResult(Regions{{lines + 65, {}, {"l-end"}, {"R"}}}));
}

// A large file edited every 50th line, on alternating sides: far past the
// tables' budget, and merged clean by the linear-space diff.
TEST(ThreeWayMerge, ScatteredEditsOfALargeFileMerge) {
  const testing::ScatteredEdits file = testing::scattered_edits(100'000);
  EXPECT_EQ(three_way_merge(file.base, file.left, file.right), MergeResult(file.merged));
}

TEST(ThreeWayMerge, PastTheBudgetAddedLinesStayWhereTheirSidePutThem) {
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
}

TEST(ThreeWayMerge, LargeFilesChangedOnOneSideNeverReachTheBudget) {
  const std::string base = numbered(40'000, "b");
  const std::string left = "L\n" + base.substr(base.find('\n') + 1);
  EXPECT_EQ(three_way_merge(base, left, base), MergeResult(left));
}

}  // namespace
}  // namespace zelk::convergence
