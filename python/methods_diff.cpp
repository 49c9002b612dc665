// Repository methods of the diff family: the working tree against HEAD,
// narrowed to the files chosen seals touched, and seals against each other,
// each in any output format.
#include <pybind11/pybind11.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ops/diff_output.hpp"
#include "core/base/error.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

constexpr const char* kFormatLines =
    "`format` controls the return type: \"dict\" (default), \"json\",\n\"json-compact\", or \"toon\".";

struct DiffFilter {
  std::optional<std::string> spec;
  std::optional<std::string> agent;
  bool completed = false;
  bool include_all = false;
  std::optional<std::string> file;

  bool narrows() const { return spec || agent || file || completed; }
};

void add_changed_paths(const seal::Seal& seal, std::set<std::string, std::less<>>& paths) {
  for (const seal::FileChange& change : seal.changes) paths.insert(change.path);
}

std::set<std::string, std::less<>> complete_spec_ids(const Repository& repo) {
  std::set<std::string, std::less<>> ids;
  for (const spec::Spec& spec : repo.list_specs()) {
    if (spec.status == spec::SpecStatus::Complete) ids.insert(spec.id);
  }
  return ids;
}

// The paths the filter keeps: a file names itself; a spec, the paths of its
// chain (an unknown spec keeps nothing); otherwise the paths of the seals of
// the unified log that pass the agent and completion tests.
std::set<std::string, std::less<>> kept_paths(const Repository& repo, const DiffFilter& filter) {
  std::set<std::string, std::less<>> paths;
  if (filter.file) {
    paths.insert(*filter.file);
    return paths;
  }
  if (filter.spec) {
    try {
      for (const seal::Seal& seal : repo.spec_log(*filter.spec)) add_changed_paths(seal, paths);
    } catch (const ZelkError&) {
      // A spec without a chain touched nothing: the filtered diff is empty.
    }
    return paths;
  }
  const std::vector<seal::Seal> seals = repo.log_all();
  const bool only_complete = filter.completed && !filter.include_all;
  const auto complete = only_complete ? complete_spec_ids(repo) : std::set<std::string, std::less<>>{};
  for (const seal::Seal& seal : seals) {
    if (filter.agent && seal.agent.id != *filter.agent) continue;
    if (only_complete && !(seal.spec_id && complete.contains(*seal.spec_id))) continue;
    add_changed_paths(seal, paths);
  }
  return paths;
}

diff::DiffOutput filtered_diff(const Repository& repo, const DiffFilter& filter) {
  diff::DiffOutput out = repo.diff();
  if (!filter.narrows()) return out;
  const auto paths = kept_paths(repo, filter);
  std::erase_if(out.files, [&](const diff::FileDiff& file) { return !paths.contains(file.path); });
  out.update_totals();
  return out;
}

py::object py_diff(const PyRepository& self, py::object spec, py::object agent, py::object completed,
                   py::object include_all, py::object file, py::object format) {
  const DiffFilter filter{arg_optional_str(spec, "spec"), arg_optional_str(agent, "agent"),
                          arg_bool(completed, "completed"), arg_bool(include_all, "include_all"),
                          arg_optional_str(file, "file")};
  const std::string name = arg_str(format, "format");
  return format_diff(filtered_diff(*self.handle, filter), name);
}

py::object py_diff_seal(const PyRepository& self, py::object seal_id, py::object format) {
  const std::string id = arg_str(seal_id, "seal_id");
  const std::string name = arg_str(format, "format");
  return format_diff(self.handle->diff_seal(id), name);
}

py::object py_diff_seals(const PyRepository& self, py::object from_id, py::object to_id, py::object format) {
  const std::string from = arg_str(from_id, "from_id");
  const std::string to = arg_str(to_id, "to_id");
  const std::string name = arg_str(format, "format");
  return format_diff(self.handle->diff_seals(from, to), name);
}

std::string method_doc(const std::string& signature, const std::string& description) {
  return signature + "\n--\n\n" + description + "\n\n" + kFormatLines;
}

}  // namespace

void register_diff_methods(Registry& r) {
  // The registry keeps the pointers it is given until the class is defined,
  // so the composed docstrings live as long as the process.
  static const std::string diff_doc = method_doc(
      "diff($self, spec=None, agent=None, completed=False, include_all=False, file=None, format=\"dict\")",
      "Diff working tree against HEAD with optional filtering.\n\nFiltering parameters (all optional):\n"
      "- `spec`: Filter to files changed by a specific spec ID.\n"
      "- `agent`: Filter to files changed by a specific agent ID.\n"
      "- `completed`: Only show changes from completed specs.\n"
      "- `include_all`: When combined with `completed`, also include in-progress specs.\n"
      "- `file`: Filter to a single file path.");
  static const std::string diff_seals_doc = method_doc("diff_seals($self, from_id, to_id, format=\"dict\")",
                                                       "Diff between two seals (supports short ID prefixes).");
  static const std::string diff_seal_doc = method_doc(
      "diff_seal($self, seal_id, format=\"dict\")", "Diff a single seal vs its parent (or vs empty for first seal).");
  r.add_instance("diff", diff_doc.c_str(), &py_diff, py::arg("spec") = py::none(), py::arg("agent") = py::none(),
                 py::arg("completed") = false, py::arg("include_all") = false, py::arg("file") = py::none(),
                 py::arg("format") = "dict");
  r.add_instance("diff_seals", diff_seals_doc.c_str(), &py_diff_seals, py::arg("from_id"), py::arg("to_id"),
                 py::arg("format") = "dict");
  r.add_instance("diff_seal", diff_seal_doc.c_str(), &py_diff_seal, py::arg("seal_id"), py::arg("format") = "dict");
}

}  // namespace zelk::python
