// Repository methods of the spec and proposal family: adding, finding,
// updating and listing specs, claims, completion, cancelling and reopening,
// the orphan scan, and filing and deciding commit proposals. Each converts
// its arguments, calls one core operation and converts the result.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/repo/proposals.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/proposal.hpp"
#include "core/store/spec.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// The parser's own text, raised without a variant prefix.
spec::SpecStatus parse_spec_status(const std::string& word) {
  // The result holds either a status or a string. A string alternative means the word was not
  // recognised, so it becomes the exception, and std::get below is reached only when a status was
  // parsed.
  auto parsed = spec::spec_status_from_str(word);
  if (auto* message = std::get_if<std::string>(&parsed)) throw ZelkError(ErrorKind::Other, std::move(*message));
  return std::get<spec::SpecStatus>(parsed);
}

// Each list field is held as an optional vector, so omitting a list and passing an empty one can
// reach add_spec differently. title and description are required strings but default to empty at
// registration.
py::object py_add_spec(const PyRepository& self, py::object id, py::object title, py::object description,
                       py::object acceptance_criteria, py::object design_notes, py::object tech_stack) {
  spec::NewSpec request;
  // With id omitted the request carries no ID, and add_spec decides one.
  request.id = arg_optional_str(id, "id");
  request.title = arg_str(title, "title");
  request.description = arg_str(description, "description");
  request.acceptance_criteria = arg_optional_str_list(acceptance_criteria, "acceptance_criteria");
  request.design_notes = arg_optional_str_list(design_notes, "design_notes");
  request.tech_stack = arg_optional_str_list(tech_stack, "tech_stack");
  // request is moved into add_spec inside the lambda, so it must not be read after this call.
  return to_pydict(self.run([&](const Repository& repo) { return specs::add_spec(repo, std::move(request)); }));
}

// The id text goes to load_spec exactly as given; this binding does no prefix or slug matching of
// its own.
py::object py_get_spec(const PyRepository& self, py::object id) {
  const std::string query = arg_str(id, "id");
  return to_pydict(self.run([&](const Repository& repo) { return specs::load_spec(repo, query); }));
}

py::object py_resolve_spec(const PyRepository& self, py::object input) {
  const std::string query = arg_str(input, "input");
  return to_pydict(self.run([&](const Repository& repo) { return specs::resolve_spec(repo, query); }));
}

py::object py_update_spec(const PyRepository& self, py::object id, py::object status, py::object depends_on,
                          py::object file_scope, py::object acceptance_criteria, py::object design_notes,
                          py::object tech_stack) {
  const std::string query = arg_str(id, "id");
  const std::optional<std::string> status_word = arg_optional_str(status, "status");
  // A field left unset here is one update_spec is not asked to change; status is added to them
  // only when a status word was passed.
  spec::SpecUpdate update;
  update.depends_on = arg_optional_str_list(depends_on, "depends_on");
  update.file_scope = arg_optional_str_list(file_scope, "file_scope");
  update.acceptance_criteria = arg_optional_str_list(acceptance_criteria, "acceptance_criteria");
  update.design_notes = arg_optional_str_list(design_notes, "design_notes");
  update.tech_stack = arg_optional_str_list(tech_stack, "tech_stack");
  // Parsed last, after every list has been converted, so a wrongly typed list is reported ahead of
  // an unknown status word. With status None, the update's status stays unset.
  if (status_word) update.status = parse_spec_status(*status_word);
  // It waits for the lock, and completing the last spec builds the summary.
  return to_pydict(self.run([&](const Repository& repo) { return specs::update_spec(repo, query, update); }));
}

// The spec list is loaded before format_specs sees the format name, so the repository is read
// whatever name is passed.
py::object py_list_specs(const PyRepository& self, py::object format) {
  const std::string name = arg_str(format, "format");
  return format_specs(self.run([](const Repository& repo) { return specs::list_specs(repo); }), name);
}

// The core result is wrapped in json::Value and converted generically rather than through
// to_pylist, so its Python shape follows the JSON conversion.
py::object py_archive_orphaned_specs(const PyRepository& self) {
  return to_python(json::Value(self.run([](const Repository& repo) { return specs::archive_orphaned_specs(repo); })));
}

// The binding builds no result of its own: once cancel_spec returns, Python receives None.
py::object py_cancel_spec(const PyRepository& self, py::object spec_id) {
  const std::string query = arg_str(spec_id, "spec_id");
  self.run([&](const Repository& repo) { specs::cancel_spec(repo, query); });
  return py::none();
}

// Same shape as py_cancel_spec: the spec_id text goes to complete_spec unchanged, and the method
// returns None.
py::object py_complete_spec(const PyRepository& self, py::object spec_id) {
  const std::string query = arg_str(spec_id, "spec_id");
  self.run([&](const Repository& repo) { specs::complete_spec(repo, query); });
  return py::none();
}

// reopen_spec gets the query text as given; any check on whether the spec may be reopened lives in
// the core, not here.
py::object py_reopen_spec(const PyRepository& self, py::object spec_id) {
  const std::string query = arg_str(spec_id, "spec_id");
  self.run([&](const Repository& repo) { specs::reopen_spec(repo, query); });
  return py::none();
}

// Both strings are required. The claim itself, and any refusal, happen in spec_claim; the binding
// returns None.
py::object py_spec_claim(const PyRepository& self, py::object spec_id, py::object agent_id) {
  const std::string query = arg_str(spec_id, "spec_id");
  const std::string agent = arg_str(agent_id, "agent_id");
  self.run([&](const Repository& repo) { specs::spec_claim(repo, query, agent); });
  return py::none();
}

// Only agent_id is required. A None spec_id is passed on as an empty optional, leaving the choice
// of spec to resolve_spec_for_agent.
py::object py_resolve_spec_for_agent(const PyRepository& self, py::object agent_id, py::object spec_id) {
  const std::string agent = arg_str(agent_id, "agent_id");
  const std::optional<std::string> query = arg_optional_str(spec_id, "spec_id");
  // The returned value is wrapped in json::Value, so it converts to Python like any other JSON
  // value rather than through to_pydict.
  return to_python(
      json::Value(self.run([&](const Repository& repo) { return specs::resolve_spec_for_agent(repo, query, agent); })));
}

// All three values are optional and forwarded unchanged, including when spec_id and agent_id are
// both None; the binding adds no check of its own.
py::object py_spec_done(const PyRepository& self, py::object spec_id, py::object summary, py::object agent_id) {
  const std::optional<std::string> query = arg_optional_str(spec_id, "spec_id");
  const std::optional<std::string> text = arg_optional_str(summary, "summary");
  const std::optional<std::string> agent = arg_optional_str(agent_id, "agent_id");
  return to_pydict(self.run([&](const Repository& repo) { return specs::spec_done(repo, query, text, agent); }));
}

// The list and the three strings are non-const locals so the lambda can move them into
// create_proposal. strategy is passed as text and not validated here.
py::object py_propose(const PyRepository& self, py::object spec_ids, py::object message, py::object proposed_by,
                      py::object strategy) {
  std::vector<std::string> ids = arg_str_list(spec_ids, "spec_ids");
  std::string text = arg_str(message, "message");
  std::string by = arg_str(proposed_by, "proposed_by");
  std::string how = arg_str(strategy, "strategy");
  return to_pydict(self.run([&](const Repository& repo) {
    return proposals::create_proposal(repo, std::move(ids), std::move(text), std::move(by), std::move(how));
  }));
}

// Takes no arguments; the capture-free lambda's result becomes a Python list through to_pylist.
py::object py_list_proposals(const PyRepository& self) {
  return to_pylist(self.run([](const Repository& repo) { return proposals::list_proposals(repo); }));
}

// Accept and reject take only the proposal id. Any state change is made by the core call, and the
// proposal it returns is converted to a dict.
py::object py_accept_proposal(const PyRepository& self, py::object proposal_id) {
  const std::string id = arg_str(proposal_id, "proposal_id");
  return to_pydict(self.run([&](const Repository& repo) { return proposals::accept_proposal(repo, id); }));
}

py::object py_reject_proposal(const PyRepository& self, py::object proposal_id) {
  const std::string id = arg_str(proposal_id, "proposal_id");
  return to_pydict(self.run([&](const Repository& repo) { return proposals::reject_proposal(repo, id); }));
}

}  // namespace

// As with the other families, each docstring's text signature repeats the py::arg defaults, so the
// two must be kept in step.
void register_specs_methods(Registry& r) {
  // id comes first with a None default. That lets the two-argument positional call bind id and
  // title, while a title-only keyword call leaves id unset. Reordering would break positional
  // callers.
  r.add_instance(
      "add_spec",
      "add_spec($self, id=None, title=\"\", description=\"\", acceptance_criteria=None, design_notes=None, "
      "tech_stack=None)\n--\n\nRegister a new spec. Returns the created spec as a dict.\n\nIf `id` is omitted (or "
      "None), a hash-based ID is auto-generated from the title.\nA human-readable `slug` is always derived from the "
      "title.\n\nSupports three calling patterns:\n  add_spec(id=\"my-id\", title=\"My Title\")   \u2014 explicit ID "
      "(keyword)\n  add_spec(\"my-id\", \"My Title\")             \u2014 explicit ID (positional, backward compat)\n"
      "  add_spec(title=\"OAuth2 auth\")             \u2014 auto-generated ID",
      &py_add_spec, py::arg("id") = py::none(), py::arg("title") = "", py::arg("description") = "",
      py::arg("acceptance_criteria") = py::none(), py::arg("design_notes") = py::none(),
      py::arg("tech_stack") = py::none());
  r.add_instance("resolve_spec",
                 "resolve_spec($self, input)\n--\n\nResolve a spec by ID, ID prefix, slug, or slug prefix.",
                 &py_resolve_spec, py::arg("input"));
  r.add_instance("get_spec", "get_spec($self, id)\n--\n\nLoad a spec by exact ID.", &py_get_spec, py::arg("id"));
  // status is the only argument turned into an enum; the list arguments go into the update as
  // converted.
  r.add_instance("update_spec",
                 "update_spec($self, id, status=None, depends_on=None, file_scope=None, acceptance_criteria=None, "
                 "design_notes=None, tech_stack=None)\n--\n\nUpdate a spec's mutable fields.",
                 &py_update_spec, py::arg("id"), py::arg("status") = py::none(), py::arg("depends_on") = py::none(),
                 py::arg("file_scope") = py::none(), py::arg("acceptance_criteria") = py::none(),
                 py::arg("design_notes") = py::none(), py::arg("tech_stack") = py::none());
  // format defaults to the string "dict", which goes through arg_str like any caller-supplied
  // name.
  r.add_instance("list_specs",
                 "list_specs($self, format=\"dict\")\n--\n\nList all specs.\n\n`format` controls the return type: "
                 "\"dict\" (default), \"json\",\n\"json-compact\", or \"toon\".",
                 &py_list_specs, py::arg("format") = "dict");
  r.add_instance("archive_orphaned_specs",
                 "archive_orphaned_specs($self)\n--\n\nArchive orphaned specs (Pending, no seals, no agent).\n\n"
                 "Returns a list of spec IDs that were archived (cancelled for GC).",
                 &py_archive_orphaned_specs);
  r.add_instance("cancel_spec",
                 "cancel_spec($self, spec_id)\n--\n\nCancel a spec (transition lifecycle to Cancelled).\n\nAllowed "
                 "from Active or Stale states.",
                 &py_cancel_spec, py::arg("spec_id"));
  r.add_instance("complete_spec",
                 "complete_spec($self, spec_id)\n--\n\nComplete a spec's lifecycle (transition to Completed).\n\n"
                 "Requires the spec's user-facing status to already be 'complete'.",
                 &py_complete_spec, py::arg("spec_id"));
  // spec_id defaults to None, so a call naming only agent_id reaches the core with no spec query.
  r.add_instance("resolve_spec_for_agent",
                 "resolve_spec_for_agent($self, agent_id, spec_id=None)\n--\n\nResolve the spec for an agent when "
                 "spec_id is omitted.\n\nIf spec_id is provided, resolves it normally (by ID, slug, or prefix).\n"
                 "Otherwise, finds the agent's single claimed in-progress spec.\nReturns the spec ID string.\n\n"
                 "Raises an error if the agent has 0 or 2+ claimed in-progress specs\nand no explicit spec was given.",
                 &py_resolve_spec_for_agent, py::arg("agent_id"), py::arg("spec_id") = py::none());
  // All three arguments default to None, so spec_done() with no arguments still reaches the core
  // and is judged there.
  r.add_instance("spec_done",
                 "spec_done($self, spec_id=None, summary=None, agent_id=None)\n--\n\nMark a spec as done: sets "
                 "status to Complete, stores the optional\ncompletion summary, and records the completion "
                 "timestamp.\n\nIf spec_id is omitted and agent_id is provided, auto-scopes to the\nagent's single "
                 "claimed in-progress spec (agent-first flow).\nReturns the updated spec as a dict.",
                 &py_spec_done, py::arg("spec_id") = py::none(), py::arg("summary") = py::none(),
                 py::arg("agent_id") = py::none());
  r.add_instance("reopen_spec",
                 "reopen_spec($self, spec_id)\n--\n\nReopen a completed spec, returning it to active/in-progress "
                 "state.\n\nOnly uncommitted completed specs can be reopened. The seal chain is\npreserved \u2014 a "
                 "new or existing agent can pick up the spec and continue.",
                 &py_reopen_spec, py::arg("spec_id"));
  r.add_instance("spec_claim",
                 "spec_claim($self, spec_id, agent_id)\n--\n\nClaim a spec for an agent, preventing duplicate "
                 "work.\n\nParameters:\n- `spec_id`: ID of the spec to claim.\n- `agent_id`: Agent ID claiming the "
                 "spec.\n\nRaises ZelkError if the spec is already claimed by a different agent.\nIdempotent if the "
                 "same agent re-claims.",
                 &py_spec_claim, py::arg("spec_id"), py::arg("agent_id"));
  // spec_ids and message have no default and must be given; proposed_by and strategy fall back to
  // "cli" and "single".
  r.add_instance("propose",
                 "propose($self, spec_ids, message, proposed_by=\"cli\", strategy=\"single\")\n--\n\nCreate a commit "
                 "proposal for review (propose mode).\n\nParameters:\n- `spec_ids`: List of spec IDs to include in "
                 "the proposal.\n- `message`: Proposed commit message.\n- `proposed_by`: Who created this proposal "
                 "(agent ID or orchestrator name).\n- `strategy`: Commit strategy (\"single\" or \"per-spec\").\n\n"
                 "Any pending proposals with overlapping specs are automatically superseded.\nReturns the proposal "
                 "as a dict.",
                 &py_propose, py::arg("spec_ids"), py::arg("message"), py::arg("proposed_by") = "cli",
                 py::arg("strategy") = "single");
  r.add_instance("list_proposals",
                 "list_proposals($self)\n--\n\nList all proposals, sorted by creation time (newest first).\n"
                 "Returns a list of proposal dicts.",
                 &py_list_proposals);
  // accept_proposal and reject_proposal share one shape: a required proposal_id and a dict result.
  r.add_instance("accept_proposal",
                 "accept_proposal($self, proposal_id)\n--\n\nAccept a pending proposal: marks it accepted.\nThe "
                 "actual git commit should be done via `finish()` or externally.\nReturns the updated proposal as a "
                 "dict.",
                 &py_accept_proposal, py::arg("proposal_id"));
  r.add_instance("reject_proposal",
                 "reject_proposal($self, proposal_id)\n--\n\nReject a pending proposal. Specs remain completed for "
                 "future proposals.\nReturns the updated proposal as a dict.",
                 &py_reject_proposal, py::arg("proposal_id"));
}

}  // namespace zelk::python
