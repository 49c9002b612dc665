// Repository methods of the convergence family: the spec branches that lie
// off the workspace's main line.
#include <pybind11/pybind11.h>

#include "core/repo/branches.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_diverged_branches(const PyRepository& self) {
  const Repository& repo = *self.handle;
  return to_pylist(without_gil([&] { return branches::diverged_branches(repo); }));
}

}  // namespace

void register_convergence_methods(Registry& r) {
  r.add_instance("diverged_branches",
                 "diverged_branches($self)\n--\n\nGet diverged branch information for multi-agent convergence.",
                 &py_diverged_branches);
}

}  // namespace zelk::python
