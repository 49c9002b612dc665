#include "core/repo/merge_bases.hpp"

#include <utility>

#include "core/base/text.hpp"
#include "core/ops/file_merge.hpp"
#include "core/repo/converge.hpp"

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

}  // namespace

Bases::Bases(history::History& history, const history::SealIds& reached_from_left, std::string_view right_tip,
             const history::MergeLinks& links)
    : seal_ids_(history.nearest_common_ancestors(reached_from_left, right_tip, links)) {
  static const index::Entries kNoBase;
  for (const std::string& id : seal_ids_) trees_.push_back(&history.seal_tree(id));
  if (trees_.empty()) trees_.push_back(&kNoBase);
}

std::optional<std::string> Bases::chosen() const {
  if (seal_ids_.empty()) return std::nullopt;
  return seal_ids_.front();
}

std::set<std::string, std::less<>> Bases::changed_in(const index::Entries& side) const {
  std::set<std::string, std::less<>> changed;
  for (const index::Entries* base : trees_) {
    index::for_each_change(*base, side, [&](const std::string& path, const auto*, const auto*) {
      changed.insert(path);
    });
  }
  return changed;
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
