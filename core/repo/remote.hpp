// The directory-remote family of the repository's operations. A remote is
// a plain directory holding `objects/` and `seals/` (and `specs/`,
// `heads/`, `HEAD`); the repository knows remotes by name in
// `.zelk/config.json`. Remote names are one plain path component
// (PathTraversal); a relative remote path is resolved against the project
// root. Nothing read from a remote is trusted: ids must be full seal ids
// before they name a file, seals and objects must match their names, and
// what fails is refused with InvalidRemote and a security event before
// anything local changes.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/ops/remote.hpp"
#include "core/store/remote_state.hpp"

namespace zelk {

class Repository;

namespace remote {

// Makes `path` an empty remote (its parents created as needed); needs no
// repository. AlreadyInitialized when `objects/` and `seals/` are there.
void remote_init(const std::filesystem::path& path);
// InvalidRemote unless `objects/` and `seals/` under `path` are directories.
void validate_remote(const std::filesystem::path& path);

// The remotes file; empty when missing. Io, Json, PathTraversal.
remote_state::RemoteConfig load_config(const Repository& repo);
void save_config(const Repository& repo, const remote_state::RemoteConfig& config);
// Read, changed and rewritten under the write lock (LockTimeout), so no
// concurrent edit is lost. RemoteExists / RemoteNotFound, and a path
// holding a NUL refused (fsutil::check_no_nul); the file is left as it was
// on failure.
void remote_add(const Repository& repo, std::string_view name, std::string_view path);
void remote_remove(const Repository& repo, std::string_view name);
remote_state::RemoteConfig remote_list(const Repository& repo);

// Under the remote's `remote.lock` (RemoteLockTimeout after 10 seconds):
// objects and seals the other side lacks are copied, specs merged, spec
// heads and HEAD moved forward only. Push fails with PushRejected when the
// remote HEAD is not an ancestor of HEAD, pull with HistoriesDiverged when
// neither HEAD descends from the other; both after the copies. A spec
// head whose two sides diverged is left as it is and reported. A pull that
// moves HEAD brings the working tree and the index with it
// (core/repo/fast_forward), checked whole before any spec record or head
// changes, and refuses to lose work no seal holds.
PushResult push(const Repository& repo, std::string_view name);
PullResult pull(const Repository& repo, std::string_view name);
// The two main-line heads and the seals each has that the other lacks,
// counted from their merge base. Reads only; no lock.
RemoteStatus remote_status(const Repository& repo, std::string_view name);

}  // namespace remote
}  // namespace zelk
