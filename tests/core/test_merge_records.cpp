// The rules a convergence run decides files by: line counts, the stacking
// guard, and the escalation record made from the pipeline's.
#include <gtest/gtest.h>

#include <string>

#include "core/convergence/pipeline.hpp"
#include "core/ops/merge_records.hpp"

namespace zelk {
namespace {

// Builds n lines that each end in a line feed, so that line_count of the result is exactly n.
std::string lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "line\n";
  return text;
}

TEST(MergeRecords, LineCount) {
  const struct {
    const char* text;
    std::uint64_t expected;
  } cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\n\nb", 3}, {"\n", 1}, {"a\r\nb\r\n", 2}};
  for (const auto& c : cases) EXPECT_EQ(merge_records::line_count(c.text), c.expected) << '"' << c.text << '"';
}

// The merged output may hold at most twice the combined input lines. With 10 + 10 inputs, 40
// passes and 41 fails, and with 100 + 0, 200 passes and 201 fails. Inputs of 19 combined lines
// pass whatever the output size, while 20 are already checked, and all-empty inputs pass.
TEST(MergeRecords, StackingGuard) {
  const struct {
    int left, right, merged;
    bool sane;
  } cases[] = {
      {10, 9, 500, true},  // small inputs always pass
      {10, 10, 40, true},
      {10, 10, 41, false},
      {0, 0, 0, true},
      {100, 0, 200, true},
      {100, 0, 201, false},
  };
  for (const auto& c : cases) {
    // The case is printed as "left + right -> merged" so that a failing row can be found without
    // counting lines.
    EXPECT_EQ(merge_records::merge_output_sane(lines(c.left), lines(c.right), lines(c.merged)), c.sane)
        << c.left << " + " << c.right << " -> " << c.merged;
  }
}

// The same conversion as in merge_decisions. Kind names become strings, a message reason is quoted
// with its quotes escaped, and a proposal's content and confidence are carried across only when
// present.
TEST(MergeRecords, EscalationFromThePipelinesRecord) {
  using convergence::EscalationReason;
  convergence::EscalationRecord record{"a.py", "b", "l", "r", "left", "right", "review", std::nullopt,
                                       EscalationReason(EscalationReason::Kind::LowConfidence),
                                       convergence::ConflictType::BothInserted};
  convergence::PipelineEscalation plain = merge_records::to_escalation(record);
  EXPECT_EQ(plain.reason, "LowConfidence");
  EXPECT_EQ(plain.conflict_class, "BothInserted");
  EXPECT_EQ(plain.left_content, "l");
  EXPECT_FALSE(plain.suggested_content.has_value());

  record.suggestion = convergence::ResolutionProposal{"superset", "merged", "", {}, 0.7};
  record.reason = EscalationReason::internal_error("bad \"x\"");
  convergence::PipelineEscalation suggested = merge_records::to_escalation(record);
  EXPECT_EQ(suggested.reason, "InternalError(\"bad \\\"x\\\"\")");
  EXPECT_EQ(suggested.suggested_content, "merged");
  EXPECT_EQ(suggested.suggestion_confidence, 0.7);
}

// Sides gives the path, the candidate spec and two counts; the first count, 3, is reported as the
// accumulated side's lines. The confidence 0.9 is shown as "90%", and the unresolved flag picks
// "escalated" over "conflict-unresolved".
TEST(MergeRecords, DecisionsOfAResolution) {
  const merge_records::Sides sides{"a.py", "cand", 3, 4};
  const convergence::FileDecision resolved = merge_records::auto_resolved(sides, 5, 0.9);
  ASSERT_EQ(resolved.alternatives.size(), 2U);
  EXPECT_EQ(resolved.alternatives[0].spec, "accumulated");
  EXPECT_EQ(resolved.alternatives[0].lines, 3U);
  EXPECT_EQ(resolved.alternatives[1].spec, "cand");
  EXPECT_EQ(resolved.alternatives[1].reason, "composed (confidence: 90%)");

  const convergence::FileDecision escalated = merge_records::unresolved(sides, true);
  EXPECT_EQ(escalated.decision, "escalated");
  EXPECT_EQ(escalated.alternatives[1].reason, "right side (diverged)");
  EXPECT_EQ(merge_records::unresolved(sides, false).decision, "conflict-unresolved");
}

}  // namespace
}  // namespace zelk
