/*
 * Tests the convergence seal record: its fixed constants, the configuration hash and how
 * `from_report` maps a converge report into seal fields and JSON. The configuration hash is the
 * BLAKE3 hex digest of a `strategy=…;auto_resolve=…;suggest=…` text with the thresholds in
 * shortest decimal form. Records are built through one helper with fixed input seal hashes and a
 * fixed configuration, so only the report and the traceability reports vary between checks.
 */
#include "core/convergence/provenance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/convergence/report.hpp"

namespace zelk::convergence {
namespace {

// Gathers an object's keys in stored order so tests can pin the JSON key order, not just the key
// set.
std::vector<std::string> keys(const json::Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Minimal traceability report: only the path and the verdict are set, since the seal reads just
// the verdict.
TraceabilityReport traced(TraceabilityVerdict verdict) {
  TraceabilityReport report;
  report.file_path = "f.py";
  report.verdict = verdict;
  return report;
}

// Builds every record with the pending seal id, input hashes s1 and s2, the current pipeline and
// pattern versions, and the escalate/0.85/0.6 configuration. The traces default to none.
ConvergenceSealRecord record_of(const ConvergeAllReport& report, std::vector<TraceabilityReport> traces = {}) {
  return ConvergenceSealRecord::from_report(std::string(kPendingSealId), report, std::move(traces), {"s1", "s2"},
                                            std::string(kPipelineVersion), standard_pattern_versions(),
                                            configuration_hash("escalate", 0.85, 0.6));
}

TEST(ConvergenceSealRecord, FixedValuesAndConfigurationHash) {
  EXPECT_EQ(kPendingSealId, "pending");
  EXPECT_EQ(kPipelineVersion, "0.1.1");
  const std::map<std::string, std::string> versions = {{"import_accumulation", "1.0"},
                                                       {"additive_composition", "1.0"},
                                                       {"superset", "1.0"},
                                                       {"non_overlapping_definitions", "1.0"},
                                                       {"eof_append", "1.0"}};
  EXPECT_EQ(standard_pattern_versions(), versions);

  // The text hashed holds the thresholds in their shortest decimal form.
  const std::pair<std::string, std::string> hashed[] = {
      {configuration_hash("escalate", 0.85, 0.6), "strategy=escalate;auto_resolve=0.85;suggest=0.6"},
      {configuration_hash("manual", 1.0, 0.5), "strategy=manual;auto_resolve=1;suggest=0.5"},
      {configuration_hash("most-recent", 0.1 + 0.2, 1e-7),
       "strategy=most-recent;auto_resolve=0.30000000000000004;suggest=0.0000001"},
  };
  // Recomputes each digest from the plain text, so a change in field order or separators breaks
  // the match.
  for (const auto& [hash, text] : hashed) EXPECT_EQ(hash, crypto::blake3_hex(text)) << text;
  const std::string hash = configuration_hash("escalate", 0.85, 0.6);
  // 64 lowercase hex characters, the 32-byte BLAKE3 digest.
  EXPECT_EQ(hash.size(), 64U);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ConvergenceSealRecord, FromReport) {
  ConvergeAllReport report;
  report.base_spec = "a";
  report.merge_order = {"b", "c", "a"};
  report.total_auto_merged = 4;
  report.total_conflicts = 3;
  report.total_resolutions = 5;  // more resolutions than conflicts: none escalated, not a wrapped count
  report.degraded = true;
  // Taken before building, so the seal's timestamp must come from the build time and not from
  // earlier.
  const Timestamp before = Timestamp::now();
  const ConvergenceSealRecord bare = record_of(report);
  EXPECT_LE(before, bare.timestamp);
  // `participating_specs` is the base spec followed by the merge order, with no de-duplication, so
  // `a` appears twice.
  EXPECT_EQ(bare.participating_specs, (std::vector<std::string>{"a", "b", "c", "a"}));
  EXPECT_EQ(bare.files_auto_merged, 4U);
  // Auto-resolved copies `total_resolutions` even when it exceeds the conflict count.
  EXPECT_EQ(bare.files_auto_resolved, 5U);
  // Escalated is conflicts minus resolutions, floored at zero: 3 − 5 gives 0 here. Later, 3 − 1
  // gives the 2 checked below.
  EXPECT_EQ(bare.files_escalated, 0U);
  // With no traceability reports, the check counts as passed.
  EXPECT_TRUE(bare.traceability_passed);
  // With no traces, no changed files and no quality report, the keys `traceability_reports`,
  // `files_changed` and `quality_score` are omitted.
  EXPECT_EQ(keys(bare.to_json()),
            (std::vector<std::string>{"seal_id", "timestamp", "base_spec", "participating_specs", "input_seal_hashes",
                                      "pipeline_version", "pattern_versions", "configuration_hash",
                                      "traceability_passed", "files_auto_merged", "files_auto_resolved",
                                      "files_escalated", "degraded"}));
  const json::Value bare_json = bare.to_json();
  EXPECT_EQ(bare_json["seal_id"], "pending");
  EXPECT_EQ(bare_json["pipeline_version"], "0.1.1");
  EXPECT_EQ(bare_json["input_seal_hashes"], json::Value::array({"s1", "s2"}));
  EXPECT_EQ(bare_json["pattern_versions"].size(), 5U);
  // The timestamp written to JSON parses back to the same instant.
  EXPECT_EQ(Timestamp::parse_rfc3339(bare_json["timestamp"].get<std::string>()), bare.timestamp);

  report.total_resolutions = 1;
  report.files_changed = {"f.py"};
  // Only the score, 77, is carried into the seal, and it appears as `quality_score`.
  report.quality_report = ConvergenceQualityReport{{}, {}, 77, 0.5, 0.8, "ok"};
  const ConvergenceSealRecord full =
      record_of(report, {traced(TraceabilityVerdict::Pass), traced(TraceabilityVerdict::Fail),
                         traced(TraceabilityVerdict::Pass)});
  EXPECT_EQ(full.files_escalated, 2U);
  // One Fail among the traces is enough to fail traceability as a whole.
  EXPECT_FALSE(full.traceability_passed);
  EXPECT_EQ(full.quality_score, 77U);
  const json::Value full_json = full.to_json();
  // The optional keys go in fixed slots: reports before `traceability_passed`, changed files and
  // score at the end.
  EXPECT_EQ(keys(full_json),
            (std::vector<std::string>{"seal_id", "timestamp", "base_spec", "participating_specs", "input_seal_hashes",
                                      "pipeline_version", "pattern_versions", "configuration_hash",
                                      "traceability_reports", "traceability_passed", "files_auto_merged",
                                      "files_auto_resolved", "files_escalated", "degraded", "files_changed",
                                      "quality_score"}));
  EXPECT_EQ(full_json["traceability_reports"].size(), 3U);
  // Verdicts are written capitalised, as `Fail`.
  EXPECT_EQ(full_json["traceability_reports"][1]["verdict"], "Fail");
  EXPECT_EQ(full_json["files_changed"], json::Value::array({"f.py"}));
  // Building the record leaves the report as it was.
  EXPECT_EQ(report.merge_order, (std::vector<std::string>{"b", "c", "a"}));
}

}  // namespace
}  // namespace zelk::convergence
