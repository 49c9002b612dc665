// Repository methods of the workspace family: workspaces created, listed
// and deleted, specs assigned to them, tasks and plans, and finishing
// completed specs into git commits. Each converts its arguments, calls one
// core operation and converts the result.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/ops/finish.hpp"
#include "core/ops/tasks.hpp"
#include "core/repo/finish.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/tasks.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/workspace.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Each string in tasks becomes one title in the vector passed to tasks::plan, and the core result
// converts through to_pylist.
py::object py_plan(const PyRepository& self, py::object tasks) {
  const std::vector<std::string> titles = arg_str_list(tasks, "tasks");
  return to_pylist(self.run([&](const Repository& repo) { return tasks::plan(repo, titles); }));
}

// title is required; id is optional and forwarded unchanged, so create_task decides what an
// omitted id means.
py::object py_create_task(const PyRepository& self, py::object title, py::object id) {
  const std::string text = arg_str(title, "title");
  const std::optional<std::string> given = arg_optional_str(id, "id");
  return to_pydict(self.run([&](const Repository& repo) { return tasks::create_task(repo, text, given); }));
}

// Arguments are converted in the order strategy, message, dry_run, specs, so the first bad one in
// that order is reported. strategy stays text for the core to interpret.
py::object py_finish(const PyRepository& self, py::object strategy, py::object message, py::object dry_run,
                     py::object specs) {
  const std::string how = arg_str(strategy, "strategy");
  const std::optional<std::string> text = arg_optional_str(message, "message");
  const bool dry = arg_bool(dry_run, "dry_run");
  // specs is an optional vector, so None and an empty list stay distinct when passed to finish.
  const std::optional<std::vector<std::string>> ids = arg_optional_str_list(specs, "specs");
  // Git staging and the summary its message comes from scan the tree.
  return to_pydict(self.run([&](const Repository& repo) { return finish::finish(repo, how, text, dry, ids); }));
}

// Calls repo.workspace() directly rather than a core operation. Its value is wrapped in
// json::Value before conversion to Python.
py::object py_active_workspace(const PyRepository& self) {
  return to_python(json::Value(self.run([](const Repository& repo) { return repo.workspace(); })));
}

// path and from_workspace are both optional and forwarded unchanged to create_workspace; only name
// is required.
py::object py_create_workspace(const PyRepository& self, py::object name, py::object path,
                               py::object from_workspace) {
  const std::string text = arg_str(name, "name");
  const std::optional<std::string> where = arg_optional_str(path, "path");
  const std::optional<std::string> source = arg_optional_str(from_workspace, "from_workspace");
  return to_pydict(
      self.run([&](const Repository& repo) { return workspaces::create_workspace(repo, text, where, source); }));
}

// keep_files is converted to a plain bool, and the binding returns None once delete_workspace
// finishes.
py::object py_delete_workspace(const PyRepository& self, py::object name, py::object keep_files) {
  const std::string text = arg_str(name, "name");
  const bool keep = arg_bool(keep_files, "keep_files");
  self.run([&](const Repository& repo) { workspaces::delete_workspace(repo, text, keep); });
  return py::none();
}

py::object py_list_workspaces(const PyRepository& self) {
  return to_pylist(self.run([](const Repository& repo) { return workspaces::list_workspaces(repo); }));
}

// Both names are required strings. Assignment and unassignment each return None, with no result
// from the core passed back.
py::object py_assign_spec_to_workspace(const PyRepository& self, py::object spec_id, py::object workspace) {
  const std::string spec = arg_str(spec_id, "spec_id");
  const std::string name = arg_str(workspace, "workspace");
  self.run([&](const Repository& repo) { workspaces::assign_spec_to_workspace(repo, spec, name); });
  return py::none();
}

py::object py_unassign_spec_from_workspace(const PyRepository& self, py::object spec_id) {
  const std::string spec = arg_str(spec_id, "spec_id");
  self.run([&](const Repository& repo) { workspaces::unassign_spec_from_workspace(repo, spec); });
  return py::none();
}

}  // namespace

void register_workspaces_methods(Registry& r) {
  // strategy defaults to the text "single" and dry_run to False, matching the text signature at
  // the head of the docstring.
  r.add_instance("finish",
                 "finish($self, strategy=\"single\", message=None, dry_run=False, specs=None)\n--\n\nCommit "
                 "completed spec work to git (programmatic `zelk finish`).",
                 &py_finish, py::arg("strategy") = "single", py::arg("message") = py::none(),
                 py::arg("dry_run") = false, py::arg("specs") = py::none());
  // id defaults to None, so a title-only call leaves the ID to create_task.
  r.add_instance("create_task", "create_task($self, title, id=None)\n--\n\nCreate a task (spec + workspace) in one shot.",
                 &py_create_task, py::arg("title"), py::arg("id") = py::none());
  r.add_instance("plan", "plan($self, tasks)\n--\n\nCreate multiple specs from a list of task descriptions.", &py_plan,
                 py::arg("tasks"));
  r.add_instance("active_workspace", "active_workspace($self)\n--\n\nGet the active workspace name.",
                 &py_active_workspace);
  // path and from_workspace default to None, so a name-only call reaches create_workspace with
  // both optionals empty.
  r.add_instance("create_workspace",
                 "create_workspace($self, name, path=None, from_workspace=None)\n--\n\nCreate a new isolated "
                 "parallel workspace.",
                 &py_create_workspace, py::arg("name"), py::arg("path") = py::none(),
                 py::arg("from_workspace") = py::none());
  // keep_files defaults to False. Any restriction on which names can be deleted is applied in the
  // core, not in this binding.
  r.add_instance("delete_workspace",
                 "delete_workspace($self, name, keep_files=False)\n--\n\nDelete a workspace. Cannot delete \"main\".",
                 &py_delete_workspace, py::arg("name"), py::arg("keep_files") = false);
  r.add_instance("list_workspaces", "list_workspaces($self)\n--\n\nList all workspaces.", &py_list_workspaces);
  // spec_id and workspace have no defaults, so both must be passed.
  r.add_instance("assign_spec_to_workspace",
                 "assign_spec_to_workspace($self, spec_id, workspace)\n--\n\nAssign a spec to a workspace.",
                 &py_assign_spec_to_workspace, py::arg("spec_id"), py::arg("workspace"));
  r.add_instance("unassign_spec_from_workspace",
                 "unassign_spec_from_workspace($self, spec_id)\n--\n\nUnassign a spec from its workspace, making it "
                 "globally visible again.",
                 &py_unassign_spec_from_workspace, py::arg("spec_id"));
}

}  // namespace zelk::python
