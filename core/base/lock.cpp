#include "core/base/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/base/error.hpp"

namespace zelk::lock {

namespace {
constexpr std::chrono::milliseconds kPollInterval{10};
}  // namespace

RepoLock RepoLock::acquire_named(const std::filesystem::path& dir, std::string_view name,
                                 std::chrono::nanoseconds timeout) {
  const std::filesystem::path path = dir / name;
  // A link at the lock file's name is never followed out of its directory,
  // and a FIFO there fails at once instead of waiting for a reader.
  fsutil::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | fsutil::kRuleFlags, 0666));
  if (!fd) throw ZelkError::io_at(path.string(), std::error_code(errno, std::generic_category()));
  const auto start = std::chrono::steady_clock::now();
  // Any failed attempt, whatever its reason, waits for the next poll: the
  // holder may be about to let go, and the timeout bounds the wait.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() - start >= timeout) throw ZelkError(ErrorKind::LockTimeout);
    std::this_thread::sleep_for(kPollInterval);
  }
  return RepoLock(std::move(fd));
}

RepoLock RepoLock::acquire_repository(const std::filesystem::path& repo_dir) {
  return acquire_named(repo_dir, kRepoLockName, kRepoLockTimeout);
}

}  // namespace zelk::lock
