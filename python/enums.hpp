// The enum classes AgentType, TaskStatus and SpecStatus as Python sees
// them: final classes whose members are class attributes with a repr, an
// int value and == / != against the same class or an integer. They carry
// no hash and no ordering. No method takes or returns them: agent types
// and statuses cross the interface as strings.
#pragma once

#include <pybind11/pybind11.h>

namespace zelk::python {

// Adds AgentType, TaskStatus and SpecStatus to `m`, in that order.
void add_enum_classes(pybind11::module_& m);

}  // namespace zelk::python
