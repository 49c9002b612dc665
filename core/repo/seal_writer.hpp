// The steps every seal goes through, whoever makes it: sealing the working
// tree (seal.cpp) and importing a git commit (bridge.cpp). Keeping them in
// one place keeps the two on the same rules: the same lock, the same way of
// bringing the index to the working tree, the same chain link, key and
// order of writes. Callers hold the repository lock
// (lock::RepoLock::acquire_repository) from their first read to their last
// write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/store/index.hpp"
#include "core/worktree/state.hpp"

namespace zelk {

class Repository;
namespace seal {
struct Seal;
}

namespace seal_writer {

// The working tree against `index` under the project's ignore rules. The
// state and diff reports run this same scan, so that they show exactly
// what the next seal would record.
state::WorkingState working_state(const Repository& repo, const index::Index& index);

// Brings `index` up to `entries` (a working state's changes): new and
// modified files are read now, stored and entered with their size; deleted
// files leave it. Returns, for each entry, the hash the index held before.
// A file that cannot be read fails with Io once every store has stopped;
// objects stored by then stay, unreferenced, and `index` is unchanged.
std::vector<std::optional<std::string>> apply_to_index(const Repository& repo, index::Index& index,
                                                       const std::vector<state::FileState>& entries);

// The chain hash of the `parent` seal, which links a new seal to it. A
// parent that cannot be loaded gives none and appends the CHAIN_BREAK text
// to `warnings`: the new seal still names it. None without a parent.
std::optional<std::string> parent_chain_hash(const Repository& repo, const std::optional<std::string>& parent,
                                             std::vector<std::string>& warnings);

// Finishes and writes a built seal: stamps the workspace, secures it with
// the agent's signing key (unsigned when no key loads), then writes the
// seal file, moves HEAD to it and saves `index`, in that order. The first
// failing write ends it with its error (SealExists, Io).
void record(const Repository& repo, seal::Seal& sealed, const index::Index& index);

// Replaces the workspace's index file with `index`. Io.
void save_index(const Repository& repo, const index::Index& index);

}  // namespace seal_writer
}  // namespace zelk
