/*
 * Implements the merge of one path and the JSON forms of the seal-tree run records. merge_versions
 * folds each later spec version into an accumulated one through file_merge over the shared base. A
 * conflict builds an escalation from conflict_reason, whole_file_reason and left_label and leaves
 * the accumulated bytes as they were. The two field tables drive both writing and reading of the
 * records.
 */
#include "core/ops/seal_tree_merge.hpp"

#include <fmt/format.h>

#include "core/base/json_fields.hpp"
#include "core/ops/file_merge.hpp"

namespace zelk::seal_tree {
namespace {

using convergence::ConflictRegion;
using convergence::PipelineEscalation;
using file_merge::FileMergeOutcome;

constexpr std::string_view kConflictClass = "seal_tree_conflict";
constexpr std::string_view kRecommendedAction = "Manual resolution required \u2014 both specs modified the same region";

// Why a file decided whole (or two files created apart) could not be
// merged.
std::string_view whole_file_reason(file_merge::Verdict verdict) {
  if (verdict == file_merge::Verdict::Deleted) return "deleted on one side, changed on the other";
  if (verdict == file_merge::Verdict::CreatedApart) return "created on both sides with different contents";
  // Every verdict other than the two above is described as non-UTF-8 content.
  return "content that is not UTF-8 text";
}

// Where the two sides part: each region's base line and the lengths of its
// two sides; for a merge the clean gate refused, why; otherwise why the
// file could not be merged.
std::string conflict_reason(const FileMergeOutcome& outcome) {
  std::vector<std::string> parts;
  for (const ConflictRegion& region : outcome.regions) {
    parts.push_back(fmt::format("base@{}: {} lines vs {} lines", region.base_start, region.left_lines.size(),
                                region.right_lines.size()));
  }
  if (!outcome.refusal.empty()) parts.push_back(outcome.refusal);
  // The whole-file reason is used only when there are no regions and no refusal.
  if (parts.empty()) parts.emplace_back(whole_file_reason(outcome.verdict));
  return fmt::format("True conflict in seal-tree merge: {}", fmt::join(parts, "; "));
}

PipelineEscalation escalation(std::string_view path, const std::vector<SpecVersion>& versions, std::size_t index,
                              const std::optional<std::string>& accumulated, const FileMergeOutcome& outcome) {
  // `index` must be at least 1, because the left side is the accumulation of every earlier
  // version.
  const SpecVersion& incoming = versions[index];
  PipelineEscalation out;
  out.file_path = path;
  out.reason = conflict_reason(outcome);
  out.conflict_class = kConflictClass;
  out.left_spec = left_label(versions, index);
  out.right_spec = incoming.spec_id;
  out.recommended_action = kRecommendedAction;
  // Both sides go through file_merge::shown, so an absent version (a deletion) is shown the same
  // way on either side.
  out.left_content = file_merge::shown(accumulated);
  out.right_content = file_merge::shown(incoming.bytes);
  return out;
}

std::vector<std::pair<std::string, std::string>> string_pairs(const json::Value& value) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Each array element is decoded as a pair of strings, and the order is kept.
  for (const json::Value& pair : json::decode_array(value)) pairs.push_back(json::decode_string_pair(pair));
  return pairs;
}

const auto kMergeResultFields = json::Fields(
    json::field("path", &SealTreeMergeResult::path),
    json::field("base_hash", &SealTreeMergeResult::base_hash),
    json::decoded_field("spec_versions", &SealTreeMergeResult::spec_versions, string_pairs),
    json::field("merged_hash", &SealTreeMergeResult::merged_hash),
    json::field("confidence", &SealTreeMergeResult::confidence),
    json::field("clean", &SealTreeMergeResult::clean));

const auto kReportFields = json::Fields(
    json::field("merged_files", &SealTreeConvergenceReport::merged_files),
    json::field("escalations", &SealTreeConvergenceReport::escalations),
    json::field("convergence_seal_id", &SealTreeConvergenceReport::convergence_seal_id,
                json::Stored::NullWhenEmpty),
    json::field("is_clean", &SealTreeConvergenceReport::is_clean),
    json::field("specs_converged", &SealTreeConvergenceReport::specs_converged),
    json::field("shadow_results", &SealTreeConvergenceReport::shadow_results));

}  // namespace

json::Value SealTreeMergeResult::to_json() const { return kMergeResultFields.write(*this); }

SealTreeMergeResult SealTreeMergeResult::from_json(const json::Value& value) {
  // Keys outside the table are skipped rather than rejected.
  return kMergeResultFields.read(value, json::UnknownKeys::Ignore);
}

json::Value SealTreeConvergenceReport::to_json() const { return kReportFields.write(*this); }

SealTreeConvergenceReport SealTreeConvergenceReport::from_json(const json::Value& value) {
  return kReportFields.read(value, json::UnknownKeys::Ignore);
}

std::string left_label(const std::vector<SpecVersion>& versions, std::size_t index) {
  // For example, with versions a, b and c, index 1 gives "a" and index 2 gives "accumulated(a+b)".
  if (index == 1) return versions.front().spec_id;
  std::vector<std::string_view> earlier;
  for (std::size_t i = 0; i < index; ++i) earlier.push_back(versions[i].spec_id);
  return fmt::format("accumulated({})", fmt::join(earlier, "+"));
}

PathMerge merge_versions(std::string_view path, const std::optional<std::string>& base,
                         const std::vector<SpecVersion>& versions) {
  PathMerge out;
  // Needs at least one version, since front() is taken unconditionally.
  out.merged = versions.front().bytes;
  for (std::size_t i = 1; i < versions.size(); ++i) {
    const std::optional<std::string>& incoming = versions[i].bytes;
    // Equal optionals include two absent ones, so a deletion after a deletion is skipped without a
    // merge.
    if (incoming == out.merged) continue;
    // Every step merges against the same genesis base rather than the previous accumulation, so
    // each spec's change is measured from one starting point.
    FileMergeOutcome outcome = file_merge::merge_file({base, out.merged, incoming}, file_merge::by_line_merge(path));
    switch (outcome.kind) {
      // TakeLeft keeps the accumulated version unchanged.
      case FileMergeOutcome::Kind::TakeLeft:
        break;
      case FileMergeOutcome::Kind::TakeRight:
        out.merged = incoming;
        break;
      case FileMergeOutcome::Kind::Merged:
        out.merged = std::move(outcome.merged);
        break;
      case FileMergeOutcome::Kind::Conflict:
        // The escalation holds the accumulated side from before this version. Merging then goes on
        // with later versions, so one path can collect several escalations.
        out.escalations.push_back(escalation(path, versions, i, out.merged, outcome));
        out.clean = false;
        break;
    }
  }
  return out;
}

}  // namespace zelk::seal_tree
