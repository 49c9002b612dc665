// Repository method of the doctor: the health checks of the repository's
// `.zelk` directory, run with the GIL released. It raises no ZelkError:
// every problem is a check's finding.
#include <pybind11/pybind11.h>

#include "core/repo/doctor.hpp"
#include "core/repo/repo.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_doctor(const PyRepository& self) {
  return to_pydict(self.run([](const Repository& repo) { return doctor::examine(repo); }));
}

}  // namespace

void register_doctor_methods(Registry& r) {
  r.add_instance("doctor",
                 "doctor($self)\n--\n\nRun health checks on the repository.\n\n"
                 "Returns a dict with: checks (each with name, status and message),\n"
                 "passed, failed, warnings, is_healthy.",
                 &py_doctor);
}

}  // namespace zelk::python
