// Repository methods of the storage family: the storage report.
#include <pybind11/pybind11.h>

#include "core/repo/repo.hpp"
#include "core/store/storage.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_storage_report(const PyRepository& self) { return to_pydict(self.handle->storage_report()); }

}  // namespace

void register_storage_methods(Registry& r) {
  r.add_instance("storage_report",
                 "storage_report($self)\n--\n\nGet a storage report for this repository.\n\n"
                 "Returns a dict with: total_bytes, seal_bytes, working_state_bytes,\n"
                 "security_event_bytes, key_bytes, agent_bytes, gc_bytes, other_bytes,\nbudget_bytes.",
                 &py_storage_report);
}

}  // namespace zelk::python
