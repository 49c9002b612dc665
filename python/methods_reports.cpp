// Repository methods of the reports family: the session summary.
#include <pybind11/pybind11.h>

#include "core/repo/summary.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_summary(const PyRepository& self) {
  const Repository& repo = *self.handle;
  return to_pydict(without_gil([&] { return summary::session_summary(repo); }));
}

}  // namespace

void register_reports_methods(Registry& r) {
  r.add_instance("summary", "summary($self)\n--\n\nHuman-readable summary of all work done in this zelk session.",
                 &py_summary);
}

}  // namespace zelk::python
