// The one-call project setup. No handle survives it: the result is all the
// caller gets.
#include <pybind11/pybind11.h>

#include "core/ops/install.hpp"
#include "core/repo/repo.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_install(py::object path) { return to_pydict(Repository::init_project(arg_str(path, "path"))); }

}  // namespace

void register_install_methods(Registry& r) {
  r.add_static("install", "install(path)\n--\n\nOne-command setup: init + detect git + import baseline.", &py_install,
               py::arg("path"));
}

}  // namespace zelk::python
