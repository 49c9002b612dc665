#include "core/store/layout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::layout {
namespace {

TEST(LayoutSplitComponents, FoldsEmptyAndDotComponents) {
  EXPECT_EQ(split_components("a//./b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_components("./"), std::vector<std::string>{});
  EXPECT_EQ(split_components(".a/..b"), (std::vector<std::string>{".a", "..b"}));
}

// Where a stored path leads, read from its text: the guard, the finishing
// commit, the export, the hook targets and the agent scopes all ask here.
TEST(LayoutStoredPath, LeavesTheProjectOrEntersAReservedDirectory) {
  struct Case {
    std::string_view path;
    bool leaves;
    std::optional<std::string_view> reserved;
  };
  const Case cases[] = {
      {"src/a.py", false, std::nullopt},
      {"", false, std::nullopt},
      {".zelk", false, kRepoDir},
      {".zelk/HEAD", false, kRepoDir},
      {"./.zelk/objects/x", false, kRepoDir},
      {"//.git/config", true, kGitDir},  // a leading "/" leaves the project before anything else
      {".git", false, kGitDir},
      {"src/.git/config", false, std::nullopt},  // only the first component is the project root's
      {".zelkx/a", false, std::nullopt},
      {".GIT/a", false, std::nullopt},  // compared byte for byte
      {"a/../.zelk", true, std::nullopt},
      {"..", true, std::nullopt},
      {"\\share", true, std::nullopt},
      {"a\\..\\b", false, std::nullopt},  // a backslash is an ordinary character
      {"a/b/..", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leaves_project(c.path), c.leaves) << c.path;
    EXPECT_EQ(reserved_dir(c.path), c.reserved) << c.path;
  }
}

TEST(LayoutStoredPath, AtOrBelowComparesWholeComponents) {
  struct Case {
    std::string_view path;
    std::string_view dir;
    bool below;
  };
  const Case cases[] = {
      {"src", "src", true},      {"src/a.py", "src", true}, {"srcx/a.py", "src", false},
      {"sr", "src", false},      {"a", "", false},
      {"./src/a", "src", false},  // taken as written
  };
  for (const Case& c : cases) EXPECT_EQ(is_at_or_below(c.path, c.dir), c.below) << c.path << " " << c.dir;
}

}  // namespace
}  // namespace zelk::layout
