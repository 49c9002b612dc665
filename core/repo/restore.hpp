// The restore family of the repository's operations: the working tree
// brought back to a seal.
#pragma once

#include <string_view>

#include "core/ops/restore.hpp"

namespace zelk {

class Repository;

namespace restore {

// Under the write lock, the working tree, index, HEAD and (for a spec
// seal) the spec head brought back to the seal a query names. Every tree
// and index path passes the working-tree guard (core/worktree/worktree.hpp)
// and every object is present before the first file is touched; untracked
// files stay. PathTraversal, ObjectNotFound, resolve/load errors, Io,
// LockTimeout.
RestoreResult restore(const Repository& repo, std::string_view query);

}  // namespace restore
}  // namespace zelk
