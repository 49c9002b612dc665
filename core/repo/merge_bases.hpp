// The bases the repository's merges of spec work read: the seals whose trees
// stand for what both sides started from. A merge of two lines of work
// reads them against their nearest common ancestors: the seals both reach
// through parent links and the merges the spec records remember
// (history::MergeLinks) that no other such seal descends from. An older
// seal would read every change made since it (a change sealed after a
// merge, one side's work another merge already took in) as made again.
//
// What a side changed is read from its tree: every path whose version
// (absence included) differs from a base's, whichever seal made the change.
// Where merges crossed, the sides have several nearest common ancestors;
// the first (the newest) is the base a report names, and a path whose
// version differs between them merges only where merging over each gives
// one result. Workspaces and seal trees choose their own bases. Reads only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/history.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;

namespace object {
class ObjectStore;
}
namespace file_merge {
struct FileMergeOutcome;
struct FileVersions;
struct MergeRequest;
}  // namespace file_merge

namespace merge_bases {

// The bases of one merge, with their trees.
class Bases {
 public:
  // The nearest common ancestors of the work `reached_from_left` holds and
  // of `right_tip`, read through `history`, which must outlive the Bases.
  // The walks' and tree loads' errors.
  Bases(history::History& history, const history::SealIds& reached_from_left, std::string_view right_tip,
        const history::MergeLinks& links);

  // The base a report names; none when the sides share no seal (they
  // merge over an empty tree).
  std::optional<std::string> chosen() const;
  // The chosen base's tree: every path's version in the base.
  const index::Entries& tree() const { return *trees_.front(); }
  // Every base's tree, the chosen one first: the versions the merge read.
  const std::vector<const index::Entries*>& trees() const { return trees_; }

  // The paths whose version in `side` differs from a base's, ascending. A
  // path the bases hold apart is one of them on every side.
  std::set<std::string, std::less<>> changed_in(const index::Entries& side) const;

  // The merge of `path` by `request` (file_merge::merge_file), `versions`
  // holding its version in the chosen base and on the two sides: over the
  // chosen base where the bases agree there; otherwise over each base,
  // giving that merge where all of them give one result, else a conflict
  // whose refusal says so. Object reads' errors.
  file_merge::FileMergeOutcome merge(const object::ObjectStore& objects, const std::string& path,
                                     const file_merge::FileVersions& versions,
                                     const file_merge::MergeRequest& request) const;

 private:
  bool disagree_at(std::string_view path) const;

  std::vector<std::string> seal_ids_;
  std::vector<const index::Entries*> trees_;
};

}  // namespace merge_bases
}  // namespace zelk
