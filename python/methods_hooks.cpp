// Module functions of the agent-tool integration family.
#include <pybind11/pybind11.h>

#include "core/ops/hooks.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_detect_frameworks(py::object path) {
  py::list out;
  for (const hooks::FrameworkDetection& found : hooks::detect_frameworks(arg_str(path, "path"))) {
    out.append(to_pydict(found));
  }
  return out;
}

}  // namespace

void register_hooks_methods(Registry& r) {
  r.add_function("detect_frameworks", "detect_frameworks(path)\n--\n\nDetect agent frameworks in a project directory.",
                 &py_detect_frameworks, py::arg("path"));
}

}  // namespace zelk::python
