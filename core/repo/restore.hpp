// The restore family of the repository's operations: the working tree
// brought back to a seal.
#pragma once

#include <string_view>

#include "core/ops/restore.hpp"

namespace zelk {

class Repository;

namespace restore {

// Under the write lock, the working tree, index, HEAD and (for a seal made
// for a spec, whatever merges it recorded) that spec's head brought back to
// the seal a query names. Every tree
// and index path passes the working-tree guard (core/worktree/worktree.hpp),
// every file the tree holds is compared with its entry (read and hashed
// unless the stat cache vouches for its content, as for a working-state
// scan), and every object of a file that will be written is read and
// checked against its id, before the first file is touched: a restore that
// fails on any of them writes nothing. Untracked files stay (one that
// stands in the way of the seal's tree, as inside a folder that becomes a
// file, refuses the restore: Other, naming it); unsealed edits of tracked
// files are overwritten, and a tracked file gone already is neither removed
// again nor listed as deleted. Killed at any point, the restore of the
// same seal completes it in one more call.
// PathTraversal, the object store's errors (ObjectNotFound, "object
// corrupted", DecompressionBomb, naming the path whose content it is),
// resolve/load errors, Io, LockTimeout.
RestoreResult restore(const Repository& repo, std::string_view query);

}  // namespace restore
}  // namespace zelk
