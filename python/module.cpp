// The `_native` module: the Repository class, the enum classes, the
// exception and the module functions, added in this fixed order. A failure
// in any step fails the import with that step's exception.
#include <pybind11/pybind11.h>

#include <array>
#include <exception>
#include <new>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/notice.hpp"
#include "python/convert.hpp"
#include "python/enums.hpp"
#include "python/registry.hpp"

namespace py = pybind11;

namespace zelk::python {

// Each python/methods_<family>.cpp defines `void register_<family>_methods(Registry&)`:
// declare it here, outside the anonymous namespace, and call it in register_families.
void register_bridge_methods(Registry& r);
void register_diff_methods(Registry& r);
void register_doctor_methods(Registry& r);
void register_handle_methods(Registry& r);
void register_hooks_methods(Registry& r);
void register_history_methods(Registry& r);
void register_install_methods(Registry& r);
void register_restore_methods(Registry& r);
void register_seal_methods(Registry& r);
void register_storage_methods(Registry& r);
void register_verify_methods(Registry& r);
// Work coordination: specs and proposals; workspaces, tasks and finishing.
void register_specs_methods(Registry& r);
void register_workspaces_methods(Registry& r);
// Directory remotes.
void register_remote_methods(Registry& r);
// Convergence orchestration; reports.
void register_convergence_methods(Registry& r);
void register_reports_methods(Registry& r);

namespace {

// The methods of Repository in the order the class lists them. Family files
// register the methods they implement; define_methods keeps this order.
constexpr std::array<std::string_view, 70> kMethodTable = {
    "init", "open", "install", "state", "seal", "seal_with_check", "log", "spec_log", "log_all",
    "diverged_branches", "spec_head", "status", "diff", "diff_seals", "diff_seal", "context", "get_seal",
    "restore", "add_spec", "resolve_spec", "get_spec", "update_spec", "list_specs", "converge",
    "apply_convergence", "converge_all", "converge_from_seal_trees", "finalize_convergence",
    "materialize_convergence", "archive_orphaned_specs", "convergence_eligible_specs", "bridge_import",
    "bridge_export", "bridge_status", "summary", "remote_init", "remote_add", "remote_remove", "remote_list",
    "push", "pull", "remote_status", "verify_chain", "verify_seal", "storage_report", "gc_status",
    "gc_dry_run", "gc", "cancel_spec", "complete_spec", "finish", "resolve_spec_for_agent", "spec_done",
    "reopen_spec", "spec_claim", "propose", "list_proposals", "accept_proposal", "reject_proposal", "doctor",
    "version_info", "create_task", "plan", "active_workspace", "create_workspace", "delete_workspace",
    "list_workspaces", "assign_spec_to_workspace", "unassign_spec_from_workspace", "converge_workspaces",
};

constexpr std::array<std::string_view, 4> kFunctionTable = {
    "detect_frameworks", "install_hooks", "generate_skills", "remove_skills",
};

// The order of the calls does not matter: define_methods applies the table's.
void register_families(Registry& r) {
  register_bridge_methods(r);
  register_diff_methods(r);
  register_doctor_methods(r);
  register_handle_methods(r);
  register_hooks_methods(r);
  register_history_methods(r);
  register_install_methods(r);
  register_restore_methods(r);
  register_seal_methods(r);
  register_storage_methods(r);
  register_verify_methods(r);
  // Work coordination.
  register_specs_methods(r);
  register_workspaces_methods(r);
  // Directory remotes.
  register_remote_methods(r);
  // Convergence orchestration; reports.
  register_convergence_methods(r);
  register_reports_methods(r);
}

// Notices go to Python's sys.stderr, looked up at each call so that a
// replaced stream (pytest's capture, a caller's redirect) receives them.
// Operations run with the GIL released, so the sink takes it first. A
// notice must never fail the operation that emits it.
void write_notice(std::string_view line) {
  const py::gil_scoped_acquire held;
  try {
    py::module_::import("sys").attr("stderr").attr("write")(lossy_str(std::string(line) + "\n"));
  } catch (const py::error_already_set&) {
    // No usable stream: the notice is dropped, as a closed fd 2 would drop it.
  }
}

// Core errors become ZelkError, exhaustion MemoryError, and any other C++
// exception the internal-failure type RuntimeError. pybind11's own
// exceptions are passed on to its translator unchanged. Messages are
// decoded leniently: a path in a message may not be valid UTF-8, and
// failing to build the message would replace the error with another one.
void translate_exception(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelkError& err) {
    zelk_err(err).restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::exception& err) {
    PyErr_SetObject(PyExc_RuntimeError, lossy_str(err.what()).ptr());
  }
}

RepositoryClass add_repository_class(py::module_& m) {
  RepositoryClass cls(m, "Repository", py::is_final());
  finalize_class(cls);
  return cls;
}

}  // namespace
}  // namespace zelk::python

PYBIND11_MODULE(_native, m) {
  namespace zp = zelk::python;
  py::options options;
  options.disable_function_signatures();
  m.doc() = "";
  zelk::set_notice_sink(&zp::write_notice);
  // Local: pybind11 shares its global translators with every other extension
  // module built on it in this process.
  py::register_local_exception_translator(&zp::translate_exception);

  zp::Registry registry;
  zp::register_families(registry);

  zp::RepositoryClass repository = zp::add_repository_class(m);
  registry.define_methods(repository, zp::kMethodTable);
  zp::add_enum_classes(m);
  m.attr("ZelkError") = zp::zelk_error_type();
  registry.define_functions(m, zp::kFunctionTable);
}
