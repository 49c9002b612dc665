// One path merged from several specs' latest trees over the genesis
// version, and the report a caller hands back to materialize a run.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/ops/seal_tree_merge.hpp"
#include "expect_error.hpp"

namespace zelk {
namespace {

using seal_tree::PathMerge;
using seal_tree::SealTreeConvergenceReport;
using seal_tree::SpecVersion;
using Version = std::optional<std::string>;

// Each case merges its versions in order over one base, and the expectations fix the rules: edits
// to different lines join, equal versions collapse, a version equal to the base yields to the
// other, and deletion wins when every other spec deleted or kept the base. On a true conflict the
// merge keeps what was accumulated before the clashing spec and is not clean.
TEST(SealTreeMerge, MergesVersionsInSpecOrder) {
  // Four lines, so that each spec in a case can change a line of its own without touching another
  // spec's region.
  const std::string base = "a\nb\nc\nd\n";
  struct Case {
    const char* name;
    Version base;
    std::vector<Version> versions;
    Version merged;
    bool clean;
  };
  // In "changed against deleted" the result is s0's changed text and in "deleted against changed"
  // it is null: in both, the side accumulated first is kept and the later spec is dropped.
  const Case cases[] = {
      {"different lines join", base, {"A\nb\nc\nd\n", "a\nb\nc\nD\n"}, "A\nb\nc\nD\n", true},
      {"three specs, each a line", base, {"A\nb\nc\nd\n", "a\nB\nc\nd\n", "a\nb\nc\nD\n"}, "A\nB\nc\nD\n", true},
      {"equal versions", base, {"x\n", "x\n"}, "x\n", true},
      {"one spec changed it back", base, {"A\nb\nc\nd\n", base}, "A\nb\nc\nd\n", true},
      {"deleted by both", base, {std::nullopt, std::nullopt}, std::nullopt, true},
      {"deleted by one, the other as the base", base, {std::nullopt, base}, std::nullopt, true},
      {"created by one only", std::nullopt, {std::nullopt, "new\n"}, "new\n", true},
      // A true conflict keeps the accumulated version and is not clean.
      {"the same line apart", base, {"a\nL\nc\nd\n", "a\nR\nc\nd\n"}, "a\nL\nc\nd\n", false},
      {"deleted against changed", base, {std::nullopt, "a\nB\nc\nd\n"}, std::nullopt, false},
      {"changed against deleted", base, {"A\nb\nc\nd\n", std::nullopt}, "A\nb\nc\nd\n", false},
      {"bytes that are not text", std::string("\xff\x01", 2), {std::string("\xff\x02", 2), std::string("\xff\x03", 2)},
       std::string("\xff\x02", 2), false},
  };
  for (const Case& c : cases) {
    std::vector<SpecVersion> versions;
    // Specs are named s0, s1, … in vector order, and the merge folds them in that same order.
    for (std::size_t i = 0; i < c.versions.size(); ++i) versions.push_back({"s" + std::to_string(i), c.versions[i]});
    const PathMerge merged = seal_tree::merge_versions("f.txt", c.base, versions);
    EXPECT_EQ(merged.merged, c.merged) << c.name;
    EXPECT_EQ(merged.clean, c.clean) << c.name;
    // A clean merge here carries no escalation, and every unclean case is expected to carry
    // exactly one.
    EXPECT_EQ(merged.escalations.size(), c.clean ? 0u : 1u) << c.name;
  }
}

TEST(SealTreeMerge, EscalationNamesBothSidesAndTheRegions) {
  const std::string base = "a\nb\nc\n";
  const std::vector<SpecVersion> versions = {
      {"s1", "A\nb\nc\n"}, {"s2", "a\nb\nC\n"}, {"s3", "a\nb\nX\nY\n"}};
  const PathMerge merged = seal_tree::merge_versions("m.py", base, versions);
  ASSERT_EQ(merged.escalations.size(), 1u);
  const convergence::PipelineEscalation& e = merged.escalations.front();
  EXPECT_EQ(e.file_path, "m.py");
  EXPECT_EQ(e.reason, "True conflict in seal-tree merge: base@3: 1 lines vs 2 lines");
  EXPECT_EQ(e.conflict_class, "seal_tree_conflict");
  EXPECT_EQ(e.left_spec, "accumulated(s1+s2)");
  EXPECT_EQ(e.right_spec, "s3");
  EXPECT_EQ(e.left_content, "A\nb\nC\n");
  EXPECT_EQ(e.right_content, "a\nb\nX\nY\n");
  // A true conflict comes with no suggested content.
  EXPECT_EQ(e.suggested_content, std::nullopt);
  // The result stays at the accumulated version, and s3's lines are left out.
  EXPECT_EQ(merged.merged, "A\nb\nC\n");

  // With a single spec before the clash, left_spec is that spec's bare id, not an accumulated(...)
  // label. Its deletion shows as null left content, and the reason uses the deletion wording.
  const PathMerge deleted = seal_tree::merge_versions("m.py", base, {{"s1", std::nullopt}, {"s2", "a\nB\nc\n"}});
  ASSERT_EQ(deleted.escalations.size(), 1u);
  EXPECT_EQ(deleted.escalations[0].left_spec, "s1");
  EXPECT_EQ(deleted.escalations[0].left_content, std::nullopt);
  EXPECT_EQ(deleted.escalations[0].reason,
            "True conflict in seal-tree merge: deleted on one side, changed on the other");
}

// The second spec version has an empty hash, and the escalation leaves its last three optional
// fields unset, so the serialized form has to show how each of these is written.
SealTreeConvergenceReport sample_report() {
  SealTreeConvergenceReport report;
  report.merged_files.push_back({"a.txt", "b0", {{"s1", "h1"}, {"s2", ""}}, "m1", 0.0, false});
  report.escalations.push_back({"a.txt", "why", "seal_tree_conflict", "s1", "s2", "look", "l", std::nullopt,
                                std::nullopt, std::nullopt});
  report.convergence_seal_id = "r1";
  report.is_clean = false;
  report.specs_converged = {"s1", "s2"};
  report.shadow_results = {{"a.txt", "m1"}};
  return report;
}

TEST(SealTreeMerge, ReportRoundTripsThroughItsDictionary) {
  const SealTreeConvergenceReport report = sample_report();
  const json::Value value = report.to_json();
  // Fields appear in declaration order. Pairs become two-element arrays, and confidence is written
  // as 0.0. The escalation's unset optionals are left out, while the empty report below writes its
  // unset convergence_seal_id as null.
  EXPECT_EQ(json::write_compact(value),
            R"({"merged_files":[{"path":"a.txt","base_hash":"b0","spec_versions":[["s1","h1"],["s2",""]],)"
            R"("merged_hash":"m1","confidence":0.0,"clean":false}],"escalations":[{"file_path":"a.txt","reason":"why",)"
            R"("conflict_class":"seal_tree_conflict","left_spec":"s1","right_spec":"s2","recommended_action":"look",)"
            R"("left_content":"l"}],"convergence_seal_id":"r1","is_clean":false,"specs_converged":["s1","s2"],)"
            R"("shadow_results":[["a.txt","m1"]]})");
  // Reading the written form gives back an equal report, so the left-out optionals come back as
  // nullopt.
  EXPECT_EQ(SealTreeConvergenceReport::from_json(value), report);

  // A default report is clean, with no seal id and empty lists.
  SealTreeConvergenceReport empty;
  EXPECT_EQ(json::write_compact(empty.to_json()),
            R"({"merged_files":[],"escalations":[],"convergence_seal_id":null,"is_clean":true,)"
            R"("specs_converged":[],"shadow_results":[]})");
}

// Removing any of the three required fields raises a Json error that names the field. The seal id
// may be absent and reads as nullopt, and a shadow pair with only one element is refused as an
// invalid value.
TEST(SealTreeMerge, ReportReadingRefusesWhatIsMissingOrMisshapen) {
  struct Case {
    const char* name;
    std::string drop_or_break;
    std::string message;
  };
  const Case cases[] = {
      {"no shadow results", "shadow_results", "missing field `shadow_results`"},
      {"no merged files", "merged_files", "missing field `merged_files`"},
      {"no clean flag", "is_clean", "missing field `is_clean`"},
  };
  for (const Case& c : cases) {
    json::Value value = sample_report().to_json();
    value.erase(c.drop_or_break);
    testing::expect_error([&] { SealTreeConvergenceReport::from_json(value); }, ErrorKind::Json, c.message);
  }
  json::Value no_id = sample_report().to_json();
  no_id.erase("convergence_seal_id");
  EXPECT_EQ(SealTreeConvergenceReport::from_json(no_id).convergence_seal_id, std::nullopt);
  json::Value bad_pair = sample_report().to_json();
  bad_pair["shadow_results"] = json::Value::array({json::Value::array({"a.txt"})});
  testing::expect_error([&] { SealTreeConvergenceReport::from_json(bad_pair); }, ErrorKind::Json, "invalid value");
}

}  // namespace
}  // namespace zelk
