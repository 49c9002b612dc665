// A pull that moves HEAD brings the working tree and the index with it: a
// HEAD moved alone would leave them at the old head, and every next seal
// would record the pulled work as undone. Exactly the paths whose entry
// differs between the old and the new HEAD's trees are written or
// removed, through the one writer of a stored tree
// (core/repo/tree_writer); every other file stays as it is, unsealed edits
// and files the index tracks that no seal holds included, and no spec head
// moves.
#pragma once

#include <string>

#include "core/repo/tree_writer.hpp"
#include "core/store/seal.hpp"

namespace zelk {

class Repository;

namespace fast_forward {

// The move of HEAD, the working tree and the index to seal `head`, checked
// whole when it is made and carried out by complete(). The caller holds
// the repository's write lock from before the one to after the other.
class FastForward {
 public:
  // Checks everything the move needs before anything changes: the seal and
  // its tree load, every tree and index path passes the working-tree guard
  // (PathTraversal naming it), and every object the move writes is read and
  // checked against its id (the object store's errors, naming the path).
  // Refuses (Other, naming the files) where a path the move writes or
  // removes holds other content than the old HEAD's seal has there (unsealed
  // edits, a file the index tracks that no seal holds, an untracked file),
  // where files no seal holds stand in the way of the new tree (inside a
  // folder that becomes a file, or where a folder goes), or where a merge
  // applied over HEAD waits for the seal that records it.
  // A file that holds the new content already is neither: a move cut short
  // is completed by the next one. Writes nothing.
  FastForward(const Repository& repo, const std::string& head);

  // Writes the files, then the index, then HEAD. Io.
  void complete();

 private:
  const Repository& repo_;
  seal::Seal head_;
  tree_writer::TreeWrite tree_write_;
};

}  // namespace fast_forward
}  // namespace zelk
