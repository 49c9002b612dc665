/*
 * Implements the pure synchronization rules: the JSON forms of the push, pull, status and conflict
 * records, the field-by-field merge of one spec present on both sides, and the classification of
 * two heads. merge_spec starts from the destination record and folds the source in through three
 * helpers: the status ranking, an order-keeping list union and a fill of absent optionals.
 * relate_heads reaches no store itself. The caller's two ancestry callbacks answer it, and it asks
 * them only after the cheap presence and equality checks.
 */
#include "core/ops/remote.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/json.hpp"

namespace zelk::remote {
namespace {

using spec::Spec;
using spec::SpecStatus;

// pending < in-progress < complete; blocked stands above all of them.
int status_rank(SpecStatus status) {
  switch (status) {
    case SpecStatus::Pending: return 0;
    case SpecStatus::InProgress: return 1;
    case SpecStatus::Complete: return 2;
    case SpecStatus::Blocked: return 3;
  }
  // Reached only for a value outside the four enumerators, which then ranks as pending.
  return 0;
}

// Ties keep `a`. merge_spec passes the destination first, so an equal status stays the
// destination's. For example, complete against blocked gives blocked (2 < 3).
SpecStatus further_status(SpecStatus a, SpecStatus b) { return status_rank(a) >= status_rank(b) ? a : b; }

// The destination's items in their order (duplicates kept), then each item
// of the source that is not in the result yet.
std::string_view key_of(const std::string& item) { return item; }
// A link is keyed by its seal string followed by its head string.
std::string key_of(const spec::SealLink& item) { return item.seal + item.head; }

template <class T>
std::vector<T> union_list(const std::vector<T>& source, const std::vector<T>& destination) {
  std::vector<T> merged = destination;
  std::unordered_set<std::string> present;
  // Only destination keys are seeded before the source is walked, so the destination's own
  // duplicates survive while repeated source items collapse to one. For example, destination [a,
  // a, b] and source [c, b, c] give [a, a, b, c].
  for (const T& item : destination) present.emplace(key_of(item));
  for (const T& item : source) {
    if (present.emplace(key_of(item)).second) merged.push_back(item);
  }
  return merged;
}

template <class T>
void fill_absent(std::optional<T>& destination, const std::optional<T>& source) {
  // A present destination value wins even when the source's differs, and nothing reports the
  // difference.
  if (!destination) destination = source;
}

// Push and pull report the same counts under keys named by their direction:
// "objects_pushed" or "objects_pulled", and so on.
json::Value counts_json(const std::string& remote, std::string_view direction,
                        const std::array<std::uint64_t, 3>& counts, bool head_updated,
                        const std::vector<SpecMergeConflict>& conflicts) {
  json::Value v = json::Value::object();
  v["remote"] = remote;
  // The name order must match the order of the counts array: objects, seals, specs.
  const std::array<std::string_view, 3> kinds = {"objects", "seals", "specs"};
  for (std::size_t i = 0; i < kinds.size(); ++i) v[fmt::format("{}_{}", kinds[i], direction)] = counts[i];
  v["head_updated"] = head_updated;
  if (!conflicts.empty()) v["spec_conflicts"] = json::array_of(conflicts);
  return v;
}

}  // namespace

json::Value SpecMergeConflict::to_json() const {
  json::Value v = json::Value::object();
  v["spec_id"] = spec_id;
  v["field"] = field;
  v["local_value"] = local_value;
  v["remote_value"] = remote_value;
  v["resolution"] = resolution;
  return v;
}

json::Value PushResult::to_json() const {
  return counts_json(remote, "pushed", {objects_pushed, seals_pushed, specs_pushed}, head_updated, spec_conflicts);
}

json::Value PullResult::to_json() const {
  return counts_json(remote, "pulled", {objects_pulled, seals_pulled, specs_pulled}, head_updated, spec_conflicts);
}

json::Value RemoteStatus::to_json() const {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["path"] = path;
  // An absent head becomes JSON null, so the key is still written.
  v["local_head"] = local_head ? json::Value(*local_head) : json::Value(nullptr);
  v["remote_head"] = remote_head ? json::Value(*remote_head) : json::Value(nullptr);
  v["ahead"] = ahead;
  v["behind"] = behind;
  return v;
}

Spec merge_spec(const Spec& source, const Spec& destination) {
  Spec merged = destination;
  if (merged.slug.empty()) merged.slug = source.slug;
  // Strictly newer only: on equal update times the destination's title and description stay.
  if (source.updated_at > destination.updated_at) {
    merged.title = source.title;
    merged.description = source.description;
  }
  merged.status = further_status(destination.status, source.status);
  merged.depends_on = union_list(source.depends_on, destination.depends_on);
  merged.file_scope = union_list(source.file_scope, destination.file_scope);
  merged.sealed_by = union_list(source.sealed_by, destination.sealed_by);
  merged.acceptance_criteria = union_list(source.acceptance_criteria, destination.acceptance_criteria);
  merged.design_notes = union_list(source.design_notes, destination.design_notes);
  merged.tech_stack = union_list(source.tech_stack, destination.tech_stack);
  merged.taken_in = union_list(source.taken_in, destination.taken_in);
  merged.made_from = union_list(source.made_from, destination.made_from);
  // min and max make these three times the same whichever side flows into which.
  merged.created_at = std::min(source.created_at, destination.created_at);
  merged.updated_at = std::max(source.updated_at, destination.updated_at);
  merged.last_activity = std::max(source.last_activity, destination.last_activity);
  fill_absent(merged.completion_summary, source.completion_summary);
  fill_absent(merged.commit_hash, source.commit_hash);
  fill_absent(merged.workspace, source.workspace);
  fill_absent(merged.claimed_by, source.claimed_by);
  fill_absent(merged.genesis_tree, source.genesis_tree);
  fill_absent(merged.completed_at, source.completed_at);
  fill_absent(merged.committed_at, source.committed_at);
  return merged;
}

HeadRelation relate_heads(const std::optional<std::string>& source, const std::optional<std::string>& destination,
                          const ChainHas& in_source_store, const ChainHas& in_destination_store) {
  if (!source) return HeadRelation::SourceEmpty;
  if (!destination) return HeadRelation::DestinationEmpty;
  if (*source == *destination) return HeadRelation::Same;
  // The source store is asked whether the destination head lies on the source's chain. A yes means
  // the destination can be fast-forwarded.
  if (in_source_store(*source, *destination)) return HeadRelation::SourceAhead;
  if (in_destination_store(*destination, *source)) return HeadRelation::DestinationAhead;
  return HeadRelation::Diverged;
}

}  // namespace zelk::remote
