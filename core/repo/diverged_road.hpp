// The road a pull refused over diverged histories names: what to restore,
// whether converging all specs brings local spec lines back, and which
// paths the local line changed, to write again by hand, so that following
// it keeps every sealed change.
//
// The road starts from the remote's head, or from a spec's head here that
// holds it (this clone sealed on from it: restoring the remote's head would
// step that spec back off the seals made since). Once that is restored,
// converging all specs brings back every spec line it does not hold, as
// converge_all runs it: unless no spec is eligible for convergence then
// (its work in the git import the restored chain holds, finished, ...),
// where it would refuse to run. What the local line changed is read from
// the trees, never from change lists: every path whose content differs
// between the nearest seal both lines hold and the local HEAD's seal, to
// write as that seal holds it; a path the other line changed too, to other
// content, is named apart, to merge by hand. A road that starts with a
// restore overwrites what no seal holds, so where the working tree holds
// unsealed changes the refusal names them first, with how to carry them
// across. A seal refused for a spec whose head the working tree lacks
// names the restore of that head with the seals it leaves behind, as found
// here, and finish and convergence name the same carrying. Reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
// the working state's paths (Repository::state), which a restore or a
// convergence would overwrite. Its errors.
std::vector<std::string> unsealed_changes(const Repository& repo);

// How a road carries unsealed changes across: each set aside and put back
// as HEAD's seal holds it before `road` (a restore or a convergence would
// overwrite it, and sealing it first may be what was refused), and made
// again on its result after it; `then` is what comes once they are made
// again (empty: nothing).
std::string carrying(std::string_view road, std::string_view then = {});
// The same, naming the `unsealed` changes (not empty) first.
std::string carrying_unsealed(const std::vector<std::string>& unsealed, std::string_view road,
                              std::string_view then = {});

// The seals of the line HEAD's seal `local_head` stands on that a restore
// of `target` leaves with no head, as the road above goes on from it: each
// described with what keeps it out of convergence and the paths it
// changed, to be made again by hand (remaking). The walks' errors.
std::vector<std::string> left_behind(history::History& local, const SpecHeads& heads, const std::string& local_head,
                                     const std::string& target);

// Why converge_all, run with HEAD at `head`, does not bring back the line
// of spec `spec_id` ("it has no record", or none is eligible, where it
// refuses to run); none where it does.
std::optional<std::string> left_out_of_convergence(history::History& local, std::string_view spec_id,
                                                   const std::string& head);

// The step of a road that makes the changes of the `remade` seals again.
std::string remaking(const std::vector<std::string>& remade);

// The refusal (HistoriesDiverged) of a pull whose local HEAD `local_head`
// and the remote's head `remote_head` diverged, naming the road, carrying
// the `unsealed` changes (unsealed_changes) where there are any. `local`
// holds the seals of both and the records as the pull's spec merge leaves
// them. The walks' errors.
ZelkError refusal(history::History& local, const SpecHeads& heads, const std::string& local_head,
                  const std::string& remote_head, const std::vector<std::string>& unsealed);

}  // namespace diverged_road
}  // namespace zelk
