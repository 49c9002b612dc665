// The garbage-collection family of the repository's operations. The
// status and the dry run only read; collection holds the write lock from
// its scan of the objects to its audit record, so no writer (a seal, an
// import, a convergence) loses an object or has a spec written back from
// an older copy. Errors: the configuration's Io and Json, the scans' (a
// seal, spec, index, pending record, proposal or tree that is there but
// cannot be read fails before anything is deleted, naming it), Io naming a
// link in place of a directory of the store, LockTimeout.
//
// A spec its lifecycle rule would remove stays while a proposal still needs
// it (gc::specs_held_by_proposals): the plan lists it under kept_specs with
// the reason, and the execution skips a clean of it.
#pragma once

#include "core/ops/gc.hpp"

namespace zelk {

class Repository;

namespace gc {

// Storage, spec counts, stale specs and the orphaned objects.
GcStatus gc_status(const Repository& repo);
// The plan collection would carry out now.
GcPlan gc_dry_run(const Repository& repo);
// Plans and carries the plan out under one hold of the lock; the audit
// record says what was done.
GcExecutionResult collect_garbage(const Repository& repo);
// Carries out a plan made earlier: the specs and objects are read again
// under the lock and the safety rules refuse what they no longer allow;
// ages count from the plan's moment.
GcExecutionResult execute_gc_plan(const Repository& repo, const GcPlan& plan);

}  // namespace gc
}  // namespace zelk
