#include "core/convergence/verifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

using convergence::CheckResult;
using convergence::HardenedVerifier;
using convergence::VerificationResult;
using convergence::VerificationStatus;
using Messages = std::vector<std::string>;

struct Case {
  std::string path;
  std::string merged;
  VerificationStatus status;
  Messages messages;
};

void expect_verdicts(const std::vector<Case>& cases) {
  const HardenedVerifier verifier(0.9, true);
  for (const Case& c : cases) {
    const VerificationResult result = verifier.verify(c.merged, c.path);
    EXPECT_EQ(result.status, c.status) << c.path << ": " << c.merged;
    EXPECT_EQ(result.passed, c.status != VerificationStatus::Failed) << c.path << ": " << c.merged;
    EXPECT_EQ(result.messages, c.messages) << c.path << ": " << c.merged;
  }
}

TEST(HardenedVerifier, MarkersAndEmptyFiles) {
  expect_verdicts({
      {"a.py", "x = 1\ny = 2\n   <<<<<<< HEAD\n", VerificationStatus::Failed,
       {"Conflict marker '<<<<<<<' found at line 3"}},
      {"notes.md", "a\n========\n>>>>>>> theirs\r\n", VerificationStatus::Failed,
       {"Conflict marker '=======' found at line 2", "Conflict marker '>>>>>>>' found at line 3"}},
      {"notes.md", "a ======= b\n", VerificationStatus::Passed, {}},
      {"a.py", "", VerificationStatus::Failed,
       {"Merged output is empty for code file 'a.py' — possible content loss"}},
      {"main.go", "\n  \n\t\n", VerificationStatus::Failed,
       {"Merged output is empty for code file 'main.go' — possible content loss"}},
      {"notes.md", "", VerificationStatus::Passed, {}},
      {"Makefile", "\n\n", VerificationStatus::Passed, {}},
      {"src.PY", "", VerificationStatus::Passed, {}},
      // The generic analyzer runs no language checks.
      {"notes.md", "foo(\nbar]\n", VerificationStatus::Passed, {}},
  });
}

TEST(HardenedVerifier, CombiningChecks) {
  using convergence::combine_checks;
  const CheckResult warn = CheckResult::warn({"Analyzer only covers 50% of merged output lines"});
  const CheckResult fail = CheckResult::fail({"Duplicate function definition 'f' found (2 occurrences)"});
  EXPECT_EQ(combine_checks({CheckResult::pass(), CheckResult::pass()}),
            (VerificationResult{{}, true, VerificationStatus::Passed}));
  EXPECT_EQ(combine_checks({warn, CheckResult::pass()}),
            (VerificationResult{warn.messages, true, VerificationStatus::PassedWithWarnings}));
  EXPECT_EQ(combine_checks({warn, fail, CheckResult::warn({"later"}), CheckResult::fail({"later still"})}),
            (VerificationResult{{warn.messages[0], fail.messages[0]}, false, VerificationStatus::Failed}));
}

}  // namespace
}  // namespace zelk
