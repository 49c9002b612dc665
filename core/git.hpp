// The one place libgit2 is touched: process-wide initialization and the
// conversion of its failures into ZelkError::Git. Holders for its objects
// live here too as the bridge and installation need them.
#pragma once

namespace zelk::git {

// Initializes libgit2 once per process; every entry point into git calls it.
void ensure_initialized();

// Throws ZelkError::Git carrying libgit2's last message (without the class
// or code it adds to its own display) when `rc` is negative; returns `rc`.
int check(int rc);

}  // namespace zelk::git
