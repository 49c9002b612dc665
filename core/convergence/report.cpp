/*
 * Turns the report records into the JSON objects Python reads, and reads back the two kinds that
 * return. MergedFile, FileConflict, ConvergenceReport and PipelineEscalation each go through one
 * field table that serves both to_json() and from_json(), so the key order written and the order
 * in which missing keys are checked are the same. The other records build their object directly,
 * key by key. Empty lists and absent optionals are left out, except where a table marks a field to
 * be written as null.
 */
#include "core/convergence/report.hpp"

#include "core/base/json.hpp"
#include "core/base/json_fields.hpp"

namespace zelk::convergence {
namespace {

// A list written only when it has elements: strings as they are, records
// through their own to_json().
void put_strings_if_any(json::Value& out, const char* key, const std::vector<std::string>& values) {
  if (!values.empty()) out[key] = values;
}

template <class Record>
void put_records_if_any(json::Value& out, const char* key, const std::vector<Record>& records) {
  if (!records.empty()) out[key] = json::array_of(records);
}

// A flag read back the way Python judges a value's truth, since a reviewed
// report may carry 0, 1 or an empty list where a bool stood.
bool truth_of(const json::Value& value) {
  // Examples: null gives false, true gives true, 0 gives false and 2 gives true. An empty array or
  // object gives false, and one with elements gives true. Any type not listed here falls to the
  // emptiness test.
  switch (value.type()) {
    case json::Value::value_t::null: return false;
    case json::Value::value_t::boolean: return value.get<bool>();
    case json::Value::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case json::Value::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case json::Value::value_t::number_float: return value.get<double>() != 0.0;
    default: return !value.empty();
  }
}

// Each table's order is the order of the keys in the written object.
const auto kMergedFileFields = json::Fields(
    json::field("path", &MergedFile::path),
    json::field("content", &MergedFile::content));

const auto kFileConflictFields = json::Fields(
    json::field("path", &FileConflict::path),
    json::field("base_content", &FileConflict::base_content, json::Stored::NullWhenEmpty),
    json::field("left_content", &FileConflict::left_content),
    json::field("right_content", &FileConflict::right_content),
    json::field("regions", &FileConflict::regions));

const auto kConvergenceReportFields = json::Fields(
    json::field("left_spec", &ConvergenceReport::left_spec),
    json::field("right_spec", &ConvergenceReport::right_spec),
    json::field("base_seal_id", &ConvergenceReport::base_seal_id, json::Stored::NullWhenEmpty),
    json::field("left_seal_id", &ConvergenceReport::left_seal_id),
    json::field("right_seal_id", &ConvergenceReport::right_seal_id),
    json::field("auto_merged", &ConvergenceReport::auto_merged),
    json::field("conflicts", &ConvergenceReport::conflicts),
    json::field("left_only", &ConvergenceReport::left_only),
    json::field("right_only", &ConvergenceReport::right_only),
    json::decoded_field("is_clean", &ConvergenceReport::is_clean, truth_of));

const auto kPipelineEscalationFields = json::Fields(
    json::field("file_path", &PipelineEscalation::file_path),
    json::field("reason", &PipelineEscalation::reason),
    json::field("conflict_class", &PipelineEscalation::conflict_class),
    json::field("left_spec", &PipelineEscalation::left_spec),
    json::field("right_spec", &PipelineEscalation::right_spec),
    json::field("recommended_action", &PipelineEscalation::recommended_action),
    json::field("left_content", &PipelineEscalation::left_content, json::Stored::OmitWhenEmpty),
    json::field("right_content", &PipelineEscalation::right_content, json::Stored::OmitWhenEmpty),
    json::field("suggested_content", &PipelineEscalation::suggested_content, json::Stored::OmitWhenEmpty),
    json::field("suggestion_confidence", &PipelineEscalation::suggestion_confidence, json::Stored::OmitWhenEmpty));

}  // namespace

json::Value MergedFile::to_json() const { return kMergedFileFields.write(*this); }

MergedFile MergedFile::from_json(const json::Value& value) {
  // Unknown keys are ignored, so a record that carries extra keys still reads back.
  return kMergedFileFields.read(value, json::UnknownKeys::Ignore);
}

json::Value FileConflict::to_json() const { return kFileConflictFields.write(*this); }

FileConflict FileConflict::from_json(const json::Value& value) {
  return kFileConflictFields.read(value, json::UnknownKeys::Ignore);
}

json::Value ConvergenceReport::to_json() const { return kConvergenceReportFields.write(*this); }

ConvergenceReport ConvergenceReport::from_json(const json::Value& value) {
  return kConvergenceReportFields.read(value, json::UnknownKeys::Ignore);
}

json::Value ResolutionRecord::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  out["strategy"] = strategy;
  // The chosen side and the warning appear only when set; path and strategy are always written.
  json::put_if_present(out, "chosen_spec", chosen_spec);
  json::put_if_present(out, "lost_content_warning", lost_content_warning);
  return out;
}

json::Value MergeStepResult::to_json() const {
  json::Value out = json::Value::object();
  out["left_spec"] = left_spec;
  out["right_spec"] = right_spec;
  // The four counts and both flags below are always written, zero and false included, so a reader
  // can rely on these keys.
  out["auto_merged"] = auto_merged;
  out["conflicts"] = conflicts;
  out["left_only"] = left_only;
  out["right_only"] = right_only;
  put_strings_if_any(out, "conflict_files", conflict_files);
  put_records_if_any(out, "resolutions", resolutions);
  out["clean"] = clean;
  out["degraded"] = degraded;
  // The error key exists only for a step that failed.
  json::put_if_present(out, "error", error);
  return out;
}

json::Value PipelineEscalation::to_json() const { return kPipelineEscalationFields.write(*this); }

PipelineEscalation PipelineEscalation::from_json(const json::Value& value) {
  return kPipelineEscalationFields.read(value, json::UnknownKeys::Ignore);
}

json::Value FileAlternative::to_json() const {
  // All three keys are always written, including a line count of 0.
  return json::Value{{"spec", spec}, {"lines", lines}, {"reason", reason}};
}

json::Value FileDecision::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  out["decision"] = decision;
  out["chosen_lines"] = chosen_lines;
  json::put_if_present(out, "chosen_spec", chosen_spec);
  put_records_if_any(out, "alternatives", alternatives);
  json::put_if_present(out, "confidence", confidence);
  return out;
}

json::Value FileMetricValue::to_json() const { return json::Value{{"path", path}, {"value", value}}; }

json::Value ConsistencyCheck::to_json() const {
  json::Value out = json::Value::object();
  out["metric"] = metric;
  // values is written even when empty, unlike consistency_checks on the quality report, which
  // appears only when it has elements.
  out["values"] = json::array_of(values);
  out["consistent"] = consistent;
  json::put_if_present(out, "warning", warning);
  return out;
}

json::Value ConvergenceQualityReport::to_json() const {
  json::Value out = json::Value::object();
  // file_decisions is always present as an array, empty when no file was decided.
  out["file_decisions"] = json::array_of(file_decisions);
  put_records_if_any(out, "consistency_checks", consistency_checks);
  out["quality_score"] = quality_score;
  out["min_confidence"] = min_confidence;
  out["avg_confidence"] = avg_confidence;
  out["summary"] = summary;
  return out;
}

json::Value ConvergeAllReport::to_json() const {
  json::Value out = json::Value::object();
  out["base_spec"] = base_spec;
  // merge_order is written as a plain string list even when empty, unlike warnings and
  // files_changed, which are left out when empty.
  out["merge_order"] = merge_order;
  out["merges"] = json::array_of(merges);
  out["strategy"] = strategy;
  out["total_auto_merged"] = total_auto_merged;
  out["total_conflicts"] = total_conflicts;
  out["total_resolutions"] = total_resolutions;
  out["is_clean"] = is_clean;
  out["degraded"] = degraded;
  out["applied"] = applied;
  put_strings_if_any(out, "warnings", warnings);
  put_records_if_any(out, "escalations", escalations);
  // The quality report and the convergence record are nested objects, each written by its own
  // to_json() and left out when unset.
  if (quality_report) out["quality_report"] = quality_report->to_json();
  put_strings_if_any(out, "files_changed", files_changed);
  if (convergence_record) out["convergence_record"] = convergence_record->to_json();
  return out;
}

}  // namespace zelk::convergence
