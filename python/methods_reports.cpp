// Repository methods of the reports family: the session summary, and the
// project status in any output format. The reports scan the working tree,
// so they run with the GIL released.
#include <pybind11/pybind11.h>

#include <string>

#include "core/ops/status.hpp"
#include "core/repo/status.hpp"
#include "core/repo/summary.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

py::object py_summary(const PyRepository& self) {
  const Repository& repo = *self.handle;
  return to_pydict(without_gil([&] { return summary::session_summary(repo); }));
}

py::object py_status(const PyRepository& self, py::object format) {
  const std::string name = arg_str(format, "format");
  const Repository& repo = *self.handle;
  const status::StatusOutput report = without_gil([&] { return status::report(repo); });
  return dispatch_format(
      name, [&] { return to_pydict(report); },
      [&](const format::OutputFormatter& f) { return f.format_status(report); });
}

}  // namespace

void register_reports_methods(Registry& r) {
  // The registry keeps the pointers it is given until the class is defined,
  // so the composed docstrings live as long as the process.
  static const std::string status_doc =
      doc_with_format("status($self, format=\"dict\")",
                      "Get high-level project status: agent activity, spec progress,\n"
                      "commit readiness. Complements `state()` (low-level plumbing)\n"
                      "with fleet-aware, progress-oriented porcelain.");
  r.add_instance("summary", "summary($self)\n--\n\nHuman-readable summary of all work done in this zelk session.",
                 &py_summary);
  r.add_instance("status", status_doc.c_str(), &py_status, py::arg("format") = "dict");
}

}  // namespace zelk::python
