#include "core/ops/seal_tree_merge.hpp"

#include <fmt/format.h>

#include "core/ops/file_merge.hpp"

namespace zelk::seal_tree {
namespace {

using convergence::ConflictRegion;
using convergence::PipelineEscalation;
using file_merge::FileMergeOutcome;

constexpr std::string_view kConflictClass = "seal_tree_conflict";
constexpr std::string_view kRecommendedAction = "Manual resolution required \u2014 both specs modified the same region";

// Where the two sides part: each region's base line and the lengths of its
// two sides, or, for a file decided whole, why it could not be merged.
std::string conflict_reason(const std::vector<ConflictRegion>& regions, const std::optional<std::string>& base,
                            const std::optional<std::string>& left, const std::optional<std::string>& right) {
  std::vector<std::string> parts;
  for (const ConflictRegion& region : regions) {
    parts.push_back(fmt::format("base@{}: {} lines vs {} lines", region.base_start, region.left_lines.size(),
                                region.right_lines.size()));
  }
  if (parts.empty()) {
    parts.emplace_back(!left || !right ? "deleted on one side, changed on the other"
                       : !base         ? "created on both sides with different contents"
                                       : "content that is not UTF-8 text");
  }
  return fmt::format("True conflict in seal-tree merge: {}", fmt::join(parts, "; "));
}

PipelineEscalation escalation(std::string_view path, const std::vector<SpecVersion>& versions, std::size_t index,
                              const std::optional<std::string>& base, const std::optional<std::string>& accumulated,
                              const std::vector<ConflictRegion>& regions) {
  const SpecVersion& incoming = versions[index];
  PipelineEscalation out;
  out.file_path = path;
  out.reason = conflict_reason(regions, base, accumulated, incoming.bytes);
  out.conflict_class = kConflictClass;
  out.left_spec = left_label(versions, index);
  out.right_spec = incoming.spec_id;
  out.recommended_action = kRecommendedAction;
  out.left_content = file_merge::shown(accumulated);
  out.right_content = file_merge::shown(incoming.bytes);
  return out;
}

json::Value versions_to_json(const std::vector<std::pair<std::string, std::string>>& versions) {
  json::Value out = json::Value::array();
  for (const auto& [spec_id, object_id] : versions) out.push_back(json::Value::array({spec_id, object_id}));
  return out;
}

}  // namespace

json::Value SealTreeMergeResult::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  out["base_hash"] = base_hash;
  out["spec_versions"] = versions_to_json(spec_versions);
  out["merged_hash"] = merged_hash;
  out["confidence"] = confidence;
  out["clean"] = clean;
  return out;
}

SealTreeMergeResult SealTreeMergeResult::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  SealTreeMergeResult out;
  out.path = r.get<std::string>("path");
  out.base_hash = r.get<std::string>("base_hash");
  for (const json::Value& pair : json::decode_array(r.require("spec_versions"))) {
    out.spec_versions.push_back(json::decode_string_pair(pair));
  }
  out.merged_hash = r.get<std::string>("merged_hash");
  out.confidence = r.get<double>("confidence");
  out.clean = r.get<bool>("clean");
  return out;
}

json::Value SealTreeConvergenceReport::to_json() const {
  json::Value out = json::Value::object();
  out["merged_files"] = json::array_of(merged_files);
  out["escalations"] = json::array_of(escalations);
  out["convergence_seal_id"] = convergence_seal_id ? json::Value(*convergence_seal_id) : json::Value(nullptr);
  out["is_clean"] = is_clean;
  out["specs_converged"] = specs_converged;
  out["shadow_results"] = json::array_of(shadow_results);
  return out;
}

SealTreeConvergenceReport SealTreeConvergenceReport::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  SealTreeConvergenceReport out;
  for (const json::Value& merged : json::decode_array(r.require("merged_files"))) {
    out.merged_files.push_back(SealTreeMergeResult::from_json(merged));
  }
  for (const json::Value& escalated : json::decode_array(r.require("escalations"))) {
    out.escalations.push_back(convergence::PipelineEscalation::from_json(escalated));
  }
  out.convergence_seal_id = r.get_optional<std::string>("convergence_seal_id");
  out.is_clean = r.get<bool>("is_clean");
  out.specs_converged = r.get<std::vector<std::string>>("specs_converged");
  for (const json::Value& shadow : json::decode_array(r.require("shadow_results"))) {
    out.shadow_results.push_back(ShadowResult::from_json(shadow));
  }
  return out;
}

std::string left_label(const std::vector<SpecVersion>& versions, std::size_t index) {
  if (index == 1) return versions.front().spec_id;
  std::vector<std::string_view> earlier;
  for (std::size_t i = 0; i < index; ++i) earlier.push_back(versions[i].spec_id);
  return fmt::format("accumulated({})", fmt::join(earlier, "+"));
}

PathMerge merge_versions(std::string_view path, const std::optional<std::string>& base,
                         const std::vector<SpecVersion>& versions) {
  PathMerge out;
  out.merged = versions.front().bytes;
  for (std::size_t i = 1; i < versions.size(); ++i) {
    const std::optional<std::string>& incoming = versions[i].bytes;
    if (incoming == out.merged) continue;
    FileMergeOutcome outcome = file_merge::merge_file({base, out.merged, incoming});
    switch (outcome.kind) {
      case FileMergeOutcome::Kind::TakeLeft:
        break;
      case FileMergeOutcome::Kind::TakeRight:
        out.merged = incoming;
        break;
      case FileMergeOutcome::Kind::Merged:
        out.merged = std::move(outcome.merged);
        break;
      case FileMergeOutcome::Kind::Conflict:
        out.escalations.push_back(escalation(path, versions, i, base, out.merged, outcome.regions));
        out.clean = false;
        break;
    }
  }
  return out;
}

}  // namespace zelk::seal_tree
