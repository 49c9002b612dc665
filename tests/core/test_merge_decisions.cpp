// The rules a convergence run decides files by: line counts and the
// escalation records made from the pipeline's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/convergence/pipeline.hpp"
#include "core/ops/merge_decisions.hpp"

namespace zelk {
namespace {

// Counts lines the way an editor shows them. A final line feed closes the last line instead of
// starting a new one, so "a\n" and "\n" are each 1 and "" is 0. An empty middle line still counts,
// so "a\n\nb" is 3, and "\r\n" ends a single line, so "a\r\nb\r\n" is 2.
TEST(MergeDecisions, LineCount) {
  const struct {
    const char* text;
    std::uint64_t expected;
  } cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\n\nb", 3}, {"\n", 1}, {"a\r\nb\r\n", 2}};
  // The text is printed in quotes so that a failing empty or newline-only case can still be read
  // in the output.
  for (const auto& c : cases) EXPECT_EQ(merge_decisions::line_count(c.text), c.expected) << '"' << c.text << '"';
}

// The pipeline's record becomes the flat escalation used for reporting. The reason and the
// conflict type become their kind names, and the left content is copied across. The suggestion
// fields stay empty unless the record carries a proposal.
TEST(MergeDecisions, EscalationFromThePipelinesRecord) {
  using convergence::EscalationReason;
  convergence::EscalationRecord record{"a.py", "b", "l", "r", "left", "right", "review", std::nullopt,
                                       EscalationReason(EscalationReason::Kind::LowConfidence),
                                       convergence::ConflictType::BothInserted};
  convergence::PipelineEscalation plain = merge_decisions::to_escalation(record);
  EXPECT_EQ(plain.reason, "LowConfidence");
  EXPECT_EQ(plain.conflict_class, "BothInserted");
  EXPECT_EQ(plain.left_content, "l");
  EXPECT_FALSE(plain.suggested_content.has_value());

  // Going by the expectations below, the proposal's second field is the suggested content and its
  // last field is the confidence.
  record.suggestion = convergence::ResolutionProposal{"superset", "merged", "", {}, 0.7};
  record.reason = EscalationReason::internal_error("bad \"x\"");
  convergence::PipelineEscalation suggested = merge_decisions::to_escalation(record);
  // A reason that carries a message is written as Kind("message"), and the message's own quotes
  // are backslash-escaped: bad "x" becomes InternalError("bad \"x\"").
  EXPECT_EQ(suggested.reason, "InternalError(\"bad \\\"x\\\"\")");
  EXPECT_EQ(suggested.suggested_content, "merged");
  EXPECT_EQ(suggested.suggestion_confidence, 0.7);
}

TEST(MergeDecisions, EscalationOfAFileDecidedWhole) {
  using convergence::ConflictType;
  using Version = std::optional<std::string>;
  const struct {
    const char* name;
    ConflictType conflict;
    Version left, right;
    const char* reason;
    const char* action;
    Version shown_left, shown_right;
  } cases[] = {
      {"deleted against changed", ConflictType::DeleteVsModify, std::nullopt, "x\n", "DeleteVsModify",
       "Review whether deletion or modification is correct", std::nullopt, "x\n"},
      {"bytes that are not text", ConflictType::BothModified, std::string("a\xff", 2), "b\n", "NoPatternMatch",
       "Manual review required \u2014 no deterministic pattern matched", "a\ufffd", "b\n"},
      {"created apart", ConflictType::BothInserted, "l\n", "r\n", "NoPatternMatch",
       "Manual review required \u2014 no deterministic pattern matched", "l\n", "r\n"},
  };
  for (const auto& c : cases) {
    const convergence::PipelineEscalation e =
        merge_decisions::whole_file_escalation("f.bin", c.conflict, "left", "right", c.left, c.right);
    EXPECT_EQ(e.file_path, "f.bin") << c.name;
    EXPECT_EQ(e.reason, c.reason) << c.name;
    EXPECT_EQ(e.conflict_class, convergence::to_string(c.conflict)) << c.name;
    EXPECT_EQ(e.recommended_action, c.action) << c.name;
    EXPECT_EQ(e.left_spec, "left") << c.name;
    EXPECT_EQ(e.right_spec, "right") << c.name;
    EXPECT_EQ(e.left_content, c.shown_left) << c.name;
    EXPECT_EQ(e.right_content, c.shown_right) << c.name;
    // A whole-file escalation never carries a suggestion, so neither the content nor the
    // confidence is set.
    EXPECT_FALSE(e.suggested_content || e.suggestion_confidence) << c.name;
  }
}

// The first count in Sides, 3, becomes the lines of the "accumulated" alternative. The candidate
// spec is the second alternative, whose reason shows the 0.9 confidence as a percentage, "90%".
TEST(MergeDecisions, DecisionsOfAResolution) {
  const merge_decisions::Sides sides{"a.py", "cand", 3, 4};
  const convergence::FileDecision resolved = merge_decisions::auto_resolved(sides, 5, 0.9);
  ASSERT_EQ(resolved.alternatives.size(), 2U);
  EXPECT_EQ(resolved.alternatives[0].spec, "accumulated");
  EXPECT_EQ(resolved.alternatives[0].lines, 3U);
  EXPECT_EQ(resolved.alternatives[1].spec, "cand");
  EXPECT_EQ(resolved.alternatives[1].reason, "composed (confidence: 90%)");

  const convergence::FileDecision escalated = merge_decisions::unresolved(sides, true);
  EXPECT_EQ(escalated.decision, "escalated");
  EXPECT_EQ(escalated.alternatives[1].reason, "right side (diverged)");
  // The flag picks the decision: true gives "escalated" and false gives "conflict-unresolved".
  EXPECT_EQ(merge_decisions::unresolved(sides, false).decision, "conflict-unresolved");
}

}  // namespace
}  // namespace zelk
