// The one way an operation writes to the repository: under its write lock
// (`.zelk/zelk.lock`, waited for up to lock::kRepoLockTimeout), held from
// before the first read the change depends on until after the last write,
// so that no change of another writer made in between is written over.
// The lock is per open file and never nested: `work` must not take it
// again, nor call an operation that does.
#pragma once

#include <filesystem>
#include <utility>

#include "core/base/lock.hpp"
#include "core/repo/repo.hpp"

namespace zelk::repo {

// Runs `work()` with the lock held and returns what it returns; LockTimeout
// when the lock stays taken, and whatever `work` throws (the lock is
// released either way).
template <class Work>
decltype(auto) with_write_lock(const std::filesystem::path& repo_dir, Work&& work) {
  const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir);
  return std::forward<Work>(work)();
}

template <class Work>
decltype(auto) with_write_lock(const Repository& repo, Work&& work) {
  return with_write_lock(repo.repo_dir(), std::forward<Work>(work));
}

}  // namespace zelk::repo
