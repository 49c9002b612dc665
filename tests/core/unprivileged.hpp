// Runs a piece of a test where file permissions bite. Root reads and writes
// any file, so when the tests run as root (as a fresh machine's `make test`
// does) the piece runs in a child process as the unprivileged user "nobody";
// otherwise it runs directly. What the piece returns comes back as text.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "core/base/fsutil.hpp"

namespace zelk::testing {

// Throws std::runtime_error when the child cannot drop its privileges or the
// piece throws there. Paths the piece uses must be reachable by "nobody".
inline std::string run_unprivileged(const std::function<std::string()>& piece) {
  if (::geteuid() != 0) return piece();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    int status = 1;
    try {
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        fsutil::write_all(pipe_fds[1], piece());
        status = 0;
      }
    } catch (...) {
      // Reported by the parent as a failed run: the child must not return
      // into the test framework.
    }
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  const std::string output = fsutil::read_all(pipe_fds[0], "pipe");
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unprivileged run failed");
  return output;
}

}  // namespace zelk::testing
