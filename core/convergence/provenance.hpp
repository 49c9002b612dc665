// The provenance of one whole-repository convergence run: which specs took
// part, which seals went in, which pipeline, pattern versions and
// configuration produced the result, whether every merged file passed the
// traceability check, and the run's file counts. It travels to Python inside
// the run's ConvergeAllReport and is never stored or read back; its seal id
// is a placeholder, since no seal is made for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"
#include "core/convergence/traceability.hpp"

namespace zelk::convergence {

struct ConvergeAllReport;

// The values every run records: the placeholder seal id, the pipeline's
// version and the versions of the five resolution patterns.
inline constexpr std::string_view kPendingSealId = "pending";
inline constexpr std::string_view kPipelineVersion = "0.1.1";
std::map<std::string, std::string> standard_pattern_versions();

// BLAKE3 (lowercase hex) of "strategy={};auto_resolve={};suggest={}" with the
// run's strategy word and the pipeline's two thresholds in shortest decimal
// form ("strategy=escalate;auto_resolve=0.85;suggest=0.6").
std::string configuration_hash(std::string_view strategy, double auto_threshold, double suggest_threshold);

struct ConvergenceSealRecord {
  std::string seal_id;
  Timestamp timestamp;
  std::string base_spec;
  std::vector<std::string> participating_specs;  // the base spec, then the merge order
  std::vector<std::string> input_seal_hashes;
  std::string pipeline_version;
  std::map<std::string, std::string> pattern_versions;  // pattern name to version; order carries no meaning
  std::string configuration_hash;
  std::vector<TraceabilityReport> traceability_reports;
  bool traceability_passed = true;  // no report failed
  std::uint64_t files_auto_merged = 0;
  std::uint64_t files_auto_resolved = 0;
  std::uint64_t files_escalated = 0;  // conflicts less resolutions, never below 0
  bool degraded = false;
  std::vector<std::string> files_changed;
  std::optional<std::uint32_t> quality_score;

  // The record of a finished run, stamped now. Takes over the lists and
  // the map; never fails.
  static ConvergenceSealRecord from_report(std::string seal_id, const ConvergeAllReport& report,
                                           std::vector<TraceabilityReport> traceability_reports,
                                           std::vector<std::string> input_seal_hashes, std::string pipeline_version,
                                           std::map<std::string, std::string> pattern_versions,
                                           std::string configuration_hash);

  bool operator==(const ConvergenceSealRecord&) const = default;
  // traceability_reports, files_changed and quality_score are left out when
  // empty or absent; every other key is always written.
  json::Value to_json() const;
};

}  // namespace zelk::convergence
