// Convergence set going by marking a spec done: the finished spec's work is
// merged from the seal trees (core/repo/seal_tree_convergence) with every
// other finished spec whose changed files overlap it. Its outcome is
// recorded as a security event, never handed to the caller: marking a spec
// done succeeds whatever convergence does.
#pragma once

namespace zelk {

class Repository;
namespace spec {
struct Spec;
}

namespace completion_convergence {

// Runs after `done` was saved complete, unless the project configuration
// defers it (the caller checks config::completion_convergence_deferred).
// Takes part: the eligible complete specs; when `done` is one of them and
// another shares a changed path with it, seal-tree convergence runs over
// `done` and those others, with an event for its outcome or its error.
// Anything else that cannot be read ends it quietly. Never fails.
void converge_after_done(const Repository& repo, const spec::Spec& done);

}  // namespace completion_convergence
}  // namespace zelk
