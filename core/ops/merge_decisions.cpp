/*
 * Builds, from its arguments alone, the record a convergence run keeps for each file and the
 * escalations it announces. Every FileDecision maker goes through decision(), and those that weigh
 * two sides add both through list_both. Every escalation maker goes through to_escalation, so a
 * reason and a conflict type become their names in one place. whole_file_escalation and
 * refused_merge_escalation build an EscalationRecord by position, so both depend on that record's
 * field order: path, then two content slots, then specs, action, suggestion, reason and conflict.
 */
#include "core/ops/merge_decisions.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/convergence/types.hpp"
#include "core/ops/file_merge.hpp"

namespace zelk::merge_decisions {
namespace {

using convergence::FileAlternative;
using convergence::FileDecision;

// The fixed confidence of a most-recent decision. When such a decision reaches
// build_quality_report, the minimum confidence is at most 0.7. That is below 0.85 but not below
// 0.5, so it costs exactly the 10-point deduction.
constexpr double kMostRecentConfidence = 0.7;

// Alternatives start empty and callers append them. An empty `confidence` (one_sided) keeps the
// decision out of the quality report's minimum and mean confidence.
FileDecision decision(std::string_view path, std::string kind, std::uint64_t lines, std::optional<std::string> chosen,
                      std::optional<double> confidence) {
  return FileDecision{std::string(path), std::move(kind), lines, std::move(chosen), {}, confidence};
}

// The accumulated side goes first, under the literal name "accumulated", and the candidate second,
// under its spec id. Each carries its line count from `sides`.
void list_both(FileDecision& d, const Sides& sides, const std::string& accumulated_reason,
               const std::string& candidate_reason) {
  d.alternatives.push_back(FileAlternative{"accumulated", sides.accumulated_lines, accumulated_reason});
  d.alternatives.push_back(FileAlternative{std::string(sides.candidate), sides.candidate_lines, candidate_reason});
}

}  // namespace

// Counts line feeds and adds one for a last line that has none. For "a\n\nb": 2 feeds, and the
// text does not end in one, so 3. For "a\n": 1 feed ending the text, so 1.
std::uint64_t line_count(std::string_view text) {
  // Without this check the empty text would count as one unterminated line.
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

// The specs, the action and both texts are copied from the record. The suggestion fields stay
// empty unless the record carries a suggestion.
convergence::PipelineEscalation to_escalation(const convergence::EscalationRecord& record) {
  convergence::PipelineEscalation out{record.file_path,
                                      record.reason.to_string(),
                                      std::string(convergence::to_string(record.conflict_type)),
                                      record.left_spec,
                                      record.right_spec,
                                      record.recommended_action,
                                      record.left_content,
                                      record.right_content,
                                      std::nullopt,
                                      std::nullopt};
  if (record.suggestion) {
    out.suggested_content = record.suggestion->content;
    out.suggestion_confidence = record.suggestion->confidence;
  }
  return out;
}

convergence::PipelineEscalation whole_file_escalation(std::string_view path, convergence::ConflictType conflict,
                                                      std::string left_spec, std::string right_spec,
                                                      const std::optional<std::string>& left,
                                                      const std::optional<std::string>& right) {
  using Reason = convergence::EscalationReason;
  // Any conflict other than a deletion against a change is reported as no pattern match.
  const Reason reason(conflict == convergence::ConflictType::DeleteVsModify ? Reason::Kind::DeleteVsModify
                                                                            : Reason::Kind::NoPatternMatch);
  // The record holds texts, where a deletion has none: the sides are set
  // on the escalation instead.
  convergence::PipelineEscalation out = to_escalation({std::string(path), {}, {}, {}, std::move(left_spec),
                                                       std::move(right_spec), convergence::recommended_action(reason),
                                                       std::nullopt, reason, conflict});
  // Overwrites the empty contents that to_escalation copied from the record's two content slots.
  out.left_content = file_merge::shown(left);
  out.right_content = file_merge::shown(right);
  return out;
}

convergence::PipelineEscalation refused_merge_escalation(std::string_view path, std::string left_spec,
                                                         std::string right_spec, std::string left, std::string right,
                                                         std::string refusal) {
  using Reason = convergence::EscalationReason;
  // The refusal text fills the record's recommended-action slot, where whole_file_escalation puts
  // recommended_action(reason). No suggestion is attached.
  const Reason reason(Reason::Kind::VerificationFailed);
  return to_escalation({std::string(path), {}, std::move(left), std::move(right), std::move(left_spec),
                        std::move(right_spec), std::move(refusal), std::nullopt, reason,
                        convergence::ConflictType::BothModified});
}

// Confidence is fixed at 1.0 and no alternatives are listed.
FileDecision auto_merged(std::string_view path, std::uint64_t lines, std::optional<std::string> chosen) {
  return decision(path, "auto-merged", lines, std::move(chosen), 1.0);
}

// Both alternatives get the same reason. For example, confidence 0.9 gives "composed (confidence:
// 90%)".
FileDecision auto_resolved(const Sides& sides, std::uint64_t lines, double confidence) {
  FileDecision d = decision(sides.path, "auto-resolved", lines, std::nullopt, confidence);
  const std::string reason = fmt::format("composed (confidence: {:.0f}%)", confidence * 100.0);
  list_both(d, sides, reason, reason);
  return d;
}

// Records 0 lines and confidence 0.0. Any such decision passed to build_quality_report drives its
// minimum confidence to 0, so both confidence deductions (25 points) apply.
FileDecision unresolved(const Sides& sides, bool escalated) {
  FileDecision d = decision(sides.path, escalated ? "escalated" : "conflict-unresolved", 0, std::nullopt, 0.0);
  list_both(d, sides, "left side (accumulated)", "right side (diverged)");
  return d;
}

// Only the loser is listed as an alternative; the winner's spec id goes in `chosen`.
FileDecision most_recent(std::string_view path, std::uint64_t lines, std::string winner, std::string loser,
                         std::uint64_t loser_lines) {
  FileDecision d = decision(path, "most-recent", lines, std::move(winner), kMostRecentConfidence);
  d.alternatives.push_back(FileAlternative{std::move(loser), loser_lines, "discarded: not most recent"});
  return d;
}

// Line count 0 and no confidence, so the quality report's confidence figures pass it over.
FileDecision one_sided(std::string_view path, bool left, std::string spec) {
  return decision(path, left ? "left-only" : "right-only", 0, std::move(spec), std::nullopt);
}

}  // namespace zelk::merge_decisions
