// Where libgit2 is started: loaded and initialized once per process, on
// first use (it is not linked, so a process that never reads a git
// repository never maps it; core/base/libgit2 holds the loaded functions
// and the RAII holders of its objects). Beside that, libgit2's last
// message and the conversion of its failures into ZelkError::Git, which
// the git writes in this layer use as well (git_ops finishing specs,
// git_export exporting seals), and the read-only queries the git bridge
// and project installation make, with the holders of an open repository
// and a commit their callers keep. libgit2's own header stays out of this
// one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct git_repository;
struct git_commit;

namespace zelk::git {

// Loads and initializes libgit2 once per process; every entry point into
// git calls it. ZelkError::Git when the library cannot be loaded.
void ensure_initialized();

// libgit2's message for its last failure on this thread ("unknown error"
// when it left none).
std::string last_message();

// Throws ZelkError::Git carrying libgit2's last message (without the class
// or code it adds to its own display) when `rc` is negative; returns `rc`.
int check(int rc);

// An open repository and a looked-up commit.
using RepoPtr = std::unique_ptr<git_repository, void (*)(git_repository*)>;
using CommitPtr = std::unique_ptr<git_commit, void (*)(git_commit*)>;

// The repository at `start` or the nearest ancestor that holds one; none on
// any failure (nothing found, unreadable, ...).
std::optional<RepoPtr> discover(const std::filesystem::path& start);

// The working directory of a non-bare repository; none for a bare one.
std::optional<std::filesystem::path> workdir(git_repository* repo);

// What installation reports: the short branch name when HEAD is on a
// branch (and it is UTF-8), the HEAD commit's id when HEAD resolves
// directly to one, and the number of status entries that are not merely
// ignored (0 when the status cannot be listed).
std::optional<std::string> head_branch(git_repository* repo);
std::optional<std::string> head_commit_id(git_repository* repo);
std::size_t dirty_count(git_repository* repo);

// Whether git takes `name` for a branch: a valid reference name after
// "refs/heads/", and none that git's branch command refuses ("HEAD", a
// leading "-").
bool is_valid_branch_name(std::string_view name);

// Resolves a revision to a commit. Git "cannot resolve '<ref>': <msg>"
// when it names nothing, Git "not a commit: <msg>" when it is no commit.
CommitPtr resolve_commit(git_repository* repo, const std::string& ref);

// The commit whose id is `id` (40 lowercase hexadecimal characters); none
// where `id` is no such id or the repository cannot read that commit.
std::optional<CommitPtr> find_commit(git_repository* repo, std::string_view id);

// The commit's id as 40 lowercase hexadecimal characters.
std::string commit_id(const git_commit* commit);

// One file of a tree: its path below the walked directory and its bytes.
using BlobVisitor = std::function<void(const std::string& path, std::string_view content)>;

// Visits the files of the commit's tree below `subdir` (a relative path in
// the tree; empty for the whole tree), in git's tree order, with paths
// relative to `subdir`. Entries that could escape or corrupt the project
// are skipped and counted in the return value: names that are not UTF-8,
// "." or "..", "/" or NUL in a name, and any ".git" component; a top-level
// ".zelk" is skipped silently as the project's own state. Submodules are
// skipped. A missing `subdir` visits nothing. Unreadable objects: Git.
std::size_t walk_files(git_repository* repo, const git_commit* commit, const std::string& subdir,
                       const BlobVisitor& visit);

// Path to git's object id (40 lowercase hexadecimal characters) of each
// file walk_files visits in the commit, read from the trees alone: two
// commits' files are compared without reading them. Unreadable trees: Git.
using BlobIds = std::map<std::string, std::string, std::less<>>;
BlobIds blob_ids(git_repository* repo, const git_commit* commit, const std::string& subdir);

}  // namespace zelk::git
