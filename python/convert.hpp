// The conversions every Python method shares: core errors to the Python
// exception, records to Python values, the agent-type and seal-status texts
// to core enums, and the strict argument checks.
//
// Arguments arrive as plain py::object so that pybind11's lenient casters
// never decide what a parameter accepts; each method converts its arguments
// through the arg_* helpers, which raise TypeError naming the parameter (and
// OverflowError for an integer out of range) before any core work runs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/error.hpp"
#include "core/ops/format.hpp"
#include "core/base/json.hpp"
#include "core/store/seal.hpp"

namespace zelk::python {

namespace py = pybind11;

// The Python exception class "zelk.ZelkError" (base Exception, no
// docstring), created on first use and kept for the life of the process.
py::handle zelk_error_type();

// The Python exception for a core error: ZelkError with one argument, the
// display text. Throw the result, or restore() it inside a translator.
py::error_already_set zelk_err(ZelkError err);

// A str from bytes that should be UTF-8 but may not be (paths, messages):
// invalid sequences become U+FFFD instead of failing.
py::str lossy_str(std::string_view bytes);

// A JSON value as Python values: objects to dicts in key order, null to
// None, integers to int (signed or unsigned as stored), other numbers to
// float (NaN and the infinities too), strings to str, arrays to lists.
// Every result takes this one road: the core writes the value's compact
// text and the interpreter's JSON decoder builds the objects, several times
// faster than creating them one by one through the C API. Text that is not
// valid UTF-8 raises ZelkError naming the first such text. Call with the
// GIL held.
py::object to_python(const json::Value& value);
// The same for an object whose long array is made one element at a time.
py::object to_python(const json::StreamedObject& object);

// The values element(0) .. element(count - 1) as one Python list, each
// written into the one text as soon as it is made, so they are never all
// held at once.
py::object list_to_python(std::size_t count, const std::function<json::Value(std::size_t)>& element);

// Any record as Python values, through the same JSON form it is stored in,
// so keys, order, omissions and nulls are those of the record's files; a
// record with a streamed form is written from it.
template <class Record>
py::object to_pydict(const Record& record) {
  if constexpr (requires { record.to_streamed_json(); }) {
    return to_python(record.to_streamed_json());
  } else {
    return to_python(record.to_json());
  }
}

// A list of records as a Python list of dicts, each as to_pydict makes it.
template <class Record>
py::object to_pylist(const std::vector<Record>& records) {
  return list_to_python(records.size(), [&](std::size_t i) { return records[i].to_json(); });
}

// A value a caller hands in as a record (dicts, lists, tuples, str, int,
// float, bool, None) as the JSON value the record's reader takes, through
// the interpreter's json.dumps and the strict reader. What has no JSON form
// (another type, a non-finite float, a loop) raises ZelkError carrying the
// reason. Call with the GIL held.
json::Value from_python(py::handle value);

// The `format` argument of the methods that return a list or a diff: "dict"
// gives `as_dict()`, "json", "json-compact" and "toon" give the text
// `as_text` renders with that formatter, and any other name (compared
// exactly, case kept) raises ZelkError "unknown format: ...". Reports with a
// rendering of their own call this with their own two functions.
py::object dispatch_format(std::string_view format, const std::function<py::object()>& as_dict,
                           const std::function<std::string(const format::OutputFormatter&)>& as_text);

// The docstring of a method that takes `format`: the signature, "--", the
// description, then the two lines naming the four formats.
std::string doc_with_format(const std::string& signature, const std::string& description);

// The dispatch for the three kinds of result that take `format`.
py::object format_seals(const std::vector<seal::Seal>& seals, std::string_view format);
py::object format_specs(const std::vector<spec::Spec>& specs, std::string_view format);
py::object format_diff(const diff::DiffOutput& diff, std::string_view format);

// Runs `work` with the GIL released, so that other Python threads run while
// it waits for the repository lock or does long pure work (sealing, diffs,
// verification); `work` must not touch a Python object, and its result is
// converted by the caller once the GIL is held again. Core notices take the
// GIL themselves.
template <class Work>
auto without_gil(Work&& work) {
  const py::gil_scoped_release released;
  return work();
}

// The agent type and seal status texts callers pass; matched after full
// Unicode lower-casing, without trimming. Unknown texts raise ZelkError.
seal::AgentType parse_agent_type(std::string_view text);
seal::TaskStatus parse_task_status(std::string_view text);

// Strict argument checks; `name` is the parameter's name for the message.
std::string arg_str(py::handle value, const char* name);                  // str only, not bytes
std::optional<std::string> arg_optional_str(py::handle value, const char* name);  // str or None
bool arg_bool(py::handle value, const char* name);                        // True/False only
std::vector<std::string> arg_str_list(py::handle value, const char* name);  // a sequence of str, not a str
std::optional<std::vector<std::string>> arg_optional_str_list(py::handle value, const char* name);
py::dict arg_dict(py::handle value, const char* name);                    // dict only

// A non-negative int (bool refused) that fits in T; a negative or too large
// value raises OverflowError, any other type TypeError. None is refused;
// arg_optional_uint maps it to nullopt.
std::uint64_t arg_u64(py::handle value, const char* name);
[[noreturn]] void raise_overflow(const char* name);

template <class T>
T arg_uint(py::handle value, const char* name) {
  static_assert(std::is_unsigned_v<T>);
  const std::uint64_t wide = arg_u64(value, name);
  if (wide > std::numeric_limits<T>::max()) raise_overflow(name);
  return static_cast<T>(wide);
}

template <class T>
std::optional<T> arg_optional_uint(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return arg_uint<T>(value, name);
}

}  // namespace zelk::python
