// Repository methods of the storage family: the storage report and garbage
// collection (its status, its plan, and collection itself). Collection's
// scans and its wait for the repository lock run with the GIL released.
#include <pybind11/pybind11.h>

#include "core/ops/gc.hpp"
#include "core/repo/gc.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/storage.hpp"
#include "core/store/storage.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Each of the four methods takes no arguments, runs one core call through a capture-free lambda,
// and converts the result with to_pydict.
py::object py_storage_report(const PyRepository& self) {
  return to_pydict(self.run([](const Repository& repo) { return storage::storage_report(repo); }));
}

py::object py_gc_status(const PyRepository& self) {
  return to_pydict(self.run([](const Repository& repo) { return gc::gc_status(repo); }));
}

// Only the core function differs from gc below, so a plan returned here is a separate result and
// is not reused by a later gc call.
py::object py_gc_dry_run(const PyRepository& self) {
  return to_pydict(self.run([](const Repository& repo) { return gc::gc_dry_run(repo); }));
}

// collect_garbage receives nothing but the repository; any choice of what to collect is made in
// the core.
py::object py_gc(const PyRepository& self) {
  return to_pydict(self.run([](const Repository& repo) { return gc::collect_garbage(repo); }));
}

}  // namespace

// The docstrings list the dict keys of the core results, so a field added to or removed from a
// core report should be reflected here.
void register_storage_methods(Registry& r) {
  r.add_instance("storage_report",
                 "storage_report($self)\n--\n\nGet a storage report for this repository.\n\n"
                 "Returns a dict with: total_bytes, seal_bytes, working_state_bytes,\n"
                 "security_event_bytes, key_bytes, agent_bytes, gc_bytes, other_bytes,\nbudget_bytes.",
                 &py_storage_report);
  r.add_instance("gc_status",
                 "gc_status($self)\n--\n\nGet GC status: storage report, spec lifecycle counts, stale warnings.\n\n"
                 "Returns a dict with storage breakdown, per-state spec counts, and\nstale spec candidates.",
                 &py_gc_status);
  r.add_instance("gc_dry_run",
                 "gc_dry_run($self)\n--\n\nGenerate a GC plan without executing it (dry run).\n\n"
                 "Returns a dict with: generated_at, storage, actions, summary.",
                 &py_gc_dry_run);
  r.add_instance("gc",
                 "gc($self)\n--\n\nRun garbage collection (generate plan and execute).\n\n"
                 "Returns a dict with: audit record, specs_cleaned, events_cleaned,\ntransitions_applied.",
                 &py_gc);
}

}  // namespace zelk::python
