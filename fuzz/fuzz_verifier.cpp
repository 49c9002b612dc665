// The verifier and the reading of a model's reply on any text: the verdict
// agrees with its messages (Passed without any, PassedWithWarnings with
// some, `passed` false exactly when Failed), and a reply becomes a proposal
// only with a confidence between 0.01 and 0.7 and non-empty code.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "core/convergence/llm_resolver.hpp"
#include "core/convergence/verifier.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cv = zelk::convergence;
  namespace fuzz = zelk::fuzz;
  static constexpr std::string_view kPaths[] = {"a.py", "a.rs", "a.go", "a.ts", "a.js", "a.md", "Makefile", "a.c"};
  FuzzedDataProvider input(data, size);
  const std::string_view path = kPaths[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPaths) - 1)];
  const std::string left = input.ConsumeRandomLengthString(64);
  const std::string right = input.ConsumeRandomLengthString(64);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const cv::VerificationResult result = cv::HardenedVerifier(0.9, true).verify(text, path);
  fuzz::check(result.passed == (result.status != cv::VerificationStatus::Failed), "passed disagrees with status");
  if (result.status == cv::VerificationStatus::Passed) fuzz::check(result.messages.empty(), "passed with messages");
  if (result.status != cv::VerificationStatus::Passed) fuzz::check(!result.messages.empty(), "verdict without messages");

  cv::ClassifiedConflict conflict;
  conflict.conflict_type = left.size() % 2 ? cv::ConflictType::BothInserted : cv::ConflictType::BothModified;
  conflict.region.left_units.emplace_back(cv::UnitKind::Definition, left, 0, 1, left);
  conflict.region.right_units.emplace_back(cv::UnitKind::Import, right, 0, 1, right);
  if (const auto proposal = cv::llm_resolver::parse_llm_response(text, conflict, cv::language_of_path(path))) {
    fuzz::check(proposal->confidence >= 0.01 && proposal->confidence <= 0.7, "reply confidence out of range");
    fuzz::check(!proposal->content.empty(), "an empty reply became a proposal");
  }
  return 0;
}
