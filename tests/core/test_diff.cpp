#include "core/line/diff.hpp"
#include "core/line/linear_diff.hpp"
#include "core/line/lines.hpp"
#include "core/ops/diff_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/json_text.hpp"

namespace zelk {
namespace {

using diff::DiffHunk;
using diff::DiffLine;
using diff::LcsStep;
using diff::LineOp;
using Lines = std::vector<std::string_view>;

// "D0" deletes A[0], "I1" inserts B[1], "E1:0" pairs A[1] with B[0].
std::string render(const std::vector<LcsStep>& steps) {
  std::string out;
  for (const LcsStep& step : steps) {
    if (!out.empty()) out += ' ';
    switch (step.kind) {
      case LcsStep::Kind::Equal:
        out += "E" + std::to_string(step.a) + ":" + std::to_string(step.b);
        break;
      case LcsStep::Kind::Delete:
        out += "D" + std::to_string(step.a);
        break;
      case LcsStep::Kind::Insert:
        out += "I" + std::to_string(step.b);
        break;
    }
  }
  return out;
}

std::vector<LcsStep> align(const Lines& a, const Lines& b) {
  return diff::lcs_backtrack(diff::lcs_table(a, b), a, b);
}

// The table and walk written the plain way, one 64-bit count per cell: the
// answers the bit rows must reproduce.
struct ReferenceLcs {
  std::vector<std::vector<std::uint64_t>> cells;

  ReferenceLcs(const Lines& a, const Lines& b) : cells(a.size() + 1, std::vector<std::uint64_t>(b.size() + 1, 0)) {
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        cells[i][j] = a[i - 1] == b[j - 1] ? cells[i - 1][j - 1] + 1 : std::max(cells[i - 1][j], cells[i][j - 1]);
      }
    }
  }

  std::vector<LcsStep> backtrack(const Lines& a, const Lines& b) const {
    std::vector<LcsStep> steps;
    std::size_t i = a.size();
    std::size_t j = b.size();
    while (i > 0 || j > 0) {
      if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
        steps.push_back(LcsStep::equal(--i, --j));
      } else if (j == 0) {
        steps.push_back(LcsStep::deletion(--i));
      } else if (i == 0) {
        steps.push_back(LcsStep::insertion(--j));
      } else if (cells[i][j - 1] < cells[i - 1][j]) {
        steps.push_back(LcsStep::deletion(--i));
      } else {
        steps.push_back(LcsStep::insertion(--j));
      }
    }
    return {steps.rbegin(), steps.rend()};
  }
};

TEST(DiffLcs, BacktrackTieBreak) {
  const struct {
    Lines a;
    Lines b;
    std::string steps;
  } cases[] = {
      {{}, {}, ""},
      {{}, {"a", "b"}, "I0 I1"},
      {{"a", "b"}, {}, "D0 D1"},
      {{"x"}, {"y"}, "D0 I0"},
      {{"a", "b"}, {"c", "d"}, "D0 D1 I0 I1"},
      {{"a", "b"}, {"b", "a"}, "D0 E1:0 I1"},
      {{"a", "b", "c"}, {"a", "x", "c"}, "E0:0 D1 I1 E2:2"},
      {{"a", "c"}, {"a", "d"}, "E0:0 D1 I1"},
      {{"a", "b", "a"}, {"b", "a", "b"}, "D0 E1:0 E2:1 I2"},
      // Repeated lines: the walk from the end pairs the last copies, which
      // a table built after trimming the common prefix would not do.
      {{"x"}, {"x", "x"}, "I0 E0:1"},
      {{"x", "x"}, {"x"}, "D0 E1:0"},
      {{"x", "y"}, {"x", "x", "y"}, "I0 E0:1 E1:2"},
      {{"", ""}, {""}, "D0 E1:0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(align(c.a, c.b)), c.steps) << c.steps;
    EXPECT_EQ(render(ReferenceLcs(c.a, c.b).backtrack(c.a, c.b)), c.steps) << "reference: " << c.steps;
  }
}

// Random lists over small alphabets (many repeats and ties) and larger ones
// (the masks kept whole and the ones set per row), with lengths that cross
// word boundaries and shared endings of random length.
TEST(DiffLcs, BitRowsMatchThePlainTable) {
  const std::vector<std::string> alphabet = [] {
    std::vector<std::string> words;
    for (int k = 0; k < 40; ++k) words.push_back("line " + std::to_string(k));
    return words;
  }();
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 400; ++round) {
      const std::size_t symbols = std::size_t{2} << (round % 5);  // 2 .. 32
      std::uniform_int_distribution<std::size_t> pick(0, symbols - 1);
      std::uniform_int_distribution<std::size_t> length(0, round % 3 == 0 ? 200 : 70);
      std::uniform_int_distribution<std::size_t> shared(0, 5);
      Lines a(length(rng));
      Lines b(length(rng));
      for (auto& line : a) line = alphabet[pick(rng)];
      for (auto& line : b) line = alphabet[pick(rng)];
      for (std::size_t k = shared(rng); k > 0; --k) {
        a.push_back(alphabet[pick(rng)]);
        b.push_back(a.back());
      }

      const ReferenceLcs reference(a, b);
      const diff::LcsTable table = diff::lcs_table(a, b);
      const std::string context = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      ASSERT_EQ(table.length(), reference.cells[a.size()][b.size()]) << context;
      for (std::size_t i = 0; i + table.common_suffix() <= a.size(); ++i) {
        for (std::size_t j = 0; j + table.common_suffix() <= b.size(); ++j) {
          ASSERT_EQ(table.count(i, j), reference.cells[i][j]) << context << " cell " << i << "," << j;
        }
      }
      ASSERT_EQ(render(diff::lcs_backtrack(table, a, b)), render(reference.backtrack(a, b))) << context;
      ASSERT_EQ(diff::lcs_table_bytes(a, b), table.bytes()) << context;
    }
  }
}

TEST(DiffLcs, AlignmentCoversEveryIndexOnceInOrder) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> pick(0, 3);
  const std::string words[] = {"a", "b", "c", "d"};
  for (int round = 0; round < 200; ++round) {
    Lines a(static_cast<std::size_t>(round % 37));
    Lines b(static_cast<std::size_t>((round * 7) % 41));
    for (auto& line : a) line = words[pick(rng)];
    for (auto& line : b) line = words[pick(rng)];
    std::size_t next_a = 0;
    std::size_t next_b = 0;
    for (const LcsStep& step : align(a, b)) {
      if (step.kind != LcsStep::Kind::Insert) ASSERT_EQ(step.a, next_a++);
      if (step.kind != LcsStep::Kind::Delete) ASSERT_EQ(step.b, next_b++);
      if (step.kind == LcsStep::Kind::Equal) ASSERT_EQ(a[step.a], b[step.b]);
    }
    EXPECT_EQ(next_a, a.size());
    EXPECT_EQ(next_b, b.size());
  }
}

// Owned lines "<prefix><k>" for k in [0, count), and views of them.
struct NumberedLines {
  std::vector<std::string> owned;
  Lines views;

  NumberedLines(std::string_view prefix, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) owned.push_back(std::string(prefix) + std::to_string(k));
    views.assign(owned.begin(), owned.end());
  }
};

TEST(DiffLcs, LargestTableStaysSmall) {
  NumberedLines old_lines("line ", diff::kMaxLcsLines);
  NumberedLines new_lines("line ", diff::kMaxLcsLines);
  for (const std::size_t changed : {4'000, 9'999}) {
    new_lines.owned[changed] = "changed";
    new_lines.views[changed] = new_lines.owned[changed];
  }

  // Rows 0..10,000 of ceil(10,000 / 64) words: about 12 MiB, where one
  // 64-bit count per cell would take 800 MB.
  const diff::LcsTable table = diff::lcs_table(old_lines.views, new_lines.views);
  EXPECT_EQ(table.bytes(), std::size_t{10'001} * 157 * 8);
  EXPECT_EQ(table.common_suffix(), 0u);
  EXPECT_EQ(table.length(), 9'998u);
  std::vector<LcsStep> changes;
  for (const LcsStep& step : diff::lcs_backtrack(table, old_lines.views, new_lines.views)) {
    if (step.kind != LcsStep::Kind::Equal) changes.push_back(step);
  }
  EXPECT_EQ(render(changes), "D4000 I4000 D9999 I9999");
  // The common suffix is never stored: equal lists need no rows at all.
  EXPECT_EQ(diff::lcs_table_bytes(old_lines.views, old_lines.views), 0u);
}

TEST(DiffLcs, BacktrackRefusesATableOfOtherLists) {
  const Lines a = {"a", "b"};
  const Lines b = {"a"};
  const diff::LcsTable table = diff::lcs_table(a, b);
  EXPECT_THROW(diff::lcs_backtrack(table, b, a), std::invalid_argument);
}

// The linear-space diff finds as many equal lines as the table's LCS, in a
// valid alignment with the deletions of each changed run first.
TEST(DiffLinearSpace, AlignsAsLongACommonSubsequenceAsTheTable) {
  std::mt19937_64 rng(11);
  const std::string words[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int round = 0; round < 400; ++round) {
    std::uniform_int_distribution<int> pick(0, round % 2 == 0 ? 2 : 7);
    Lines a(static_cast<std::size_t>(round % 53));
    Lines b(static_cast<std::size_t>((round * 7) % 47));
    for (auto& line : a) line = words[pick(rng)];
    for (auto& line : b) line = words[pick(rng)];
    diff::AlignmentLimits limits{1'000, 1'000'000};
    const std::optional<std::vector<LcsStep>> steps = diff::linear_space_alignment(a, b, limits);
    ASSERT_TRUE(steps.has_value());
    std::size_t next_a = 0, next_b = 0, equal = 0;
    bool inserted = false;
    for (const LcsStep& step : *steps) {
      if (step.kind != LcsStep::Kind::Insert) ASSERT_EQ(step.a, next_a++);
      if (step.kind != LcsStep::Kind::Delete) ASSERT_EQ(step.b, next_b++);
      if (step.kind == LcsStep::Kind::Equal) ASSERT_EQ(a[step.a], b[step.b]);
      equal += step.kind == LcsStep::Kind::Equal;
      ASSERT_FALSE(inserted && step.kind == LcsStep::Kind::Delete) << "a deletion after an insertion in one run";
      inserted = step.kind == LcsStep::Kind::Insert || (inserted && step.kind != LcsStep::Kind::Equal);
    }
    EXPECT_EQ(next_a, a.size());
    EXPECT_EQ(next_b, b.size());
    EXPECT_EQ(equal, diff::lcs_table(a, b).length()) << "round " << round;
  }
}

TEST(DiffLinearSpace, GivesUpPastItsLimits) {
  const Lines a = {"a", "x1", "b", "x2", "c", "x3", "d"};
  const Lines b = {"a", "y1", "b", "y2", "c", "y3", "d"};  // six differing lines
  const struct {
    std::size_t max_differing;
    std::uint64_t work;
    bool aligned;
  } cases[] = {{6, 1'000, true}, {5, 1'000, false}, {6, 5, false}};
  for (const auto& c : cases) {
    diff::AlignmentLimits limits{c.max_differing, c.work};
    const auto steps = diff::linear_space_alignment(a, b, limits);
    EXPECT_EQ(steps.has_value(), c.aligned) << c.max_differing << " " << c.work;
    if (steps) EXPECT_EQ(render(*steps), "E0:0 D1 I1 E2:2 D3 I3 E4:4 D5 I5 E6:6");
    EXPECT_LT(limits.work, c.work) << "the work spent is taken from the budget";
  }
}

// The lines written back through a LineWriter, ended as `ended` says.
std::string written(const std::vector<diff::EndedLine>& lines, std::string_view added_ending, bool ended) {
  diff::LineWriter writer(added_ending);
  for (const diff::EndedLine& line : lines) writer.add(line);
  return std::move(writer).finish(ended);
}

// Lines cut with their endings give the text back, and the writer puts a
// line break where a line without one is followed by another.
TEST(DiffLines, EndedLinesWriteTheTextBack) {
  using diff::EndedLine;
  const struct {
    std::string text;
    std::vector<EndedLine> lines;
  } cases[] = {
      {"", {}},
      {"\n", {{"", "\n"}}},
      {"a\r\nb\nc", {{"a", "\r\n"}, {"b", "\n"}, {"c", ""}}},
      {"a\r\r\nb\r", {{"a\r", "\r\n"}, {"b\r", ""}}},
  };
  for (const auto& c : cases) {
    const std::vector<EndedLine> lines = diff::split_ended_lines(c.text);
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(written(lines, "\n", c.text.ends_with('\n')), c.text);
    std::vector<std::string_view> contents;
    for (const EndedLine& line : lines) {
      contents.push_back(line.content);
      EXPECT_EQ(diff::ending_after(line.content, c.text), line.ending);
    }
    EXPECT_EQ(contents, diff::split_lines(c.text));
  }
  const std::vector<EndedLine> mixed = {{"a", ""}, {"b", "\n"}, {"c", "\r\n"}};
  EXPECT_EQ(written(mixed, "\r\n", true), "a\r\nb\nc\r\n");
  EXPECT_EQ(written(mixed, "\r\n", false), "a\r\nb\nc");
  EXPECT_EQ(written({{"a", "\n"}, {"b", ""}}, "\r\n", true), "a\nb\r\n");
}

// A hunk as "@@ -old_start,old_count +new_start,new_count" followed by one
// line per diff line: " x" context, "-x" removal, "+x" addition, each with
// its line numbers as "(old,new)" and "_" for none.
std::string render(const std::vector<DiffHunk>& hunks) {
  std::string out;
  for (const DiffHunk& hunk : hunks) {
    out += "@@ -" + std::to_string(hunk.old_start) + "," + std::to_string(hunk.old_count) + " +" +
           std::to_string(hunk.new_start) + "," + std::to_string(hunk.new_count) + "\n";
    for (const DiffLine& line : hunk.lines) {
      out += line.op == LineOp::Add ? '+' : line.op == LineOp::Remove ? '-' : ' ';
      out += line.content + "(" + (line.old_lineno ? std::to_string(*line.old_lineno) : "_") + "," +
             (line.new_lineno ? std::to_string(*line.new_lineno) : "_") + ")\n";
    }
  }
  return out;
}

// "l1\n" .. "l<count>\n", with line `changed` (1-based) replaced by "new".
std::string numbered_text(int count, std::vector<int> changed = {}) {
  std::string out;
  for (int k = 1; k <= count; ++k) {
    const bool is_changed = std::find(changed.begin(), changed.end(), k) != changed.end();
    out += (is_changed ? "new" : "l" + std::to_string(k)) + "\n";
  }
  return out;
}

TEST(DiffLineDiff, SplitsLinesAsTextIsWritten) {
  const struct {
    std::string old_text;
    std::string new_text;
    std::string hunks;
  } cases[] = {
      {"", "", ""},
      {"a\nb\n", "a\nb\n", ""},
      {"a\nb", "a\nb\n", ""},        // final line feed alone
      {"a\r\nb\r\n", "a\nb\n", ""},  // CRLF against LF
      {"a\r\nb", "a\nb\n", ""},
      {"a\rb\n", "a\rb", ""},  // a carriage return inside a line stays
      {"a\rb\n", "ab\n", "@@ -1,1 +1,1\n-a\rb(1,_)\n+ab(_,1)\n"},
      {"a\r", "a\n", "@@ -1,1 +1,1\n-a\r(1,_)\n+a(_,1)\n"},  // no feed after it: the CR is kept
      {"a\r\r\n", "a\r\n", "@@ -1,1 +1,1\n-a\r(1,_)\n+a(_,1)\n"},  // one CR only is dropped
      {"\n", "", "@@ -1,1 +1,0\n-(1,_)\n"},  // one empty line
      {"\r\n", "\n", ""},
      {"a\n\nb\n", "a\nb\n", "@@ -1,3 +1,2\n a(1,1)\n-(2,_)\n b(3,2)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(diff::compute_line_diff(c.old_text, c.new_text, 3)), c.hunks)
        << "old: " << c.old_text << " new: " << c.new_text;
  }
}

TEST(DiffLineDiff, HunksAndContext) {
  const struct {
    std::string name;
    std::string old_text;
    std::string new_text;
    std::uint64_t context;
    std::string hunks;
  } cases[] = {
      {"added to empty", "", "x\ny\n", 3, "@@ -1,0 +1,2\n+x(_,1)\n+y(_,2)\n"},
      {"all removed", "x\ny\n", "", 3, "@@ -1,2 +1,0\n-x(1,_)\n-y(2,_)\n"},
      {"one line replaced", "old\n", "new\n", 3, "@@ -1,1 +1,1\n-old(1,_)\n+new(_,1)\n"},
      {"middle of twenty", numbered_text(20), numbered_text(20, {10}), 3,
       "@@ -7,7 +7,7\n l7(7,7)\n l8(8,8)\n l9(9,9)\n-l10(10,_)\n+new(_,10)\n l11(11,11)\n l12(12,12)\n"
       " l13(13,13)\n"},
      {"first line changed", numbered_text(5), numbered_text(5, {1}), 3,
       "@@ -1,4 +1,4\n-l1(1,_)\n+new(_,1)\n l2(2,2)\n l3(3,3)\n l4(4,4)\n"},
      {"insert at top", "a\nb\n", "z\na\nb\n", 3, "@@ -1,2 +1,3\n+z(_,1)\n a(1,2)\n b(2,3)\n"},
      {"delete at top", "z\na\n", "a\n", 3, "@@ -1,2 +1,1\n-z(1,_)\n a(2,1)\n"},
      {"last line changed", numbered_text(5), numbered_text(5, {5}), 1,
       "@@ -4,2 +4,2\n l4(4,4)\n-l5(5,_)\n+new(_,5)\n"},
      // Without context a hunk starts with a change, and a start taken from
      // a line without that side's number is 1.
      {"no context", numbered_text(9), numbered_text(9, {3, 7}), 0,
       "@@ -3,1 +1,1\n-l3(3,_)\n+new(_,3)\n@@ -7,1 +1,1\n-l7(7,_)\n+new(_,7)\n"},
      {"pure insertion, no context", "a\nb\n", "a\nx\nb\n", 0, "@@ -1,0 +2,1\n+x(_,2)\n"},
      {"context wider than the text", "a\nb\nc\n", "a\nB\nc\n", std::numeric_limits<std::uint64_t>::max(),
       "@@ -1,3 +1,3\n a(1,1)\n-b(2,_)\n+B(_,2)\n c(3,3)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(diff::compute_line_diff(c.old_text, c.new_text, c.context)), c.hunks) << c.name;
  }
}

// With context 3, two changes share a hunk while at most six unchanged
// lines separate them; seven split them.
TEST(DiffLineDiff, NearbyChangesMergeIntoOneHunk) {
  const struct {
    int second_change;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hunk_ranges;  // old_start, old_count
  } cases[] = {
      {12, {{2, 14}}},          // lines 5 and 12: six unchanged between
      {13, {{2, 7}, {10, 7}}},  // lines 5 and 13: seven between
      {6, {{2, 8}}},            // adjacent changes
  };
  for (const auto& c : cases) {
    const auto hunks = diff::compute_line_diff(numbered_text(20), numbered_text(20, {5, c.second_change}), 3);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const DiffHunk& hunk : hunks) {
      ranges.emplace_back(hunk.old_start, hunk.old_count);
      EXPECT_EQ(hunk.old_count, hunk.new_count);
    }
    EXPECT_EQ(ranges, c.hunk_ranges) << "second change at line " << c.second_change;
  }
}

// Texts of more than 10,000 lines on either side take the greedy
// alignment. `shift` drops the first eight lines of the text: the LCS sees
// eight removals, while the greedy look-ahead of seven lines never finds
// the lines again and pairs every line as a removal and an addition.
TEST(DiffLineDiff, GreedyAlignmentAboveTenThousandLines) {
  const auto shift = [](int count) {
    return std::pair(numbered_text(count), numbered_text(count).substr(numbered_text(8).size()));
  };
  const struct {
    int lines;
    bool swap;
    std::uint64_t removals;
    std::uint64_t additions;
  } cases[] = {
      {10'000, false, 8, 0},          // LCS
      {10'001, false, 10'001, 9'993}, // greedy: old side over the limit
      {10'001, true, 9'993, 10'001},  // greedy: new side over the limit
      {10'000, true, 0, 8},
  };
  for (const auto& c : cases) {
    auto [old_text, new_text] = shift(c.lines);
    if (c.swap) std::swap(old_text, new_text);
    std::uint64_t removals = 0;
    std::uint64_t additions = 0;
    for (const DiffHunk& hunk : diff::compute_line_diff(old_text, new_text, 3)) {
      for (const DiffLine& line : hunk.lines) {
        removals += line.op == LineOp::Remove;
        additions += line.op == LineOp::Add;
      }
    }
    EXPECT_EQ(removals, c.removals) << c.lines << (c.swap ? " swapped" : "");
    EXPECT_EQ(additions, c.additions) << c.lines << (c.swap ? " swapped" : "");
  }

  // A long old text against a short new one: still greedy, so the one line
  // the new text shares is not found eight lines ahead.
  const auto hunks = diff::compute_line_diff(numbered_text(10'001), "l9\n", 0);
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].old_count, 10'001u);
  EXPECT_EQ(hunks[0].new_count, 1u);
  EXPECT_EQ(hunks[0].lines[0], (DiffLine{LineOp::Remove, "l1", 1, std::nullopt}));
  EXPECT_EQ(hunks[0].lines[1], (DiffLine{LineOp::Add, "l9", std::nullopt, 1}));
}

// The greedy resynchronisation rules, each on a text made long by 10,001
// unchanged lines after (or before) the lines that differ. Context 0 keeps
// the hunks to the changed lines.
TEST(DiffLineDiff, GreedyResynchronisation) {
  const std::string filler = numbered_text(10'001);
  const struct {
    std::string name;
    std::string old_head;
    std::string new_head;
    bool filler_first;
    std::string hunks;
  } cases[] = {
      {"insertion within seven lines", "a\nb\n", "x\ny\na\nb\n", false, "@@ -1,0 +1,2\n+x(_,1)\n+y(_,2)\n"},
      {"deletion within seven lines", "x\ny\na\n", "a\n", false, "@@ -1,2 +1,0\n-x(1,_)\n-y(2,_)\n"},
      // An insertion point wins over a deletion point: the swapped pair
      // becomes an addition before and a removal after the kept line.
      {"insertion first", "a\nb\n", "b\na\n", false, "@@ -1,0 +1,1\n+b(_,1)\n@@ -2,1 +1,0\n-b(2,_)\n"},
      {"diagonal point", "a\nc\nk\n", "b\nd\nk\n", false,
       "@@ -1,2 +1,2\n-a(1,_)\n-c(2,_)\n+b(_,1)\n+d(_,2)\n"},
      // Nothing within seven lines: one removal and one addition at a time
      // until the diagonal look-ahead reaches the unchanged lines.
      {"no point", "p0\np1\np2\np3\np4\np5\np6\np7\np8\n", "q0\nq1\nq2\nq3\nq4\nq5\nq6\nq7\nq8\n", false,
       "@@ -1,9 +1,9\n-p0(1,_)\n+q0(_,1)\n-p1(2,_)\n+q1(_,2)\n-p2(3,_)\n-p3(4,_)\n-p4(5,_)\n-p5(6,_)\n"
       "-p6(7,_)\n-p7(8,_)\n-p8(9,_)\n+q2(_,3)\n+q3(_,4)\n+q4(_,5)\n+q5(_,6)\n+q6(_,7)\n+q7(_,8)\n+q8(_,9)\n"},
      // At the end the remaining old lines are removed after the pairs; the
      // hunk's first line has no new number, so its new start is 1.
      {"old longer at the end", "a\nb\n", "c\n", true, "@@ -10002,2 +1,1\n-a(10002,_)\n+c(_,10002)\n-b(10003,_)\n"},
  };
  for (const auto& c : cases) {
    const std::string old_text = c.filler_first ? filler + c.old_head : c.old_head + filler;
    const std::string new_text = c.filler_first ? filler + c.new_head : c.new_head + filler;
    EXPECT_EQ(render(diff::compute_line_diff(old_text, new_text, 0)), c.hunks) << c.name;
  }
}

TEST(DiffRecords, JsonFormsInFieldOrder) {
  diff::DiffOutput output;
  output.description = "working tree vs HEAD";
  diff::FileDiff text_file{"src/a.py", seal::ChangeType::Modified, diff::compute_line_diff("a\nb\n", "a\nc\n", 3),
                           false, 1, 1};
  diff::FileDiff binary_file{"img.png", seal::ChangeType::Added, {}, true, 0, 0};
  output.files = {text_file, binary_file};
  output.update_totals();

  EXPECT_EQ(output.files_changed, 2u);
  EXPECT_EQ(output.total_additions, 1u);
  EXPECT_EQ(output.total_deletions, 1u);
  EXPECT_EQ(json::write_compact(output.to_json()),
            R"({"description":"working tree vs HEAD","files":[{"path":"src/a.py","change_type":"modified",)"
            R"("hunks":[{"old_start":1,"old_count":2,"new_start":1,"new_count":2,"lines":[)"
            R"({"op":"context","content":"a","old_lineno":1,"new_lineno":1},)"
            R"({"op":"remove","content":"b","old_lineno":2,"new_lineno":null},)"
            R"({"op":"add","content":"c","old_lineno":null,"new_lineno":2}]}],)"
            R"("is_binary":false,"additions":1,"deletions":1},)"
            R"({"path":"img.png","change_type":"added","hunks":[],"is_binary":true,"additions":0,"deletions":0}],)"
            R"("files_changed":2,"total_additions":1,"total_deletions":1})");

  output.files.clear();
  output.update_totals();
  EXPECT_EQ(json::write_compact(output.to_json()),
            R"({"description":"working tree vs HEAD","files":[],"files_changed":0,"total_additions":0,)"
            R"("total_deletions":0})");
}

// The text written straight from the records is the text of their values,
// byte for byte, whatever the files hold.
TEST(DiffRecords, DirectTextIsTheTextOfTheValues) {
  const auto output_of = [](std::vector<diff::FileDiff> files) {
    diff::DiffOutput output{"seal abc vs parent", std::move(files)};
    output.update_totals();
    return output;
  };
  const DiffHunk mixed{3, 2, 3, 3, {{LineOp::Context, "keep \"quoted\"", 3, 3},
                                    {LineOp::Remove, "tab\there\x01", 4, std::nullopt},
                                    {LineOp::Add, "caf\xc3\xa9 \xff\xfe", std::nullopt, 4},
                                    {LineOp::Add, "", std::nullopt, 5}}};
  const struct {
    const char* name;
    diff::DiffOutput output;
  } cases[] = {
      {"no files", output_of({})},
      {"binary file", output_of({{"img.png", seal::ChangeType::Added, {}, true, 0, 0}})},
      {"text file without hunks", output_of({{"empty.txt", seal::ChangeType::Deleted, {}, false, 0, 0}})},
      {"hunk without lines", output_of({{"a.txt", seal::ChangeType::Modified, {DiffHunk{}}, false, 0, 0}})},
      {"lines of every kind",
       output_of({{"src/\"odd\"\n.py", seal::ChangeType::Modified, {mixed, mixed}, false, 4, 2},
                  {"bin", seal::ChangeType::Deleted, {}, true, 0, 0}})},
      {"computed diff", output_of({{"b.txt", seal::ChangeType::Modified,
                                    diff::compute_line_diff("a\nb\nc\n", "a\nx\nc\ny\n", 1), false, 2, 1}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::compact_text(c.output), json::write_compact(c.output.to_json())) << c.name;
  }
}

}  // namespace
}  // namespace zelk
