// Module functions of the agent-tool integration family.
#include <pybind11/pybind11.h>

#include "core/ops/hooks.hpp"
#include "core/ops/skills.hpp"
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

py::object py_install_hooks(py::object path) {
  py::list out;
  for (const hooks::HookResult& result : hooks::install_hooks(arg_str(path, "path"))) out.append(to_pydict(result));
  return out;
}

py::object py_generate_skills(py::object path) { return to_pydict(skills::generate_skills(arg_str(path, "path"))); }

py::object py_remove_skills(py::object path) {
  py::list out;
  for (const std::string& name : skills::remove_skills(arg_str(path, "path"))) out.append(lossy_str(name));
  return out;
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
