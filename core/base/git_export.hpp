// The git writes of exporting seals: blobs, trees edited from the tree of
// the commit before, commits with a given author and time, and the branch
// that points at them. Nothing here touches HEAD, the git index or the
// work tree. Object ids cross this interface as 40 lowercase hexadecimal
// characters; every libgit2 failure is ZelkError::Git with its message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_repository;

namespace zelk::git {

// One file of a tree edit: `path` ("/" separated, relative to the edited
// directory) set to the blob `blob_id`, or removed when it has none.
struct FileEdit {
  std::string path;
  std::optional<std::string> blob_id;
};

// Author and committer of an exported commit.
struct Signature {
  std::string name;
  std::string email;
  std::int64_t unix_seconds = 0;  // offset 0
};

// Writes into a repository it borrows (which must outlive it).
class CommitWriter {
 public:
  explicit CommitWriter(git_repository* repo) : repo_(repo) {}

  // Stores `bytes` as a blob; its id.
  std::string write_blob(std::string_view bytes) const;

  // The tree of `commit_id`.
  std::string commit_tree(const std::string& commit_id) const;

  // The tree `base` (none: the empty tree) with the directory `dir` ("/"
  // separated, empty for the top) changed by `edits`. Only the trees on
  // the way to an edited path are read and written again; everything else
  // is the base's, entries of any kind included. With `replace`, the
  // directory's earlier content is dropped first, so the edits alone make
  // it. A set file keeps the executable mode of the file it replaces and
  // is otherwise a regular file; it replaces whatever had its name. A
  // removal takes out a file only (a directory or submodule of that name
  // stays). A directory left empty is taken out. Returns the new tree id.
  std::string edit_tree(const std::optional<std::string>& base, std::string_view dir,
                        const std::vector<FileEdit>& edits, bool replace) const;

  // Creates a commit of `tree_id` on `parent_id` by `who` as author and
  // committer, moving no reference; its id.
  std::string create_commit(const std::string& tree_id, const std::string& parent_id, const std::string& message,
                            const Signature& who) const;

  // Whether the branch `refs/heads/<branch>` is checked out: the HEAD of
  // any work tree of the repository names it, an unborn one included.
  // Git for a name git refuses.
  bool branch_checked_out(const std::string& branch) const;

  // Points `refs/heads/<branch>` at `commit_id`, creating it or moving it
  // from wherever it was, with `log_message` in its reflog.
  void move_branch(const std::string& branch, const std::string& commit_id, const std::string& log_message) const;

 private:
  git_repository* repo_;
};

}  // namespace zelk::git
