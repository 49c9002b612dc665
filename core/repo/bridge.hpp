// The git-bridge family of the repository's operations: a git commit
// imported as a seal, seals exported as git commits, and where the bridge
// stands. Its state is `.zelk/bridge.json` (remote_state::BridgeState).
#pragma once

#include <optional>
#include <string>

#include "core/ops/bridge.hpp"

namespace zelk {

class Repository;
namespace seal {
struct AgentIdentity;
}

namespace bridge {

// Under the write lock, records the commit `git_ref` names (HEAD when
// none) as one seal by `agent` on the workspace HEAD: of the files under
// the project's directory of the git work tree, relative to the project.
// Where HEAD names no seal (the first import), the seal holds the commit's
// tree, every file added, and the index then follows the working tree.
// Onto HEAD's seal, the seal holds HEAD's seal's tree with git's changes
// since the last imported commit (the paths whose file differs between
// that commit and this one) taken from this commit, and records exactly
// those changes; where that commit cannot be read or nothing was imported
// yet, with the paths only this commit holds added. The index is then the
// seal's tree: whatever else the working tree holds shows in the working
// state for the next seal, never reverted. Then `bridge.json` records the
// import. Where HEAD's seal is this very import (its commit, agent and
// tree) that `bridge.json` does not record, an import killed once HEAD
// named it, that seal is taken in place of a new one and the import goes
// on from there. `files_imported` counts the commit's files.
// InvalidInput, NoGitRepository, Git, Bridge (a bare repository),
// LockTimeout, and the writers' errors.
ImportResult bridge_import(const Repository& repo, const std::optional<std::string>& git_ref,
                           const seal::AgentIdentity& agent);
// Writes the main-line seals made since the last export (else the import)
// as git commits, oldest first, chained onto the commit that export or
// import ended at, and points `refs/heads/<branch>` (kDefaultBranch when
// none) at the newest; then `bridge.json` records it. Each commit's tree is
// its parent's with the seal's changes to the project's directory applied.
// No lock; HEAD, the git index and work tree are never touched.
// InvalidInput (branch name), Bridge (no import; the branch checked out in
// a work tree; a seal that no commit can carry), NoGitRepository,
// PathTraversal (a tree path), Git, and the history's and object store's
// errors.
ExportResult bridge_export(const Repository& repo, const std::optional<std::string>& branch);
// Where the bridge stands: the last import and export that `bridge.json`
// records and how many main-line seals an export would write now. Reads
// only; the state's Io and Json, the history's errors.
BridgeStatus bridge_status(const Repository& repo);

}  // namespace bridge
}  // namespace zelk
