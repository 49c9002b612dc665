// Seal-tree convergence, the part that needs no repository: the records of a
// run (the report a caller keeps and hands back to materialize it) and the
// merge of one path from the versions several specs' latest trees hold.
//
// Versions are merged in spec order into one accumulated version, each over
// the same base (the genesis tree's). A true conflict is never settled by
// keeping one side: it is handed to a person as an escalation, the path is
// not clean and the accumulated version stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/convergence/report.hpp"
#include "core/store/convergence_pending.hpp"

namespace zelk::seal_tree {

using convergence_pending::ShadowResult;

// One path merged from the specs that changed it.
struct SealTreeMergeResult {
  std::string path;
  std::string base_hash;  // the genesis tree's object id, "" when it lacks the path
  // (spec id, object id in that spec's latest tree, "" when it lacks the
  // path), in spec order; serialized as two-element lists.
  std::vector<std::pair<std::string, std::string>> spec_versions;
  std::string merged_hash;  // the merged version's object id, "" for a deletion
  double confidence = 1.0;  // 1.0 when clean, else 0.0
  bool clean = true;

  bool operator==(const SealTreeMergeResult&) const = default;
  json::Value to_json() const;
  static SealTreeMergeResult from_json(const json::Value& value);
};

// The result of a run. Every key is always written (convergence_seal_id as
// null when absent). Read back with every key but convergence_seal_id
// required ("missing field `k`"); unknown keys are ignored.
struct SealTreeConvergenceReport {
  std::vector<SealTreeMergeResult> merged_files;
  std::vector<convergence::PipelineEscalation> escalations;
  std::optional<std::string> convergence_seal_id;  // the run record's object id; none when nothing merged
  bool is_clean = true;
  std::vector<std::string> specs_converged;
  std::vector<ShadowResult> shadow_results;  // one per merged file, same order

  bool operator==(const SealTreeConvergenceReport&) const = default;
  json::Value to_json() const;
  static SealTreeConvergenceReport from_json(const json::Value& value);
};

// One spec's version of a path: its bytes, none when the spec's latest tree
// lacks the path (the spec deleted it).
struct SpecVersion {
  std::string spec_id;
  std::optional<std::string> bytes;
};

// The merge of one path.
struct PathMerge {
  std::optional<std::string> merged;  // none: the merged version is a deletion
  bool clean = true;
  std::vector<convergence::PipelineEscalation> escalations;
};

// Merges `versions` (two or more, in spec order) over `base` (none when the
// genesis tree lacks the path) through core/ops/file_merge by the line
// merge: a deletion stays a deletion, bytes that are not UTF-8 are never
// merged as text, and a merge the clean gate refuses is a true conflict
// (its escalation's reason says why). A version equal to the accumulated
// one changes nothing.
PathMerge merge_versions(std::string_view path, const std::optional<std::string>& base,
                         const std::vector<SpecVersion>& versions);

// The name of the accumulated side when version `index` (from 1) is merged
// into it: the first spec's id for the second version, else
// "accumulated(<ids of versions 0 .. index-1 joined with '+'>)".
std::string left_label(const std::vector<SpecVersion>& versions, std::size_t index);

}  // namespace zelk::seal_tree
