/*
 * Checks that the convergence report records write their JSON keys in a fixed order. Each record
 * leaves out optional keys that are empty or absent, except that the analysis writes null for a
 * missing base seal or base content. The tests also read ConvergenceReport and PipelineEscalation
 * back from JSON. On reading, a missing optional and a null one mean the same thing, and unknown
 * keys are skipped. A missing required field, a wrong type or a bad value fails with a Json error,
 * and a missing field is named by the first one in the record's own order.
 */
#include "core/convergence/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "expect_error.hpp"

namespace zelk::convergence {
namespace {

using json::Value;

// Returns keys in the order items() yields them, so the comparisons below check the order to_json
// writes, not just which keys are present.
std::vector<std::string> keys(const Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Sets only the required texts and leaves every optional list and record empty, so to_json writes
// just the ten keys that are always there.
ConvergeAllReport bare_run() {
  ConvergeAllReport report;
  report.base_spec = "a";
  report.merge_order = {"b", "c"};
  report.strategy = "escalate";
  return report;
}

// Each optional key is written at its place in the order, only when it has
// something to say.
TEST(ConvergeAllReport, KeysInOrderWithOptionalOnesOnlyWhenFilled) {
  // The keys every report writes, in to_json's order; any optional keys come after applied.
  const std::vector<std::string> always = {"base_spec",         "merge_order",      "merges",
                                           "strategy",          "total_auto_merged", "total_conflicts",
                                           "total_resolutions", "is_clean",          "degraded",
                                           "applied"};
  EXPECT_EQ(keys(bare_run().to_json()), always);

  ConvergeAllReport full = bare_run();
  full.warnings = {"w"};
  // The last four members, the contents and the suggestion, are left empty; one entry is enough to
  // make escalations appear.
  full.escalations.push_back({"f.py", "NoPatternMatch", "BothModified", "b", "c", "look", {}, {}, {}, {}});
  full.quality_report = ConvergenceQualityReport{};
  full.files_changed = {"f.py"};
  full.convergence_record = ConvergenceSealRecord{};
  std::vector<std::string> all = always;
  // The optional keys follow a fixed order of their own, whatever order the fields were filled in.
  for (const char* key : {"warnings", "escalations", "quality_report", "files_changed", "convergence_record"}) {
    all.push_back(key);
  }
  EXPECT_EQ(keys(full.to_json()), all);

  // warnings is filled after files_changed here but is still written before it, so the order comes
  // from to_json and not from the order of assignment.
  ConvergeAllReport some = bare_run();
  some.files_changed = {"f.py"};
  some.warnings = {"w"};
  std::vector<std::string> two = always;
  two.push_back("warnings");
  two.push_back("files_changed");
  EXPECT_EQ(keys(some.to_json()), two);
}

TEST(ConvergenceRecords, KeyOrdersOmissionsAndNulls) {
  struct Case {
    std::string label;
    Value json;
    std::string compact;
  };
  // The positional members, traced against the expected text, are auto_merged 2, conflicts 1,
  // left_only 0 and right_only 3, then the empty conflict files, empty resolutions, clean,
  // degraded and an absent error; the empty and absent ones write no key.
  MergeStepResult step{"a", "b", 2, 1, 0, 3, {}, {}, true, false, {}};
  // A failed step fills conflict_files, one resolution and error, so those three keys appear; the
  // first two sit between right_only and clean, and error comes last.
  MergeStepResult failed_step{"a", "b", 0, 1, 0, 0, {"x.py"}, {{"x.py", "ours", "a", "kept a"}}, false, true, "boom"};
  // Base content left absent; the analysis below writes it as null rather than dropping it.
  FileConflict no_base{"n.py", {}, "l", "r", {ConflictRegion{1, {}, {"l"}, {"r"}}}};
  // No base seal id, which is written as null; the empty right_only is still written as [].
  ConvergenceReport analysis{"a", "b", {}, "s1", "s2", {{"m.py", "x\n"}}, {no_base}, {"lo"}, {}, false};
  // The decision gives only path, decision and chosen_lines, and the empty second member of the
  // report writes no key at all.
  ConvergenceQualityReport quality{{{"p", "kept", 3, {}, {}, {}}}, {}, 90, 0.5, 0.75, "ok"};
  ConsistencyCheck check{"indent", {{"p", 4}}, false, "mixed"};
  const Case cases[] = {
      {"a step reports counts, not lists", step.to_json(),
       R"({"left_spec":"a","right_spec":"b","auto_merged":2,"conflicts":1,"left_only":0,"right_only":3,"clean":true,"degraded":false})"},
      {"a failed step", failed_step.to_json(),
       R"({"left_spec":"a","right_spec":"b","auto_merged":0,"conflicts":1,"left_only":0,"right_only":0,"conflict_files":["x.py"],"resolutions":[{"path":"x.py","strategy":"ours","chosen_spec":"a","lost_content_warning":"kept a"}],"clean":false,"degraded":true,"error":"boom"})"},
      {"a resolution without chosen spec and warning", ResolutionRecord{"p", "s", {}, {}}.to_json(),
       R"({"path":"p","strategy":"s"})"},
      {"an escalation without contents and suggestion",
       PipelineEscalation{"f", "LowConfidence", "BothInserted", "a", "b", "look", {}, {}, {}, {}}.to_json(),
       R"({"file_path":"f","reason":"LowConfidence","conflict_class":"BothInserted","left_spec":"a","right_spec":"b","recommended_action":"look"})"},
      {"an escalation with everything",
       PipelineEscalation{"f", "LowConfidence", "BothInserted", "a", "b", "look", "l", "r", "s", 1.0}.to_json(),
       R"({"file_path":"f","reason":"LowConfidence","conflict_class":"BothInserted","left_spec":"a","right_spec":"b","recommended_action":"look","left_content":"l","right_content":"r","suggested_content":"s","suggestion_confidence":1.0})"},
      {"an analysis without base seal and a file the base lacks", analysis.to_json(),
       R"({"left_spec":"a","right_spec":"b","base_seal_id":null,"left_seal_id":"s1","right_seal_id":"s2","auto_merged":[{"path":"m.py","content":"x\n"}],"conflicts":[{"path":"n.py","base_content":null,"left_content":"l","right_content":"r","regions":[{"base_start":1,"base_lines":[],"left_lines":["l"],"right_lines":["r"]}]}],"left_only":["lo"],"right_only":[],"is_clean":false})"},
      {"a quality report and a bare decision", quality.to_json(),
       R"({"file_decisions":[{"path":"p","decision":"kept","chosen_lines":3}],"quality_score":90,"min_confidence":0.5,"avg_confidence":0.75,"summary":"ok"})"},
      {"a decision with everything",
       FileDecision{"p", "chosen", 3, "a", {{"b", 4, "older"}}, 0.9}.to_json(),
       R"({"path":"p","decision":"chosen","chosen_lines":3,"chosen_spec":"a","alternatives":[{"spec":"b","lines":4,"reason":"older"}],"confidence":0.9})"},
      {"a consistency check", check.to_json(),
       R"({"metric":"indent","values":[{"path":"p","value":4}],"consistent":false,"warning":"mixed"})"},
  };
  // Compact output is compared byte for byte, so each case pins key order, omissions, nulls and
  // number forms; for example, confidence 1.0 stays 1.0 and quality_score 90 stays an integer.
  for (const Case& c : cases) EXPECT_EQ(json::write_compact(c.json), c.compact) << c.label;
}

// What a person hands back after reviewing an analysis.
Value reviewed() {
  // Every required key is present, along with a base seal and base content, so each edit in the
  // tests below changes exactly one thing.
  return json::parse_strict(R"({"left_spec":"a","right_spec":"b","base_seal_id":"s0","left_seal_id":"s1",
    "right_seal_id":"s2","auto_merged":[{"path":"m.py","content":"x\n"}],
    "conflicts":[{"path":"n.py","base_content":"b","left_content":"l","right_content":"r",
      "regions":[{"base_start":1,"base_lines":["b"],"left_lines":["l"],"right_lines":["r"]}]}],
    "left_only":[],"right_only":["ro"],"is_clean":false})");
}

TEST(ConvergenceReport, ReadsBackWhatItWrites) {
  const ConvergenceReport report = ConvergenceReport::from_json(reviewed());
  // Writing and reading again must give an equal record.
  EXPECT_EQ(ConvergenceReport::from_json(report.to_json()), report);
  EXPECT_EQ(report.base_seal_id, "s0");
  EXPECT_EQ(report.conflicts.at(0).base_content, "b");

  // A missing or null base seal and base content both mean absent; a key
  // the record does not know is passed over unread.
  Value edited = reviewed();
  edited.erase("base_seal_id");
  edited["conflicts"][0]["base_content"] = nullptr;
  // An unknown key holding a mixed array must be skipped without affecting the result.
  edited["note"] = Value::array({1, "anything"});
  const ConvergenceReport read = ConvergenceReport::from_json(edited);
  EXPECT_FALSE(read.base_seal_id.has_value());
  EXPECT_FALSE(read.conflicts.at(0).base_content.has_value());
  edited["base_seal_id"] = nullptr;
  edited["conflicts"][0].erase("base_content");
  EXPECT_EQ(ConvergenceReport::from_json(edited), read);

  // A flag is read by the value's truth.
  edited["is_clean"] = 1;
  EXPECT_TRUE(ConvergenceReport::from_json(edited).is_clean);
  edited["is_clean"] = Value::array();
  EXPECT_FALSE(ConvergenceReport::from_json(edited).is_clean);
}

TEST(ConvergenceReport, RefusesWhatCannotBeApplied) {
  struct Case {
    std::string label;
    std::function<void(Value&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"no is_clean", [](Value& v) { v.erase("is_clean"); }, "missing field `is_clean`"},
      {"the first missing key in the record's order is named",
       [](Value& v) {
         // right_only is erased first, yet the error names left_seal_id because it comes earlier
         // in the record's key order.
         v.erase("right_only");
         v.erase("left_seal_id");
       },
       "missing field `left_seal_id`"},
      {"a null required text", [](Value& v) { v["left_spec"] = nullptr; }, "invalid type"},
      {"a merged file without content", [](Value& v) { v["auto_merged"][0].erase("content"); },
       "missing field `content`"},
      {"a conflict without regions", [](Value& v) { v["conflicts"][0].erase("regions"); }, "missing field `regions`"},
      {"a region without right lines", [](Value& v) { v["conflicts"][0]["regions"][0].erase("right_lines"); },
       "missing field `right_lines`"},
      {"a negative base_start", [](Value& v) { v["conflicts"][0]["regions"][0]["base_start"] = -1; },
       "invalid value"},
      {"a list where a text stood", [](Value& v) { v["right_spec"] = Value::array(); }, "invalid type"},
      {"not a dictionary", [](Value& v) { v = Value::array(); }, "invalid type"},
  };
  // Each case edits a fresh copy, so one case's edit never carries into the next.
  for (const Case& c : cases) {
    Value value = reviewed();
    c.edit(value);
    // The read must fail with a Json error carrying the case's message.
    testing::expect_error([&] { ConvergenceReport::from_json(value); }, ErrorKind::Json, c.message);
  }
}

TEST(PipelineEscalation, ReadsBackWithOptionalValuesMissingOrNull) {
  // Every optional member is filled, so the round trip covers all four of them.
  const PipelineEscalation full{"f", "LowConfidence", "BothInserted", "a", "b", "look", "l", "r", "s", 0.75};
  EXPECT_EQ(PipelineEscalation::from_json(full.to_json()), full);
  Value bare = full.to_json();
  bare.erase("left_content");
  bare["right_content"] = nullptr;
  bare["suggested_content"] = nullptr;
  bare.erase("suggestion_confidence");
  bare["extra"] = "ignored";
  const PipelineEscalation read = PipelineEscalation::from_json(bare);
  // A missing key and a null key both read as an absent optional, and the unknown extra key is
  // ignored.
  EXPECT_EQ(read, (PipelineEscalation{"f", "LowConfidence", "BothInserted", "a", "b", "look", {}, {}, {}, {}}));
  // recommended_action is required, unlike the four members after it.
  bare.erase("recommended_action");
  testing::expect_error([&] { PipelineEscalation::from_json(bare); }, ErrorKind::Json,
                        "missing field `recommended_action`");
}

}  // namespace
}  // namespace zelk::convergence
