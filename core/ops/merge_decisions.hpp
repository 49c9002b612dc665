// The decision a convergence run of all specs records for each file it
// decides, the escalations it announces, and the small rules it decides by.
// Pure: texts in, records out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/convergence/pipeline.hpp"
#include "core/convergence/report.hpp"

namespace zelk::merge_decisions {

// The lines a line iterator yields: pieces split at "\n", a final empty
// piece not counted ("" has 0, "a" and "a\n" have 1, "a\n\nb" has 3).
std::uint64_t line_count(std::string_view text);

// The escalation of a run made from one of the pipeline's records: the one
// place the record's reason and conflict type become their names.
convergence::PipelineEscalation to_escalation(const convergence::EscalationRecord& record);

// The escalation of a file both sides changed that the stored bytes decide
// whole (file_merge.hpp: a deletion against a change, bytes that are not
// text, two files created apart): made from the pipeline's record of it,
// DeleteVsModify for a deletion and NoPatternMatch otherwise, with each side
// shown as a person reads it (a deletion has no text).
convergence::PipelineEscalation whole_file_escalation(std::string_view path, convergence::ConflictType conflict,
                                                      std::string left_spec, std::string right_spec,
                                                      const std::optional<std::string>& left,
                                                      const std::optional<std::string>& right);

// The escalation of a merged text the clean gate refused (file_merge.hpp),
// as the pipeline makes its own: VerificationFailed on BothModified, the
// refusal as the recommended action, both sides' texts.
convergence::PipelineEscalation refused_merge_escalation(std::string_view path, std::string left_spec,
                                                         std::string right_spec, std::string left, std::string right,
                                                         std::string refusal);

// The sides a decision weighs: the accumulated result and the candidate.
struct Sides {
  std::string_view path;
  std::string_view candidate;      // the candidate spec's id
  std::uint64_t accumulated_lines;  // of the accumulated side's text
  std::uint64_t candidate_lines;    // of the candidate's text
};

// "auto-merged": the file takes `lines` lines, from `chosen` when one side
// was taken whole (none for a merge of both).
convergence::FileDecision auto_merged(std::string_view path, std::uint64_t lines,
                                      std::optional<std::string> chosen);
// "auto-resolved": both sides composed into `lines` lines with `confidence`.
convergence::FileDecision auto_resolved(const Sides& sides, std::uint64_t lines, double confidence);
// "escalated" (escalate strategy) or "conflict-unresolved" (manual and
// orchestrator): nothing chosen, both sides listed.
convergence::FileDecision unresolved(const Sides& sides, bool escalated);
// "most-recent": the winner's text (`lines`) kept, the loser discarded.
convergence::FileDecision most_recent(std::string_view path, std::uint64_t lines, std::string winner,
                                      std::string loser, std::uint64_t loser_lines);
// "left-only" (the base spec changed it, the candidate did not) and
// "right-only" (only the candidate changed it).
convergence::FileDecision one_sided(std::string_view path, bool left, std::string spec);

}  // namespace zelk::merge_decisions
