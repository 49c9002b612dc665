// Repository methods of the seal family: `seal`, which agents and people
// call after their work, and `seal_with_check`, which seals against a head
// the caller names. Both return the new seal as a dict extended with what
// the caller should know: seals that landed in between, files outside the
// spec's scope, and hints.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/ops/sealing.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// Only the system's own convergence signs as this agent: a caller naming it
// would otherwise get its key's signature on arbitrary work.
constexpr std::string_view kReservedAgent = "convergence";
// The agent id of a person sealing by hand; it never looks up a claimed spec.
constexpr std::string_view kHumanAgent = "human";
constexpr std::size_t kScopeHintFiles = 5;

constexpr std::string_view kGhostWorkHint =
    "GHOST_WORK: 0 file changes detected but summary is non-empty. Another agent may have sealed overlapping "
    "files first. Check `zelk context` for file ownership.";

// The dict both methods return: the seal's own keys first, then the
// warnings and hints that are present.
struct SealResult {
  seal::Seal seal;
  std::optional<sealing::SealConflictWarning> conflict_warning;
  std::optional<sealing::FileScopeWarning> file_scope_warning;
  std::vector<std::string> hints;

  json::Value to_json() const {
    json::Value out = seal.to_json();
    if (conflict_warning) out["conflict_warning"] = conflict_warning->to_json();
    if (file_scope_warning) out["file_scope_warning"] = file_scope_warning->to_json();
    if (!hints.empty()) out["hints"] = hints;
    return out;
  }
};

// The scope is checked again on the returned seal, so every seal method
// reports it, whatever the seal's own warnings hold.
SealResult build_seal_result(const Repository& repo, seal::Seal sealed,
                             std::optional<sealing::SealConflictWarning> conflict) {
  SealResult result{std::move(sealed), std::move(conflict), std::nullopt, {}};
  const seal::Seal& s = result.seal;
  if (s.spec_id) {
    std::vector<std::string> paths;
    for (const seal::FileChange& change : s.changes) paths.push_back(change.path);
    result.file_scope_warning = repo.check_file_scope(*s.spec_id, paths);
  }
  if (const auto& scope = result.file_scope_warning) {
    const auto& outside = scope->out_of_scope_files;
    const std::vector<std::string> shown(outside.begin(),
                                         outside.begin() + std::min(outside.size(), kScopeHintFiles));
    result.hints.push_back(fmt::format("SCOPE: {} file(s) outside spec '{}' scope: {}", outside.size(),
                                       scope->spec_id, fmt::join(shown, ", ")));
  }
  if (s.changes.empty() && !s.summary.empty()) result.hints.emplace_back(kGhostWorkHint);
  return result;
}

// The arguments both methods share, as given: converting them raises
// TypeError (or OverflowError) before anything is parsed or sealed.
struct SealArgs {
  std::string summary;
  std::string agent_id;
  std::string agent_type;
  std::optional<std::string> spec_id;
  std::string status;
  seal::Verification verification;
  bool allow_empty = false;
};

SealArgs convert_args(py::handle summary, py::handle agent_id, py::handle agent_type, py::handle spec_id,
                      py::handle status, py::handle tests_passed, py::handle tests_failed, py::handle linted,
                      py::handle allow_empty) {
  SealArgs args;
  args.summary = arg_str(summary, "summary");
  args.agent_id = arg_str(agent_id, "agent_id");
  args.agent_type = arg_str(agent_type, "agent_type");
  args.spec_id = arg_optional_str(spec_id, "spec_id");
  args.status = arg_str(status, "status");
  args.verification.tests_passed = arg_optional_uint<std::uint32_t>(tests_passed, "tests_passed");
  args.verification.tests_failed = arg_optional_uint<std::uint32_t>(tests_failed, "tests_failed");
  args.verification.linted = arg_bool(linted, "linted");
  args.allow_empty = arg_bool(allow_empty, "allow_empty");
  return args;
}

sealing::SealRequest parse_request(SealArgs args) {
  const seal::AgentType type = parse_agent_type(args.agent_type);
  const seal::TaskStatus status = parse_task_status(args.status);
  if (args.agent_id == kReservedAgent) {
    throw ZelkError(ErrorKind::InvalidInput,
                    fmt::format("agent ID '{}' is reserved for the system's own convergence seals", kReservedAgent));
  }
  return sealing::SealRequest{{std::move(args.agent_id), type}, std::move(args.summary), std::move(args.spec_id),
                              status, args.verification, args.allow_empty};
}

// The one spec an agent has claimed and not finished; none for a person,
// or when the agent has claimed none or several.
std::optional<std::string> claimed_spec(const Repository& repo, const std::string& agent_id) {
  if (agent_id == kHumanAgent) return std::nullopt;
  try {
    return repo.resolve_spec_for_agent(std::nullopt, agent_id);
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

py::object py_seal(const PyRepository& self, py::object summary, py::object agent_id, py::object agent_type,
                   py::object spec_id, py::object status, py::object paths, py::object tests_passed,
                   py::object tests_failed, py::object linted, py::object allow_empty) {
  SealArgs args =
      convert_args(summary, agent_id, agent_type, spec_id, status, tests_passed, tests_failed, linted, allow_empty);
  const std::optional<std::vector<std::string>> selection = arg_optional_str_list(paths, "paths");
  sealing::SealRequest request = parse_request(std::move(args));
  const Repository& repo = *self.handle;
  if (!request.spec_id) request.spec_id = claimed_spec(repo, request.agent.id);

  // The head the caller's last context report showed: another agent's seal
  // since then is reported. A failed seal keeps it for the next call.
  const std::optional<std::string> context_head = repo.last_context_head();
  if (selection) {
    seal::Seal sealed = repo.seal_paths(request, *selection);
    repo.clear_context_head();
    return to_pydict(build_seal_result(repo, std::move(sealed), std::nullopt));
  }
  if (!context_head) return to_pydict(build_seal_result(repo, repo.seal(request), std::nullopt));
  sealing::CheckedSeal checked = repo.seal_with_check(request, context_head);
  repo.clear_context_head();
  return to_pydict(build_seal_result(repo, std::move(checked.seal), std::move(checked.conflict)));
}

py::object py_seal_with_check(const PyRepository& self, py::object summary, py::object agent_id,
                              py::object agent_type, py::object spec_id, py::object status, py::object tests_passed,
                              py::object tests_failed, py::object linted, py::object allow_empty,
                              py::object expected_head) {
  SealArgs args =
      convert_args(summary, agent_id, agent_type, spec_id, status, tests_passed, tests_failed, linted, allow_empty);
  const std::optional<std::string> expected = arg_optional_str(expected_head, "expected_head");
  const sealing::SealRequest request = parse_request(std::move(args));
  const Repository& repo = *self.handle;
  sealing::CheckedSeal checked = repo.seal_with_check(request, expected);
  return to_pydict(build_seal_result(repo, std::move(checked.seal), std::move(checked.conflict)));
}

}  // namespace

void register_seal_methods(Registry& r) {
  r.add_instance("seal",
                 "seal($self, summary, agent_id=\"human\", agent_type=\"human\", spec_id=None, status=\"complete\", "
                 "paths=None, tests_passed=None, tests_failed=None, linted=False, allow_empty=False)\n--\n\n"
                 "Create a seal from current changes.\n\nIf `paths` is provided, only seal matching files "
                 "(selective seal).\nOtherwise seals all changes.\n\nAutomatic conflict detection: if `context()` "
                 "was called before this\nseal, the HEAD recorded at that time is used to check whether another\n"
                 "agent sealed in between. If so, the returned dict includes a\n`conflict_warning` field with "
                 "details.",
                 &py_seal, py::arg("summary"), py::arg("agent_id") = "human", py::arg("agent_type") = "human",
                 py::arg("spec_id") = py::none(), py::arg("status") = "complete", py::arg("paths") = py::none(),
                 py::arg("tests_passed") = py::none(), py::arg("tests_failed") = py::none(),
                 py::arg("linted") = false, py::arg("allow_empty") = false);
  r.add_instance("seal_with_check",
                 "seal_with_check($self, summary, agent_id=\"human\", agent_type=\"human\", spec_id=None, "
                 "status=\"complete\", tests_passed=None, tests_failed=None, linted=False, allow_empty=False, "
                 "expected_head=None)\n--\n\nSeal with optimistic conflict detection.\n\nReturns a dict with "
                 "`seal` and optional `conflict_warning`.",
                 &py_seal_with_check, py::arg("summary"), py::arg("agent_id") = "human",
                 py::arg("agent_type") = "human", py::arg("spec_id") = py::none(), py::arg("status") = "complete",
                 py::arg("tests_passed") = py::none(), py::arg("tests_failed") = py::none(),
                 py::arg("linted") = false, py::arg("allow_empty") = false, py::arg("expected_head") = py::none());
}

}  // namespace zelk::python
