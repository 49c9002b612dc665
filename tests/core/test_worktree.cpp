/*
 * Tests the working-tree operations against a fresh ScratchDir per test, so no state passes
 * between tests. Path checks come in two layers: purely lexical ones on the text (validate_path,
 * check_stored_path, check_stored_tree), and the guard (check_target, TargetWalk) that also looks
 * at the disk and refuses links, repository directories and escapes before anything is written.
 * Every write, replace, create, update, read, remove and list call is expected to apply the same
 * refusals. Replacements must be driven in order: stage, sync_staged, place, sync_names.
 * LeftoverSweep, when handed to a writer, clears dead writers' temporary files beside what it
 * writes.
 */
#include "core/worktree/worktree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/staging.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::worktree {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using testing::expect_error;
using testing::kind_of;
using testing::ScratchDir;

// The check is lexical only. "" and "a\\..\\b" pass because a backslash inside a path is not a
// separator here. Any ".." component, a leading '/' or '\\', or an embedded NUL is refused,
// whatever exists on disk.
TEST(WorktreeValidatePath, AcceptsAndRejectsLexically) {
  struct Case {
    std::string_view path;
    bool accepted;
  };
  // The sv suffix keeps the embedded NUL in the view, so the case has eleven characters. A plain
  // literal would end at the NUL and test "victim" instead.
  const Case cases[] = {
      {"a.txt", true},         {"dir/./b.txt", true},   {"a//b", true},           {"", true},
      {"a\\..\\b", true},      {"..", false},           {"../x", false},          {"a/../b", false},
      {"a/b/..", false},       {"/etc/passwd", false},  {"\\share", false},       {"./../x", false},
      {"victim\0.txt"sv, false},  // read up to its NUL, it would name "victim"
  };
  const fs::path root = "/project";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.accepted) {
      // An empty path maps to root itself, since root / "" would append a trailing separator and
      // compare unequal.
      EXPECT_EQ(validate_path(root, c.path), c.path.empty() ? root : root / c.path);
    } else {
      try {
        validate_path(root, c.path);
        ADD_FAILURE() << "accepted";
      } catch (const ZelkError& err) {
        EXPECT_EQ(err.kind(), ErrorKind::PathTraversal);
        // Comparing against the string_view shows the error carries the full text, NUL and all,
        // not a C-string cut at the NUL.
        EXPECT_EQ(err.text(), c.path);  // the path exactly as stored
      }
    }
  }
}

// A stored path names its file the one way the scan does, and never a
// workspace's pointer below the root, which would hide its directory from
// every scan.
TEST(WorktreeStoredPath, OneSpellingOnlyAndNoPointer) {
  struct Case {
    std::string_view path;
    bool accepted;
  };
  // Only the single canonical spelling passes. "a/./b.txt", "./a.txt", "a//b.txt", a trailing '/'
  // and "" are refused here, although validate_path accepts several of them. A ".zelk-workspace"
  // component is refused below the first level, while a name merely starting with it, as
  // ".zelk-workspace.txt", passes.
  const Case cases[] = {
      {"a.txt", true},        {"dir/b.txt", true},          {"a\\b", true},      {".hidden/x", true},
      {"a/./b.txt", false},   {"./a.txt", false},           {"a//b.txt", false},  {"trail/", false},
      {"/abs", false},        {"", false},                  {"a/..", false},      {"victim\0.txt"sv, false},
      {"sub/.zelk-workspace", false}, {"a/.zelk-workspace/b", false}, {"sub/.zelk-workspace.txt", true},
      {".zelk-workspace", true},  // the project root is never tested for a pointer
      {".zelk-workspace/x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.accepted) {
      EXPECT_NO_THROW(check_stored_path(c.path));
    } else {
      // Wrapping the path in std::string keeps its full length, so the NUL case is compared with
      // all eleven characters.
      expect_error([&] { check_stored_path(c.path); }, ErrorKind::PathTraversal, std::string(c.path));
    }
  }
}

// A tree no working tree can hold, a file with a path below it, is
// refused naming both; names that merely begin alike are not below it.
TEST(WorktreeStoredPath, ATreeHoldingAFileAndAPathBelowItIsRefused) {
  // Every entry gets the same value, so only the paths differ between entries and decide the
  // outcome.
  const auto tree_of = [](std::initializer_list<const char*> paths) {
    index::Entries entries;
    for (const char* path : paths) entries[path] = {std::string(64, 'a'), 1};
    return entries;
  };
  // "a.txt" and "a-b/c" sort between "a" and "a/" in byte order ('-' and '.' are below '/'), and
  // "ab/c" shares the prefix "a"; none of them lies below the file "a".
  EXPECT_NO_THROW(check_stored_tree(tree_of({"a", "a.txt", "a-b/c", "ab/c"})));
  // The message names the offending deeper path itself, "a/b/c.txt", not the intermediate "a/b".
  expect_error([&] { check_stored_tree(tree_of({"a", "a.txt", "a/b/c.txt"})); }, ErrorKind::Other,
               "damaged tree: it holds the file 'a' and 'a/b/c.txt' below it; nothing was written");
  // The conflict is found at any depth, not only between top-level names.
  expect_error([&] { check_stored_tree(tree_of({"x/a", "x/a/b"})); }, ErrorKind::Other,
               "damaged tree: it holds the file 'x/a' and 'x/a/b' below it; nothing was written");
  // A non-canonical member fails with the kind check_stored_path gives it, not the Other kind of a
  // conflict.
  EXPECT_EQ(kind_of([&] { check_stored_tree(tree_of({"a", "b/./c"})); }), ErrorKind::PathTraversal);
}

TEST(WorktreeGuard, RefusesPathsWithoutTouchingTheTree) {
  ScratchDir dir;
  dir.write("outside/secret", "keep");
  dir.write("root/.zelk/HEAD", "head");
  dir.write("root/.git/config", "cfg");
  dir.write("root/sub/.git/config", "nested");
  const fs::path root = dir.path() / "root";
  // "link" leads to a directory outside the root and "real/file_link" to a file outside it. They
  // test a link used as a passage and as the final component.
  fs::create_symlink(dir.path() / "outside", root / "link");
  fs::create_directories(root / "real");
  fs::create_symlink(dir.path() / "outside" / "secret", root / "real" / "file_link");

  // "victim" exists so the NUL-bearing names below would hit a real file if the text were cut at
  // the NUL.
  dir.write("root/victim", "mine");
  // Each path breaks a different rule. There are the root's .zelk and .git and a nested .git, and
  // escapes by ".." or an absolute path. Others pass through the directory link, or end in the
  // file link. The list also holds the empty path and names with a NUL.
  const std::string_view refused[] = {
      ".zelk/HEAD", "./.zelk/objects/x", ".git/config", ".zelk", "../outside/secret", "/tmp/x",
      "link/secret", "link/new/file",    "real/file_link", "",   "a/../../x",
      "sub/.git/config", "sub/.git/hooks/pre-commit", "victim\0.txt"sv, "new/victim\0"sv,
  };
  for (const std::string_view path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(kind_of([&] { check_target(root, path); }), ErrorKind::PathTraversal);
    // A TargetWalk built for each path must refuse exactly what check_target refuses.
    EXPECT_EQ(kind_of([&] { TargetWalk(root).examine(path); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { write_file(root, path, "evil"); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { remove_file(root, path); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { read_file(root, path); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { replace_file(root, path, "evil"); }), ErrorKind::PathTraversal);
    EXPECT_EQ(kind_of([&] { Replacements(root, 1).stage(path, "evil"); }), ErrorKind::PathTraversal);
    if (path != "real/file_link") {  // a link there is something there: see CreatesOnlyWhereNothingIs
      EXPECT_EQ(kind_of([&] { create_file(root, path, "evil"); }), ErrorKind::PathTraversal);
    }
  }
  // Every file inside and outside the root is unchanged and neither "new" directory exists. So
  // each refusal happened before any directory was made.
  EXPECT_EQ(dir.read("outside/secret"), "keep");
  EXPECT_EQ(dir.read("root/.zelk/HEAD"), "head");
  EXPECT_EQ(dir.read("root/.git/config"), "cfg");
  EXPECT_EQ(dir.read("root/sub/.git/config"), "nested");
  EXPECT_EQ(dir.read("root/victim"), "mine");
  EXPECT_FALSE(dir.exists("root/new"));
  EXPECT_FALSE(dir.exists("outside/new"));
  EXPECT_TRUE(fs::is_symlink(root / "real" / "file_link"));
}

TEST(WorktreeWrite, CreatesDirectoriesAndOverwritesInPlaceKeepingMode) {
  ScratchDir dir;
  // Writing "a/b/./c.txt" creates the missing "a" and "a/b" and lands on "a/b/c.txt".
  write_file(dir.path(), "a/b/./c.txt", "one");
  EXPECT_EQ(dir.read("a/b/c.txt"), "one");

  // The 0750 mode set here must survive the next write. That shows the existing file is rewritten
  // rather than replaced by a newly created one.
  ASSERT_EQ(::chmod((dir.path() / "a/b/c.txt").c_str(), 0750), 0);
  write_file(dir.path(), "a/b/c.txt", "x");
  EXPECT_EQ(dir.read("a/b/c.txt"), "x");  // truncated, not appended
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(WorktreeWrite, ParentThatIsAFileIsAnIoErrorNamingThePath) {
  ScratchDir dir;
  dir.write("plain", "file");
  const fs::path root = dir.path();
  // Every operation that must pass through "plain" as a directory fails with Io and the ENOTDIR
  // text, prefixed by the path. remove_tree is among them, while remove_file in the next test
  // returns false in the same situation.
  const std::function<void()> operations[] = {
      [&] { check_target(root, "plain/x"); },       [&] { write_file(root, "plain/x", "y"); },
      [&] { replace_file(root, "plain/x", "y"); },  [&] { create_file(root, "plain/x", "y"); },
      [&] { remove_tree(root, "plain/x"); },        [&] { read_file(root, "plain/x"); },
  };
  for (const auto& operation : operations) expect_error(operation, ErrorKind::Io, "plain/x: Not a directory");
  EXPECT_EQ(dir.read("plain"), "file");
}

// Below a file nothing can be: a look finds nothing there and names the
// file in the way, and a removal finds nothing to remove.
TEST(WorktreeWrite, AFileInPlaceOfADirectoryBlocksTheWayWithoutAnError) {
  ScratchDir dir;
  dir.write("a/plain", "file");
  const fs::path root = dir.path();
  // Unlike check_target above, examine does not throw when a file stands in the way. It reports it
  // in the Target instead.
  TargetWalk walk(root);
  for (const char* path : {"a/plain/x", "a/plain/deeper/x"}) {
    const TargetWalk::Target found = walk.examine(path);
    EXPECT_LT(found.dir_fd, 0) << path;
    EXPECT_FALSE(found.metadata) << path;
    // For both depths blocked_by names the first file standing where a directory is needed,
    // "a/plain". A negative dir_fd means no parent directory could be opened.
    EXPECT_EQ(found.blocked_by, "a/plain") << path;
  }
  // A missing directory is not a blocker, and the file "a/plain" examined itself exists, so
  // nothing blocks it.
  EXPECT_EQ(walk.examine("a/missing/x").blocked_by, std::nullopt);  // merely missing
  EXPECT_EQ(walk.examine("a/plain").blocked_by, std::nullopt);
  // remove_file reports nothing removed instead of an error, and the file in the way is untouched.
  EXPECT_FALSE(remove_file(root, "a/plain/x"));
  EXPECT_EQ(dir.read("a/plain"), "file");
}

// One walk over paths in order, holding the directories they share, finds
// what check_target and lstat would for each, and goes on after a refusal.
TEST(WorktreeTargetWalk, ExaminesPathsInOrderAsTheGuardDoes) {
  ScratchDir dir;
  dir.write("root/a/sub/y", "y");
  dir.write("root/a/x", "x");
  dir.write("root/b", "b");
  dir.write("outside/q", "q");
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "c");
  fs::create_symlink(dir.path() / "outside", root / "link");
  enum class Found { Nothing, NoDirectory, File, Directory, Refused };
  struct Case {
    const char* path;
    Found found;
  };
  // The paths come in order so the walk can keep "a" and "a/sub" open between them. "a/./x" finds
  // what "a/x" does. "c/new" opens "c" and finds nothing. "m/n/o" and "zz/./w" lack a directory,
  // giving a negative dir_fd. "link" is refused both as a passage and as the final component.
  const Case cases[] = {
      {"a/sub/y", Found::File},  {"a/x", Found::File},         {"a/z", Found::Nothing},
      {"a/./x", Found::File},    {"b", Found::File},           {"c", Found::Directory},
      {"c/new", Found::Nothing}, {"link/q", Found::Refused},   {"link", Found::Refused},
      {"m/n/o", Found::NoDirectory}, {"zz/./w", Found::NoDirectory},
  };
  TargetWalk walk(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The same walk is used after the refusals, for "m/n/o" and "zz/./w", so a throw must leave it
    // usable.
    if (c.found == Found::Refused) {
      EXPECT_EQ(kind_of([&] { walk.examine(c.path); }), ErrorKind::PathTraversal);
      continue;
    }
    const TargetWalk::Target target = walk.examine(c.path);
    EXPECT_EQ(target.dir_fd < 0, c.found == Found::NoDirectory);
    EXPECT_EQ(target.metadata.has_value(), c.found == Found::File || c.found == Found::Directory);
    if (target.metadata) EXPECT_EQ(S_ISDIR(target.metadata->st_mode), c.found == Found::Directory);
  }
  // Without Missing::Made examining creates nothing: the directory "m" was never made.
  EXPECT_FALSE(dir.exists("root/m"));
}

TEST(WorktreeTargetWalk, WritesPathsInOrderMakingTheirDirectories) {
  ScratchDir dir;
  dir.write("a/b/old", "a longer old text");
  // Missing::Made lets the walk create each missing directory a path needs.
  TargetWalk walk(dir.path(), TargetWalk::Missing::Made);
  // Each file's content is its own path. "a/b/old" first held 17 characters and now must read
  // exactly "a/b/old" (7), so the write truncates.
  for (const char* path : {"a/b/c", "a/b/new/d", "a/b/old", "a/e", "f/g"}) walk.write(path, path);
  for (const char* path : {"a/b/c", "a/b/new/d", "a/b/old", "a/e", "f/g"}) EXPECT_EQ(dir.read(path), path);
}

TEST(WorktreeWrite, FifoAtThePathFailsTheWriteAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // A FIFO with no reader would block a write open. Instead write_file fails with Io at once.
  EXPECT_EQ(kind_of([&] { write_file(dir.path(), "fifo", "x"); }), ErrorKind::Io);
}

TEST(WorktreeRemove, RemovesFilesAndReportsMissingOnes) {
  ScratchDir dir;
  dir.write("d/f.txt", "x");
  EXPECT_TRUE(remove_file(dir.path(), "d/f.txt"));
  EXPECT_FALSE(dir.exists("d/f.txt"));
  // A second removal of the same file returns false rather than failing, as does a path whose
  // directories are missing.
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

  // For "keep/deep/er/gone.txt", "er" is removed, then the now empty "deep". The walk stops at
  // "keep", which still holds other.txt. The named file itself need not exist.
  prune_empty_parents(root, "keep/deep/er/gone.txt");
  EXPECT_FALSE(fs::exists(root / "keep/deep"));
  EXPECT_TRUE(fs::exists(root / "keep/other.txt"));  // stops at a non-empty directory

  // "solo/inner" and then "solo" go, leaving the root even though it is now empty of them.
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
  // A missing file, or a missing directory on the way, yields nullopt instead of an error.
  EXPECT_EQ(read_file(dir.path(), "missing.txt"), std::nullopt);
  EXPECT_EQ(read_file(dir.path(), "missing/dir/f.txt"), std::nullopt);
  EXPECT_EQ(kind_of([&] { read_file(dir.path(), "fifo"); }), ErrorKind::Io);  // no writer: would block forever
  // A directory is not read as a file; it is an Io error.
  EXPECT_EQ(kind_of([&] { read_file(dir.path(), "sub"); }), ErrorKind::Io);
}

TEST(WorktreeWholeFile, ReplacesAtomicallyKeepingModeAndNeverALink) {
  ScratchDir dir;
  // replace_file creates the missing "new/dir" as write_file does.
  replace_file(dir.path(), "new/dir/f.md", "one");
  EXPECT_EQ(dir.read("new/dir/f.md"), "one");
  // The 0640 mode must carry over to the replacing file, although the replacement lands by rename.
  ASSERT_EQ(::chmod((dir.path() / "new/dir/f.md").c_str(), 0640), 0);
  replace_file(dir.path(), "new/dir/f.md", "two");
  EXPECT_EQ(dir.read("new/dir/f.md"), "two");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "new/dir/f.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Exactly one entry after two replacements: no temporary file is left beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "new/dir"), fs::directory_iterator()), 1);

  // A link inside the tree is refused as the final component too: a rename
  // would leave a plain file where the link was.
  dir.write("target.md", "kept");
  fs::create_symlink("target.md", dir.path() / "link.md");
  EXPECT_EQ(kind_of([&] { replace_file(dir.path(), "link.md", "x"); }), ErrorKind::PathTraversal);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.md"));
  EXPECT_EQ(dir.read("target.md"), "kept");
}

// Every entry below `root`, files and directories, as paths relative to it.
std::vector<std::string> entries_below(const fs::path& root) {
  // recursive_directory_iterator does not follow directory links by default, so a link is listed
  // as its own entry. Sorting makes the result independent of directory order.
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(WorktreeReplacements, ReplaceFilesAsReplaceFileDoesWhetherSyncedEachOrTogether) {
  // A few files are synced one by one, more than that by one sync of the
  // file system for each barrier: the files come out the same either way.
  for (const std::size_t files : {std::size_t{2}, staging::Publishing::kSyncEachUpTo + 3}) {
    SCOPED_TRACE(files);
    ScratchDir dir;
    dir.write("kept/old.md", "old");
    ASSERT_EQ(::chmod((dir.path() / "kept/old.md").c_str(), 0640), 0);
    std::vector<std::string> paths{"kept/old.md"};
    // Paths after the first spread over three directories by i % 3. For example, i = 1, 2, 3 give
    // "new/d1/f1", "new/d2/f2" and "new/d0/f3".
    for (std::size_t i = 1; i < files; ++i) paths.push_back("new/d" + std::to_string(i % 3) + "/f" + std::to_string(i));

    // The calls below follow the required order: stage all, sync_staged, place each, then
    // sync_names.
    Replacements replacements(dir.path(), files);
    for (const std::string& path : paths) replacements.stage(path, "new " + path);
    replacements.sync_staged();
    EXPECT_EQ(dir.read("kept/old.md"), "old");  // nothing replaced before its place()
    for (const std::string& path : paths) replacements.place(path);
    replacements.sync_names();

    for (const std::string& path : paths) EXPECT_EQ(dir.read(path), "new " + path);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "kept/old.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Each path is walked up to its first component. For example, "new/d1/f1" adds "new/d1/f1",
    // "new/d1" and "new", so any leftover temporary shows up as an extra entry.
    std::set<std::string> expected;  // the files and their directories: no temporary file left
    for (fs::path path : paths) {
      for (; !path.empty(); path = path.parent_path()) expected.insert(path.string());
    }
    EXPECT_EQ(entries_below(dir.path()), std::vector<std::string>(expected.begin(), expected.end()));
  }
}

TEST(WorktreeReplacements, WhatIsNotPlacedIsRemovedWithTheBatch) {
  ScratchDir dir;
  dir.write("a.md", "a");
  dir.write("b.md", "b");
  dir.write("target.md", "kept");
  fs::create_symlink("target.md", dir.path() / "link.md");
  {
    Replacements replacements(dir.path(), 3);
    replacements.stage("a.md", "new a");
    replacements.stage("b.md", "new b");
    // A link at the path is refused before anything is written for it.
    EXPECT_EQ(kind_of([&] { replacements.stage("link.md", "x"); }), ErrorKind::PathTraversal);
    replacements.sync_staged();
    replacements.place("a.md");
  }
  EXPECT_EQ(dir.read("a.md"), "new a");
  EXPECT_EQ(dir.read("b.md"), "b");
  EXPECT_EQ(dir.read("target.md"), "kept");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.md"));
  // Exactly the four original names remain: no temporary for "b.md" or "link.md" is left.
  EXPECT_EQ(entries_below(dir.path()), (std::vector<std::string>{"a.md", "b.md", "link.md", "target.md"}));
}

TEST(WorktreeWholeFile, CreatesOnlyWhereNothingIs) {
  ScratchDir dir;
  EXPECT_TRUE(create_file(dir.path(), "a/new.txt", "fresh"));
  EXPECT_EQ(dir.read("a/new.txt"), "fresh");
  // create_file returns false where a file exists and leaves its content as it was.
  EXPECT_FALSE(create_file(dir.path(), "a/new.txt", "again"));
  EXPECT_EQ(dir.read("a/new.txt"), "fresh");
  fs::create_symlink("nowhere", dir.path() / "dangling");
  EXPECT_FALSE(create_file(dir.path(), "dangling", "x"));  // a dangling link is something
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  // Only "a" and "dangling" are present: the refused creation left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no leftovers
}

TEST(WorktreeWholeFile, RepoDirReachableOnlyWhenAsked) {
  ScratchDir dir;
  fs::create_directories(dir.path() / ".zelk");
  EXPECT_EQ(kind_of([&] { replace_file(dir.path(), ".zelk/notes.md", "x"); }), ErrorKind::PathTraversal);
  // Area::WithRepoDir opens ".zelk" to writes and reads. The loop below shows it still refuses
  // ".git", ".zelk" itself, "./.zelk/" and an escape.
  replace_file(dir.path(), ".zelk/notes.md", "x", Area::WithRepoDir);
  EXPECT_EQ(read_file(dir.path(), ".zelk/notes.md", Area::WithRepoDir), "x");
  for (const char* path : {".git/config", ".zelk", "./.zelk/", "../x"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(kind_of([&] { replace_file(dir.path(), path, "x", Area::WithRepoDir); }), ErrorKind::PathTraversal);
  }
  // The store's directory itself is no more a link to follow than any other.
  ScratchDir linked;
  fs::create_directories(linked.path() / "elsewhere");
  // Here ".zelk" is a link to another directory. Even with WithRepoDir it is refused, and
  // "elsewhere" stays empty.
  fs::create_symlink(linked.path() / "elsewhere", linked.path() / ".zelk");
  EXPECT_EQ(kind_of([&] { replace_file(linked.path(), ".zelk/notes.md", "x", Area::WithRepoDir); }),
            ErrorKind::PathTraversal);
  EXPECT_TRUE(fs::is_empty(linked.path() / "elsewhere"));
}

TEST(WorktreeWholeFile, UpdatesOnlyWhatDiffers) {
  ScratchDir dir;
  // The result tells the three cases apart: no file yet, same content, different content.
  EXPECT_EQ(update_file(dir.path(), "a/f.md", "one"), Update::Created);
  EXPECT_EQ(update_file(dir.path(), "a/f.md", "one"), Update::Unchanged);
  EXPECT_EQ(update_file(dir.path(), "a/f.md", "two"), Update::Updated);
  EXPECT_EQ(dir.read("a/f.md"), "two");
  ASSERT_EQ(::mkfifo((dir.path() / "a/fifo").c_str(), 0600), 0);
  // A FIFO cannot be read for comparison, so without Unreadable::Rewrite the update fails with Io.
  EXPECT_EQ(kind_of([&] { update_file(dir.path(), "a/fifo", "x"); }), ErrorKind::Io);
  // Rewriting an unreadable entry still goes through the guard: a FIFO is
  // replaced by the file, a link is refused.
  EXPECT_EQ(update_file(dir.path(), "a/fifo", "x", Unreadable::Rewrite), Update::Updated);
  EXPECT_EQ(dir.read("a/fifo"), "x");
  fs::create_symlink("f.md", dir.path() / "a/link.md");
  EXPECT_EQ(kind_of([&] { update_file(dir.path(), "a/link.md", "x", Unreadable::Rewrite); }),
            ErrorKind::PathTraversal);
  // The refused link's target "f.md" keeps its earlier content.
  EXPECT_EQ(dir.read("a/f.md"), "two");
}

TEST(WorktreeRemoveTree, RemovesEntriesAsThemselves) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  dir.write("outside/keep.txt", "keep");
  dir.write("root/tree/a.txt", "x");
  dir.write("root/tree/sub/deeper/b.txt", "x");
  fs::create_symlink(dir.path() / "outside", root / "tree/sub/link_to_dir");
  fs::create_symlink(dir.path() / "outside/keep.txt", root / "tree/link_to_file");
  fs::create_symlink(dir.path() / "outside", root / "dir_link");
  dir.write("root/file.txt", "x");

  // The whole tree goes, including a link to a directory inside it. "outside/keep.txt" surviving
  // shows that link was not followed.
  EXPECT_TRUE(remove_tree(root, "tree"));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_TRUE(remove_tree(root, "dir_link"));  // the link, not the directory it leads to
  EXPECT_FALSE(fs::is_symlink(root / "dir_link"));
  EXPECT_TRUE(remove_tree(root, "file.txt"));
  EXPECT_EQ(dir.read("outside/keep.txt"), "keep");
  // Removing what is already gone, or what lies below a missing directory, returns false rather
  // than failing.
  EXPECT_FALSE(remove_tree(root, "tree"));
  EXPECT_FALSE(remove_tree(root, "missing/below"));

  fs::create_symlink(dir.path() / "outside", root / "through");
  // A link used as a passage, and the repository directory, are refused as for the other
  // operations.
  EXPECT_EQ(kind_of([&] { remove_tree(root, "through/keep.txt"); }), ErrorKind::PathTraversal);
  EXPECT_EQ(kind_of([&] { remove_tree(root, ".zelk"); }), ErrorKind::PathTraversal);
  EXPECT_EQ(dir.read("outside/keep.txt"), "keep");
}

TEST(WorktreeRemoveTree, EmptyDirectoryOnly) {
  ScratchDir dir;
  dir.write("full/f.txt", "x");
  fs::create_directories(dir.path() / "empty");
  // A non-empty directory is left as it is without an error, and a missing path is ignored too.
  remove_empty_directory(dir.path(), "full");
  remove_empty_directory(dir.path(), "empty");
  remove_empty_directory(dir.path(), "missing/x");
  EXPECT_TRUE(dir.exists("full/f.txt"));
  EXPECT_FALSE(dir.exists("empty"));
}

TEST(WorktreeRemoveTree, EmptyDirectoriesDeepestFirstNeverAFile) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "gone/a/b");
  fs::create_directories(dir.path() / "gone/c");
  dir.write("kept/a/f.txt", "x");
  fs::create_directories(dir.path() / "kept/empty");
  // "gone" holds only empty directories and disappears entirely. In "kept" only "kept/empty" goes;
  // the directories leading to the file stay.
  remove_empty_directories(dir.path(), "gone");
  remove_empty_directories(dir.path(), "kept");
  remove_empty_directories(dir.path(), "missing");
  EXPECT_FALSE(dir.exists("gone"));
  EXPECT_EQ(entries_below(dir.path()), (std::vector<std::string>{"kept", "kept/a", "kept/a/f.txt"}));
}

TEST(WorktreeFilesBelow, EverythingButDirectoriesWithoutFollowingLinks) {
  ScratchDir dir;
  dir.write("outside/secret.txt", "x");
  dir.write("a/b.txt", "x");
  dir.write("a/__pycache__/b.pyc", "x");
  fs::create_directories(dir.path() / "a/empty");
  fs::create_symlink(dir.path() / "outside", dir.path() / "a/link");
  // Files below "a" are listed with their full relative path. The empty directory adds nothing,
  // and the link is listed itself rather than what it leads to.
  EXPECT_EQ(files_below(dir.path(), "a"), (std::vector<std::string>{"a/__pycache__/b.pyc", "a/b.txt", "a/link"}));
  // A file or a missing path yields an empty list, while a link as the starting directory is
  // refused.
  EXPECT_EQ(files_below(dir.path(), "a/b.txt"), std::vector<std::string>{});  // no directory
  EXPECT_EQ(files_below(dir.path(), "missing"), std::vector<std::string>{});
  EXPECT_EQ(kind_of([&] { files_below(dir.path(), "a/link"); }), ErrorKind::PathTraversal);
}

// A writer given a sweep (one that holds the repository lock) removes,
// before its first file in a directory, the temporary files of the working
// tree's form that killed writers left there; the store's form (a user's
// file may be named so), a path a tree or index holds, a file a live
// writer holds locked, other directories and whatever is no regular file
// stay. A writer without one removes nothing.
TEST(WorktreeLeftovers, OnlyAWriterWithASweepRemovesThemAndOnlyThose) {
  // This name has the working-tree temporary form, but the sweep's predicate (below) treats it as
  // held by a tree or index.
  const std::string held = "d/.cache.zelk-0123456789abcdef.tmp";
  // This name is locked by a live writer before each run (below), so no sweep may take it.
  const std::string live = "d/.live.zelk-0000000000000001.tmp";
  // The other names lack the working-tree form, lie in a directory no writer touches, or sit
  // inside a directory that has the form. All of them must survive every writer.
  const std::vector<std::string> others = {"d/notes.0123456789abcdef.tmp", "e/.x.zelk-0123456789abcdef.tmp",
                                           "d/.dir.zelk-0123456789abcdef.tmp/inner", held, live};
  const std::vector<std::string> leftovers = {"d/.f.txt.zelk-0123456789abcdef.tmp",
                                              "d/.other.zelk-fedcba9876543210.tmp"};
  // Each writer runs twice, below and above kSyncEachUpTo, so both sync paths are covered.
  const auto replace_two = [](const fs::path& root, LeftoverSweep* sweep) {
    for (const std::size_t files : {std::size_t{2}, staging::Publishing::kSyncEachUpTo + 1}) {
      Replacements replacements(root, files, sweep);
      // The second file of a directory never removes the first's.
      for (const char* path : {"d/f.txt", "d/g.txt"}) replacements.stage(path, "new");
      replacements.sync_staged();
      for (const char* path : {"d/f.txt", "d/g.txt"}) replacements.place(path);
      replacements.sync_names();
    }
  };
  using Writer = std::function<void(const fs::path&, LeftoverSweep*)>;
  // The flag says whether this writer was given a sweep and so must remove the leftovers.
  const std::pair<Writer, bool> writers[] = {
      {[](const fs::path& root, LeftoverSweep* sweep) {
         TargetWalk(root, TargetWalk::Missing::Made, sweep).write("d/f.txt", "new");
       }, true},
      {replace_two, true},
      {[](const fs::path& root, LeftoverSweep* sweep) {
         // write_file gets no sweep, so the removal here can only come from beside, called with a
         // path in "d".
         sweep->beside(root, {"d/gone.txt"});
         write_file(root, "d/f.txt", "new");
       }, true},
      {[](const fs::path& root, LeftoverSweep*) { TargetWalk(root, TargetWalk::Missing::Made).write("d/f.txt", "new"); },
       false},
      {[&](const fs::path& root, LeftoverSweep*) { replace_two(root, nullptr); }, false},
      {[](const fs::path& root, LeftoverSweep*) { replace_file(root, "d/f.txt", "new"); }, false},
      {[](const fs::path& root, LeftoverSweep*) { EXPECT_TRUE(create_file(root, "d/f.txt", "new")); }, false},
  };
  for (std::size_t i = 0; i < std::size(writers); ++i) {
    SCOPED_TRACE(i);
    ScratchDir dir;
    for (const std::string& path : others) dir.write(path, "x");
    for (const std::string& path : leftovers) dir.write(path, "x");
    // The exclusive flock stands for a live writer. The lock is held while this descriptor stays
    // open, through the write below.
    const fsutil::UniqueFd writing(::open((dir.path() / live).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writing.get(), LOCK_EX), 0);
    // The predicate names paths a tree or index holds; here only `held`.
    LeftoverSweep sweep([&](std::string_view path) { return path == held; });
    const auto& [write, sweeps] = writers[i];
    write(dir.path(), &sweep);
    EXPECT_EQ(dir.read("d/f.txt"), "new");
    for (const std::string& path : others) EXPECT_TRUE(dir.exists(path)) << path;
    // Leftovers survive exactly when the writer had no sweep.
    for (const std::string& path : leftovers) EXPECT_EQ(dir.exists(path), !sweeps) << path;
  }
  // What a writer clearing a directory takes for no one's.
  const LeftoverSweep sweep([&](std::string_view path) { return path == held; });
  // takes is the decision applied per file: the leftovers yes; the held name, the name without the
  // form and the path inside a directory no.
  for (const std::string& path : leftovers) EXPECT_TRUE(sweep.takes(path)) << path;
  for (const std::string& path : {held, others[0], others[2]}) EXPECT_FALSE(sweep.takes(path)) << path;
}

TEST(WorktreeListDirectory, ListsEntriesAsThemselvesWithoutFollowingLinks) {
  ScratchDir dir;
  dir.write("outside/secret.txt", "x");
  dir.write("root/tree/b.txt", "x");
  dir.write("root/tree/sub/c.txt", "x");
  dir.write("root/.zelk/ws/w/a.txt", "x");
  const fs::path root = dir.path() / "root";
  fs::create_symlink(dir.path() / "outside", root / "tree/a_link");
  fs::create_symlink(dir.path() / "outside", root / "through");

  // Entries are named relative to the listed directory, with a flag for directories. "a_link" is
  // not flagged although it leads to one, because links are not followed.
  const std::vector<DirectoryEntry> expected = {{"a_link", false}, {"b.txt", false}, {"sub", true}};
  EXPECT_EQ(list_directory(root, "tree"), expected);
  // A missing directory, or one below a missing directory, yields nullopt rather than an error.
  EXPECT_EQ(list_directory(root, "missing"), std::nullopt);
  EXPECT_EQ(list_directory(root, "missing/below"), std::nullopt);
  EXPECT_EQ(kind_of([&] { list_directory(root, "through"); }), ErrorKind::PathTraversal);
  EXPECT_EQ(kind_of([&] { list_directory(root, "tree/a_link"); }), ErrorKind::PathTraversal);
  EXPECT_EQ(kind_of([&] { list_directory(root, "through/deeper"); }), ErrorKind::PathTraversal);
  // Listing a file fails with Io and the ENOTDIR text, prefixed by the path.
  expect_error([&] { list_directory(root, "tree/b.txt"); }, ErrorKind::Io, "tree/b.txt: Not a directory");
  EXPECT_EQ(kind_of([&] { list_directory(root, ".zelk/ws/w"); }), ErrorKind::PathTraversal);
  // As with replace_file, the repository directory is listed only when WithRepoDir is passed.
  EXPECT_EQ(list_directory(root, ".zelk/ws/w", Area::WithRepoDir), (std::vector<DirectoryEntry>{{"a.txt", false}}));
}

}  // namespace
}  // namespace zelk::worktree
