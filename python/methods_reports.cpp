// Repository methods of the reports family: the session summary, the
// context document and the project status, the last two in any output
// format. The reports scan the working tree, so they run with the GIL
// released.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/ops/status.hpp"
#include "core/repo/context.hpp"
#include "core/repo/status.hpp"
#include "core/repo/summary.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Binds the reports family to Python. `summary` returns the session summary as a dict. `context`
// checks and assembles its filter and scope from the arguments before the run, then passes the
// report through dispatch_format. `status` takes only a format word and uses the same dispatch.
// dispatch_format picks the dict builder or an OutputFormatter rendering from the word.
py::object py_summary(const PyRepository& self) {
  return to_pydict(self.run([&](const Repository& repo) { return summary::session_summary(repo); }));
}

// The seal-status filter: only the three exact words; anything else is the
// caller's mistake, raised before any file is read.
std::optional<seal::TaskStatus> status_filter(py::handle value) {
  // None means no status filter. Example: status="done" converts to text, task_status_from_string
  // gives no value, and a ValueError naming 'done' is raised.
  const std::optional<std::string> text = arg_optional_str(value, "status");
  if (!text) return std::nullopt;
  const std::optional<seal::TaskStatus> status = seal::task_status_from_string(*text);
  if (!status) {
    throw py::value_error(fmt::format("unknown status filter: '{}' (use in-progress, complete, or blocked)", *text));
  }
  return status;
}

// Picks the scope of the context report with spec first: spec="s1" with for_agent="a1" gives the
// spec scope and drops "a1". With neither set, the scope is the whole repository.
context::ContextScope context_scope(const std::optional<std::string>& spec,
                                    const std::optional<std::string>& for_agent) {
  if (spec) return context::ContextScope::spec(*spec);
  if (for_agent) return context::ContextScope::agent(*for_agent);
  return context::ContextScope::all();
}

py::object py_context(const PyRepository& self, py::object spec, py::object seal_limit, py::object status,
                      py::object agent, py::object for_agent, py::object format) {
  const std::optional<std::string> spec_id = arg_optional_str(spec, "spec");
  // seal_limit is not optional: it must convert to an unsigned 64-bit count, and 10 is its
  // registered default.
  const std::uint64_t limit = arg_u64(seal_limit, "seal_limit");
  context::ContextFilter filter;
  filter.status = status_filter(status);
  filter.agent = arg_optional_str(agent, "agent");
  // for_agent only chooses the scope and is never stored in the filter; `agent` goes into the
  // filter instead.
  const context::ContextScope scope = context_scope(spec_id, arg_optional_str(for_agent, "for_agent"));
  const std::string name = arg_str(format, "format");
  const context::ContextOutput document =
      self.run([&](const Repository& repo) { return context::report(repo, scope, limit, filter); });
  // dispatch_format receives two builders, one for the dict form and one given a formatter for the
  // text forms. Both capture `document` by reference, which stays alive until the return.
  return dispatch_format(
      name, [&] { return to_pydict(document); },
      [&](const format::OutputFormatter& f) { return f.format_context(document); });
}

py::object py_status(const PyRepository& self, py::object format) {
  const std::string name = arg_str(format, "format");
  // The status report is built in full before the format word is applied.
  const status::StatusOutput report = self.run([](const Repository& repo) { return status::report(repo); });
  return dispatch_format(
      name, [&] { return to_pydict(report); },
      [&](const format::OutputFormatter& f) { return f.format_status(report); });
}

}  // namespace

// Only `status` has a composed docstring here; `summary` and `context` use literals, which need no
// static storage.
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
  r.add_instance("context",
                 "context($self, spec=None, seal_limit=10, status=None, agent=None, for_agent=None, "
                 "format=\"dict\")\n--\n\n"
                 "Get structured context for LLM consumption.\n"
                 "\n"
                 "Optional filters narrow the seal history before `seal_limit` is applied:\n"
                 "- `status`: \"in-progress\", \"complete\", or \"blocked\"\n"
                 "- `agent`: agent ID string (filters seal history)\n"
                 "- `for_agent`: agent ID string (scopes entire context to agent's world)\n"
                 "\n"
                 "`format` controls the return type:\n"
                 "- `\"dict\"` (default): returns a parsed Python dict\n"
                 "- `\"json\"`: returns a pretty-printed JSON string\n"
                 "- `\"json-compact\"`: returns a minified JSON string\n"
                 "- `\"toon\"`: returns a TOON string (20-33% fewer bytes than JSON)",
                 &py_context, py::arg("spec") = py::none(), py::arg("seal_limit") = 10, py::arg("status") = py::none(),
                 py::arg("agent") = py::none(), py::arg("for_agent") = py::none(), py::arg("format") = "dict");
  // Registered last, with "dict" as the default format like `context`.
  r.add_instance("status", status_doc.c_str(), &py_status, py::arg("format") = "dict");
}

}  // namespace zelk::python
