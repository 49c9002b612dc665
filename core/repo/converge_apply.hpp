// Applying a reviewed two-spec convergence report (core/repo/converge.hpp)
// with the contents a person chose for its conflicting files.
//
// The report comes back from a caller and is trusted in nothing: before
// anything is written it is checked whole (ids, specs, seals, paths,
// objects), the working-tree files it would replace are checked for
// unsealed edits, and every content to write is in hand. Then, under the
// repository lock: the files, their objects, the workspace index, and the
// right spec's head moved to the left spec's tip (its old head kept in the
// merged-heads list). No seal is made: the caller seals the result. Once
// the lock is released, the completion summary files are written when every
// spec is complete.
#pragma once

#include <vector>

#include "core/convergence/report.hpp"

namespace zelk {

class Repository;

namespace converge {

// Writes, in this order of precedence (a later one wins for a path): the
// auto-merged contents, each one-sided path's version in its spec's tip
// tree, and the resolutions. A version the tip tree lacks is a deletion:
// the file and its index entry are removed. A file already holding what
// would be written is left as it is.
//
// Errors, each before anything is written:
// - UnresolvedConflicts with the number of conflicts no resolution names
//   (byte-exact paths), before the lock is taken; LockTimeout;
// - InvalidInput naming the first bad value of the report: a seal id that
//   is not a full id or names no loadable seal, a spec that does not exist,
//   a path the working-tree guard refuses (PathTraversal instead for a spec
//   id that is no plain name);
// - Other naming the files whose unsealed edits (the file differs from the
//   workspace index) the write would replace;
// - the errors of loading trees, objects and the index.
// A failure after the first write (the disk) leaves the files written so
// far; the index and heads are then not touched.
void apply_convergence(const Repository& repo, const convergence::ConvergenceReport& report,
                       const std::vector<convergence::MergedFile>& resolutions);

}  // namespace converge
}  // namespace zelk
