// Repository methods of the handle family: creating and opening a
// repository, its working state and its version record.
#include <pybind11/pybind11.h>

#include <string>

#include "core/repo/repo.hpp"
#include "core/store/version.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Opening waits for the repository lock and the state scans the tree: both
// run with the GIL released.
PyRepository py_init(py::object path) {
  const std::string where = arg_str(path, "path");
  return PyRepository{without_gil([&] { return Repository::init(where); })};
}

PyRepository py_open(py::object path) {
  const std::string where = arg_str(path, "path");
  return PyRepository{without_gil([&] { return Repository::open(where); })};
}

py::object py_state(const PyRepository& self) {
  return to_pydict(self.run([](const Repository& repo) { return repo.state(); }));
}

// Read without the lock: the record is only ever replaced whole. A
// repository without one reports schema 0 and nothing else known.
py::object py_version_info(const PyRepository& self) {
  return to_python(self.run([](const Repository& repo) { return version::version_info(repo.repo_dir()); }));
}

}  // namespace

void register_handle_methods(Registry& r) {
  r.add_static("init", "init(path)\n--\n\nInitialize a new zelk repository.", &py_init, py::arg("path"));
  r.add_static("open", "open(path)\n--\n\nOpen an existing zelk repository.", &py_open, py::arg("path"));
  r.add_instance("state", "state($self)\n--\n\nGet working directory state as a dict.", &py_state);
  r.add_instance("version_info",
                 "version_info($self)\n--\n\nReturn version metadata for this repository. Returns a dict with:\n"
                 "  schema_version: int\n  created_by: str\n  last_opened_by: str\n  created_at: str or None\n"
                 "  last_opened_at: str or None",
                 &py_version_info);
}

}  // namespace zelk::python
