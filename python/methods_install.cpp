// The one-call project setup. No handle survives it: the result is all the
// caller gets.
#include <pybind11/pybind11.h>

#include <string>

#include "core/ops/install.hpp"
#include "core/repo/install.hpp"
#include "core/repo/repo.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Installation opens (under the repository lock) and imports git history:
// it runs with the GIL released.
py::object py_install(py::object path) {
  const std::string where = arg_str(path, "path");
  return to_pydict(without_gil([&] { return install::init_project(where); }));
}

}  // namespace

void register_install_methods(Registry& r) {
  r.add_static("install", "install(path)\n--\n\nOne-command setup: init + detect git + import baseline.", &py_install,
               py::arg("path"));
}

}  // namespace zelk::python
