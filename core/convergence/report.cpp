#include "core/convergence/report.hpp"

#include "core/base/json.hpp"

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

template <class Record>
std::vector<Record> records_of(const json::Value& value) {
  std::vector<Record> records;
  for (const json::Value& element : json::decode_array(value)) records.push_back(Record::from_json(element));
  return records;
}

// A flag read back the way Python judges a value's truth, since a reviewed
// report may carry 0, 1 or an empty list where a bool stood.
bool truth_of(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null: return false;
    case json::Value::value_t::boolean: return value.get<bool>();
    case json::Value::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case json::Value::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case json::Value::value_t::number_float: return value.get<double>() != 0.0;
    default: return !value.empty();
  }
}

}  // namespace

json::Value MergedFile::to_json() const { return json::Value{{"path", path}, {"content", content}}; }

MergedFile MergedFile::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {"path", "content"});
  return MergedFile{r.get<std::string>("path"), r.get<std::string>("content")};
}

json::Value FileConflict::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  out["base_content"] = base_content ? json::Value(*base_content) : json::Value(nullptr);
  out["left_content"] = left_content;
  out["right_content"] = right_content;
  out["regions"] = json::array_of(regions);
  return out;
}

FileConflict FileConflict::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore,
                             {"path", "base_content", "left_content", "right_content", "regions"});
  FileConflict conflict;
  conflict.path = r.get<std::string>("path");
  conflict.base_content = r.get_optional<std::string>("base_content");
  conflict.left_content = r.get<std::string>("left_content");
  conflict.right_content = r.get<std::string>("right_content");
  conflict.regions = records_of<ConflictRegion>(r.require("regions"));
  return conflict;
}

json::Value ConvergenceReport::to_json() const {
  json::Value out = json::Value::object();
  out["left_spec"] = left_spec;
  out["right_spec"] = right_spec;
  out["base_seal_id"] = base_seal_id ? json::Value(*base_seal_id) : json::Value(nullptr);
  out["left_seal_id"] = left_seal_id;
  out["right_seal_id"] = right_seal_id;
  out["auto_merged"] = json::array_of(auto_merged);
  out["conflicts"] = json::array_of(conflicts);
  out["left_only"] = left_only;
  out["right_only"] = right_only;
  out["is_clean"] = is_clean;
  return out;
}

ConvergenceReport ConvergenceReport::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore,
                             {"left_spec", "right_spec", "base_seal_id", "left_seal_id", "right_seal_id",
                              "auto_merged", "conflicts", "left_only", "right_only", "is_clean"});
  ConvergenceReport report;
  report.left_spec = r.get<std::string>("left_spec");
  report.right_spec = r.get<std::string>("right_spec");
  report.base_seal_id = r.get_optional<std::string>("base_seal_id");
  report.left_seal_id = r.get<std::string>("left_seal_id");
  report.right_seal_id = r.get<std::string>("right_seal_id");
  report.auto_merged = records_of<MergedFile>(r.require("auto_merged"));
  report.conflicts = records_of<FileConflict>(r.require("conflicts"));
  report.left_only = r.get<std::vector<std::string>>("left_only");
  report.right_only = r.get<std::vector<std::string>>("right_only");
  report.is_clean = truth_of(r.require("is_clean"));
  return report;
}

json::Value ResolutionRecord::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  out["strategy"] = strategy;
  json::put_if_present(out, "chosen_spec", chosen_spec);
  json::put_if_present(out, "lost_content_warning", lost_content_warning);
  return out;
}

json::Value MergeStepResult::to_json() const {
  json::Value out = json::Value::object();
  out["left_spec"] = left_spec;
  out["right_spec"] = right_spec;
  out["auto_merged"] = auto_merged;
  out["conflicts"] = conflicts;
  out["left_only"] = left_only;
  out["right_only"] = right_only;
  put_strings_if_any(out, "conflict_files", conflict_files);
  put_records_if_any(out, "resolutions", resolutions);
  out["clean"] = clean;
  out["degraded"] = degraded;
  json::put_if_present(out, "error", error);
  return out;
}

json::Value PipelineEscalation::to_json() const {
  json::Value out = json::Value::object();
  out["file_path"] = file_path;
  out["reason"] = reason;
  out["conflict_class"] = conflict_class;
  out["left_spec"] = left_spec;
  out["right_spec"] = right_spec;
  out["recommended_action"] = recommended_action;
  json::put_if_present(out, "left_content", left_content);
  json::put_if_present(out, "right_content", right_content);
  json::put_if_present(out, "suggested_content", suggested_content);
  json::put_if_present(out, "suggestion_confidence", suggestion_confidence);
  return out;
}

PipelineEscalation PipelineEscalation::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore,
                             {"file_path", "reason", "conflict_class", "left_spec", "right_spec",
                              "recommended_action", "left_content", "right_content", "suggested_content",
                              "suggestion_confidence"});
  PipelineEscalation escalation;
  escalation.file_path = r.get<std::string>("file_path");
  escalation.reason = r.get<std::string>("reason");
  escalation.conflict_class = r.get<std::string>("conflict_class");
  escalation.left_spec = r.get<std::string>("left_spec");
  escalation.right_spec = r.get<std::string>("right_spec");
  escalation.recommended_action = r.get<std::string>("recommended_action");
  escalation.left_content = r.get_optional<std::string>("left_content");
  escalation.right_content = r.get_optional<std::string>("right_content");
  escalation.suggested_content = r.get_optional<std::string>("suggested_content");
  escalation.suggestion_confidence = r.get_optional<double>("suggestion_confidence");
  return escalation;
}

json::Value FileAlternative::to_json() const {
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
  out["values"] = json::array_of(values);
  out["consistent"] = consistent;
  json::put_if_present(out, "warning", warning);
  return out;
}

json::Value ConvergenceQualityReport::to_json() const {
  json::Value out = json::Value::object();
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
  if (quality_report) out["quality_report"] = quality_report->to_json();
  put_strings_if_any(out, "files_changed", files_changed);
  if (convergence_record) out["convergence_record"] = convergence_record->to_json();
  return out;
}

}  // namespace zelk::convergence
