#include "python/convert.hpp"

#include <fmt/format.h>
#include <pybind11/eval.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/json_text.hpp"
#include "core/ops/diff_output.hpp"
#include "core/store/spec.hpp"
#include "core/base/text.hpp"

namespace zelk::python {
namespace {

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, lossy_str(message).ptr());
  throw py::error_already_set();
}

std::string type_name(py::handle value) {
  return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

[[noreturn]] void raise_type(const char* name, std::string_view expected, py::handle got) {
  raise(PyExc_TypeError, fmt::format("argument '{}' must be {}, not {}", name, expected, type_name(got)));
}

ZelkError not_utf8(std::string_view bytes) {
  return ZelkError(ErrorKind::Other, "cannot convert to Python: text is not valid UTF-8: " + text::lossy_utf8(bytes));
}

py::str strict_str(const std::string& bytes) {
  if (!text::is_valid_utf8(bytes)) throw not_utf8(bytes);
  return py::str(bytes.data(), bytes.size());
}

// Throws the conversion error for the first string of `value`, a key or a
// value, in the order the text lists them; returns when every one is valid.
void check_strings(const json::Value& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!text::is_valid_utf8(text)) throw not_utf8(text);
  } else if (value.is_array()) {
    for (const json::Value& item : value) check_strings(item);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (!text::is_valid_utf8(key)) throw not_utf8(key);
      check_strings(item);
    }
  }
}

// The interpreter's own JSON decoder, which its `json.loads` calls for a
// str. The `json` package around it is not imported: with `re`, `enum`
// and the rest it would cost every process that makes one call tens of
// milliseconds, and the text is known to be valid JSON without a BOM, the
// only cases where the package does more. An interpreter without the
// built-in decoder uses the package.
py::object json_loads() {
  try {
    return py::module_::import("_pypyjson").attr("loads");
  } catch (const py::error_already_set& err) {
    if (!err.matches(PyExc_ImportError)) throw;
    return py::module_::import("json").attr("loads");
  }
}

// A Python function that decodes UTF-8 bytes it is handed as a view and
// loads the JSON text they hold. The text becomes a Python str inside the
// interpreter: a str made through the C API, or handed back to it, is
// given a C-side form of its own, which costs several times the decoding
// (an 8.7 MB text: 14 to 20 ms against 3 to 5). Made once per process
// and never released, like the module.
py::handle json_decoder() {
  static PyObject* const decoder = [] {
    py::dict scope;
    scope["loads"] = json_loads();
    py::exec("def decode(view):\n    return loads(str(view, 'utf-8'))\n", scope);
    return py::object(scope["decode"]).release().ptr();
  }();
  return decoder;
}

// The Python values of `text`, compact JSON as append_compact writes it
// for Python. Only a string of the values can make the text invalid UTF-8:
// then `check_all` throws the error that names it.
py::object load(const std::string& text, const std::function<void()>& check_all) {
  if (!text::is_valid_utf8(text)) {
    check_all();
    throw std::logic_error("a result's text is not valid UTF-8 although each of its strings is");
  }
  const py::memoryview view = py::memoryview::from_memory(text.data(), static_cast<py::ssize_t>(text.size()));
  return json_decoder()(view);
}

// The Python list of `count` elements, loaded a run of at most 1,024 at a
// time by `load_run(begin, end)`: a long list is never held as one text
// beside its values.
py::object loaded_in_runs(std::size_t count, const std::function<py::object(std::size_t, std::size_t)>& load_run) {
  constexpr std::size_t kRun = 1024;
  if (count <= kRun) return load_run(0, count);
  py::list out;
  for (std::size_t begin = 0; begin < count; begin += kRun) {
    out.attr("extend")(load_run(begin, std::min(begin + kRun, count)));
  }
  return out;
}

// The Python list of records that write themselves (write_json): texts
// written straight from their members, with no JSON value built for any
// of them unless a string needs naming. A long list is written and loaded
// in runs through one text whose room each run reuses: the memory a text
// of every record would take is touched once, not for each call (each
// page first touched costs a fault).
template <class Record>
py::object written_list(const std::vector<Record>& records) {
  std::string text;
  const auto load_run = [&](std::size_t begin, std::size_t end) {
    text.clear();
    json::TextWriter writer(text);
    writer.begin_array();
    for (std::size_t i = begin; i < end; ++i) records[i].write_json(writer);
    writer.end_array();
    return load(text, [&] {
      for (std::size_t i = begin; i < end; ++i) check_strings(records[i].to_json());
    });
  };
  return loaded_in_runs(records.size(), load_run);
}

}  // namespace

py::handle zelk_error_type() {
  // Created once and never released: the class must outlive every module
  // object and every exception instance that refers to it.
  static PyObject* const type = [] {
    PyObject* created = PyErr_NewException("zelk.ZelkError", PyExc_Exception, nullptr);
    if (created == nullptr) throw py::error_already_set();
    return created;
  }();
  return type;
}

py::error_already_set zelk_err(ZelkError err) {
  PyErr_SetObject(zelk_error_type().ptr(), lossy_str(err.display()).ptr());
  return py::error_already_set();
}

py::str lossy_str(std::string_view bytes) {
  const std::string text = text::lossy_utf8(bytes);
  return py::str(text.data(), text.size());
}

py::object to_python(const json::Value& value) {
  std::string text;
  json::append_compact(text, value, json::NonFinite::Literals);
  return load(text, [&] { check_strings(value); });
}

py::object to_python(const json::StreamedObject& object) {
  // The array's elements are loaded in runs, each from a text of its own,
  // so that a long list is never held as one text beside its values. The
  // strings are checked in the order of the whole object's text, so a
  // failure names the same string as for the value made whole.
  py::object array = py::list();
  for (const auto& [key, item] : object.shell.items()) {
    if (!text::is_valid_utf8(key)) throw not_utf8(key);
    if (key != object.array_key) {
      check_strings(item);
      continue;
    }
    array = loaded_in_runs(object.array_size, [&](std::size_t begin, std::size_t end) {
      std::vector<json::Value> run;
      for (std::size_t i = begin; i < end; ++i) run.push_back(object.element(i));
      return list_to_python(run.size(), [&](std::size_t i) { return run[i]; });
    });
  }
  py::dict whole = to_python(object.shell);
  whole[py::str(object.array_key)] = array;
  return whole;
}

py::object list_to_python(std::size_t count, const std::function<json::Value(std::size_t)>& element) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    json::append_compact(text, element(i), json::NonFinite::Literals);
  }
  text += ']';
  return load(text, [&] {
    for (std::size_t i = 0; i < count; ++i) check_strings(element(i));
  });
}

json::Value from_python(py::handle value) {
  std::string text;
  try {
    text = py::module_::import("json").attr("dumps")(value, py::arg("allow_nan") = false).cast<std::string>();
  } catch (const py::error_already_set& err) {
    throw ZelkError::json(err.what());
  }
  return json::parse_strict(text);
}

py::object dispatch_format(std::string_view format, const std::function<py::object()>& as_dict,
                           const std::function<std::string(const format::OutputFormatter&)>& as_text) {
  if (format == "dict") return as_dict();
  const std::unique_ptr<format::OutputFormatter> formatter = format::formatter_for(format);
  if (!formatter) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("unknown format: '{}' (expected 'dict', 'json', 'json-compact', or 'toon')", format));
  }
  return strict_str(as_text(*formatter));
}

std::string doc_with_format(const std::string& signature, const std::string& description) {
  return signature + "\n--\n\n" + description +
         "\n\n`format` controls the return type: \"dict\" (default), \"json\",\n\"json-compact\", or \"toon\".";
}

py::object format_seals(const std::vector<seal::Seal>& seals, std::string_view format) {
  return dispatch_format(
      format, [&] { return written_list(seals); },
      [&](const format::OutputFormatter& f) { return f.format_seal_log(seals); });
}

py::object format_specs(const std::vector<spec::Spec>& specs, std::string_view format) {
  return dispatch_format(
      format, [&] { return to_pylist(specs); },
      [&](const format::OutputFormatter& f) { return f.format_spec_list(specs); });
}

py::object format_diff(const diff::DiffOutput& diff, std::string_view format) {
  // A large diff has a line object for every line it shows: its text is
  // written straight from the records, and values are built only to name
  // the string that is not valid UTF-8.
  const auto as_dict = [&] { return load(json::compact_text(diff), [&] { check_strings(diff.to_json()); }); };
  return dispatch_format(format, as_dict, [&](const format::OutputFormatter& f) { return f.format_diff(diff); });
}

seal::AgentType parse_agent_type(std::string_view text) {
  const std::string lower = text::to_lower(text);
  if (lower == "human") return seal::AgentType::Human;
  if (lower == "agent") return seal::AgentType::Agent;
  throw ZelkError(ErrorKind::Other, fmt::format("unknown agent type: '{}' (expected 'human' or 'agent')", lower));
}

seal::TaskStatus parse_task_status(std::string_view text) {
  const std::string lower = text::to_lower(text);
  if (lower == "in-progress" || lower == "in_progress" || lower == "inprogress") return seal::TaskStatus::InProgress;
  if (lower == "complete" || lower == "completed") return seal::TaskStatus::Complete;
  if (lower == "blocked") return seal::TaskStatus::Blocked;
  throw ZelkError(ErrorKind::Other,
                  fmt::format("unknown task status: '{}' (expected 'in-progress', 'complete', or 'blocked')", lower));
}

std::string arg_str(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) raise_type(name, "str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();  // a lone surrogate has no UTF-8 form
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> arg_optional_str(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) raise_type(name, "str or None", value);
  return arg_str(value, name);
}

bool arg_bool(py::handle value, const char* name) {
  if (!PyBool_Check(value.ptr())) raise_type(name, "bool", value);
  return value.ptr() == Py_True;
}

std::vector<std::string> arg_str_list(py::handle value, const char* name) {
  // A str is itself a sequence of str; taking it as a list of one-character
  // paths would silently do the wrong thing.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) ||
      !PySequence_Check(value.ptr())) {
    raise_type(name, "a sequence of str", value);
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  std::vector<std::string> out;
  out.reserve(items.size());
  for (py::handle item : items) {
    if (!PyUnicode_Check(item.ptr())) {
      raise(PyExc_TypeError, fmt::format("items of argument '{}' must be str, not {}", name, type_name(item)));
    }
    out.push_back(arg_str(item, name));
  }
  return out;
}

std::optional<std::vector<std::string>> arg_optional_str_list(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return arg_str_list(value, name);
}

py::dict arg_dict(py::handle value, const char* name) {
  if (!PyDict_Check(value.ptr())) raise_type(name, "dict", value);
  return py::reinterpret_borrow<py::dict>(value);
}

std::uint64_t arg_u64(py::handle value, const char* name) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) raise_type(name, "int", value);
  const unsigned long long result = PyLong_AsUnsignedLongLong(value.ptr());
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    raise_overflow(name);
  }
  return result;
}

void raise_overflow(const char* name) {
  raise(PyExc_OverflowError, fmt::format("argument '{}' is out of range for an unsigned integer", name));
}

}  // namespace zelk::python
