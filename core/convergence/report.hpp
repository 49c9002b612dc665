// The records that carry the results of repository-level convergence to
// Python: the two-spec analysis (ConvergenceReport, with its merged and
// conflicted files), the whole run (ConvergeAllReport, with one
// MergeStepResult per step, the escalations handed to people and the quality
// report), and the per-file parts of each. They are plain values that
// orchestration fills; each to_json() gives the one form Python sees, keys in
// the order below, optional keys left out when empty or absent unless said
// to be written as null. Only ConvergenceReport and PipelineEscalation are
// ever read back (a reviewed report applied, an escalation of a pending
// merge): their from_json() skips unknown keys, takes null for an optional
// value as absent, and refuses a missing required key with "missing field
// `k`", the first such key in the order below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/convergence/conflict_region.hpp"
#include "core/convergence/provenance.hpp"

namespace zelk::convergence {

// A file both specs changed that merged without conflict.
struct MergedFile {
  std::string path;
  std::string content;  // the whole merged file

  bool operator==(const MergedFile&) const = default;
  json::Value to_json() const;
  static MergedFile from_json(const json::Value& value);
};

// A file both specs changed whose merge left conflict regions.
struct FileConflict {
  std::string path;
  std::optional<std::string> base_content;  // written as null when the base lacks the file
  std::string left_content;
  std::string right_content;
  std::vector<ConflictRegion> regions;  // in file order

  bool operator==(const FileConflict&) const = default;
  json::Value to_json() const;
  static FileConflict from_json(const json::Value& value);
};

// The analysis of merging two specs, handed to a person and back to apply.
struct ConvergenceReport {
  std::string left_spec;
  std::string right_spec;
  std::optional<std::string> base_seal_id;  // written as null when there is no common base
  std::string left_seal_id;
  std::string right_seal_id;
  std::vector<MergedFile> auto_merged;
  std::vector<FileConflict> conflicts;
  std::vector<std::string> left_only;
  std::vector<std::string> right_only;
  bool is_clean = false;

  bool operator==(const ConvergenceReport&) const = default;
  json::Value to_json() const;
  static ConvergenceReport from_json(const json::Value& value);
};

// How one file of a merge step was settled.
struct ResolutionRecord {
  std::string path;
  std::string strategy;
  std::optional<std::string> chosen_spec;           // the side whose content was kept
  std::optional<std::string> lost_content_warning;  // what content was discarded

  bool operator==(const ResolutionRecord&) const = default;
  json::Value to_json() const;
};

// One step of a whole run: the right spec (or workspace) merged into the left.
struct MergeStepResult {
  std::string left_spec;
  std::string right_spec;
  std::uint64_t auto_merged = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t left_only = 0;
  std::uint64_t right_only = 0;
  std::vector<std::string> conflict_files;
  std::vector<ResolutionRecord> resolutions;
  bool clean = false;
  bool degraded = false;
  std::optional<std::string> error;  // why the step failed

  bool operator==(const MergeStepResult&) const = default;
  json::Value to_json() const;
};

// A file handed to a person. For the pipeline's escalations `reason` is the
// escalation reason's name and `conflict_class` the conflict type's name.
struct PipelineEscalation {
  std::string file_path;
  std::string reason;
  std::string conflict_class;
  std::string left_spec;
  std::string right_spec;
  std::string recommended_action;
  std::optional<std::string> left_content;
  std::optional<std::string> right_content;
  std::optional<std::string> suggested_content;
  std::optional<double> suggestion_confidence;

  bool operator==(const PipelineEscalation&) const = default;
  json::Value to_json() const;
  static PipelineEscalation from_json(const json::Value& value);
};

// A version of a file that was not kept.
struct FileAlternative {
  std::string spec;
  std::uint64_t lines = 0;
  std::string reason;

  bool operator==(const FileAlternative&) const = default;
  json::Value to_json() const;
};

struct FileDecision {
  std::string path;
  std::string decision;
  std::uint64_t chosen_lines = 0;
  std::optional<std::string> chosen_spec;
  std::vector<FileAlternative> alternatives;
  std::optional<double> confidence;

  bool operator==(const FileDecision&) const = default;
  json::Value to_json() const;
};

struct FileMetricValue {
  std::string path;
  std::uint64_t value = 0;

  bool operator==(const FileMetricValue&) const = default;
  json::Value to_json() const;
};

// One cross-file check of the run, with each file's value.
struct ConsistencyCheck {
  std::string metric;
  std::vector<FileMetricValue> values;
  bool consistent = true;
  std::optional<std::string> warning;

  bool operator==(const ConsistencyCheck&) const = default;
  json::Value to_json() const;
};

struct ConvergenceQualityReport {
  std::vector<FileDecision> file_decisions;
  std::vector<ConsistencyCheck> consistency_checks;
  std::uint32_t quality_score = 0;
  double min_confidence = 0.0;
  double avg_confidence = 0.0;
  std::string summary;

  bool operator==(const ConvergenceQualityReport&) const = default;
  json::Value to_json() const;
};

// The result of converging several specs, or workspaces into the main one.
struct ConvergeAllReport {
  std::string base_spec;
  std::vector<std::string> merge_order;
  std::vector<MergeStepResult> merges;
  std::string strategy;
  std::uint64_t total_auto_merged = 0;
  std::uint64_t total_conflicts = 0;
  std::uint64_t total_resolutions = 0;
  bool is_clean = false;
  bool degraded = false;
  bool applied = false;  // written to the working tree: asked for and clean
  std::vector<std::string> warnings;
  std::vector<PipelineEscalation> escalations;
  std::optional<ConvergenceQualityReport> quality_report;
  std::vector<std::string> files_changed;
  std::optional<ConvergenceSealRecord> convergence_record;

  bool operator==(const ConvergeAllReport&) const = default;
  json::Value to_json() const;
};

}  // namespace zelk::convergence
