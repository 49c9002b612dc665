// Diverged spec branches: the specs whose head seal HEAD does not hold,
// each with the seals it holds that HEAD does not and the agents that made
// them. HEAD holds (its main line) every seal it reaches through every
// parent the records give a seal (history::History::parents): a spec whose
// head a sealed merge took in is merged, also when a restore left its head
// on its own seal, and so is one whose head a later seal of the same
// working tree was made from. Reads only: no lock, no write.
#pragma once

#include <vector>

#include "core/ops/branches.hpp"

namespace zelk {

class Repository;
namespace history {
class History;
}

namespace branches {

// Every spec head of the current workspace that is not on the main line,
// ascending by spec id. Heads that are no branch are skipped: entries of
// `heads/` that are not regular files or cannot be spec ids, blank heads,
// and heads whose spec record no longer exists (collection removes
// finished specs and leaves their heads). An empty HEAD counts every seal
// of each spec's chain. read_head's Io, list_specs' errors, the seal
// loads' ObjectNotFound and Json, a looping chain, a head that cannot be
// read.
std::vector<DivergedBranch> diverged_branches(const Repository& repo);
// The same through a history view the caller already loads seals with.
std::vector<DivergedBranch> diverged_branches(const Repository& repo, history::History& view);

// Whether any spec head diverged_branches would list is off the main line,
// asked near where each head's line meets HEAD's rather than over HEAD's
// whole history. Its errors.
bool any_diverged(const Repository& repo, history::History& view);

}  // namespace branches
}  // namespace zelk
