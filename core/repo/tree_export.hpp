// Seal trees written as git trees for the git export (bridge.cpp), each
// from the one written before it: only the files a seal changed are stored
// as blobs and only the git trees above them written again, so the git
// side of an export costs what the seals changed, not what the tree holds.
//
// What changed is taken from the seal's own record of its changes when
// applying them to the previous tree gives exactly the seal's tree (the
// same bytes, hence the same id): that proof re-serializes and hashes the
// tree, a fraction of reading it from the store. Otherwise the seal's tree
// is read and compared whole. Either way the git tree written is the
// seal's tree.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/git_export.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;
namespace seal {
struct Seal;
}

class TreeExport {
 public:
  // `subdir` is the project's directory in the git tree ("" for its top).
  // `start` is the tree the first parent commit was written from; without
  // it the first seal's files are written whole into an emptied directory.
  TreeExport(const Repository& repo, const git::CommitWriter& writer, std::string subdir,
             std::optional<index::Entries> start);

  // The git tree of `sealed`'s tree, made from `parent_tree`: the git tree
  // of the seal before it (or of the start commit). PathTraversal for a
  // path outside the working tree's rules and Bridge for one both file and
  // directory, both before the tree is written; the object store's errors;
  // Git.
  std::string write(const seal::Seal& sealed, const std::string& parent_tree);

  // The distinct paths left out so far as git's own directory.
  std::size_t skipped() const { return skipped_.size(); }

 private:
  // A path and its new content; none when the seal removed it.
  using Change = std::pair<std::string, std::optional<std::string>>;

  std::optional<std::vector<Change>> changes_proven(const seal::Seal& sealed);
  std::vector<Change> changes_read(const seal::Seal& sealed);
  std::vector<git::FileEdit> edits_for(const std::vector<Change>& changes);

  const Repository& repo_;
  const git::CommitWriter& writer_;
  std::string subdir_;
  std::optional<index::Index> previous_;
  std::set<std::string> skipped_;
};

}  // namespace zelk
