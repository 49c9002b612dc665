#include "core/git.hpp"

#include <git2.h>

#include <string>

#include "core/error.hpp"

namespace zelk::git {

void ensure_initialized() {
  // libgit2 keeps its global state for the life of the process; it is never
  // shut down, so handles created later can never outlive it.
  static const int initialized = git_libgit2_init();
  (void)initialized;
}

int check(int rc) {
  if (rc >= 0) return rc;
  const git_error* last = git_error_last();
  std::string message = (last != nullptr && last->message != nullptr) ? last->message : "unknown error";
  throw ZelkError(ErrorKind::Git, std::move(message));
}

}  // namespace zelk::git
