#include "core/repo/merge_bases.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "core/base/text.hpp"
#include "core/ops/bridge.hpp"
#include "core/ops/file_merge.hpp"
#include "core/repo/converge.hpp"
#include "core/store/object.hpp"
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

// One side of a merge: its seals since the two lines parted, by path the
// seals of them that named it, and its tip.
using Namers = std::map<std::string, std::vector<std::string>, std::less<>>;
struct MergeSide {
  const std::vector<std::string>& seals;
  const Namers& named;
  const std::string& tip;
};

// The seals of one spec on both sides of a merge: its line had forked (a
// restore, then a seal of the spec), and where the merge, seal `merge`,
// did not keep the `taken` side's version at the paths the spec's seals
// there named, it took them out as the spec's step back from them
// (Bases::take_out). Its version there is the step's, no decision of the
// seal that recorded it: `steps` gains, for each such path, the spec's
// seals on the `kept` side, the other seals of either side that named it
// (work the merge joined or left out there), and whether the merge left
// the kept side's version there.
void note_steps(history::History& history, const std::string& merge, const MergeSide& taken, const MergeSide& kept,
                std::map<std::string, StepDecision, std::less<>>& steps) {
  std::map<std::string, history::SealIds, std::less<>> kept_by_spec;
  for (const std::string& id : kept.seals) {
    if (const std::optional<std::string>& spec_id = history.seal(id).spec_id) kept_by_spec[*spec_id].insert(id);
  }
  const auto add_beside = [&](StepDecision& step, const Namers& named, const std::string& path, auto&& stepped) {
    if (const auto namers = named.find(path); namers != named.end()) {
      for (const std::string& namer : namers->second) {
        if (!stepped(namer)) step.beside.insert(namer);
      }
    }
  };
  for (const std::string& id : taken.seals) {
    const std::optional<std::string> spec_id = history.seal(id).spec_id;
    const auto stepping = spec_id ? kept_by_spec.find(*spec_id) : kept_by_spec.end();
    if (stepping == kept_by_spec.end()) continue;
    for (const std::string& path : own_paths(history, id)) {
      const std::optional<std::string> merged = index::hash_in(history.seal_tree(merge), path);
      if (merged == index::hash_in(history.seal_tree(taken.tip), path)) continue;  // the merge kept their work
      StepDecision& step = steps[path];
      step.stepping.insert(stepping->second.begin(), stepping->second.end());
      step.kept_whole = step.kept_whole && merged == index::hash_in(history.seal_tree(kept.tip), path);
      add_beside(step, kept.named, path, [&](const std::string& namer) { return stepping->second.contains(namer); });
      add_beside(step, taken.named, path,
                 [&](const std::string& namer) { return history.seal(namer).spec_id == spec_id; });
    }
  }
}

// The paths seal `id` of `line` changed, with the versions it left. A seal
// that recorded a merge lists its changes against its parent only; against
// a tip it merged (one `line` holds) it decided every path the two lines
// it joined changed since they parted, including those where it kept its
// parent's version, such as a line of the tip the merge left out. That
// version is the one the newest seal of the parent's side to name the path
// left, or, for a path only the tip's side named, the seal's tree's. The
// seal a working tree came from is no such decision: the seal only carries
// its work. Where the merge took a spec's step back, what it left at the
// step's paths is told apart (note_steps).
Decided named_versions(history::History& history, const history::SealIds& line, const std::string& id) {
  Decided out;
  add_own_versions(history, id, out.versions);
  const history::Parents parents = history.parents(id);
  Paths decided;
  std::map<std::string, std::pair<Timestamp, std::optional<std::string>>, std::less<>> kept;  // the parent's side's
  Namers named[2];  // by side: the tip's, the parent's
  const auto decide = [&](const std::string& seal_id, bool parent_side) {
    Versions versions;
    add_own_versions(history, seal_id, versions);
    const Timestamp when = history.seal(seal_id).timestamp;
    for (auto& [path, version] : versions) {
      decided.insert(path);
      named[parent_side][path].push_back(seal_id);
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
    const MergeSide tip_line{apart.first_only, named[0], tip};
    const MergeSide parent_line{apart.second_only, named[1], *parents.parent};
    note_steps(history, id, tip_line, parent_line, out.steps);
    note_steps(history, id, parent_line, tip_line, out.steps);
  }
  const index::Entries* tree = nullptr;
  for (const std::string& path : decided) {
    if (out.versions.contains(path)) continue;
    if (const auto parent_side = kept.find(path); parent_side != kept.end()) {
      out.versions.emplace(path, parent_side->second.second);
      continue;
    }
    if (tree == nullptr) tree = &history.seal_tree(id);
    out.versions.emplace(path, index::hash_in(*tree, path));
  }
  return out;
}

bool holds_all(const history::SealIds& holder, const history::SealIds& seals) {
  return std::all_of(seals.begin(), seals.end(), [&](const std::string& id) { return holder.contains(id); });
}

bool holds_any(const history::SealIds& holder, const history::SealIds& seals) {
  return std::any_of(seals.begin(), seals.end(), [&](const std::string& id) { return holder.contains(id); });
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

bool holds_stepped_back(history::History& history, const history::SealIds& line, const std::string& head) {
  // `head` holds everything the spec's head there reaches: not holding the
  // seal, that head does not reach it.
  const history::SealIds at_head = history.reached(head);
  for (const std::string& id : line) {
    if (at_head.contains(id)) continue;
    const std::optional<std::string>& spec_id = history.seal(id).spec_id;
    if (!spec_id) continue;
    const std::optional<std::string> spec_head = history.spec_head(*spec_id);
    if (spec_head && at_head.contains(*spec_head) && history.seal(*spec_head).spec_id == spec_id) return true;
  }
  return false;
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

const Decided& Bases::versions_left(const history::SealIds& line, const std::string& id) const {
  if (const auto known = versions_.find(id); known != versions_.end()) return known->second;
  return versions_.emplace(id, named_versions(*history_, line, id)).first->second;
}

Bases::Named Bases::named_on(const history::SealIds& line, std::size_t base, const history::SealIds& skip,
                             Paths& unknown) const {
  struct Newest {
    Timestamp when;
    const std::string* seal;
    const std::optional<std::string>* version;
  };
  std::map<std::string_view, Newest> newest;
  // A merge's version that was the step back of a spec that has stepped
  // back from the seals it stepped with is no work of the line: the
  // newest of its other seals to name the path stands. Where seals of its
  // side that stand named the path too, or a later seal may carry the
  // merge's version, what stands there cannot be told.
  std::map<std::string_view, std::pair<Timestamp, const std::string*>> stepped_over;
  const auto newer = [](Timestamp when, const std::string& id, const auto& than) {
    return std::tie(when, id) > std::tie(than.first, *than.second);
  };
  for (const std::string& id : line) {
    if (reached_[base].contains(id) || skip.contains(id)) continue;
    const Timestamp when = history_->seal(id).timestamp;
    const Decided& decided = versions_left(line, id);
    for (const auto& [path, version] : decided.versions) {
      const auto step = decided.steps.find(path);
      if (step != decided.steps.end() && holds_any(skip, step->second.stepping)) {
        const StepDecision& taken = step->second;
        if (!taken.kept_whole || !holds_all(skip, taken.stepping) || !holds_all(skip, taken.beside)) {
          unknown.insert(path);
        }
        auto [slot, added] = stepped_over.try_emplace(path, when, &id);
        if (!added && newer(when, id, slot->second)) slot->second = {when, &id};
        continue;
      }
      auto [slot, added] = newest.try_emplace(path, Newest{when, &id, &version});
      if (!added && std::tie(when, id) > std::tie(slot->second.when, *slot->second.seal)) {
        slot->second = {when, &id, &version};
      }
    }
  }
  for (const auto& [path, merge] : stepped_over) {
    const auto found = newest.find(path);
    if (found != newest.end() && newer(found->second.when, *found->second.seal, merge)) unknown.emplace(path);
  }
  Named named;
  for (const auto& [path, by] : newest) named.emplace(std::string(path), Left{*by.seal, *by.version});
  return named;
}

Paths unknown_to_both(const Bases::Side& left, const Bases::Side& right, Paths& left_paths, Paths& right_paths) {
  Paths unknown = left.unknown;
  unknown.insert(right.unknown.begin(), right.unknown.end());
  left_paths.insert(unknown.begin(), unknown.end());
  right_paths.insert(unknown.begin(), unknown.end());
  return unknown;
}

Bases::Side Bases::side(const history::SealIds& line, Paths also, const history::SealIds& skip) const {
  Side out;
  out.also = std::move(also);
  for (std::size_t i = 0; i < trees_.size(); ++i) out.named.push_back(named_on(line, i, skip, out.unknown));
  return out;
}

history::SealIds Bases::stepped_back(const history::SealIds& line, const history::SealIds& other) const {
  history::SealIds out;
  for (const std::string& id : line) {
    if (other.contains(id) || reached_.front().contains(id)) continue;
    const std::optional<std::string>& spec_id = history_->seal(id).spec_id;
    if (!spec_id) continue;
    // `other` holds all that the head reaches: not holding the seal, the
    // head does not reach it.
    const std::optional<std::string> head = history_->spec_head(*spec_id);
    if (head && other.contains(*head) && history_->seal(*head).spec_id == spec_id) out.insert(id);
  }
  return out;
}

Paths Bases::paths_of(const history::SealIds& seals) const {
  Paths paths;
  for (const std::string& id : seals) paths.merge(own_paths(*history_, id));
  return paths;
}

bool Bases::shows_own_work(const object::ObjectStore& objects, const Paths& unknown, const history::SealIds& left_back,
                           const history::SealIds& right_back, const std::string& path,
                           file_merge::FileVersions& versions) const {
  return !unknown.contains(path) && take_out(objects, left_back, path, versions.left) &&
         take_out(objects, right_back, path, versions.right);
}

bool Bases::take_out(const object::ObjectStore& objects, const history::SealIds& stepped, const std::string& path,
                     std::optional<std::string>& version) const {
  // Newest first, each seal's own change at the path: from the version its
  // working tree held to the one it left. Its change list is written
  // against its parent, the spec's head, whose tree may lack other specs'
  // work the working tree held.
  std::vector<std::pair<Timestamp, std::string_view>> order;
  for (const std::string& id : stepped) order.emplace_back(history_->seal(id).timestamp, id);
  std::sort(order.begin(), order.end(), std::greater<>());
  std::optional<std::string> taken = version;
  for (const auto& [when, id] : order) {
    const std::optional<std::string> after = converge::file_bytes_at_tree(objects, history_->seal_tree(id), path);
    std::optional<std::string> before;
    if (!held_before(objects, id, path, after, before)) return false;
    if (before == after) continue;
    const file_merge::FileVersions undo{after, std::move(taken), before};
    const FileMergeOutcome outcome = file_merge::merge_file(undo, file_merge::by_line_merge(path));
    if (outcome.kind == FileMergeOutcome::Kind::Conflict) return false;
    taken = result_of(outcome, undo.left, undo.right);
  }
  version = std::move(taken);
  return true;
}

bool Bases::held_before(const object::ObjectStore& objects, std::string_view id, const std::string& path,
                        const std::optional<std::string>& after, std::optional<std::string>& held) const {
  const auto bytes = [&](std::string_view seal) {
    return converge::file_bytes_at_tree(objects, history_->seal_tree(seal), path);
  };
  const history::Parents parents = history_->parents(id);
  const std::optional<std::string>& from = parents.made_from.empty() ? parents.parent : parents.made_from.front();
  held = from ? bytes(*from) : std::nullopt;
  if (parents.merged.empty()) return true;
  // The seal took up merges applied over that HEAD, which wrote the
  // working tree too: the version they left is read as the one door's line
  // merge gives it (a merged tip whose file is absent is no link).
  const std::optional<std::string> at_head = held;
  const history::SealIds with_merges = history_->reached(id);
  history::SealIds joined = from ? history_->reached(*from) : history::SealIds{};
  for (const std::string& tip : parents.merged) {
    if (!with_merges.contains(tip) || joined.contains(tip)) continue;
    const Bases bases(*history_, joined, tip);
    const file_merge::FileVersions versions{converge::file_bytes_at_tree(objects, bases.tree(), path), held,
                                            bytes(tip)};
    const FileMergeOutcome outcome = bases.merge(objects, path, versions, file_merge::by_line_merge(path));
    if (outcome.kind == FileMergeOutcome::Kind::Conflict) return false;
    held = result_of(outcome, versions.left, versions.right);
    joined.merge(history_->reached(tip));
  }
  // A merge that changed the path may have been decided otherwise (by a
  // pipeline, a strategy, a person): only the seal leaving the version the
  // line merge gives shows it changed nothing there itself.
  return held == at_head || held == after;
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
