// The session summary of a repository and the completion summary files.
// Building the summary reads every seal reachable from the workspaces'
// heads, the specs and the working tree, and writes nothing; no lock.
#pragma once

#include "core/ops/summary.hpp"

namespace zelk {

class Repository;

namespace history {
class History;
}

namespace summary {

// The summary over the seals of every head of the current workspace (its
// HEAD, spec heads and merged heads) and of the other workspaces' HEADs and
// spec heads, the spec list, the working state as the files to stage, and
// the diverged branches (a failure to list them counts as none). An
// unreadable head or seal of another workspace ends only that walk. The
// errors of log_all, list_specs and state. With `view`, the seals are read
// through the caller's history view, which may hold them already.
SummaryOutput session_summary(const Repository& repo);
SummaryOutput session_summary(const Repository& repo, history::History& view);

// When there is at least one spec and every spec is complete, writes the
// summary as pretty JSON to `.zelk/summary.json` and its commit message to
// `.zelk/summary.txt`, each replaced atomically; otherwise writes nothing.
// Never fails: it follows a write that has already succeeded, so every
// error is dropped. It takes no lock and reads the whole history and tree:
// writers call it after releasing the repository lock, through their own
// history view when they have one.
void check_all_specs_complete(const Repository& repo);
void check_all_specs_complete(const Repository& repo, history::History& view);

}  // namespace summary
}  // namespace zelk
