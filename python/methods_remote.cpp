// Repository methods of directory remotes: making a remote, the remotes
// file, push, pull and remote status.
#include <pybind11/pybind11.h>

#include <string>

#include "core/ops/remote.hpp"
#include "core/repo/remote.hpp"
#include "core/repo/repo.hpp"
#include "core/store/remote_state.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Binds directory remotes to Python. `remote_init` is static and needs no repository. The others
// run through an open repository's `self.run` after converting names and paths as strings. add,
// remove and init return None, the listing returns the remotes map, and push, pull and status
// return dicts. The three sync methods default to the remote "origin".
py::object py_remote_init(py::object path) {
  const std::string where = arg_str(path, "path");
  // Runs with the GIL released; remote_init yields nothing, so the method returns None.
  without_gil([&] { remote::remote_init(where); });
  return py::none();
}

py::object py_remote_add(const PyRepository& self, py::object name, py::object path) {
  const std::string remote = arg_str(name, "name");
  const std::string where = arg_str(path, "path");
  // The name and path are passed to remote_add as given; any checking of them is left to the core.
  self.run([&](const Repository& repo) { remote::remote_add(repo, remote, where); });
  return py::none();
}

py::object py_remote_remove(const PyRepository& self, py::object name) {
  const std::string remote = arg_str(name, "name");
  self.run([&](const Repository& repo) { remote::remote_remove(repo, remote); });
  return py::none();
}

// Name to {"path": ...}, in name order: the remotes file's own map.
py::object py_remote_list(const PyRepository& self) {
  const auto remotes = self.run([](const Repository& repo) { return remote::remote_list(repo); });
  // The whole remotes file is serialised and then only its "remotes" member is kept; `at` throws
  // if that key is absent.
  return to_python(remotes.to_json().at("remotes"));
}

// Push and pull wait for the remote's lock and copy whole stores, and
// status walks both chains: other Python threads run meanwhile.
py::object py_push(const PyRepository& self, py::object remote) {
  const std::string name = arg_str(remote, "remote");
  // The remote name is read before the run, so a non-string name raises without touching either
  // store.
  return to_pydict(self.run([&](const Repository& repo) { return remote::push(repo, name); }));
}

py::object py_pull(const PyRepository& self, py::object remote) {
  const std::string name = arg_str(remote, "remote");
  return to_pydict(self.run([&](const Repository& repo) { return remote::pull(repo, name); }));
}

py::object py_remote_status(const PyRepository& self, py::object remote) {
  const std::string name = arg_str(remote, "remote");
  // Status has the same shape as push and pull: one name, one dict result.
  return to_pydict(self.run([&](const Repository& repo) { return remote::remote_status(repo, name); }));
}

}  // namespace

void register_remote_methods(Registry& r) {
  r.add_static("remote_init", "remote_init(path)\n--\n\nInitialize a bare remote directory.", &py_remote_init,
               py::arg("path"));
  r.add_instance("remote_add", "remote_add($self, name, path)\n--\n\nAdd a named remote to this repository's config.",
                 &py_remote_add, py::arg("name"), py::arg("path"));
  r.add_instance("remote_remove", "remote_remove($self, name)\n--\n\nRemove a named remote.", &py_remote_remove,
                 py::arg("name"));
  r.add_instance("remote_list", "remote_list($self)\n--\n\nList all configured remotes as a dict.", &py_remote_list);
  r.add_instance("push", "push($self, remote=\"origin\")\n--\n\nPush local state to a named remote.", &py_push,
                 py::arg("remote") = "origin");
  r.add_instance("pull", "pull($self, remote=\"origin\")\n--\n\nPull remote state into local.", &py_pull,
                 py::arg("remote") = "origin");
  r.add_instance("remote_status", "remote_status($self, remote=\"origin\")\n--\n\nGet sync status with a remote.",
                 &py_remote_status, py::arg("remote") = "origin");
}

}  // namespace zelk::python
