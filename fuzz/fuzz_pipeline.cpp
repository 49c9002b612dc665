// The convergence pipeline on triples of texts under each language's path.
// Whatever the input: a result is clean exactly when it has no escalation
// and exactly then carries a merged text; every conflict region gets one
// outcome; only an escalation for low confidence carries a suggestion; and
// a clean merge loses no line a side added: a line a side holds more copies
// of than the base appears at least as many times as the side that added
// more copies added it (an added import may instead live on in a merged
// statement binding the same names). Counts cannot tell which base copies a
// side kept (two sides may each delete a different one), so base copies are
// not held to account here.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/convergence/lost_work.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/line/lines.hpp"
#include "fuzz/check.hpp"

namespace {

namespace cv = zelk::convergence;
namespace fuzz = zelk::fuzz;
using Counts = std::map<std::string_view, std::size_t>;

// Lines compare without their final carriage returns, as the merge reads
// a CRLF end as one.
Counts count_lines(std::string_view text) {
  Counts counts;
  for (std::string_view line : zelk::diff::split_lines(text)) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    ++counts[line];
  }
  return counts;
}

std::size_t count_of(const Counts& counts, std::string_view line) {
  const auto it = counts.find(line);
  return it == counts.end() ? 0 : it->second;
}

void check_kept_work(const cv::PipelineInput& input, const std::string& merged) {
  const Counts base = count_lines(input.base), left = count_lines(input.left), right = count_lines(input.right);
  const Counts kept = count_lines(merged);
  const cv::lost_work::MergedImports imports(merged, input.file_path);
  for (const Counts* side : {&left, &right}) {
    for (const auto& entry : *side) {
      const std::string_view line = entry.first;  // a lambda cannot capture a structured binding under clang 14
      const auto added = [&](const Counts& s) {
        const std::size_t n = count_of(s, line), b = count_of(base, line);
        return n > b ? n - b : 0;
      };
      const std::size_t needed = std::max(added(left), added(right));
      if (count_of(kept, line) >= needed || imports.covers(line)) continue;
      fuzz::fail("a clean merge lost a line a side added", std::string(line));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const cv::ConvergencePipeline pipeline = cv::ConvergencePipeline::with_config({});
  static const char* const kPaths[] = {"m.py", "m.go", "m.rs", "m.js", "m.ts", "m.txt"};
  FuzzedDataProvider provider(data, size);
  cv::PipelineInput input;
  input.file_path = kPaths[provider.ConsumeIntegralInRange<std::size_t>(0, 5)];
  input.base = provider.ConsumeRandomLengthString(4096);
  input.left = provider.ConsumeRandomLengthString(4096);
  input.right = provider.ConsumeRemainingBytesAsString();

  const cv::PipelineResult result = pipeline.run(input);
  fuzz::check(result.clean == result.escalations.empty(), "clean disagrees with the escalations");
  fuzz::check(result.clean == result.merged_content.has_value(), "clean disagrees with the merged text");
  for (const cv::RegionOutcome& outcome : result.outcomes) {
    const auto* escalated = std::get_if<cv::RegionEscalated>(&outcome.status);
    if (escalated != nullptr && escalated->reason.kind() != cv::EscalationReason::Kind::LowConfidence) {
      fuzz::check(!outcome.proposal.has_value(), "an escalated region kept a proposal");
    }
  }
  for (const cv::EscalationRecord& escalation : result.escalations) {
    fuzz::check(escalation.file_path == input.file_path, "an escalation names another file");
    fuzz::check(escalation.suggestion.has_value() ==
                    (escalation.reason.kind() == cv::EscalationReason::Kind::LowConfidence),
                "a suggestion on an escalation that is not for low confidence, or none on one that is");
  }
  if (result.merged_content) check_kept_work(input, *result.merged_content);
  return 0;
}
