/*
 * Tests the libgit2 wrapper: turning library return codes into Git errors, finding repositories
 * and commits, walking a commit's files below a subdirectory while skipping names that cannot be
 * checked out, listing blob ids, and HEAD and dirty-file queries. Each test builds a repository in
 * a scratch directory with the git command line through run_git. Some trees are assembled by hand
 * with mktree or the tree builder. The repository is then opened through git::discover.
 */
#include "core/base/git.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "tests/core/git_cli.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

TEST(GitErrors, LibraryFailureBecomesGitErrorWithTheMessageAlone) {
  // Initializes the library before libgit2 is called directly below.
  git::ensure_initialized();
  git_repository* repo = nullptr;
  try {
    git::check(git_repository_open(&repo, "/nonexistent/zelk-test-path"));
    FAIL() << "opening a missing repository must fail";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Git);
    const std::string text = e.what();
    // The text starts with "git error: " and carries the library's own message, including the
    // path, but no error class.
    EXPECT_EQ(text.rfind("git error: ", 0), 0u) << text;
    EXPECT_NE(text.find("/nonexistent/zelk-test-path"), std::string::npos) << text;
    EXPECT_EQ(text.find("class="), std::string::npos) << text;
  }
  // A failed open leaves the output pointer null.
  EXPECT_EQ(repo, nullptr);
}

TEST(GitErrors, SuccessPassesTheCodeThrough) {
  // Codes of zero or more come back unchanged, for example 3.
  EXPECT_EQ(git::check(0), 0);
  EXPECT_EQ(git::check(3), 3);
}

using testing::run_git;

// Throws when no repository is found, so a test never goes on with an empty optional.
git::RepoPtr open_at(const std::filesystem::path& dir) {
  auto repo = git::discover(dir);
  if (!repo) throw std::runtime_error("no repository");
  return std::move(*repo);
}

// Collects each visited path with its content; skipped receives the count that walk_files returns.
std::map<std::string, std::string> files_of(git_repository* repo, const std::string& rev, const std::string& subdir,
                                            std::size_t& skipped) {
  std::map<std::string, std::string> files;
  const git::CommitPtr commit = git::resolve_commit(repo, rev);
  skipped = git::walk_files(repo, commit.get(), subdir,
                            [&](const std::string& path, std::string_view content) { files[path] = content; });
  return files;
}

TEST(GitWalk, FilesBelowTheDirectoryWithUnsafeNamesSkipped) {
  testing::ScratchDir dir;
  run_git(dir.path(), "init -q .");
  const std::string blob = run_git(dir.path(), "hash-object -w --stdin", "x\n");
  // Trees built by hand hold names no checkout could: "..", ".git" below
  // the top, bytes that are not UTF-8, and the project's own state.
  const std::string inner =
      run_git(dir.path(), "mktree", "100644 blob " + blob + "\t.git\n100644 blob " + blob + "\tkeep\n100644 blob " +
                                        blob + "\t..\n100644 blob " + blob + "\tbad\xff\n");
  // The top holds the same inner tree twice, as sub and as .zelk, plus a symlink entry and a plain
  // file. Inside sub, .git, .. and the non-UTF-8 name are skipped, giving 3. The .zelk tree is
  // left out without adding to that count.
  const std::string top =
      run_git(dir.path(), "mktree", "040000 tree " + inner + "\tsub\n040000 tree " + inner + "\t.zelk\n120000 blob " +
                                        blob + "\tlink\n100644 blob " + blob + "\t.gitignore\n");
  const std::string commit = run_git(dir.path(), "commit-tree " + top + " -m m");
  const git::RepoPtr repo = open_at(dir.path());
  std::size_t skipped = 0;
  EXPECT_EQ(files_of(repo.get(), commit, "", skipped),
            (std::map<std::string, std::string>{{".gitignore", "x\n"}, {"link", "x\n"}, {"sub/keep", "x\n"}}));
  EXPECT_EQ(skipped, 3u);
  EXPECT_EQ(files_of(repo.get(), commit, "sub", skipped), (std::map<std::string, std::string>{{"keep", "x\n"}}));
  EXPECT_EQ(skipped, 3u);
  // A subdirectory that does not exist gives no files rather than an error.
  EXPECT_TRUE(files_of(repo.get(), commit, "missing", skipped).empty());

  // The same files by git's id, the trees alone read.
  const git::CommitPtr found = git::resolve_commit(repo.get(), commit);
  // The same paths and the same skipping, each mapped to its blob id, read from the trees without
  // loading content.
  EXPECT_EQ(git::blob_ids(repo.get(), found.get(), ""),
            (git::BlobIds{{".gitignore", blob}, {"link", blob}, {"sub/keep", blob}}));
  EXPECT_EQ(git::blob_ids(repo.get(), found.get(), "sub"), (git::BlobIds{{"keep", blob}}));
}

TEST(GitFind, ACommitByItsFullIdAlone) {
  testing::ScratchDir dir;
  run_git(dir.path(), "init -q .");
  const std::string tree = run_git(dir.path(), "mktree", "");
  const std::string commit = run_git(dir.path(), "commit-tree " + tree + " -m m");
  const git::RepoPtr repo = open_at(dir.path());
  // Only the full 40-character lowercase id of an existing commit is found.
  const std::optional<git::CommitPtr> found = git::find_commit(repo.get(), commit);
  ASSERT_TRUE(found);
  EXPECT_EQ(git::commit_id(found->get()), commit);
  std::string upper = commit;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A revision is no id: nothing is resolved from it.
  for (const std::string& other : {commit.substr(0, 12), upper, std::string(40, '0'), tree, std::string("HEAD"),
                                   commit + "^{tree}"}) {
    // An abbreviation, upper case, all zeros, a tree's id, HEAD and a revision expression all come
    // back empty.
    EXPECT_FALSE(git::find_commit(repo.get(), other)) << other;
  }
}

// A tree nested thousands of levels deep, as only a hand-made (or hostile)
// repository holds, is walked on a thread with a small stack: the walk's
// depth costs heap, never stack.
TEST(GitWalk, DeepTreeNeedsNoDeepStack) {
  constexpr int kDepth = 3000;
  testing::ScratchDir dir;
  run_git(dir.path(), "init -q .");
  const git::RepoPtr repo = open_at(dir.path());
  git_oid blob{};
  ASSERT_EQ(git_blob_create_from_buffer(&blob, repo.get(), "x\n", 2), 0);
  git_oid tree = blob;
  // Level 0 wraps the blob as "f", and each later level wraps the previous tree as "d". That makes
  // kDepth + 1 trees and a path of 3000 "d/" parts before "f".
  for (int level = 0; level <= kDepth; ++level) {
    git_treebuilder* builder = nullptr;
    ASSERT_EQ(git_treebuilder_new(&builder, repo.get(), nullptr), 0);
    const bool leaf = level == 0;
    ASSERT_EQ(git_treebuilder_insert(nullptr, builder, leaf ? "f" : "d", &tree,
                                     leaf ? GIT_FILEMODE_BLOB : GIT_FILEMODE_TREE),
              0);
    ASSERT_EQ(git_treebuilder_write(&tree, builder), 0);
    git_treebuilder_free(builder);
  }
  const std::string commit = run_git(dir.path(), std::string("commit-tree ") + git_oid_tostr_s(&tree) + " -m deep");

  std::map<std::string, std::string> files;
  std::size_t skipped = 0;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The walk over 3000 levels must finish within 256 KiB of stack.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  struct Job {
    git_repository* repo;
    std::string commit;
    std::map<std::string, std::string>* files;
    std::size_t* skipped;
  } job{repo.get(), commit, &files, &skipped};
  pthread_t thread;
  // A captureless lambda converts to the function pointer pthread_create needs. Results travel
  // back through the pointers in Job.
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    *j->files = files_of(j->repo, j->commit, "", *j->skipped);
    return nullptr;
  }, &job), 0);
  // Joining before files is read ensures the thread's writes are complete and visible.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);

  std::string path;
  for (int level = 0; level < kDepth; ++level) path += "d/";
  EXPECT_EQ(files, (std::map<std::string, std::string>{{path + "f", "x\n"}}));
  EXPECT_EQ(skipped, 0u);
}

TEST(GitResolve, ErrorTextsAndHeadQueries) {
  testing::ScratchDir dir;
  run_git(dir.path(), "init -q .");
  git::RepoPtr repo = open_at(dir.path());
  // An unborn HEAD has neither a branch nor a commit id.
  EXPECT_EQ(git::head_branch(repo.get()), std::nullopt);  // unborn
  EXPECT_EQ(git::head_commit_id(repo.get()), std::nullopt);
  dir.write("a.txt", "a");
  dir.write("ignored.log", "i");
  dir.write(".gitignore", "*.log\n");
  EXPECT_EQ(git::dirty_count(repo.get()), 2u);  // a.txt and .gitignore, not the ignored file
  run_git(dir.path(), "add a.txt .gitignore && git -c user.name=t -c user.email=t@t commit -q -m one");
  const std::string head = run_git(dir.path(), "rev-parse HEAD");
  EXPECT_EQ(git::head_branch(repo.get()), "main");
  EXPECT_EQ(git::head_commit_id(repo.get()), head);
  EXPECT_EQ(git::dirty_count(repo.get()), 0u);
  EXPECT_EQ(git::commit_id(git::resolve_commit(repo.get(), "HEAD").get()), head);

  const struct {
    std::string ref, prefix;
  } bad[] = {{"nope", "git error: cannot resolve 'nope': "}, {"HEAD^{tree}", "git error: not a commit: "}};
  for (const auto& c : bad) {
    try {
      git::resolve_commit(repo.get(), c.ref);
      ADD_FAILURE() << c.ref;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Git);
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
    }
  }
  run_git(dir.path(), "checkout -q --detach HEAD");
  // A detached HEAD has no branch but still has its commit id.
  EXPECT_EQ(git::head_branch(repo.get()), std::nullopt);
  EXPECT_EQ(git::head_commit_id(repo.get()), head);
  // A path with no repository gives an empty optional instead of throwing.
  EXPECT_EQ(git::discover("/nonexistent/zelk"), std::nullopt);
}

}  // namespace
}  // namespace zelk
