// The repository lock: an exclusive advisory flock on a named file,
// polled until a timeout and held for as long as the RepoLock lives. The
// lock belongs to the open file, so it also excludes a second acquisition
// in the same process; callers never nest it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/base/fsutil.hpp"

namespace zelk::lock {

// `.zelk/zelk.lock`, taken around every write phase of the repository.
inline constexpr std::string_view kRepoLockName = "zelk.lock";
inline constexpr std::chrono::seconds kRepoLockTimeout{5};
// `remote.lock` in a remote directory, taken by push and pull.
inline constexpr std::string_view kRemoteLockName = "remote.lock";
inline constexpr std::chrono::seconds kRemoteLockTimeout{10};

class RepoLock {
 public:
  // Opens (creating, never truncating) `dir/name` and tries a non-blocking
  // exclusive lock every 10 ms until `timeout` has passed; the first try is
  // made whatever the timeout. Io when the file cannot be opened (at once, no
  // retry); LockTimeout when the lock stayed taken. The file is never
  // written or deleted.
  static RepoLock acquire_named(const std::filesystem::path& dir, std::string_view name,
                                std::chrono::nanoseconds timeout);

  // The repository lock every writer takes (opening, sealing, import,
  // restore): kRepoLockName in the `.zelk` directory `repo_dir`, waited for
  // up to kRepoLockTimeout.
  static RepoLock acquire_repository(const std::filesystem::path& repo_dir);

  RepoLock(RepoLock&&) noexcept = default;
  RepoLock& operator=(RepoLock&&) noexcept = default;

 private:
  explicit RepoLock(fsutil::UniqueFd fd) : fd_(std::move(fd)) {}
  // Closing the descriptor releases the lock.
  fsutil::UniqueFd fd_;
};

}  // namespace zelk::lock
