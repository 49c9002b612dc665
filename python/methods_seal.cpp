// Repository methods of the seal family: `seal`, which agents and people
// call after their work, and `seal_with_check`, which seals against a head
// the caller names. Both return the core's seal result (the seal extended
// with what the caller should know) as a dict; the seal runs with the GIL
// released.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/repo/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/store/seal.hpp"
#include "core/ops/sealing.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// The arguments both methods share, as given: converting them raises
// TypeError (or OverflowError) before anything is parsed or sealed.
struct SealArgs {
  // Summary, agent and status stay as plain text here; parse_request turns agent_type and status
  // into enums only after every argument has been converted.
  std::string summary;
  std::string agent_id;
  std::string agent_type;
  std::optional<std::string> spec_id;
  std::string status;
  // Filled field by field in convert_args. It is copied, not moved, into the request, because
  // parse_request names it as an lvalue member of its by-value argument.
  seal::Verification verification;
  // The false here is only a starting value; convert_args overwrites it from the Python argument
  // on every call.
  bool allow_empty = false;
};

// Arguments are converted in the order summary, agent_id, agent_type, spec_id, status, the two
// counts, linted, allow_empty. The first bad argument in that order is the one reported, and no
// enum word has been checked yet.
SealArgs convert_args(py::handle summary, py::handle agent_id, py::handle agent_type, py::handle spec_id,
                      py::handle status, py::handle tests_passed, py::handle tests_failed, py::handle linted,
                      py::handle allow_empty) {
  SealArgs args;
  args.summary = arg_str(summary, "summary");
  args.agent_id = arg_str(agent_id, "agent_id");
  args.agent_type = arg_str(agent_type, "agent_type");
  args.spec_id = arg_optional_str(spec_id, "spec_id");
  args.status = arg_str(status, "status");
  // Both counts are held as std::uint32_t, so this is where a Python int outside that range is
  // rejected, before the core sees it.
  args.verification.tests_passed = arg_optional_uint<std::uint32_t>(tests_passed, "tests_passed");
  args.verification.tests_failed = arg_optional_uint<std::uint32_t>(tests_failed, "tests_failed");
  args.verification.linted = arg_bool(linted, "linted");
  args.allow_empty = arg_bool(allow_empty, "allow_empty");
  return args;
}

// Takes the arguments by value so the strings can be moved into the request. An unknown agent_type
// word is reported before an unknown status word, because type is parsed first.
sealing::SealRequest parse_request(SealArgs args) {
  const seal::AgentType type = parse_agent_type(args.agent_type);
  const seal::TaskStatus status = parse_task_status(args.status);
  return sealing::SealRequest{{std::move(args.agent_id), type}, std::move(args.summary), std::move(args.spec_id),
                              status, args.verification, args.allow_empty};
}

// Every argument arrives as a raw py::object, so the arg_* helpers, not pybind11's own casting,
// decide which error Python sees.
py::object py_seal(const PyRepository& self, py::object summary, py::object agent_id, py::object agent_type,
                   py::object spec_id, py::object status, py::object paths, py::object tests_passed,
                   py::object tests_failed, py::object linted, py::object allow_empty) {
  SealArgs args =
      convert_args(summary, agent_id, agent_type, spec_id, status, tests_passed, tests_failed, linted, allow_empty);
  // paths is converted after the shared arguments but before parse_request. A wrongly typed paths
  // value is therefore reported ahead of a bad agent_type or status word.
  const std::optional<std::vector<std::string>> selection = arg_optional_str_list(paths, "paths");
  // Left non-const so the lambda can move it into seal_session.
  sealing::SealRequest request = parse_request(std::move(args));
  return to_pydict(self.run([&](const Repository& repo) { return sealing::seal_session(repo, std::move(request), selection); }));
}

// Same flow as py_seal without a path selection; expected_head is converted in its place, again
// before any enum word is parsed.
py::object py_seal_with_check(const PyRepository& self, py::object summary, py::object agent_id,
                              py::object agent_type, py::object spec_id, py::object status, py::object tests_passed,
                              py::object tests_failed, py::object linted, py::object allow_empty,
                              py::object expected_head) {
  SealArgs args =
      convert_args(summary, agent_id, agent_type, spec_id, status, tests_passed, tests_failed, linted, allow_empty);
  const std::optional<std::string> expected = arg_optional_str(expected_head, "expected_head");
  // Kept const and passed to seal_checked as an lvalue, unlike py_seal, which moves its request.
  const sealing::SealRequest request = parse_request(std::move(args));
  return to_pydict(self.run([&](const Repository& repo) { return sealing::seal_checked(repo, request, expected); }));
}

}  // namespace

void register_seal_methods(Registry& r) {
  // The docstring opens with a text signature that repeats the py::arg defaults below. A default
  // changed in one place must be changed in the other, or the documented call and the real one
  // disagree.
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
  // expected_head is registered last, after allow_empty, so a positional caller must pass every
  // earlier argument to reach it.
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
