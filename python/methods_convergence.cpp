// Repository methods of the convergence family: the spec branches that lie
// off the workspace's main line, two specs analysed into a report, and a
// reviewed report applied with its resolutions.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/convergence/report.hpp"
#include "core/ops/eligibility.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/repo/post_seal_convergence.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_tree_convergence.hpp"
#include "core/repo/workspace_convergence.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

using convergence::ConvergenceReport;
using convergence::MergedFile;

// Binds the convergence family to Python: diverged branch listing, pairwise analysis with
// `converge`, applying a reviewed report with chosen resolutions, whole-pool `converge_all`,
// seal-tree convergence with its finalize and materialize steps, the eligible-spec listing and
// workspace convergence. Each wrapper converts its Python arguments first, so a failed conversion
// raises before the repository is reached. It then hands the core call to `self.run` and turns the
// result into a dict, a list or formatted output. Reports travel as plain dicts:
// `apply_convergence` parses back the dict `converge` returned, and `materialize_convergence`
// parses a seal-tree report the same way. The two steps that write files return None.
py::object py_diverged_branches(const PyRepository& self) {
  return to_pylist(self.run([&](const Repository& repo) { return branches::diverged_branches(repo); }));
}

// Builds the caller's chosen file contents, in the order given. The value is converted to JSON,
// must decode as an array, and each element is parsed by MergedFile::from_json; a malformed list
// fails in those decoders, and because this runs before `self.run`, nothing has been written when
// it does.
std::vector<MergedFile> read_resolutions(py::handle value) {
  std::vector<MergedFile> resolutions;
  // None, which is also the registered default, means no resolutions: an empty vector, which is
  // what a report without conflicts needs.
  if (value.is_none()) return resolutions;
  const json::Value list = from_python(value);
  for (const json::Value& element : json::decode_array(list)) {
    resolutions.push_back(MergedFile::from_json(element));
  }
  return resolutions;
}

// Both spec names are checked as strings before the run; the core report comes back as a dict, the
// same shape that `apply_convergence` later parses.
py::object py_converge(const PyRepository& self, py::object left_spec, py::object right_spec) {
  const std::string left = arg_str(left_spec, "left_spec");
  const std::string right = arg_str(right_spec, "right_spec");
  return to_pydict(self.run([&](const Repository& repo) { return converge::converge(repo, left, right); }));
}

py::object py_apply_convergence(const PyRepository& self, py::object report, py::object resolutions) {
  // The report is rebuilt from whatever dict the caller passes. A malformed dict raises here,
  // before the resolutions are read and before any file is touched.
  const ConvergenceReport parsed = ConvergenceReport::from_json(from_python(report));
  const std::vector<MergedFile> chosen = read_resolutions(resolutions);
  // The core call returns nothing, so no value is kept and the wrapper returns None.
  self.run([&](const Repository& repo) { converge::apply_convergence(repo, parsed, chosen); });
  return py::none();
}

py::object py_converge_all(const PyRepository& self, py::object strategy, py::object apply) {
  // The strategy word is mapped to the core enum outside the run; any exception from that mapping
  // or from the flag conversion comes before the repository is reached.
  const eligibility::ConflictStrategy chosen = eligibility::strategy_from_word(arg_str(strategy, "strategy"));
  const bool write = arg_bool(apply, "apply");
  // `write` decides whether converge_all only reports or also writes its clean result.
  return to_pydict(self.run([&](const Repository& repo) { return converge::converge_all(repo, chosen, write); }));
}

// Every strategy word is taken: seal-tree convergence hands each true
// conflict to a person whatever the strategy.
py::object py_converge_from_seal_trees(const PyRepository& self, py::object spec_ids, py::object strategy) {
  const std::vector<std::string> ids = arg_str_list(spec_ids, "spec_ids");
  // The call only checks that the argument converts as a string; the word is discarded and never
  // reaches the core.
  arg_str(strategy, "strategy");
  return to_pydict(self.run([&](const Repository& repo) { return seal_tree::converge_from_seal_trees(repo, ids); }));
}

py::object py_finalize_convergence(const PyRepository& self) {
  return to_pydict(self.run([](const Repository& repo) { return seal_tree::finalize_convergence(repo); }));
}

// Parses a seal-tree report from a Python value and turns every ZelkError from the conversion or
// the parse into a Python ValueError with a fixed prefix; other exception types pass through
// unchanged.
seal_tree::SealTreeConvergenceReport read_seal_tree_report(py::handle value) {
  try {
    return seal_tree::SealTreeConvergenceReport::from_json(from_python(value));
  } catch (const ZelkError& err) {
    // A JSON-kind error contributes only its bare text; any other kind contributes its display
    // form.
    const std::string& reason = err.kind() == ErrorKind::Json ? err.text() : err.display();
    throw py::value_error("failed to deserialize convergence report: " + reason);
  }
}

// Parsing happens outside the run, so a bad report raises ValueError without touching the
// repository; materializing returns nothing, hence None.
py::object py_materialize_convergence(const PyRepository& self, py::object report) {
  const seal_tree::SealTreeConvergenceReport parsed = read_seal_tree_report(report);
  self.run([&](const Repository& repo) { seal_tree::materialize_convergence(repo, parsed); });
  return py::none();
}

// The format word is read first; format_specs then renders the eligible-spec list as the word
// asks.
py::object py_convergence_eligible_specs(const PyRepository& self, py::object format) {
  const std::string chosen = arg_str(format, "format");
  return format_specs(
      self.run([](const Repository& repo) { return post_seal_convergence::convergence_eligible_specs(repo); }), chosen);
}

py::object py_converge_workspaces(const PyRepository& self, py::object workspace_names, py::object strategy,
                                  py::object dry_run) {
  // Unlike converge_all, the strategy word is passed to the core as raw text rather than mapped to
  // an enum here.
  const std::vector<std::string> names = arg_str_list(workspace_names, "workspace_names");
  const std::string word = arg_str(strategy, "strategy");
  const bool preview = arg_bool(dry_run, "dry_run");
  return to_pydict(self.run([&](const Repository& repo) {
    return workspace_convergence::converge_workspaces(repo, names, word, preview);
  }));
}

}  // namespace

// Each docstring opens with a signature line followed by "--" and a blank line, the form pybind11
// and Python's inspect read as the text signature. Here the docstrings are literals, so they need
// no static storage.
void register_convergence_methods(Registry& r) {
  r.add_instance("diverged_branches",
                 "diverged_branches($self)\n--\n\nGet diverged branch information for multi-agent convergence.",
                 &py_diverged_branches);
  r.add_instance("converge",
                 "converge($self, left_spec, right_spec)\n--\n\n"
                 "Analyze convergence between two specs (three-way merge).\n\n"
                 "Returns a ConvergenceReport dict with auto_merged, conflicts,\n"
                 "left_only, right_only, and is_clean fields.",
                 &py_converge, py::arg("left_spec"), py::arg("right_spec"));
  // `resolutions` defaults to None, which read_resolutions turns into an empty list.
  r.add_instance("apply_convergence",
                 "apply_convergence($self, report, resolutions=None)\n--\n\n"
                 "Apply a convergence result to the working directory.\n\n"
                 "Writes merged files and resolved conflicts to disk.\n"
                 "Does NOT create a seal — call `seal()` after to capture the result.\n\n"
                 "`report` should be the dict returned by `converge()`.\n"
                 "`resolutions` is a list of dicts with `path` and `content` keys\n"
                 "(only needed if the report has conflicts).",
                 &py_apply_convergence, py::arg("report"), py::arg("resolutions") = py::none());
  r.add_instance("converge_all",
                 "converge_all($self, strategy=\"escalate\", apply=False)\n--\n\n"
                 "Converge all eligible specs and diverged branches into one result.\n\n"
                 "Each spec's work, up to its head, is merged file by file into the work\n"
                 "of a base spec, in an order that meets overlapping specs as late as\n"
                 "possible. Where the workspace HEAD holds work the base spec's head\n"
                 "lacks, the result starts from HEAD instead, and `base_spec` names the\n"
                 "spec whose head HEAD is (\"\" when it is no spec's head).\n\n"
                 "`strategy` decides what happens to a file no merge settles:\n"
                 "\"escalate\" (default) reports it for review and the run is not clean;\n"
                 "\"manual\" and \"orchestrator\" leave it unresolved for a person or an\n"
                 "orchestrating agent; \"most-recent\" (deprecated) keeps the side sealed\n"
                 "last. Any other word runs as \"escalate\".\n\n"
                 "With `apply=True` and a clean result, the merged files are written to\n"
                 "the working directory, the index is updated and the merged specs' heads\n"
                 "move. Does NOT create a seal — call `seal()` after to capture the result.\n"
                 "Returns a ConvergeAllReport dict.",
                 &py_converge_all, py::arg("strategy") = py::str("escalate"), py::arg("apply") = py::bool_(false));
  // The `strategy` parameter is accepted with a default of "escalate", but the wrapper never uses
  // its value.
  r.add_instance("converge_from_seal_trees",
                 "converge_from_seal_trees($self, spec_ids, strategy=\"escalate\")\n--\n\n"
                 "V3 seal-tree convergence for specific specs.",
                 &py_converge_from_seal_trees, py::arg("spec_ids"), py::arg("strategy") = "escalate");
  r.add_instance("finalize_convergence",
                 "finalize_convergence($self)\n--\n\nFinalize pending shadow convergence into a seal.",
                 &py_finalize_convergence);
  r.add_instance("materialize_convergence",
                 "materialize_convergence($self, report)\n--\n\nMaterialize convergence shadow results to disk.",
                 &py_materialize_convergence, py::arg("report"));
  r.add_instance("convergence_eligible_specs",
                 "convergence_eligible_specs($self, format=\"dict\")\n--\n\n"
                 "Return specs eligible for convergence right now.\n\n"
                 "Useful for debugging convergence pool issues \u2014 shows which specs\n"
                 "would participate if convergence ran. Includes any spec that has\n"
                 "seals, is uncommitted, and is post-epoch.",
                 &py_convergence_eligible_specs, py::arg("format") = "dict");
  r.add_instance("converge_workspaces",
                 "converge_workspaces($self, workspace_names, strategy=\"three-way-merge\", dry_run=False)\n--\n\n"
                 "Converge work from parallel workspaces back into main.\n\n"
                 "Parameters:\n"
                 "- `workspace_names`: List of workspace names to merge. Cannot include \"main\".\n"
                 "- `strategy`: \"three-way-merge\" (default), \"most-recent\", or \"escalate\".\n"
                 "- `dry_run`: If True, preview without applying.\n\n"
                 "Returns a ConvergeAllReport dict with merge results, conflicts, and warnings.",
                 &py_converge_workspaces, py::arg("workspace_names"), py::arg("strategy") = "three-way-merge",
                 py::arg("dry_run") = false);
}

}  // namespace zelk::python
