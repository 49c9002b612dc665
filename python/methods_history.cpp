// Repository methods of the history family: the seal lists (`log`,
// `spec_log`, `log_all`) in any output format, one seal by id or prefix,
// and a spec's head.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/repo/history.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Binds the history family to Python. The three seal lists share one path: an optional limit read
// as an unsigned 64-bit value, a format word, the core list through `self.run`, then format_seals.
// `spec_head` returns None or a str, and `get_seal` returns a dict.
py::object py_log(const PyRepository& self, py::object limit, py::object format) {
  // None leaves the optional empty and the core receives it unchanged; a number is converted to
  // std::uint64_t before the run.
  const auto max = arg_optional_uint<std::uint64_t>(limit, "limit");
  const std::string name = arg_str(format, "format");
  return format_seals(self.run([&](const Repository& repo) { return history::log(repo, max); }), name);
}

py::object py_spec_log(const PyRepository& self, py::object spec_id, py::object limit, py::object format) {
  const std::string spec = arg_str(spec_id, "spec_id");
  const auto max = arg_optional_uint<std::uint64_t>(limit, "limit");
  const std::string name = arg_str(format, "format");
  // The spec id, limit and format are all converted before the run, so argument errors raise
  // before any seal is read.
  return format_seals(self.run([&](const Repository& repo) { return history::spec_log(repo, spec, max); }), name);
}

py::object py_log_all(const PyRepository& self, py::object limit, py::object format) {
  const auto max = arg_optional_uint<std::uint64_t>(limit, "limit");
  const std::string name = arg_str(format, "format");
  return format_seals(self.run([&](const Repository& repo) { return history::log_all(repo, max); }), name);
}

py::object py_spec_head(const PyRepository& self, py::object spec_id) {
  const std::string spec = arg_str(spec_id, "spec_id");
  const std::optional<std::string> head =
      self.run([&](const Repository& repo) { return specs::read_spec_head(repo, spec); });
  // A spec with no recorded head yields None rather than an empty string.
  if (!head) return py::none();
  // The head id is returned as a plain Python str, unlike the other methods here, which return
  // dicts or formatted lists.
  return lossy_str(*head);
}

py::object py_get_seal(const PyRepository& self, py::object seal_id) {
  const std::string query = arg_str(seal_id, "seal_id");
  // The query string goes to the core unchanged; matching a full id or a prefix happens in
  // history::get_seal, and its errors propagate from `self.run`.
  return to_pydict(self.run([&](const Repository& repo) { return history::get_seal(repo, query); }));
}

}  // namespace

void register_history_methods(Registry& r) {
  // The registry keeps the pointers it is given until the class is defined,
  // so the composed docstrings live as long as the process.
  static const std::string log_doc =
      doc_with_format("log($self, limit=None, format=\"dict\")", "Get seal history (newest first).");
  static const std::string spec_log_doc =
      doc_with_format("spec_log($self, spec_id, limit=None, format=\"dict\")",
                      "Get the seal chain for a specific spec, walking from its tip.");
  static const std::string log_all_doc =
      doc_with_format("log_all($self, limit=None, format=\"dict\")",
                      "Unified log across ALL heads (global + spec branches), deduped, newest-first.\n"
                      "Shows seals from diverged branches that `log()` would miss.");

  // Each list method defaults to no limit and the "dict" format.
  r.add_instance("log", log_doc.c_str(), &py_log, py::arg("limit") = py::none(), py::arg("format") = "dict");
  r.add_instance("spec_log", spec_log_doc.c_str(), &py_spec_log, py::arg("spec_id"), py::arg("limit") = py::none(),
                 py::arg("format") = "dict");
  r.add_instance("log_all", log_all_doc.c_str(), &py_log_all, py::arg("limit") = py::none(),
                 py::arg("format") = "dict");
  r.add_instance("spec_head", "spec_head($self, spec_id)\n--\n\nGet the tip seal ID for a specific spec.",
                 &py_spec_head, py::arg("spec_id"));
  r.add_instance("get_seal", "get_seal($self, seal_id)\n--\n\nLoad a seal by full or short ID.", &py_get_seal,
                 py::arg("seal_id"));
}

}  // namespace zelk::python
