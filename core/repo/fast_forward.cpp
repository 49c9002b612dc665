#include "core/repo/fast_forward.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/ops/restore.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/repo.hpp"
#include "core/store/applied_merge.hpp"
#include "core/store/layout.hpp"

namespace zelk::fast_forward {
namespace {

// What a merge applied over HEAD holds, for a refusal: its files, or the
// specs it merged or moved the heads of where HEAD held its files already.
std::string merged_in(const applied_merge::AppliedMerge& record) {
  if (!record.paths.empty()) return fmt::format("{}", fmt::join(record.paths, ", "));
  std::vector<std::string> specs;
  for (const applied_merge::MergedSpec& merged : record.specs) specs.push_back(merged.spec_id);
  for (const applied_merge::MovedHead& moved : record.moved_heads) {
    if (std::find(specs.begin(), specs.end(), moved.spec_id) == specs.end()) specs.push_back(moved.spec_id);
  }
  return fmt::format("specs {}", fmt::join(specs, ", "));
}

// Refuses a move that would lose work no seal holds, naming every file.
void refuse_lost_work(const Repository& repo, const tree_writer::LostWork& lost) {
  std::vector<std::string> reasons;
  if (!lost.unsealed.empty()) {
    reasons.push_back(fmt::format("pull would overwrite unsealed changes in {} — seal or restore them first",
                                  fmt::join(lost.unsealed, ", ")));
  }
  if (!lost.untracked.empty()) {
    reasons.push_back(fmt::format("pull would overwrite untracked files in {} — move them away first",
                                  fmt::join(lost.untracked, ", ")));
  }
  if (!lost.in_the_way.empty()) reasons.push_back(tree_writer::in_the_way_reason("pull", lost.in_the_way));
  // HEAD moved past the merge would drop it unrecorded.
  if (const std::optional<applied_merge::AppliedMerge> merge = applied_merge::pending(repo)) {
    reasons.push_back(
        fmt::format("pull would leave behind the merge applied over HEAD ({}) — seal it first", merged_in(*merge)));
  }
  if (!reasons.empty()) throw ZelkError(ErrorKind::Other, fmt::format("{}", fmt::join(reasons, "; ")));
}

// The tree of the seal HEAD names, which the working tree was last sealed
// at; none before the first seal.
std::optional<std::string> sealed_tree(const Repository& repo) {
  const std::optional<std::string> head = repo.read_head();
  if (!head) return std::nullopt;
  return repo.load_seal(*head).tree;
}

}  // namespace

FastForward::FastForward(const Repository& repo, const std::string& head)
    : repo_(repo),
      head_(repo.load_seal(head)),
      tree_write_(repo, head_.tree, tree_writer::Keep::Work, sealed_tree(repo)) {
  refuse_lost_work(repo, tree_write_.lost_work());
  tree_write_.check_objects();
}

void FastForward::complete() {
  // A seal that recorded a merge and was killed before its specs joined is
  // finished first; a record over another HEAD goes.
  applied_merge::drop(repo_);
  restore::RestoreResult changes;
  tree_write_.write(changes);
  fsutil::atomic_write(repo_.workspace_dir() / layout::kHeadFile, head_.id);
}

}  // namespace zelk::fast_forward
