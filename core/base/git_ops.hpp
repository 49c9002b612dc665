// The git work of finishing completed specs, on the project's own git
// repository: staging everything, telling whether anything is staged,
// committing the index, and committing exactly the paths of one spec on
// HEAD. Every operation opens the repository afresh and releases it before
// returning, so each sees the repository as it is on disk now. Paths are
// relative to the working directory, "/" separated.
//
// Failures are ZelkError::Other carrying the step's text and libgit2's
// message: "not a git repository: ...", "failed to open git repository:
// ...", "failed to read git index: ...", "failed to write git index: ...",
// "failed to stage all files: ...", "failed to update index for deletions:
// ...", "failed to stage '<path>': ...", "failed to get HEAD tree: ...",
// "failed to list changes: ...", "git user not configured (set user.name and
// user.email): ...", "failed to write tree: ...", "failed to find tree:
// ...", "failed to resolve HEAD: ...", "failed to create commit: ...".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::git {

// Paths that staging and commits leave alone: true for a path to skip.
using PathFilter = std::function<bool(std::string_view path)>;

class Git2Ops {
 public:
  // The repository whose working (or git) directory is exactly `workdir`;
  // no parent directory is searched.
  static Git2Ops open(const std::filesystem::path& workdir);

  // Stages new, modified and deleted files as `git add -A` would (ignored
  // files stay out), never a path `excluded` names; writes the index and
  // returns how many entries it gained or lost.
  std::uint64_t stage_all(const PathFilter& excluded) const;
  // Whether committing the index would change HEAD's tree. Entries of
  // `excluded` paths count as HEAD has them.
  bool has_staged_changes(const PathFilter& excluded) const;
  // Commits the index on HEAD (a root commit on an unborn branch) as the
  // configured user, entries of `excluded` paths as HEAD has them; the
  // user's identity is read before anything else. The new commit's id.
  std::string commit(std::string_view message, const PathFilter& excluded) const;

  // The paths whose working-tree state differs from HEAD or the index
  // (untracked files included, ignored ones not), less `excluded`, sorted.
  std::vector<std::string> changed_paths(const PathFilter& excluded) const;
  // Commits HEAD's tree with exactly `paths` taken from the working tree: a
  // file or link there is stored, a path with nothing there is deleted, a
  // directory is passed over. The index entries of the paths the commit
  // changed are brought to it; every other entry stays as the user staged
  // it. None, and nothing written, when the tree equals HEAD's.
  std::optional<std::string> commit_paths(std::string_view message, const std::vector<std::string>& paths) const;

 private:
  explicit Git2Ops(std::filesystem::path workdir) : workdir_(std::move(workdir)) {}
  std::filesystem::path workdir_;
};

}  // namespace zelk::git
