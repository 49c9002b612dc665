// The road a pull refused over diverged histories names: what to restore,
// whether converging all specs brings the local work back, and which local
// seals must be made again by hand, so that following it keeps every
// sealed change.
//
// The road starts from the remote's head, or from a spec's head here that
// holds it (this clone sealed on from it: restoring the remote's head would
// step that spec back off the seals made since). Once that is restored,
// converging all specs brings back every spec line it does not hold, as
// converge_all runs it: unless no spec is eligible for convergence then
// (created before the git import the restored chain holds, finished, ...),
// where it would refuse to run. Every other seal of the local line is made
// again by hand: a seal for no spec that no such line holds, and the seals
// of specs convergence leaves out, each named with the paths it changed. A
// spec seal its own spec stepped back from is left behind, as the spec
// left it. A road that starts with a restore overwrites what no seal holds,
// so where the working tree holds unsealed changes the refusal names them
// first, to be sealed or moved away before the road. Reads only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace zelk {

class Repository;

namespace history {
class History;
}

namespace diverged_road {

// Each spec head here (spec id, seal), as the pull leaves them.
using SpecHeads = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The paths of the working tree whose content no seal holds, ascending:
// the working state against the index (edits, deletions, new files) and
// the paths where the index differs from the tree of HEAD's seal
// `local_head` (a merge applied but not sealed, a file the index tracks
// that no seal holds), which a restore would overwrite or remove. The
// scan's errors.
std::vector<std::string> unsealed_changes(const Repository& repo, history::History& local,
                                          const std::string& local_head);

// The refusal (HistoriesDiverged) of a pull whose local HEAD `local_head`
// and the remote's head `remote_head` diverged, naming the road, after the
// `unsealed` changes (unsealed_changes) where there are any. `local` holds
// the seals of both and the records as the pull's spec merge leaves them.
// The walks' errors.
ZelkError refusal(history::History& local, const SpecHeads& heads, const std::string& local_head,
                  const std::string& remote_head, const std::vector<std::string>& unsealed);

}  // namespace diverged_road
}  // namespace zelk
