#include "core/convergence/clean_gate.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/convergence/data_keys.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/lost_work.hpp"
#include "core/convergence/placement.hpp"
#include "core/convergence/replaced_lines.hpp"
#include "core/convergence/strings.hpp"
#include "core/convergence/verifier.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::clean_gate {
namespace {

using Counts = std::unordered_map<std::string_view, std::size_t>;

Counts count_lines(std::string_view text) {
  Counts counts;
  for (const std::string_view line : diff::split_lines(text)) ++counts[line];
  return counts;
}

std::size_t count_of(const Counts& counts, std::string_view line) {
  const auto it = counts.find(line);
  return it == counts.end() ? 0 : it->second;
}

constexpr std::size_t kShownLost = 3;

constexpr std::size_t kStackingMinInputLines = 20;
constexpr std::size_t kStackingMaxGrowth = 2;

std::string lost_summary(const std::vector<std::string>& lost) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < std::min(lost.size(), kShownLost); ++i) shown.push_back(fmt::format("'{}'", lost[i]));
  if (lost.size() > kShownLost) shown.push_back(fmt::format("and {} more", lost.size() - kShownLost));
  return fmt::format("Lost work: {} line(s) a side added are missing: {}", lost.size(), strings::join(shown, ", "));
}

}  // namespace

std::vector<std::string> lost_lines(std::string_view base, std::string_view left, std::string_view right,
                                    std::string_view merged) {
  const Counts in_base = count_lines(base);
  const Counts in_merged = count_lines(merged);
  const Counts sides[] = {count_lines(left), count_lines(right)};
  const auto added = [&](const Counts& side, std::string_view line) {
    const std::size_t copies = count_of(side, line), before = count_of(in_base, line);
    return copies > before ? copies - before : 0;
  };
  std::vector<std::string> lost;
  Counts reported;
  for (const std::string_view text : {left, right}) {
    for (const std::string_view line : diff::split_lines(text)) {
      const std::size_t needed = std::max(added(sides[0], line), added(sides[1], line));
      const std::size_t held = count_of(in_merged, line) + count_of(reported, line);
      if (held >= needed) continue;
      ++reported[line];
      lost.emplace_back(line);
    }
  }
  return lost;
}

std::optional<std::string> stacking_refusal(std::string_view left, std::string_view right, std::string_view merged) {
  const std::size_t inputs = diff::split_lines(left).size() + diff::split_lines(right).size();
  const std::size_t lines = diff::split_lines(merged).size();
  if (inputs < kStackingMinInputLines || lines <= kStackingMaxGrowth * inputs) return std::nullopt;
  return fmt::format("Stacked output: {} merged lines from {} lines of both sides (possible stacking)", lines, inputs);
}

Verdict judge(std::string_view file_path, const LineMerge& texts, const ParsedText& merged, const Verifier& verifier) {
  const std::string_view base = texts.base(), left = texts.left(), right = texts.right();
  Verdict verdict;
  verdict.verification = verifier.verify_merge(merged, left, right, file_path);
  VerificationResult& verification = *verdict.verification;
  if (verification.status != VerificationStatus::Failed) {
    // A data file's keys are verified against all three texts.
    const std::vector<std::string> faults = data_keys::merge_faults(file_path, base, left, right, merged.text());
    if (!faults.empty()) {
      verification.messages.insert(verification.messages.end(), faults.begin(), faults.end());
      verification.passed = false;
      verification.status = VerificationStatus::Failed;
    }
  }
  if (verification.status == VerificationStatus::Failed) {
    verdict.refusal = "Verification failed: " + strings::join(verification.messages, "; ");
    return verdict;
  }
  verdict.traceability = validate_no_additions_with_threshold(file_path, base, left, right, merged, 0);
  if (verdict.traceability->verdict == TraceabilityVerdict::Fail) {
    verdict.refusal = "Traceability failed: " + verdict.traceability->summary;
    return verdict;
  }
  verdict.lost_lines = lost_lines(base, left, right, merged.text());
  if (!verdict.lost_lines.empty()) {
    // An import a side added lives on in a merged statement that binds
    // every name it binds, as merging imports of one module does.
    const lost_work::MergedImports imports(merged);
    std::erase_if(verdict.lost_lines, [&imports](const std::string& line) { return imports.covers(line); });
  }
  if (!verdict.lost_lines.empty()) {
    verdict.refusal = lost_summary(verdict.lost_lines);
    return verdict;
  }
  if (const std::optional<placement::Misplaced> moved = placement::misplaced(base, left, right, merged)) {
    verdict.refusal = fmt::format("Line out of place: '{}' stands in another block than '{}', beside which its side "
                                  "wrote it",
                                  moved->line, moved->anchor);
    return verdict;
  }
  const std::optional<replaced_lines::Doubled> doubled =
      replaced_lines::doubled_in(texts, merged.text(), merged.language());
  if (doubled) {
    verdict.refusal = fmt::format("Replaced line kept twice: both sides replaced '{}', and '{}' and '{}' both stand",
                                  doubled->base, doubled->left, doubled->right);
  }
  return verdict;
}

Verdict judge(std::string_view file_path, const LineMerge& texts, std::string_view merged) {
  const HardenedVerifier verifier(kVerifierMinCoverage, true);
  return judge(file_path, texts, ParsedText(language_of_path(file_path), merged), verifier);
}

Verdict judge(std::string_view file_path, std::string_view base, std::string_view left, std::string_view right,
              std::string_view merged) {
  return judge(file_path, LineMerge(base, left, right), merged);
}

}  // namespace zelk::convergence::clean_gate
