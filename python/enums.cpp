#include "python/enums.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "python/registry.hpp"

namespace zelk::python {
namespace {

namespace py = pybind11;

// One C++ type per class: pybind11 keys its type objects by C++ type. The
// member values are the positions of the core enums' variants.
struct PyAgentType {
  std::uint8_t value;
};
struct PyTaskStatus {
  std::uint8_t value;
};
struct PySpecStatus {
  std::uint8_t value;
};

py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// == against the same class compares values; against anything that is an
// integer (has __index__) compares with that integer; anything else is left
// to the interpreter (identity), which is what NotImplemented asks for.
template <class Member>
py::object equals(const Member& self, py::handle other) {
  if (py::isinstance<Member>(other)) return py::bool_(self.value == other.cast<const Member&>().value);
  if (PyIndex_Check(other.ptr()) == 0) return not_implemented();
  PyObject* index = PyNumber_Index(other.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::bool_(py::int_(self.value).equal(py::reinterpret_steal<py::int_>(index)));
}

template <class Member, std::size_t N>
void add_enum_class(py::module_& m, const char* name, const std::array<const char*, N>& members) {
  py::class_<Member> cls(m, name, py::is_final());
  const std::string prefix = std::string(name) + ".";
  cls.def("__repr__", [prefix, members](const Member& self) { return prefix + members[self.value]; });
  cls.def("__int__", [](const Member& self) { return self.value; });
  cls.def("__eq__", &equals<Member>);
  cls.def("__ne__", [](const Member& self, py::handle other) -> py::object {
    py::object equal = equals(self, other);
    if (equal.ptr() == Py_NotImplemented) return equal;
    return py::bool_(!equal.cast<bool>());
  });
  finalize_class(cls);
  for (std::size_t i = 0; i < N; ++i) cls.attr(members[i]) = Member{static_cast<std::uint8_t>(i)};
}

}  // namespace

void add_enum_classes(py::module_& m) {
  add_enum_class<PyAgentType>(m, "AgentType", std::array{"Human", "Agent"});
  add_enum_class<PyTaskStatus>(m, "TaskStatus", std::array{"InProgress", "Complete", "Blocked"});
  add_enum_class<PySpecStatus>(m, "SpecStatus", std::array{"Pending", "InProgress", "Complete", "Blocked"});
}

}  // namespace zelk::python
