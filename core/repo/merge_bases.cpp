#include "core/repo/merge_bases.hpp"

#include <map>
#include <tuple>
#include <utility>

#include "core/base/text.hpp"
#include "core/ops/bridge.hpp"
#include "core/ops/file_merge.hpp"
#include "core/repo/converge.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::merge_bases {
namespace {

using file_merge::FileMergeOutcome;

// What a merge that is no conflict leaves at the path: a version as stored,
// or the joined text.
std::optional<std::string> result_of(const FileMergeOutcome& outcome, const std::optional<std::string>& left,
                                     const std::optional<std::string>& right) {
  switch (outcome.kind) {
    case FileMergeOutcome::Kind::TakeLeft:
      return left;
    case FileMergeOutcome::Kind::TakeRight:
      return right;
    case FileMergeOutcome::Kind::Merged:
      return outcome.merged;
    case FileMergeOutcome::Kind::Conflict:
      break;
  }
  return std::nullopt;
}

// Bases that differ at a path and merges over them that give different
// results: no result can be shown to hold both sides' work.
FileMergeOutcome bases_differ(FileMergeOutcome over_chosen, const std::optional<std::string>& left,
                              const std::optional<std::string>& right) {
  FileMergeOutcome out;
  out.kind = FileMergeOutcome::Kind::Conflict;
  const bool texts = left && right && text::is_valid_utf8(*left) && text::is_valid_utf8(*right);
  out.verdict = texts                  ? file_merge::Verdict::Texts
                : (!left || !right)    ? file_merge::Verdict::Deleted
                                       : file_merge::Verdict::NotText;
  out.refusal =
      "the nearest common ancestors of the two sides hold different versions of the file, and merging over each "
      "gives a different result";
  out.pipeline = std::move(over_chosen.pipeline);
  return out;
}

// The versions seal `id` left at the paths it changed against its parent:
// its change list's, or for an import from git, which lists every file it
// holds, its tree's at the paths where it differs from its parent's.
void add_own_versions(history::History& history, const std::string& id, Versions& out) {
  static const index::Entries kNothing;
  const seal::Seal& sealed = history.seal(id);
  if (!bridge::is_import(sealed)) {
    for (const seal::FileChange& change : sealed.changes) out.insert_or_assign(change.path, change.new_hash);
    return;
  }
  const std::optional<std::string> parent = sealed.parent;
  const index::Entries& before = parent ? history.seal_tree(*parent) : kNothing;
  index::for_each_change(before, history.seal_tree(id), [&](const std::string& path, const auto*, const auto* after) {
    out.insert_or_assign(path, after ? std::optional<std::string>(after->hash) : std::nullopt);
  });
}

// The paths seal `id` of `line` changed, with the versions it left. A seal
// that recorded a merge lists its changes against its parent only; against
// a tip it merged (one `line` holds) it decided every path the two lines
// it joined changed since they parted, including those where it kept its
// parent's version, such as a line of the tip the merge left out. That
// version is the one the newest seal of the parent's side to name the path
// left, or, for a path only the tip's side named, the seal's tree's. The
// seal a working tree came from is no such decision: the seal only carries
// its work.
Versions named_versions(history::History& history, const history::SealIds& line, const std::string& id) {
  Versions out;
  add_own_versions(history, id, out);
  const history::Parents parents = history.parents(id);
  Paths decided;
  std::map<std::string, std::pair<Timestamp, std::optional<std::string>>, std::less<>> kept;  // the parent's side's
  const auto decide = [&](const std::string& seal_id, bool parent_side) {
    Versions versions;
    add_own_versions(history, seal_id, versions);
    const Timestamp when = history.seal(seal_id).timestamp;
    for (auto& [path, version] : versions) {
      decided.insert(path);
      if (!parent_side) continue;
      auto [slot, added] = kept.try_emplace(path, when, version);
      if (!added && when > slot->second.first) slot->second = {when, std::move(version)};
    }
  };
  for (const std::string& tip : parents.merged) {
    if (!line.contains(tip)) continue;  // a tip the store lacks is no link
    if (!parents.parent) {
      for (const std::string& seal_id : history.reached(tip)) decide(seal_id, false);
      continue;
    }
    // Walked only down to where the two lines meet.
    const history::SealsApart apart = history::seals_apart(history, tip, *parents.parent, history::Unloadable::Fail);
    for (const std::string& seal_id : apart.first_only) decide(seal_id, false);
    for (const std::string& seal_id : apart.second_only) decide(seal_id, true);
  }
  const index::Entries* tree = nullptr;
  for (const std::string& path : decided) {
    if (out.contains(path)) continue;
    if (const auto parent_side = kept.find(path); parent_side != kept.end()) {
      out.emplace(path, parent_side->second.second);
      continue;
    }
    if (tree == nullptr) tree = &history.seal_tree(id);
    out.emplace(path, index::hash_in(*tree, path));
  }
  return out;
}

}  // namespace

Paths own_paths(history::History& history, const std::string& id) {
  Versions versions;
  add_own_versions(history, id, versions);
  Paths paths;
  for (auto& [path, version] : versions) paths.insert(path);
  return paths;
}

std::string spec_tip(history::History& history, const spec::Spec& record) {
  std::optional<std::string> head = history.spec_head(record.id);
  return head ? std::move(*head) : record.sealed_by.back();
}

Bases::Bases(history::History& history, const history::SealIds& reached_from_left, std::string_view right_tip)
    : history_(&history), seal_ids_(history.nearest_common_ancestors(reached_from_left, right_tip)) {
  static const index::Entries kNoBase;
  for (const std::string& id : seal_ids_) {
    trees_.push_back(&history.seal_tree(id));
    reached_.push_back(history.reached(id));
  }
  if (trees_.empty()) {
    trees_.push_back(&kNoBase);
    reached_.emplace_back();
  }
}

std::optional<std::string> Bases::chosen() const {
  if (seal_ids_.empty()) return std::nullopt;
  return seal_ids_.front();
}

const Versions& Bases::versions_left(const history::SealIds& line, const std::string& id) const {
  if (const auto known = versions_.find(id); known != versions_.end()) return known->second;
  return versions_.emplace(id, named_versions(*history_, line, id)).first->second;
}

Bases::Named Bases::named_on(const history::SealIds& line, std::size_t base) const {
  struct Newest {
    Timestamp when;
    const std::string* seal;
    const std::optional<std::string>* version;
  };
  std::map<std::string_view, Newest> newest;
  for (const std::string& id : line) {
    if (reached_[base].contains(id)) continue;
    const Timestamp when = history_->seal(id).timestamp;
    for (const auto& [path, version] : versions_left(line, id)) {
      auto [slot, added] = newest.try_emplace(path, Newest{when, &id, &version});
      if (!added && std::tie(when, id) > std::tie(slot->second.when, *slot->second.seal)) {
        slot->second = {when, &id, &version};
      }
    }
  }
  Named named;
  for (const auto& [path, by] : newest) named.emplace(std::string(path), Left{*by.seal, *by.version});
  return named;
}

Bases::Side Bases::side(const history::SealIds& line, Paths also) const {
  Side out;
  out.also = std::move(also);
  for (std::size_t i = 0; i < trees_.size(); ++i) out.named.push_back(named_on(line, i));
  return out;
}

Paths Bases::changed_on(const Side& side, const index::Entries& tree) const {
  Paths changed;
  for (std::size_t i = 0; i < trees_.size(); ++i) {
    for (const std::string& path : side.also) {
      if (index::hash_in(tree, path) != index::hash_in(*trees_[i], path)) changed.insert(path);
    }
    for (const auto& [path, left] : side.named[i]) {
      if (side.also.contains(path)) continue;
      if (left.version != index::hash_in(*trees_[i], path)) changed.insert(path);
    }
  }
  return changed;
}

Bases::Named Bases::carried_by_other(const Side& side, const Side& other, const index::Entries& other_tree) const {
  Named carried;
  for (const auto& [path, left] : side.named.front()) {
    if (other.named.front().contains(path) || other.also.contains(path)) continue;
    if (left.version != index::hash_in(other_tree, path)) carried.emplace(path, left);
  }
  return carried;
}

bool Bases::disagree_at(std::string_view path) const {
  const std::optional<std::string> first = index::hash_in(tree(), path);
  for (const index::Entries* base : trees_) {
    if (index::hash_in(*base, path) != first) return true;
  }
  return false;
}

FileMergeOutcome Bases::merge(const object::ObjectStore& objects, const std::string& path,
                              const file_merge::FileVersions& versions, const file_merge::MergeRequest& request) const {
  FileMergeOutcome over_chosen = file_merge::merge_file(versions, request);
  if (!disagree_at(path) || over_chosen.kind == FileMergeOutcome::Kind::Conflict) return over_chosen;
  const std::optional<std::string> result = result_of(over_chosen, versions.left, versions.right);
  for (std::size_t i = 1; i < trees_.size(); ++i) {
    const FileMergeOutcome over_other = file_merge::merge_file(
        {converge::file_bytes_at_tree(objects, *trees_[i], path), versions.left, versions.right}, request);
    if (over_other.kind == FileMergeOutcome::Kind::Conflict ||
        result_of(over_other, versions.left, versions.right) != result) {
      return bases_differ(std::move(over_chosen), versions.left, versions.right);
    }
  }
  return over_chosen;
}

}  // namespace zelk::merge_bases
