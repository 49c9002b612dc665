/*
 * Runs the clean gate's checks in a fixed order, stops at the first refusal and keeps in the
 * verdict whatever reports were made up to that point. judge reads the inputs in the merged text's
 * language and runs, in turn, the verifier, the data-key faults, traceability with a zero
 * threshold and the lost-line count. The lost-line count forgives lines that the merged imports
 * cover. Block placement, definition moves and doubled replacements follow. The lost-line count
 * compares how many copies of each line base, sides and merged text hold. stacking_refusal is a
 * separate test on the ratio of line counts.
 */
#include "core/convergence/clean_gate.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/convergence/data_keys.hpp"
#include "core/convergence/definition_moves.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/lost_work.hpp"
#include "core/convergence/merge_inputs.hpp"
#include "core/convergence/placement.hpp"
#include "core/convergence/replaced_lines.hpp"
#include "core/convergence/strings.hpp"
#include "core/convergence/verifier.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::clean_gate {
namespace {

// At most three lost lines are quoted in a refusal.
constexpr std::size_t kShownLost = 3;

constexpr std::size_t kStackingMinInputLines = 20;
// With 25 input lines, 50 merged lines pass and 51 are refused; with 19 input lines, no count is
// refused.
constexpr std::size_t kStackingMaxGrowth = 2;

std::string lost_summary(const std::vector<std::string>& lost) {
  std::vector<std::string> shown;
  // With 5 lost lines, three are quoted and "and 2 more" follows.
  for (std::size_t i = 0; i < std::min(lost.size(), kShownLost); ++i) shown.push_back(fmt::format("'{}'", lost[i]));
  if (lost.size() > kShownLost) shown.push_back(fmt::format("and {} more", lost.size() - kShownLost));
  return fmt::format("Lost work: {} line(s) a side added are missing: {}", lost.size(), strings::join(shown, ", "));
}

// A definition's path as a refusal names it.
std::string definition_label(std::string_view path) {
  // An empty path stands for the outermost level of the file.
  return path.empty() ? std::string("the outermost level") : fmt::format("'{}'", path);
}

// lost_lines of the inputs read already.
std::vector<std::string> lost_lines(const MergeInputs& inputs, const ParsedText& merged) {
  const auto added = [&](const ParsedText& side, std::string_view line) {
    const std::size_t copies = side.count(line), before = inputs.base.count(line);
    // A side holding 3 copies against base's 1 added 2. A side holding fewer copies than base
    // added 0, which keeps the unsigned subtraction from wrapping.
    return copies > before ? copies - before : 0;
  };
  // The larger of the two sides' additions is needed, not their sum, since a line both sides added
  // once needs only one copy.
  const auto needed = [&](std::string_view line) { return std::max(added(inputs.left, line), added(inputs.right, line)); };
  // Each distinct line a side added is asked once; the lines are walked in
  // order only to name what is missing.
  const auto missing = [&](const ParsedText& side) {
    return std::any_of(side.line_counts().begin(), side.line_counts().end(), [&](const auto& entry) {
      return entry.second.count > inputs.base.count(entry.first) && merged.count(entry.first) < needed(entry.first);
    });
  };
  std::vector<std::string> lost;
  // Nothing missing returns before the line-by-line walk, which exists only to name the lost
  // lines.
  if (!missing(inputs.left) && !missing(inputs.right)) return lost;
  std::unordered_map<std::string_view, std::size_t> reported;
  // Left is walked before right, so left's missing lines are listed first.
  for (const ParsedText* side : {&inputs.left, &inputs.right}) {
    for (const std::string_view line : side->lines()) {
      const auto it = reported.find(line);
      // Copies already reported count as held. With 2 copies needed and 0 merged, the first and
      // second occurrences are reported (held 0, then 1), and the third is skipped (held 2).
      const std::size_t held = merged.count(line) + (it == reported.end() ? 0 : it->second);
      if (held >= needed(line)) continue;
      ++reported[line];
      lost.emplace_back(line);
    }
  }
  return lost;
}

}  // namespace

std::vector<std::string> lost_lines(std::string_view base, std::string_view left, std::string_view right,
                                    std::string_view merged) {
  // No path is given, so all four texts are read in the language chosen for an empty path.
  const Language& language = language_of_path("");
  const MergeInputs inputs{{language, base}, {language, left}, {language, right}};
  return lost_lines(inputs, ParsedText(language, merged));
}

std::optional<std::string> stacking_refusal(std::string_view left, std::string_view right, std::string_view merged) {
  const std::size_t inputs = diff::split_lines(left).size() + diff::split_lines(right).size();
  const std::size_t lines = diff::split_lines(merged).size();
  if (inputs < kStackingMinInputLines || lines <= kStackingMaxGrowth * inputs) return std::nullopt;
  return fmt::format("Stacked output: {} merged lines from {} lines of both sides (possible stacking)", lines, inputs);
}

Verdict judge(std::string_view file_path, const LineMerge& texts, const ParsedText& merged, const Verifier& verifier) {
  const MergeInputs& inputs = texts.read_as(merged);
  const std::string_view base = texts.base(), left = texts.left(), right = texts.right();
  Verdict verdict;
  verdict.verification = verifier.verify_merge(merged, inputs.left, inputs.right, file_path);
  VerificationResult& verification = *verdict.verification;
  // Data keys are checked only when the verifier has not already failed. Their faults are added to
  // the verifier's messages and turn the result into a failure.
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
    // Every message, from the verifier and from the data-key check, goes into the refusal.
    verdict.refusal = "Verification failed: " + strings::join(verification.messages, "; ");
    return verdict;
  }
  verdict.traceability = validate_no_additions_with_threshold(file_path, inputs, merged, 0);
  // Only a Fail verdict refuses; any other verdict lets the checks go on.
  if (verdict.traceability->verdict == TraceabilityVerdict::Fail) {
    verdict.refusal = "Traceability failed: " + verdict.traceability->summary;
    return verdict;
  }
  verdict.lost_lines = lost_lines(inputs, merged);
  if (!verdict.lost_lines.empty()) {
    // An import a side added lives on in a merged statement that binds
    // every name it binds, as merging imports of one module does.
    const lost_work::MergedImports imports(merged);
    // A lost import line is forgiven when the merged import statements bind every name it binds.
    std::erase_if(verdict.lost_lines, [&imports](const std::string& line) { return imports.covers(line); });
  }
  if (!verdict.lost_lines.empty()) {
    verdict.refusal = lost_summary(verdict.lost_lines);
    return verdict;
  }
  if (const std::optional<placement::Misplaced> moved = placement::misplaced(inputs, merged)) {
    verdict.refusal = fmt::format("Line out of place: '{}' stands in another block than '{}', beside which its side "
                                  "wrote it",
                                  moved->line, moved->anchor);
    return verdict;
  }
  if (const std::optional<definition_moves::Moved> moved = definition_moves::moved_out(inputs, merged)) {
    verdict.refusal = fmt::format("Line out of its definition: '{}' reads '{}' of {}, which {} does not bind",
                                  moved->line, moved->name, definition_label(moved->from),
                                  definition_label(moved->to));
    return verdict;
  }
  // The doubled-replacement check also needs the aligned texts, to see where both sides replaced
  // the same base line.
  const std::optional<replaced_lines::Doubled> doubled =
      replaced_lines::doubled_in(texts, inputs, merged);
  // Nothing follows this last check, so the refusal is set without an early return.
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
  // The three texts are aligned into a LineMerge here, once, before judging.
  return judge(file_path, LineMerge(base, left, right), merged);
}

}  // namespace zelk::convergence::clean_gate
