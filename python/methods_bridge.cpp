// Repository methods of the git bridge: importing a git commit as the
// baseline seal, exporting the seals made since as git commits, and the
// bridge's status.
#include <pybind11/pybind11.h>

#include <string>

#include "core/ops/bridge.hpp"
#include "core/repo/bridge.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// The agent type is parsed before git is touched: a wrong type fails
// without any side effect.
py::object py_bridge_import(const PyRepository& self, py::object git_ref, py::object agent_id,
                            py::object agent_type) {
  std::string ref = arg_str(git_ref, "git_ref");
  std::string id = arg_str(agent_id, "agent_id");
  const seal::AgentType type = parse_agent_type(arg_str(agent_type, "agent_type"));
  return to_pydict(self.run([&](const Repository& repo) {
    return bridge::bridge_import(repo, std::move(ref), seal::AgentIdentity{std::move(id), type});
  }));
}

py::object py_bridge_export(const PyRepository& self, py::object branch) {
  std::string name = arg_str(branch, "branch");
  return to_pydict(self.run([&](const Repository& repo) { return bridge::bridge_export(repo, std::move(name)); }));
}

py::object py_bridge_status(const PyRepository& self) {
  return to_pydict(self.run([&](const Repository& repo) { return bridge::bridge_status(repo); }));
}

}  // namespace

void register_bridge_methods(Registry& r) {
  r.add_instance("bridge_import",
                 "bridge_import($self, git_ref=\"HEAD\", agent_id=\"bridge\", agent_type=\"agent\")\n--\n\n"
                 "Import git state as a zelk baseline seal.",
                 &py_bridge_import, py::arg("git_ref") = "HEAD", py::arg("agent_id") = "bridge",
                 py::arg("agent_type") = "agent");
  r.add_instance("bridge_export",
                 "bridge_export($self, branch=\"zelk/export\")\n--\n\nExport zelk seals as git commits on a branch.",
                 &py_bridge_export, py::arg("branch") = "zelk/export");
  r.add_instance("bridge_status", "bridge_status($self)\n--\n\nGet bridge sync status.", &py_bridge_status);
}

}  // namespace zelk::python
