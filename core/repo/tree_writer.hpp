// The one writer of a stored tree into the working tree: the files of a
// seal's tree brought into the project in place of the workspace index,
// and the index replaced by the tree. A restore and a pull that moves HEAD
// write through it, each keeping what it must keep.
//
// Tree and index paths come from stored records that a damaged file, a
// remote or a hand-edited tree object may have filled, and objects may be
// missing from a partial copy or damaged on disk. So a write first finds
// out everything it will do, then checks it: every path passes the
// working-tree guard (core/worktree/worktree.hpp) and every object it will
// write is read and checked against its id, before the first write. A
// refused path, a missing or damaged object, or a file that cannot be read
// leaves the tree exactly as it was, rather than partly written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ops/restore.hpp"

namespace zelk {

class Repository;

namespace tree_writer {

// What of the working tree a write keeps.
enum class Keep : std::uint8_t {
  // Nothing: every file of the tree whose content differs is written in
  // place, and every path of the index that the tree lacks is removed,
  // unsealed edits and untracked files in the way included (a restore).
  Nothing,
  // Work no seal holds: only the paths whose entry differs between the
  // index and the tree are written or removed, and where one of them holds
  // unsealed edits or an untracked file with other content, the write
  // loses work (lost_work()). Each file is replaced whole, never torn, and
  // a file that holds what the tree has there already, tracked or not, is
  // left as it is: a write cut short and made again completes.
  Work,
};

// The paths a Keep::Work write would lose work at, each list in path order:
// tracked files that differ from their index entry (edited, or missing
// where the tree holds other content), and untracked files where the tree
// holds other content.
struct LostWork {
  std::vector<std::string> unsealed;
  std::vector<std::string> untracked;

  bool empty() const { return unsealed.empty() && untracked.empty(); }
};

// One write of a stored tree into the working tree, in place of the
// workspace index. The caller holds the repository's write lock
// throughout.
class TreeWrite {
 public:
  // Reads the tree object `tree_id` and the workspace index, and looks at
  // every target, in path order on a few threads, each file's content known
  // from the stat cache where its metadata still matches it (as for a
  // working-state scan) and otherwise read and hashed. Writes nothing. The
  // tree's errors come first, then the guard's refusal of any tree or index
  // path (PathTraversal), then a target that cannot be read (Io).
  TreeWrite(const Repository& repo, const std::string& tree_id, Keep keep);
  ~TreeWrite();
  TreeWrite(const TreeWrite&) = delete;
  TreeWrite& operator=(const TreeWrite&) = delete;

  // What a Keep::Work write would lose; always empty for Keep::Nothing.
  const LostWork& lost_work() const { return lost_; }
  // The number of files the tree holds.
  std::size_t tree_size() const;

  // Reads every object the write needs and checks it against its id. The
  // first path in order whose object is missing, damaged or over the size
  // limit fails it (the object store's error, naming the path and that
  // nothing was written). Writes nothing.
  void check_objects();

  // Writes the files in path order, then removes the paths that leave the
  // working tree (and the directories they leave empty), then replaces the
  // index with the tree, recording the paths in `changes`. Call
  // check_objects() first. Io.
  void write(restore::RestoreResult& changes);

 private:
  struct State;
  std::unique_ptr<State> state_;
  LostWork lost_;
};

}  // namespace tree_writer
}  // namespace zelk
