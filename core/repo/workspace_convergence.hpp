// Workspace convergence: the work of other workspaces brought back into the
// main workspace, one workspace after another (core/ops/workspace_merge has
// the merge), then written into the working tree and main's index when the
// run is clean and the call is no dry run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"

namespace zelk {

class Repository;

namespace workspace_convergence {

// Merges the workspaces `names` into main in the order given. Each name
// must be a valid workspace name (InvalidInput by the workspace naming
// rules), name an existing workspace (InvalidInput "workspace '<name>' does
// not exist") and not be "main" (InvalidInput "cannot converge 'main' into
// itself ..."), the first offending name deciding, before anything is read.
// A workspace whose configuration, ancestor or files cannot be read gets a
// step carrying the error and makes the run unclean; the others are merged
// all the same. Records a start and an end event.
//
// Applying (no dry run, a clean run) writes only the paths whose result
// differs from main's version, a deletion as a deletion, under the
// repository lock, refusing before the first write when a file to be
// replaced holds unsealed edits or main's HEAD moved while the run merged.
// Nothing is listed for an empty list of names. Main's index Io and Json,
// LockTimeout and the apply's errors.
convergence::ConvergeAllReport converge_workspaces(const Repository& repo, const std::vector<std::string>& names,
                                                   std::string_view strategy, bool dry_run);

}  // namespace workspace_convergence
}  // namespace zelk
