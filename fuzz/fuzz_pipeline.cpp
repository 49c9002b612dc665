// The convergence pipeline on triples of texts under each language's path.
// Whatever the input: a result is clean exactly when it has no escalation
// and exactly then carries a merged text; every conflict region gets one
// outcome; only an escalation for low confidence carries a suggestion; a
// clean merge loses no line a side added: a line a side holds more copies
// of than the base appears at least as many times as the side that added
// more copies added it (both sides making one change merge it once; counts
// cannot tell which base copies a side kept, so base copies are not held to
// account there); a region resolved in a clean merge holds the copies of a
// line the side that added more of them added there (a line both sides
// added at one place counts once) plus every base copy neither side
// removed (an added import may instead live on in a merged statement
// binding the same names); a clean merge never leaves brackets unbalanced
// where both sides balance them; every line ends as it did where it was
// taken from (fuzz/line_endings.hpp); what the patterns composed keeps
// literals byte for byte and a side's added runs unbroken
// (fuzz/composed_work.hpp); and a clean merge binds no name to a value
// twice at the outermost level, nor twice in one nested scope (the members
// of a type, the keys of a literal, the patterns of a match), that no input
// binds twice there.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/convergence/bindings.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/lost_work.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/convergence/verifier.hpp"
#include "core/line/lines.hpp"
#include "fuzz/check.hpp"
#include "fuzz/composed_work.hpp"
#include "fuzz/line_endings.hpp"

namespace {

namespace cv = zelk::convergence;
namespace fuzz = zelk::fuzz;
using Counts = std::map<std::string_view, std::size_t>;

// Lines compare without their final carriage returns, as the merge reads
// a CRLF end as one; texts are read without the byte-order marks the merge
// sets aside.
Counts count_lines(std::string_view text) {
  Counts counts;
  for (std::string_view line : zelk::diff::split_lines(text)) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    ++counts[line];
  }
  return counts;
}

Counts count_each(const std::vector<std::string>& lines) {
  Counts counts;
  for (const std::string& line : lines) ++counts[line];
  return counts;
}

// A resolution's lines: its content is its lines joined with "\n".
std::vector<std::string> lines_of(std::string_view content) {
  std::vector<std::string> lines;
  if (content.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t end = content.find('\n'); end != std::string_view::npos; end = content.find('\n', start)) {
    lines.emplace_back(content.substr(start, end - start));
    start = end + 1;
  }
  lines.emplace_back(content.substr(start));
  return lines;
}

std::size_t count_of(const Counts& counts, std::string_view line) {
  const auto it = counts.find(line);
  return it == counts.end() ? 0 : it->second;
}

// The imports of a merged text, read without the mark it starts with: a
// first line "\xEF\xBB\xBFimport os" is the import "import os".
cv::lost_work::MergedImports merged_imports(const cv::PipelineInput& input, const std::string& merged) {
  return {fuzz::without_merged_mark(merged, input.base, input.left, input.right),
          cv::language_of_path(input.file_path)};
}

void check_kept_work(const cv::PipelineInput& input, const std::string& merged) {
  const Counts base = count_lines(fuzz::without_mark(input.base)), left = count_lines(fuzz::without_mark(input.left)),
               right = count_lines(fuzz::without_mark(input.right));
  const Counts kept = count_lines(fuzz::without_merged_mark(merged, input.base, input.left, input.right));
  const cv::lost_work::MergedImports imports = merged_imports(input, merged);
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

// Each region a clean merge resolved holds every copy of a line either side
// added there, beside the base copies both sides kept, and each run of
// lines a side added there unbroken.
void check_resolved_regions(const cv::PipelineInput& input, const cv::PipelineResult& result,
                            const std::string& merged) {
  const cv::MergeResult merge = cv::three_way_merge(input.base, input.left, input.right);
  const auto* regions = std::get_if<std::vector<cv::ConflictRegion>>(&merge);
  if (regions == nullptr) return;
  fuzz::check(regions->size() == result.outcomes.size(), "outcomes do not match the regions");
  const cv::lost_work::MergedImports imports = merged_imports(input, merged);
  for (std::size_t k = 0; k < regions->size(); ++k) {
    const auto* resolved = std::get_if<cv::RegionResolved>(&result.outcomes[k].status);
    if (resolved == nullptr || resolved->content.empty()) continue;
    const cv::ConflictRegion& region = (*regions)[k];
    const Counts base = count_each(region.base_lines), left = count_each(region.left_lines),
                 right = count_each(region.right_lines);
    const std::vector<std::string> lines = lines_of(resolved->content);
    if (const auto run = fuzz::broken_added_run(region, lines)) {
      fuzz::fail("a resolved region broke a run of lines a side added", *run);
    }
    const Counts kept = count_each(lines);
    for (const Counts* side : {&left, &right}) {
      for (const auto& entry : *side) {
        const std::string_view line = entry.first;
        const auto added = [&](const Counts& s) {
          const std::size_t n = count_of(s, line), b = count_of(base, line);
          return n > b ? n - b : 0;
        };
        const std::size_t kept_by_both = std::min({count_of(base, line), count_of(left, line), count_of(right, line)});
        // A line both sides added at one place counts once; each side's
        // block keeping its own copy is the engine's run rule.
        const std::size_t needed = std::max(added(left), added(right)) + kept_by_both;
        if (count_of(kept, line) >= needed || imports.covers(line)) continue;
        fuzz::fail("a resolved region lost a copy of a line a side added", std::string(line));
      }
    }
  }
}

// The names `text` binds to a value more than once at the outermost level,
// each with the number of its bindings, and those it binds twice in one
// nested scope, each as "scope: namespace name" under its own scope.
std::map<std::string, std::size_t> names_bound_twice(std::string_view text, const cv::Language& language) {
  const cv::ParsedText parsed(language, text);
  std::map<std::string, std::size_t> counts;
  for (const cv::bindings::Binding& binding : cv::bindings::top_level(parsed, true)) {
    if (binding.value && !cv::bindings::plain_rebinding(binding.form)) ++counts[binding.name];
  }
  std::erase_if(counts, [](const auto& entry) { return entry.second < 2; });
  for (const cv::bindings::ScopedRepeat& repeat : cv::bindings::scoped_repeats(parsed)) {
    // Known by its own scope, as the clean gate knows a side's repeat.
    const std::string scope(cv::bindings::own_scope(repeat.scope));
    counts[scope + ": " + std::string(repeat.space) + " " + repeat.name] = repeat.times;
  }
  return counts;
}

void check_bound_once(const cv::PipelineInput& input, const std::string& merged) {
  const cv::Language& language = cv::language_of_path(input.file_path);
  if (language.is_generic()) return;  // no name is read there
  const auto in_merged =
      names_bound_twice(fuzz::without_merged_mark(merged, input.base, input.left, input.right), language);
  if (in_merged.empty()) return;
  const std::map<std::string, std::size_t> in_inputs[] = {
      names_bound_twice(fuzz::without_mark(input.base), language),
      names_bound_twice(fuzz::without_mark(input.left), language),
      names_bound_twice(fuzz::without_mark(input.right), language)};
  for (const auto& entry : in_merged) {
    const std::string& name = entry.first;
    const auto binds_it_twice = [&name](const auto& bound) { return bound.contains(name); };
    if (std::none_of(std::begin(in_inputs), std::end(in_inputs), binds_it_twice)) {
      fuzz::fail("a clean merge binds a name twice that no input binds twice",
                 name + "\n" + input.file_path + "\n--- base\n" + input.base + "\n--- left\n" + input.left +
                     "\n--- right\n" + input.right + "\n--- merged\n" + merged);
    }
  }
}

// Whether the verifier finds the text's brackets unbalanced; none when an
// earlier check (conflict markers, an empty file) failed and the brackets
// went unchecked.
std::optional<bool> unbalanced(std::string_view text, std::string_view path) {
  static const cv::HardenedVerifier verifier(0.0, false);
  for (const std::string& message : verifier.verify(text, path).messages) {
    if (message.starts_with("Unbalanced delimiter")) return true;
    if (message.starts_with("Conflict marker") || message.starts_with("Merged output is empty")) return std::nullopt;
  }
  return false;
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
  if (!result.merged_content) return 0;
  if (const auto broken = fuzz::ending_not_kept(input.base, input.left, input.right, *result.merged_content)) {
    fuzz::fail("a clean merge did not keep line endings line by line", *broken);
  }
  check_kept_work(input, *result.merged_content);
  check_resolved_regions(input, result, *result.merged_content);
  if (const auto literal = fuzz::literal_not_kept(input.file_path, input.base, input.left, input.right,
                                                  *result.merged_content, result.composed)) {
    fuzz::fail("a clean merge composed inside a string literal",
               *literal + "\n" + input.file_path + "\n--- base\n" + input.base + "\n--- left\n" + input.left +
                   "\n--- right\n" + input.right + "\n--- merged\n" + *result.merged_content);
  }
  check_bound_once(input, *result.merged_content);
  if (unbalanced(*result.merged_content, input.file_path) == true) {
    fuzz::check(unbalanced(input.left, input.file_path) != false || unbalanced(input.right, input.file_path) != false,
                "a clean merge unbalanced brackets both sides balance");
  }
  return 0;
}
