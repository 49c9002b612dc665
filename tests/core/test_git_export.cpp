/*
 * Tests the git export writer against repositories built with the git command line. Each test
 * makes blobs, trees and commits with git, calls the CommitWriter under test, then reads the
 * results back with git ls-tree, cat-file, log and rev-parse. The fixture inits a fresh repository
 * in a scratch directory and opens it through git::discover, and writer() builds a new
 * CommitWriter for each call. Trees are compared by their full recursive listing of mode and path,
 * which shows kept entries as well as changed ones.
 */
#include "core/base/git_export.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/git.hpp"
#include "tests/core/git_cli.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using testing::run_git;

// Expected result of edit_tree given no base tree and no edits; it is compared directly rather
// than built with git.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// A git repository made by the command line, opened through the wrapper.
class GitExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_git(dir_.path(), "init -q .");
    repo_ = git::discover(dir_.path());
    ASSERT_TRUE(repo_.has_value());
  }

  std::string git(const std::string& args, std::string_view input = {}) const {
    return run_git(dir_.path(), args, input);
  }
  std::string blob(std::string_view content) const { return git("hash-object -w --stdin", content); }
  // Built on the handle held in repo_, so it is only usable after SetUp has succeeded.
  git::CommitWriter writer() const { return git::CommitWriter(repo_->get()); }
  // `git ls-tree -r -t` of a tree: every entry, directories included.
  std::string listing(const std::string& tree) const { return git("ls-tree -r -t --format='%(objectmode) %(path)' " + tree); }

  // A tree of every kind of entry, written by git: an executable, a link,
  // nested directories, a submodule and a plain file.
  std::string mixed_base() const {
    dir_.write("run.sh", "#!/bin/sh\n");
    dir_.write("a/b/c.txt", "c\n");
    dir_.write("a/keep.txt", "keep\n");
    dir_.write("x", "x\n");
    std::filesystem::create_symlink("x", dir_.path() / "link");
    git("add run.sh a x link");
    // The executable bit is set in the index, so the entry is 100755 whatever mode the written
    // file got on disk.
    git("update-index --chmod=+x run.sh");
    // Records a submodule entry (mode 160000) under the name sub straight in the index; no
    // submodule repository is made.
    git("update-index --add --cacheinfo 160000," + std::string(40, '1') + ",sub");
    return git("write-tree");
  }

  testing::ScratchDir dir_;
  std::optional<git::RepoPtr> repo_;
};

TEST_F(GitExportTest, EditsChangeOnlyTheirPathsAndKeepWhatTheBaseHolds) {
  const std::string base = mixed_base();
  const std::string fresh = blob("new\n");
  const std::vector<git::FileEdit> edits = {
      {"run.sh", fresh},          // an edited executable stays executable
      {"a/b/d.txt", fresh},       // a new file is a regular file
      {"a/b/c.txt", std::nullopt},
      {"missing/none.txt", std::nullopt},  // nothing there: nothing to remove
      {"sub", std::nullopt},      // a removal takes out files only
      {"x/y.txt", fresh},         // the file x becomes a directory
  };
  // The empty prefix makes edit paths start at the root of the tree, and false keeps every base
  // entry the edits do not name.
  const std::string tree = writer().edit_tree(base, "", edits, false);
  // Traced: c.txt goes but a/b stays for d.txt, the removal under missing is skipped, sub survives
  // its removal, and x changes from a 100644 file into a directory holding y.txt, while link and
  // run.sh keep their modes.
  EXPECT_EQ(listing(tree),
            "040000 a\n040000 a/b\n100644 a/b/d.txt\n100644 a/keep.txt\n120000 link\n100755 run.sh\n160000 sub\n"
            "040000 x\n100644 x/y.txt");
  // The blob was written as "new\n", so this comparison relies on run_git dropping git's trailing
  // newline.
  EXPECT_EQ(git("cat-file blob " + tree + ":run.sh"), "new");
  EXPECT_EQ(git("cat-file blob " + tree + ":a/keep.txt"), "keep");
}

TEST_F(GitExportTest, DirectoriesLeftEmptyAreTakenOut) {
  const std::string base = mixed_base();
  struct Case {
    std::vector<git::FileEdit> edits;
    std::string listing;
  };
  const std::vector<Case> cases = {
      {{{"a/b/c.txt", std::nullopt}}, "040000 a\n100644 a/keep.txt\n120000 link\n100755 run.sh\n160000 sub\n100644 x"},
      {{{"a/b/c.txt", std::nullopt}, {"a/keep.txt", std::nullopt}}, "120000 link\n100755 run.sh\n160000 sub\n100644 x"},
      // A directory replaced by a file of its name.
      {{{"a", blob("a file\n")}, {"a/b/c.txt", std::nullopt}},
       "100644 a\n120000 link\n100755 run.sh\n160000 sub\n100644 x"},
  };
  for (const Case& c : cases) EXPECT_EQ(listing(writer().edit_tree(base, "", c.edits, false)), c.listing);

  const std::vector<git::FileEdit> all = {{"run.sh", std::nullopt}, {"a/b/c.txt", std::nullopt},
                                          {"a/keep.txt", std::nullopt}, {"x", std::nullopt},
                                          {"link", std::nullopt}};
  // Removing every file and the link empties a, a/b and x, so they go too, and only the submodule
  // entry remains.
  const std::string only_sub = writer().edit_tree(base, "", all, false);
  EXPECT_EQ(listing(only_sub), "160000 sub");
  // With no base and no edits the result is the empty tree id, not an error.
  EXPECT_EQ(writer().edit_tree(std::nullopt, "", {}, false), kEmptyTree);
}

TEST_F(GitExportTest, ADirectoryIsEditedInPlaceOrRebuiltWhole) {
  dir_.write("top.txt", "top\n");
  dir_.write("apps/web/old.txt", "old\n");
  dir_.write("apps/web/lib/kept.txt", "kept\n");
  dir_.write("apps/api/main.go", "go\n");
  git("add .");
  const std::string base = git("write-tree");
  const std::vector<git::FileEdit> edits = {{"new.txt", blob("new\n")}};

  // With false the edit is applied inside apps/web, keeping old.txt and lib; new.txt is named
  // relative to the prefix and lands at apps/web/new.txt.
  EXPECT_EQ(listing(writer().edit_tree(base, "apps/web", edits, false)),
            "040000 apps\n040000 apps/api\n100644 apps/api/main.go\n040000 apps/web\n040000 apps/web/lib\n"
            "100644 apps/web/lib/kept.txt\n100644 apps/web/new.txt\n100644 apps/web/old.txt\n100644 top.txt");
  // With true, apps/web is rebuilt from the edits alone, dropping old.txt and lib, while apps/api
  // and top.txt outside the prefix stay as they were.
  EXPECT_EQ(listing(writer().edit_tree(base, "apps/web", edits, true)),
            "040000 apps\n040000 apps/api\n100644 apps/api/main.go\n040000 apps/web\n100644 apps/web/new.txt\n"
            "100644 top.txt");
  // Rebuilt from nothing, the directory goes when nothing is left in it.
  EXPECT_EQ(listing(writer().edit_tree(base, "apps/web", {}, true)),
            "040000 apps\n040000 apps/api\n100644 apps/api/main.go\n100644 top.txt");
  // A directory the base does not have yet is made.
  EXPECT_EQ(listing(writer().edit_tree(base, "new/dir", edits, false)),
            "040000 apps\n040000 apps/api\n100644 apps/api/main.go\n040000 apps/web\n040000 apps/web/lib\n"
            "100644 apps/web/lib/kept.txt\n100644 apps/web/old.txt\n040000 new\n040000 new/dir\n"
            "100644 new/dir/new.txt\n100644 top.txt");
}

TEST_F(GitExportTest, CommitsCarryTheirAuthorAndMoveNoReference) {
  dir_.write("f.txt", "f\n");
  git("add f.txt");
  git("commit -q -m base");
  const std::string base = git("rev-parse HEAD");
  // commit_tree gives the tree of the base commit, which then serves as the base for adding g.txt
  // at the root.
  const std::string tree = writer().edit_tree(writer().commit_tree(base), "", {{"g.txt", blob("g\n")}}, false);
  const std::string message = "summary line\n\nZelk-Seal-Id: abc\nZelk-Status: complete\n";
  // The signature's name, email and seconds value are used for both the author and the committer,
  // as the log check below shows.
  const std::string commit =
      writer().create_commit(tree, base, message, {"agent-1", "agent-1@zelk.invalid", 1'700'000'123});

  // create_commit only writes the object: HEAD still points at base.
  EXPECT_EQ(git("rev-parse HEAD"), base);
  EXPECT_EQ(git("log -1 --format='%an|%ae|%at|%cn|%ce|%ct|%ai|%P|%T' " + commit),
            "agent-1|agent-1@zelk.invalid|1700000123|agent-1|agent-1@zelk.invalid|1700000123|"
            "2023-11-14 22:15:23 +0000|" + base + "|" + tree);
  EXPECT_EQ(git("log -1 --format=%B " + commit), "summary line\n\nZelk-Seal-Id: abc\nZelk-Status: complete");
  EXPECT_EQ(writer().commit_tree(commit), tree);

  writer().move_branch("zelk/export", commit, "zelk bridge export");
  EXPECT_EQ(git("rev-parse refs/heads/zelk/export"), commit);
  EXPECT_EQ(git("reflog show --format=%gs zelk/export"), "zelk bridge export");
  writer().move_branch("zelk/export", base, "zelk bridge export");  // an existing branch is moved
  EXPECT_EQ(git("rev-parse refs/heads/zelk/export"), base);
}

TEST_F(GitExportTest, CheckedOutBranchesAreKnownInEveryWorkTree) {
  dir_.write("f.txt", "f\n");
  git("add f.txt");
  git("commit -q -m base");
  git("branch elsewhere");
  testing::ScratchDir linked;
  // Adds a linked work tree outside dir_, with its own new branch in-linked checked out there.
  git("worktree add -q -b in-linked '" + (linked.path() / "wt").string() + "'");

  EXPECT_TRUE(writer().branch_checked_out("main"));
  EXPECT_TRUE(writer().branch_checked_out("in-linked"));
  EXPECT_FALSE(writer().branch_checked_out("elsewhere"));
  EXPECT_FALSE(writer().branch_checked_out("not-made-yet"));
  // HEAD now names a branch with no commit; it still counts as checked out, while main, no longer
  // named by any HEAD, does not.
  git("symbolic-ref HEAD refs/heads/unborn");
  EXPECT_TRUE(writer().branch_checked_out("unborn"));
  EXPECT_FALSE(writer().branch_checked_out("main"));
}

TEST_F(GitExportTest, BadNamesAndIdsAreGitErrors) {
  const auto expect_git_error = [](const auto& call) {
    try {
      call();
      ADD_FAILURE() << "expected a git error";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::Git) << err.what();
    }
  };
  expect_git_error([&] { writer().branch_checked_out("a?b"); });
  expect_git_error([&] { writer().move_branch("bad..name", std::string(40, 'a'), "m"); });
  // Ids of the wrong length never reach libgit2, which reads 40 characters.
  for (const std::string& id : {std::string(), std::string("abc"), std::string(39, 'a'), std::string(41, 'a'), std::string(40, 'z')}) {
    expect_git_error([&] { writer().commit_tree(id); });
  }
  expect_git_error([&] { writer().commit_tree(std::string(40, 'a')); });  // well formed, not there
  // A path component of .. is refused when the tree is built.
  expect_git_error([&] { writer().edit_tree(std::nullopt, "", {{"..", blob("x")}}, false); });
}

}  // namespace
}  // namespace zelk
