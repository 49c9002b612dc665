// Repository methods of the diff family: the working tree against HEAD,
// narrowed to the files chosen seals touched, and seals against each other,
// each in any output format; the diffs run with the GIL released.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ops/diff_output.hpp"
#include "core/repo/diff.hpp"
#include "core/repo/repo.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Binds the diff family to Python. Each wrapper converts its arguments before the run: a
// DiffFilter for the working-tree diff, or one or two seal ids. It then runs the core diff through
// `self.run` and passes the result and the format word to format_diff, which returns the dict or
// the formatted text.
py::object py_diff(const PyRepository& self, py::object spec, py::object agent, py::object completed,
                   py::object include_all, py::object file, py::object format) {
  // Aggregate initialisation fills DiffFilter in declaration order: spec, agent, completed,
  // include_all, file. spec, agent and file are all optional strings and the two flags are both
  // bools, so a reordering here would swap filters silently instead of failing to compile.
  const diff::DiffFilter filter{arg_optional_str(spec, "spec"), arg_optional_str(agent, "agent"),
                                arg_bool(completed, "completed"), arg_bool(include_all, "include_all"),
                                arg_optional_str(file, "file")};
  // The format word is read after the filter but still before the run, so a non-string format
  // raises without any diff being computed.
  const std::string name = arg_str(format, "format");
  return format_diff(self.run([&](const Repository& repo) { return diff::diff(repo, filter); }), name);
}

py::object py_diff_seal(const PyRepository& self, py::object seal_id, py::object format) {
  // The id goes to the core as given; matching it against stored seals is left to diff_seal.
  const std::string id = arg_str(seal_id, "seal_id");
  const std::string name = arg_str(format, "format");
  return format_diff(self.run([&](const Repository& repo) { return diff::diff_seal(repo, id); }), name);
}

py::object py_diff_seals(const PyRepository& self, py::object from_id, py::object to_id, py::object format) {
  const std::string from = arg_str(from_id, "from_id");
  const std::string to = arg_str(to_id, "to_id");
  const std::string name = arg_str(format, "format");
  // The two ids reach diff_seals in the order the caller gave them.
  return format_diff(self.run([&](const Repository& repo) { return diff::diff_seals(repo, from, to); }), name);
}

}  // namespace

void register_diff_methods(Registry& r) {
  // The registry keeps the pointers it is given until the class is defined,
  // so the composed docstrings live as long as the process.
  static const std::string diff_doc = doc_with_format(
      "diff($self, spec=None, agent=None, completed=False, include_all=False, file=None, format=\"dict\")",
      "Diff working tree against HEAD with optional filtering.\n\nFiltering parameters (all optional):\n"
      "- `spec`: Filter to files changed by a specific spec ID.\n"
      "- `agent`: Filter to files changed by a specific agent ID.\n"
      "- `completed`: Only show changes from completed specs.\n"
      "- `include_all`: When combined with `completed`, also include in-progress specs.\n"
      "- `file`: Filter to a single file path.");
  static const std::string diff_seals_doc = doc_with_format("diff_seals($self, from_id, to_id, format=\"dict\")",
                                                            "Diff between two seals (supports short ID prefixes).");
  static const std::string diff_seal_doc = doc_with_format(
      "diff_seal($self, seal_id, format=\"dict\")", "Diff a single seal vs its parent (or vs empty for first seal).");
  // The docstring pointers come from the static strings above. Every filter defaults to "off", so
  // a bare `diff()` compares the whole working tree with HEAD as a dict.
  r.add_instance("diff", diff_doc.c_str(), &py_diff, py::arg("spec") = py::none(), py::arg("agent") = py::none(),
                 py::arg("completed") = false, py::arg("include_all") = false, py::arg("file") = py::none(),
                 py::arg("format") = "dict");
  r.add_instance("diff_seals", diff_seals_doc.c_str(), &py_diff_seals, py::arg("from_id"), py::arg("to_id"),
                 py::arg("format") = "dict");
  r.add_instance("diff_seal", diff_seal_doc.c_str(), &py_diff_seal, py::arg("seal_id"), py::arg("format") = "dict");
}

}  // namespace zelk::python
