// The proposals family of the repository's operations: commit proposals in
// `.zelk/proposals/<id>.json`, replaced atomically; filing and deciding run
// under the write lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/proposal.hpp"

namespace zelk {

class Repository;

namespace proposals {

// Files a new pending proposal, superseding every pending one that shares
// a spec id with it. Its id is never one an existing proposal has. Before
// anything is written, each (trimmed) spec id must be one plain path
// component (PathTraversal) and the strategy a finishing strategy
// (finish::parse_strategy).
proposal::Proposal create_proposal(const Repository& repo, std::vector<std::string> spec_ids, std::string message,
                                   std::string proposed_by, std::string strategy);
// Every readable proposal, newest first; unparsable files are skipped. Io.
std::vector<proposal::Proposal> list_proposals(const Repository& repo);
// Every proposal, newest first, for a caller that decides what may be
// deleted by what the proposals name: a proposal file that is no regular
// file (Io) or does not parse (Json) fails the call, naming it.
std::vector<proposal::Proposal> load_all_proposals(const Repository& repo);
// Other "proposal '<id>' not found" / "failed to parse proposal: ..."; Io.
proposal::Proposal load_proposal(const Repository& repo, std::string_view id);
void save_proposal(const Repository& repo, const proposal::Proposal& record);
// A pending proposal to accepted (commit_hash empty) or rejected; Other
// "proposal '<id>' is not pending (status: <name>)" otherwise. Accepting
// one that names a spec that no longer exists is refused (Other "proposal
// '<id>' names spec '<spec>', which no longer exists"): it could never be
// finished.
proposal::Proposal accept_proposal(const Repository& repo, std::string_view id);
proposal::Proposal reject_proposal(const Repository& repo, std::string_view id);

}  // namespace proposals
}  // namespace zelk
