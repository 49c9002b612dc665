// The merged-heads list: ids read back in order, appended once each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/merged_heads.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using Ids = std::vector<std::string>;

// append returns true exactly when it changed the file. A last line that lacks its line feed gets
// one before the new id is added. An id already listed leaves the file byte for byte as it was,
// even when that line ends in "\r\n" or the file lacks a final line feed.
TEST(MergedHeads, AppendKeepsEachIdOnceAndEndsEveryLine) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* id;
    const char* after;
  };
  const Case cases[] = {
      {"no file", nullptr, "a", "a\n"},
      {"appended", "a\n", "b", "a\nb\n"},
      {"last line without its line feed", "a", "b", "a\nb\n"},
      {"listed already", "a\nb\n", "a", "a\nb\n"},
      {"listed with a carriage return", "a\r\nb", "a", "a\r\nb"},
  };
  for (const Case& c : cases) {
    const testing::ScratchDir dir;
    const auto path = dir.path() / "merged-heads";
    if (c.before != nullptr) dir.write("merged-heads", c.before);
    // The expected return value is simply whether the file's text differs from what it was before.
    EXPECT_EQ(merged_heads::append(path, c.id), std::string(c.before ? c.before : "") != c.after) << c.name;
    EXPECT_EQ(dir.read("merged-heads"), c.after) << c.name;
  }
}

// A missing file reads as an empty list. Carriage returns are stripped, and empty or
// whitespace-only lines are skipped. Bytes that are not valid text make read throw ZelkError, and
// append refuses the same file.
TEST(MergedHeads, ReadSkipsBlankLinesAndRefusesNonText) {
  const testing::ScratchDir dir;
  const auto path = dir.path() / "merged-heads";
  EXPECT_EQ(merged_heads::read(path), Ids{});
  dir.write("merged-heads", "a\r\n\n  \nb");
  EXPECT_EQ(merged_heads::read(path), (Ids{"a", "b"}));
  dir.write("merged-heads", "a\n\xff\n");
  EXPECT_THROW(merged_heads::read(path), ZelkError);
  EXPECT_THROW(merged_heads::append(path, "c"), ZelkError);
}

}  // namespace
}  // namespace zelk
