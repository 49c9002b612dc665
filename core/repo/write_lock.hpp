// The one way an operation writes to the repository: under its write lock
// (`.zelk/zelk.lock`, waited for up to lock::kRepoLockTimeout), held from
// before the first read the change depends on until after the last write,
// so that no change of another writer made in between is written over.
// The lock is per open file and never nested: `work` must not take it
// again, nor call an operation that does.
#pragma once

#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/base/lock.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/sealing_record.hpp"

namespace zelk::repo {

// Runs `work()` with the lock held and returns what it returns; LockTimeout
// when the lock stays taken, and whatever `work` throws (the lock is
// released either way). For what holds no workspace (the store's version).
template <class Work>
decltype(auto) with_write_lock(const std::filesystem::path& repo_dir, Work&& work) {
  const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir);
  return std::forward<Work>(work)();
}

// The same for a call on the handle's workspace, which first finishes a
// seal a killed run left unfinished there (sealing_record::finish_killed),
// so that no call reads a workspace half sealed. `work` that takes an
// argument is given that seal, where there was one, to answer for it.
template <class Work>
decltype(auto) with_write_lock(const Repository& repo, Work&& work) {
  using Finished = std::optional<sealing_record::Finished>;
  return with_write_lock(repo.repo_dir(), [&]() -> decltype(auto) {
    Finished finished = sealing_record::finish_killed(repo);
    if constexpr (std::is_invocable_v<Work, const Finished&>) {
      return std::forward<Work>(work)(finished);
    } else {
      return std::forward<Work>(work)();
    }
  });
}

}  // namespace zelk::repo
