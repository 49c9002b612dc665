// The diff family of the repository's operations: two sets of tracked files
// compared file by file with the line diff. Read-only and lock-free; object
// store errors end them.
#pragma once

#include <string_view>
#include <vector>

#include "core/ops/diff_output.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;

namespace diff {

// The working tree (as scanned against the index) against the head's tree,
// with the files an applied convergence wrote that the head's tree lacks.
DiffOutput diff(const Repository& repo);
// diff(repo) narrowed to the files `filter` keeps, totals recounted; a
// file filter holding a NUL is refused (fsutil::check_no_nul).
DiffOutput diff(const Repository& repo, const DiffFilter& filter);
// A seal's tree against its parent's, or against nothing.
DiffOutput diff_seal(const Repository& repo, std::string_view query);
// The tree of `from` (old side) against the tree of `to`.
DiffOutput diff_seals(const Repository& repo, std::string_view from, std::string_view to);
// Every path added, deleted or changed between two maps, by path.
std::vector<FileDiff> diff_indices(const Repository& repo, const index::Entries& old_entries,
                                   const index::Entries& new_entries);

}  // namespace diff
}  // namespace zelk
