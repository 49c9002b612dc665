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

// Module-level functions that need no repository handle. Each takes a project path, runs its hooks
// or skills operation with the GIL released and converts the result: framework detection and hook
// installation give lists, skill generation gives a dict, and skill removal gives a list of
// removed directory names.
py::object py_detect_frameworks(py::object path) {
  const std::string where = arg_str(path, "path");
  return to_pylist(without_gil([&] { return hooks::detect_frameworks(where); }));
}

py::object py_install_hooks(py::object path) {
  const std::string where = arg_str(path, "path");
  return to_pylist(without_gil([&] { return hooks::install_hooks(where); }));
}

py::object py_generate_skills(py::object path) {
  const std::string where = arg_str(path, "path");
  return to_pydict(without_gil([&] { return skills::generate_skills(where); }));
}

// Directory names are shown as text even when they are not valid UTF-8.
py::object py_remove_skills(py::object path) {
  const std::string where = arg_str(path, "path");
  // Starting from an empty JSON array means that removing nothing returns [] and not None.
  json::Value names = json::Value::array();
  // The names are converted after without_gil returns, so this loop runs with the GIL held again.
  for (const std::string& name : without_gil([&] { return skills::remove_skills(where); })) {
    names.push_back(text::lossy_utf8(name));
  }
  // to_python turns the JSON array into a Python list of str.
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
