// Module functions of the agent-tool integration family.
#include <pybind11/pybind11.h>

#include <string>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/ops/hooks.hpp"
#include "core/ops/skills.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_detect_frameworks(py::object path) {
  return to_pylist(hooks::detect_frameworks(arg_str(path, "path")));
}

py::object py_install_hooks(py::object path) { return to_pylist(hooks::install_hooks(arg_str(path, "path"))); }

py::object py_generate_skills(py::object path) { return to_pydict(skills::generate_skills(arg_str(path, "path"))); }

// Directory names are shown as text even when they are not valid UTF-8.
py::object py_remove_skills(py::object path) {
  json::Value names = json::Value::array();
  for (const std::string& name : skills::remove_skills(arg_str(path, "path"))) names.push_back(text::lossy_utf8(name));
  return to_python(names);
}

}  // namespace

void register_hooks_methods(Registry& r) {
  r.add_function("detect_frameworks", "detect_frameworks(path)\n--\n\nDetect agent frameworks in a project directory.",
                 &py_detect_frameworks, py::arg("path"));
  r.add_function("install_hooks", "install_hooks(path)\n--\n\nInstall zelk hooks for all detected agent frameworks.",
                 &py_install_hooks, py::arg("path"));
  r.add_function("generate_skills",
                 "generate_skills(path)\n--\n\nGenerate zelk skill directories in `.claude/skills/`.",
                 &py_generate_skills, py::arg("path"));
  r.add_function("remove_skills",
                 "remove_skills(path)\n--\n\nRemove zelk skill directories from `.claude/skills/`.\n"
                 "Returns a list of removed skill directory names.",
                 &py_remove_skills, py::arg("path"));
}

}  // namespace zelk::python
