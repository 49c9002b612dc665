/*
 * Builds the provenance record of a convergence run from its report and writes it out as JSON. It
 * also derives the configuration hash from a text form of the run's settings. from_report copies
 * the report's specs and counts, takes over the lists passed to it and stamps the current time,
 * and to_json then writes each field under its own key.
 */
#include "core/convergence/provenance.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/convergence/report.hpp"

namespace zelk::convergence {
namespace {

// The shortest decimal that reads back as `value`, never in exponent form
// (0.85, 1, 0.0000001).
std::string shortest_decimal(double value) {
  char buf[400];
  // The to_chars overload given a format but no precision writes the shortest digits that parse
  // back to the same double, and the fixed format keeps exponents out, so 0.6 gives "0.6" and 1.0
  // gives "1".
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

}  // namespace

// Five pattern names, each at version "1.0"; the map keeps them ordered by name.
std::map<std::string, std::string> standard_pattern_versions() {
  return {{"import_accumulation", "1.0"},
          {"additive_composition", "1.0"},
          {"superset", "1.0"},
          {"non_overlapping_definitions", "1.0"},
          {"eof_append", "1.0"}};
}

std::string configuration_hash(std::string_view strategy, double auto_threshold, double suggest_threshold) {
  // Both thresholds pass through shortest_decimal, so equal doubles always give equal text and so
  // the same hash, while a change to the strategy word or to either threshold changes the hashed
  // string.
  return crypto::blake3_hex(fmt::format("strategy={};auto_resolve={};suggest={}", strategy,
                                        shortest_decimal(auto_threshold), shortest_decimal(suggest_threshold)));
}

ConvergenceSealRecord ConvergenceSealRecord::from_report(std::string seal_id, const ConvergeAllReport& report,
                                                         std::vector<TraceabilityReport> traceability_reports,
                                                         std::vector<std::string> input_seal_hashes,
                                                         std::string pipeline_version,
                                                         std::map<std::string, std::string> pattern_versions,
                                                         std::string configuration_hash) {
  ConvergenceSealRecord record;
  record.seal_id = std::move(seal_id);
  record.timestamp = Timestamp::now();
  record.base_spec = report.base_spec;
  // The base spec comes first, then the merge order as given; nothing is removed, so a spec listed
  // in both appears twice.
  record.participating_specs.push_back(report.base_spec);
  record.participating_specs.insert(record.participating_specs.end(), report.merge_order.begin(),
                                    report.merge_order.end());
  record.input_seal_hashes = std::move(input_seal_hashes);
  record.pipeline_version = std::move(pipeline_version);
  record.pattern_versions = std::move(pattern_versions);
  record.configuration_hash = std::move(configuration_hash);
  // traceability_passed starts true and only a Fail verdict turns it false, so an empty list of
  // reports leaves it true.
  for (const TraceabilityReport& traced : traceability_reports) {
    if (traced.verdict == TraceabilityVerdict::Fail) record.traceability_passed = false;
  }
  // Moved only after the loop, which reads the reports.
  record.traceability_reports = std::move(traceability_reports);
  record.files_auto_merged = report.total_auto_merged;
  record.files_auto_resolved = report.total_resolutions;
  // Conflicts not resolved, held at zero when resolutions outnumber conflicts: 5 conflicts and 2
  // resolutions give 3, while 2 and 5 give 0.
  record.files_escalated =
      report.total_conflicts > report.total_resolutions ? report.total_conflicts - report.total_resolutions : 0;
  record.degraded = report.degraded;
  record.files_changed = report.files_changed;
  if (report.quality_report) record.quality_score = report.quality_report->quality_score;
  return record;
}

json::Value ConvergenceSealRecord::to_json() const {
  json::Value out = json::Value::object();
  out["seal_id"] = seal_id;
  out["timestamp"] = timestamp.to_rfc3339();
  out["base_spec"] = base_spec;
  out["participating_specs"] = participating_specs;
  out["input_seal_hashes"] = input_seal_hashes;
  out["pipeline_version"] = pipeline_version;
  json::Value versions = json::Value::object();
  for (const auto& [name, version] : pattern_versions) versions[name] = version;
  out["pattern_versions"] = std::move(versions);
  out["configuration_hash"] = configuration_hash;
  if (!traceability_reports.empty()) out["traceability_reports"] = json::array_of(traceability_reports);
  out["traceability_passed"] = traceability_passed;
  out["files_auto_merged"] = files_auto_merged;
  out["files_auto_resolved"] = files_auto_resolved;
  out["files_escalated"] = files_escalated;
  out["degraded"] = degraded;
  if (!files_changed.empty()) out["files_changed"] = files_changed;
  json::put_if_present(out, "quality_score", quality_score);
  return out;
}

}  // namespace zelk::convergence
