#include "core/worktree/worktree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::worktree {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

ErrorKind kind_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelkError& err) {
    return err.kind();
  }
  ADD_FAILURE() << "no error";
  return ErrorKind::Other;
}

TEST(WorktreeValidatePath, AcceptsAndRejectsLexically) {
  struct Case {
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {"a.txt", true},         {"dir/./b.txt", true},   {"a//b", true},           {"", true},
      {"a\\..\\b", true},      {"..", false},           {"../x", false},          {"a/../b", false},
      {"a/b/..", false},       {"/etc/passwd", false},  {"\\share", false},       {"./../x", false},
  };
  const fs::path root = "/project";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.accepted) {
      EXPECT_EQ(validate_path(root, c.path), std::string(c.path).empty() ? root : root / c.path);
    } else {
      try {
        validate_path(root, c.path);
        ADD_FAILURE() << "accepted";
      } catch (const ZelkError& err) {
        EXPECT_EQ(err.kind(), ErrorKind::PathTraversal);
        EXPECT_EQ(err.text(), c.path);  // the path exactly as stored
      }
    }
  }
}

TEST(WorktreeSplitComponents, FoldsEmptyAndDotComponents) {
  EXPECT_EQ(split_components("a//./b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_components("./"), std::vector<std::string>{});
  EXPECT_EQ(split_components(".a/..b"), (std::vector<std::string>{".a", "..b"}));
}

TEST(WorktreeGuard, RefusesPathsWithoutTouchingTheTree) {
  ScratchDir dir;
  dir.write("outside/secret", "keep");
  dir.write("root/.zelk/HEAD", "head");
  dir.write("root/.git/config", "cfg");
  const fs::path root = dir.path() / "root";
  fs::create_symlink(dir.path() / "outside", root / "link");
  fs::create_directories(root / "real");
  fs::create_symlink(dir.path() / "outside" / "secret", root / "real" / "file_link");

  const char* refused[] = {
      ".zelk/HEAD", "./.zelk/objects/x", ".git/config", ".zelk", "../outside/secret", "/tmp/x",
      "link/secret", "link/new/file",    "real/file_link", "",   "a/../../x",
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(kind_of([&] { check_target(root, path); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { write_file(root, path, "evil"); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { remove_file(root, path); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { read_file(root, path); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { replace_file(root, path, "evil"); }), ErrorKind::PathTraversal);
    if (std::string_view(path) != "real/file_link") {  // a link there is something there: see CreatesOnlyWhereNothingIs
      EXPECT_EQ(kind_of([&] { create_file(root, path, "evil"); }), ErrorKind::PathTraversal);
    }
  }
  EXPECT_EQ(dir.read("outside/secret"), "keep");
  EXPECT_EQ(dir.read("root/.zelk/HEAD"), "head");
  EXPECT_EQ(dir.read("root/.git/config"), "cfg");
  EXPECT_FALSE(dir.exists("outside/new"));
  EXPECT_TRUE(fs::is_symlink(root / "real" / "file_link"));
}

TEST(WorktreeWrite, CreatesDirectoriesAndOverwritesInPlaceKeepingMode) {
  ScratchDir dir;
  write_file(dir.path(), "a/b/./c.txt", "one");
  EXPECT_EQ(dir.read("a/b/c.txt"), "one");

  ASSERT_EQ(::chmod((dir.path() / "a/b/c.txt").c_str(), 0750), 0);
  write_file(dir.path(), "a/b/c.txt", "x");
  EXPECT_EQ(dir.read("a/b/c.txt"), "x");  // truncated, not appended
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(WorktreeWrite, ParentThatIsAFileIsAnIoError) {
  ScratchDir dir;
  dir.write("plain", "file");
  EXPECT_EQ(kind_of([&] { check_target(dir.path(), "plain/x"); }), ErrorKind::Io);
  EXPECT_EQ(kind_of([&] { write_file(dir.path(), "plain/x", "y"); }), ErrorKind::Io);
  EXPECT_EQ(dir.read("plain"), "file");
}

TEST(WorktreeRemove, RemovesFilesAndReportsMissingOnes) {
  ScratchDir dir;
  dir.write("d/f.txt", "x");
  EXPECT_TRUE(remove_file(dir.path(), "d/f.txt"));
  EXPECT_FALSE(dir.exists("d/f.txt"));
  EXPECT_FALSE(remove_file(dir.path(), "d/f.txt"));
  EXPECT_FALSE(remove_file(dir.path(), "missing/dir/f.txt"));
  EXPECT_EQ(kind_of([&] { remove_file(dir.path(), "d"); }), ErrorKind::Io);  // a directory is not a file
}

TEST(WorktreePrune, RemovesEmptyParentsUpToButNotTheRoot) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  dir.write("root/keep/other.txt", "x");
  fs::create_directories(root / "keep/deep/er");
  fs::create_directories(root / "solo/inner");

  prune_empty_parents(root, "keep/deep/er/gone.txt");
  EXPECT_FALSE(fs::exists(root / "keep/deep"));
  EXPECT_TRUE(fs::exists(root / "keep/other.txt"));  // stops at a non-empty directory

  prune_empty_parents(root, "solo/inner/gone.txt");
  EXPECT_FALSE(fs::exists(root / "solo"));
  EXPECT_TRUE(fs::is_directory(root));  // the root stays even when empty of these

  fs::create_directories(root / "x");
  prune_empty_parents(root, "../x/gone");  // refused paths are left alone, silently
  EXPECT_TRUE(fs::exists(root / "x"));
}

TEST(WorktreeWholeFile, ReadsRegularFilesOnlyAndNeverWaits) {
  ScratchDir dir;
  dir.write("d/f.txt", "content");
  fs::create_directories(dir.path() / "sub");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_file(dir.path(), "d/f.txt"), "content");
  EXPECT_EQ(read_file(dir.path(), "missing.txt"), std::nullopt);
  EXPECT_EQ(read_file(dir.path(), "missing/dir/f.txt"), std::nullopt);
  EXPECT_EQ(kind_of([&] { read_file(dir.path(), "fifo"); }), ErrorKind::Io);  // no writer: would block forever
  EXPECT_EQ(kind_of([&] { read_file(dir.path(), "sub"); }), ErrorKind::Io);
}

TEST(WorktreeWholeFile, ReplacesAtomicallyKeepingModeAndNeverALink) {
  ScratchDir dir;
  replace_file(dir.path(), "new/dir/f.md", "one");
  EXPECT_EQ(dir.read("new/dir/f.md"), "one");
  ASSERT_EQ(::chmod((dir.path() / "new/dir/f.md").c_str(), 0640), 0);
  replace_file(dir.path(), "new/dir/f.md", "two");
  EXPECT_EQ(dir.read("new/dir/f.md"), "two");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "new/dir/f.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "new/dir"), fs::directory_iterator()), 1);

  // A link inside the tree is refused as the final component too: a rename
  // would leave a plain file where the link was.
  dir.write("target.md", "kept");
  fs::create_symlink("target.md", dir.path() / "link.md");
  EXPECT_EQ(kind_of([&] { replace_file(dir.path(), "link.md", "x"); }), ErrorKind::PathTraversal);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.md"));
  EXPECT_EQ(dir.read("target.md"), "kept");
}

TEST(WorktreeWholeFile, CreatesOnlyWhereNothingIs) {
  ScratchDir dir;
  EXPECT_TRUE(create_file(dir.path(), "a/new.txt", "fresh"));
  EXPECT_EQ(dir.read("a/new.txt"), "fresh");
  EXPECT_FALSE(create_file(dir.path(), "a/new.txt", "again"));
  EXPECT_EQ(dir.read("a/new.txt"), "fresh");
  fs::create_symlink("nowhere", dir.path() / "dangling");
  EXPECT_FALSE(create_file(dir.path(), "dangling", "x"));  // a dangling link is something
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no leftovers
}

}  // namespace
}  // namespace zelk::worktree
