// Registration of the Repository methods and the module functions.
//
// Each family file (python/methods_<family>.cpp) defines
// `void register_<family>_methods(Registry&)` and adds one entry per method:
//
//   r.add_instance("spec_head", "spec_head($self, spec_id)\n--\n\nGet the tip seal ID for a specific spec.",
//                  &py_spec_head, py::arg("spec_id"));
//
// The docstring is the text signature, "--", an empty line and the
// description. Bodies take `const PyRepository&` (instance methods) followed
// by one py::object per parameter, converted with the arg_* helpers of
// python/convert.hpp; defaults are given as py::arg("name") = value. Every
// body that reaches the core releases the GIL meanwhile: instance methods
// through PyRepository::run (their only way to the handle), static methods
// and module functions through without_gil; a body that only converts
// keeps it.
// module.cpp then defines the entries in the fixed table order, whatever the
// order of registration, so adding a method is one line in its family file.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/repo/repo.hpp"
#include "python/convert.hpp"

namespace zelk::python {

namespace py = pybind11;

// The object behind the Python class `Repository`: owns one core handle
// from init/open until it is collected. A method reaches the handle only
// through `run`, which releases the GIL for the core work (waiting for the
// repository lock, scans, hashing, git, merges), so no binding can hold it
// there by mistake and other Python threads keep running. Arguments are
// converted before `run` and results after it, with the GIL held.
class PyRepository {
 public:
  explicit PyRepository(std::shared_ptr<Repository> handle) : handle_(std::move(handle)) {}

  // `work(const Repository&)` with the GIL released; it must not touch a
  // Python object.
  template <class Work>
  auto run(Work&& work) const {
    const Repository& repo = *handle_;
    return without_gil([&] { return work(repo); });
  }

 private:
  std::shared_ptr<Repository> handle_;
};

using RepositoryClass = py::class_<PyRepository>;

class Registry {
 public:
  template <class Body, class... Extra>
  void add_static(const char* name, const char* doc, Body body, Extra... extra) {
    add_method(name, [=](RepositoryClass& cls) { cls.def_static(name, body, doc, extra...); });
  }

  template <class Body, class... Extra>
  void add_instance(const char* name, const char* doc, Body body, Extra... extra) {
    add_method(name, [=](RepositoryClass& cls) { cls.def(name, body, doc, extra...); });
  }

  template <class Body, class... Extra>
  void add_function(const char* name, const char* doc, Body body, Extra... extra) {
    add_module_function(name, [=](py::module_& m) { m.def(name, body, doc, extra...); });
  }

  // Define what was registered, in the order of `table`. A registered name
  // missing from the table throws std::logic_error, which fails the import.
  void define_methods(RepositoryClass& cls, std::span<const std::string_view> table) const;
  void define_functions(py::module_& m, std::span<const std::string_view> table) const;

 private:
  using MethodBinder = std::function<void(RepositoryClass&)>;
  using FunctionBinder = std::function<void(py::module_&)>;

  // Throw std::logic_error for a name registered twice.
  void add_method(std::string_view name, MethodBinder bind);
  void add_module_function(std::string_view name, FunctionBinder bind);

  std::map<std::string, MethodBinder, std::less<>> methods_;
  std::map<std::string, FunctionBinder, std::less<>> functions_;
};

// Gives a final class its empty docstring (pybind11 leaves None) and makes
// subclassing it raise TypeError: is_final() only clears the base-type flag,
// which PyPy does not check when a class statement names the type as a
// base, while __init_subclass__ runs on every interpreter.
void finalize_class(py::handle cls);

}  // namespace zelk::python
