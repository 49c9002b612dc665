/*
 * Tests the repository lock across processes and within one. A lock held in a forked child makes
 * acquisitions time out until the child lets go. A second handle in the same process waits for the
 * first, and moving a handle keeps the lock held. The lock file is created, kept and never
 * written, and a missing directory raises an I/O error. acquire_error turns a thrown ZelkError
 * into its kind, so each case compares in one line. LockHolder uses two pipes: the child writes
 * one byte once it holds the lock, then blocks on the release pipe until the parent closes its
 * end.
 */
#include "core/base/lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "core/base/error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::lock {
namespace {

using namespace std::chrono_literals;
using zelk::testing::ScratchDir;

std::optional<ErrorKind> acquire_error(const std::filesystem::path& dir, std::chrono::nanoseconds timeout) {
  try {
    RepoLock::acquire_named(dir, kRepoLockName, timeout);
  } catch (const ZelkError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// A child process that holds the repository lock until told to let go.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& dir) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    // The child acquires and holds the lock; the parent blocks until the child reports success.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int status = 1;
      try {
        const RepoLock held = RepoLock::acquire_named(dir, kRepoLockName, 5s);
        const char byte = 'r';
        if (::write(ready[1], &byte, 1) == 1) {
          char ignored;
          // A read of 0 means the parent closed its end, so the child exits 0 and its RepoLock
          // drops the lock.
          status = ::read(release[0], &ignored, 1) == 0 ? 0 : 1;  // end of file: let go
        }
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char byte = 0;
    // If the child failed to lock, it exits without writing, the read sees end of file and held_
    // stays false.
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { finish(); }

  bool held() const { return held_; }
  // Lets the child drop the lock and exit; true when it ended cleanly.
  bool finish() {
    // A second call, including the destructor's, does nothing once the child has been reaped.
    if (pid_ <= 0) return false;
    ::close(release_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

TEST(RepoLockTest, AnotherProcessHoldingTheLockMeansTimeoutUntilItLetsGo) {
  ScratchDir dir;
  LockHolder holder(dir.path());
  ASSERT_TRUE(holder.held());
  // A zero timeout and a short wait both fail while the other process holds the lock.
  const std::chrono::nanoseconds timeouts[] = {0ns, 30ms};
  for (const auto timeout : timeouts) {
    EXPECT_EQ(acquire_error(dir.path(), timeout), ErrorKind::LockTimeout) << timeout.count();
  }
  ASSERT_TRUE(holder.finish());
  EXPECT_EQ(acquire_error(dir.path(), 5s), std::nullopt);
}

TEST(RepoLockTest, ASecondHandleInTheSameProcessWaitsUntilTheFirstIsDropped) {
  ScratchDir dir;
  {
    RepoLock first = RepoLock::acquire_named(dir.path(), kRepoLockName, 0s);
    // Moving the lock keeps it held; only the final owner releases it.
    const RepoLock moved = std::move(first);
    // The moved-to handle still holds the lock, so a fresh acquisition times out.
    EXPECT_EQ(acquire_error(dir.path(), 0s), ErrorKind::LockTimeout);
  }
  EXPECT_EQ(acquire_error(dir.path(), 0s), std::nullopt);
}

TEST(RepoLockTest, LockFileIsCreatedKeptAndNeverWritten) {
  ScratchDir dir;
  { const RepoLock held = RepoLock::acquire_named(dir.path(), kRemoteLockName, kRemoteLockTimeout); }
  ASSERT_TRUE(dir.exists(kRemoteLockName));
  EXPECT_EQ(dir.read(kRemoteLockName), "");

  dir.write(kRepoLockName, "left by hand");
  { const RepoLock held = RepoLock::acquire_named(dir.path(), kRepoLockName, kRepoLockTimeout); }
  // Acquiring and releasing leaves the contents of an existing file untouched.
  EXPECT_EQ(dir.read(kRepoLockName), "left by hand");
}

TEST(RepoLockTest, MissingDirectoryIsAnIoErrorNotATimeout) {
  ScratchDir dir;
  // A missing directory must report Io, not be mistaken for a busy lock.
  EXPECT_EQ(acquire_error(dir.path() / "absent", 5s), ErrorKind::Io);
}

}  // namespace
}  // namespace zelk::lock
