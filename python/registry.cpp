/*
 * Keeps two maps from name to binder, one for Repository methods and one for module functions, and
 * later runs them against the class or module in the order a table gives. Registering a name twice
 * throws std::logic_error at once. Defining first checks that every registered name is in the
 * table, then calls the binders in table order. finalize_class stands apart: it blanks a class's
 * docstring and installs a class-method __init_subclass__ that raises TypeError.
 */
#include "python/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zelk::python {
namespace {

template <class Binder>
void add_once(std::map<std::string, Binder, std::less<>>& binders, std::string_view what, std::string_view name,
              Binder bind) {
  // emplace keeps the first binder and reports false for a repeated name, so a second registration
  // throws instead of replacing the first.
  if (!binders.emplace(std::string(name), std::move(bind)).second) {
    throw std::logic_error(fmt::format("{} '{}' is registered twice", what, name));
  }
}

// Binds every registered entry in table order; an entry the table does not
// name would otherwise never be bound (or be bound out of order).
template <class Binder, class Target>
void define_in_order(const std::map<std::string, Binder, std::less<>>& binders, std::string_view what,
                     std::span<const std::string_view> table, Target& target) {
  // The whole check runs before any binder, so a stray name fails the import with nothing yet
  // defined.
  for (const auto& [name, bind] : binders) {
    if (std::find(table.begin(), table.end(), name) == table.end()) {
      throw std::logic_error(fmt::format("{} '{}' is not in its table", what, name));
    }
  }
  for (std::string_view name : table) {
    // A table name that no family registered is skipped without error.
    if (auto it = binders.find(name); it != binders.end()) it->second(target);
  }
}

}  // namespace

void Registry::add_method(std::string_view name, MethodBinder bind) {
  add_once(methods_, "Repository method", name, std::move(bind));
}

void Registry::add_module_function(std::string_view name, FunctionBinder bind) {
  add_once(functions_, "module function", name, std::move(bind));
}

void Registry::define_methods(RepositoryClass& cls, std::span<const std::string_view> table) const {
  define_in_order(methods_, "Repository method", table, cls);
}

void Registry::define_functions(py::module_& m, std::span<const std::string_view> table) const {
  define_in_order(functions_, "module function", table, m);
}

void finalize_class(py::handle cls) {
  cls.attr("__doc__") = "";
  const std::string message =
      fmt::format("type '{}' is not an acceptable base type", cls.attr("__name__").cast<std::string>());
  // The message, with the class name in it, is built once and captured by value; the handle
  // parameter receives the new subclass.
  py::cpp_function refuse([message](py::handle, py::kwargs) -> py::none { throw py::type_error(message); },
                          py::name("__init_subclass__"));
  // PyClassMethod_New returns a new reference or null with a Python error set; reinterpret_steal
  // takes over that reference.
  PyObject* method = PyClassMethod_New(refuse.ptr());
  if (method == nullptr) throw py::error_already_set();
  cls.attr("__init_subclass__") = py::reinterpret_steal<py::object>(method);
}

}  // namespace zelk::python
