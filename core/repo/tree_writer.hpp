// The one writer of a stored tree into the working tree: the files of a
// seal's tree brought into the project in place of the workspace index,
// and the index replaced by the tree. A restore and a pull that moves HEAD
// write through it, each keeping what it must keep.
//
// Tree and index paths come from stored records that a damaged file, a
// remote or a hand-edited tree object may have filled, and objects may be
// missing from a partial copy or damaged on disk. So a write first finds
// out everything it will do, then checks it: every path passes the
// working-tree guard (core/worktree/worktree.hpp) in the one form the scan
// names files by, the tree holds no file with a path below it, and every
// object it will write is read and checked against its id, before the
// first write. A refused path, a missing or damaged object, or a file that
// cannot be read leaves the tree exactly as it was, rather than partly
// written.
//
// A path can turn from a file into a directory or back between the index
// and the tree. A tracked file where the tree needs a directory, and the
// tracked files inside a directory where the tree puts a file, are removed
// before the first file is written (and the directory with them), with
// what killed writers left there (worktree::LeftoverSweep); any other file
// standing there (untracked or ignored) is named in lost_work(), for the
// caller to refuse. A tracked file gone already is not removed again; the
// directories it leaves empty go, as after its removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ops/restore.hpp"

namespace zelk {

class Repository;

namespace tree_writer {

// What of the working tree a write keeps.
enum class Keep : std::uint8_t {
  // Nothing: every file of the tree whose content differs is written in
  // place, and every path of the index that the tree lacks is removed,
  // unsealed edits and untracked files in the way included (a restore); a
  // file gone already (a directory in its place, or a file in place of one
  // on its way, included) is not removed again.
  Nothing,
  // Work no seal holds: only the paths whose entry differs between the
  // tree of HEAD's seal and the tree are written or removed, so a path the
  // index holds that no seal does (a file a git import left tracked but
  // unsealed) stays where the tree lacks it; where one of those paths
  // holds other content than HEAD's seal has there (unsealed edits, a file
  // no seal holds, an untracked file), the write loses work (lost_work()).
  // Each file is replaced whole, never torn, and a file that holds what
  // the tree has there already, tracked or not, is left as it is: a write
  // cut short and made again completes.
  Work,
};

// The paths a write would lose work at, each list in path order. Of a
// Keep::Work write: files the index or HEAD's seal tracks that differ from
// what HEAD's seal holds (edited, unsealed, or missing where the tree
// holds other content), and untracked files where the tree holds other
// content. Of every write: files no index
// entry names that stand in the way of the tree's files, in place of a
// directory the tree needs or inside a directory where it puts a file.
struct LostWork {
  std::vector<std::string> unsealed;
  std::vector<std::string> untracked;
  std::vector<std::string> in_the_way;

  bool empty() const { return unsealed.empty() && untracked.empty() && in_the_way.empty(); }
};

// The refusal of a write by `operation` ("restore", "pull") over
// `lost.in_the_way`.
std::string in_the_way_reason(std::string_view operation, const std::vector<std::string>& paths);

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
  // path (PathTraversal), Other for a tree holding a file and a path below
  // it, then a target that cannot be read (Io). A Keep::Work write is
  // measured from `sealed_tree`, the tree of HEAD's seal (none: HEAD holds
  // no seal, and no file counts as sealed); a Keep::Nothing write takes
  // none.
  TreeWrite(const Repository& repo, const std::string& tree_id, Keep keep,
            const std::optional<std::string>& sealed_tree = std::nullopt);
  ~TreeWrite();
  TreeWrite(const TreeWrite&) = delete;
  TreeWrite& operator=(const TreeWrite&) = delete;

  // What the write would lose; for Keep::Nothing only `in_the_way`.
  const LostWork& lost_work() const { return lost_; }
  // The number of files the tree holds.
  std::size_t tree_size() const;

  // Reads every object the write needs and checks it against its id. The
  // first path in order whose object is missing, damaged or over the size
  // limit fails it (the object store's error, naming the path and that
  // nothing was written). Writes nothing.
  void check_objects();

  // Removes what stands in the way of the tree's files, writes the files in
  // path order, then removes the other paths that leave the working tree
  // (and the directories they leave empty), then replaces the index with
  // the tree, recording the paths in `changes`. Before the first file in a
  // directory it sweeps there what killed writers left (worktree::
  // LeftoverSweep), keeping every path the index, the tree or HEAD's tree
  // holds. Call check_objects() first, and write nothing over lost work.
  // Io.
  void write(restore::RestoreResult& changes);

 private:
  struct State;
  std::unique_ptr<State> state_;
  LostWork lost_;
};

}  // namespace tree_writer
}  // namespace zelk
