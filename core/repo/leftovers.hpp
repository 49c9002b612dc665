// Which files of the working tree's temporary form (fsutil::
// is_working_tree_temp_name) are leftovers of killed writers: those whose
// path no tree or index holds. A tracked file is the user's whatever its
// name (a git commit may well hold ".cache.zelk-0123456789abcdef.tmp"):
// the scan shows it and no sweep takes it.
#pragma once

#include <functional>
#include <string_view>

#include "core/worktree/worktree.hpp"

namespace zelk {

class Repository;

namespace leftovers {

// The paths a writer's sweep keeps: those `known` holds (the workspace
// index and the tree the writer writes), and those HEAD's seal's tree
// holds, read only once the sweep meets a file of the temporary form that
// `known` lacks (most writes meet none). Where HEAD's tree cannot be read,
// every path counts as held: nothing is removed on a guess.
worktree::HeldPath kept_by_sweep(const Repository& repo, worktree::HeldPath known);

// The paths of the temporary form the scan shows beside those the index
// tracks: those HEAD's seal's tree holds, read as kept_by_sweep reads it;
// none where it cannot be read.
std::function<bool(std::string_view path)> shown_by_scan(const Repository& repo);

}  // namespace leftovers
}  // namespace zelk
