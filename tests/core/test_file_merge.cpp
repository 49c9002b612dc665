// One file merged as stored bytes: deletions and non-text bytes are never
// merged as text, and a side equal to the base yields to the other whole;
// what the bytes decide alone comes first.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/ops/file_merge.hpp"

namespace zelk {
namespace {

using file_merge::FileMergeOutcome;
using file_merge::Verdict;
using Kind = FileMergeOutcome::Kind;
using Version = std::optional<std::string>;

TEST(FileMerge, Outcomes) {
  const std::string base = "a\nb\nc\n";
  const std::string binary = std::string("\x89PNG\0\xff", 6);
  const std::string other_binary = std::string("\x89PNG\0\xfe", 6);
  struct Case {
    const char* name;
    Version base, left, right;
    Verdict verdict;
    Kind kind;
    std::string merged;
    std::size_t regions;
  };
  const Case cases[] = {
      {"both sides equal", base, "x\n", "x\n", Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"both deleted", base, std::nullopt, std::nullopt, Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"left deleted, right as the base", base, std::nullopt, base, Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"right deleted, left as the base", base, base, std::nullopt, Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"binary changed on the right only", binary, binary, other_binary, Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"created on the right only", std::nullopt, std::nullopt, "new\n", Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"deleted against changed", base, std::nullopt, "a\nB\nc\n", Verdict::Deleted, Kind::Conflict, "", 0},
      {"changed against deleted", base, "A\nb\nc\n", std::nullopt, Verdict::Deleted, Kind::Conflict, "", 0},
      {"binary changed on both sides", binary, other_binary, "text\n", Verdict::NotText, Kind::Conflict, "", 0},
      // Bytes that are not text are told first, even where no base says
      // the sides were created apart.
      {"binary created on both sides", std::nullopt, binary, other_binary, Verdict::NotText, Kind::Conflict, "", 0},
      {"binary base, text sides", binary, "l\n", "r\n", Verdict::NotText, Kind::Conflict, "", 0},
      {"changes on different lines", base, "A\nb\nc\n", "a\nb\nC\n", Verdict::Texts, Kind::Merged, "A\nb\nC\n", 0},
      {"created by both alike but for one line", std::nullopt, "x\ny\n", "x\nz\n", Verdict::CreatedApart,
       Kind::Conflict, "", 1},
      // The line merge takes the side that changed the empty text: with no
      // base, which one was there first is not known.
      {"created by both, one empty", std::nullopt, "", "x\n", Verdict::CreatedApart, Kind::Conflict, "", 0},
      {"the same line changed apart", base, "a\nL\nc\n", "a\nR\nc\n", Verdict::Texts, Kind::Conflict, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_merge::decide({c.base, c.left, c.right}), c.verdict) << c.name;
    const FileMergeOutcome outcome = file_merge::merge_file({c.base, c.left, c.right}, file_merge::by_line_merge("f.txt"));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.merged, c.merged) << c.name;
    EXPECT_EQ(outcome.regions.size(), c.regions) << c.name;
  }
}

}  // namespace
}  // namespace zelk
