// Repository method of the restore family: the working tree, index and
// heads brought back to one seal.
#include <pybind11/pybind11.h>

#include "core/repo/repo.hpp"
#include "core/ops/restore.hpp"
#include "core/repo/restore.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_restore(const PyRepository& self, py::object seal_id) {
  const std::string query = arg_str(seal_id, "seal_id");
  // Restore waits for the repository lock: other Python threads run meanwhile.
  return to_pydict(self.run([&](const Repository& repo) { return restore::restore(repo, query); }));
}

}  // namespace

void register_restore_methods(Registry& r) {
  r.add_instance("restore", "restore($self, seal_id)\n--\n\nRestore working directory to a specific seal's state.",
                 &py_restore, py::arg("seal_id"));
}

}  // namespace zelk::python
