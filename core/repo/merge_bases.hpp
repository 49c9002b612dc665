// The bases the repository's merges of spec work read: the seals whose trees
// stand for what both sides started from. A merge of two lines of work
// reads them against their nearest common ancestors: the seals both reach
// through every parent the records give a seal (history::History::parents)
// that no other such seal descends from. An older
// seal would read every change made since it (a change sealed after a
// merge, one side's work another merge already took in) as made again.
//
// What a side changed is what the seals on its line since a base changed:
// the paths named in the change lists of the seals its tip reaches and the
// base does not (whatever their spec: seals for no spec and the seals that
// recorded merges included), counted where the version the newest of them
// to name the path left (absence included) differs from the base's. Not
// its tree against the base, nor the tip's version of a path: in a
// working tree agents share, each seal's tree carries the other specs'
// work as it stood when the seal was made, which its own line does not
// hold, so what one spec reverted or deleted would read as the other's
// change. A change list is written against the seal's parent: a seal that
// recorded a merge also decided every path the lines it joined changed
// since they parted; an import from git lists every file it holds as
// added, and changed only where its tree differs from its parent's.
//
// Ancestry alone decides what a side changed: a restore is no change,
// and no seal's changes are taken out of a side. Work a restore stepped
// away from comes back in a merge with a line that holds it (a seal made
// in a working tree that held it reaches it); a spec's seals that no line
// holds take part in no merge.
//
// Where merges crossed, the sides have several nearest common ancestors;
// a side's changes are read against each, the first (the newest) is the
// base a report names, and a path whose version differs between them
// merges only where merging over each gives one result. Workspaces and
// seal trees choose their own bases. Reads only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

namespace spec {
struct Spec;
}

namespace merge_bases {

using Paths = std::set<std::string, std::less<>>;
// Path to the version a seal left there (none: it deleted the path).
using Versions = std::map<std::string, std::optional<std::string>, std::less<>>;

// The paths seal `id` changed against its parent: its change list, or for an
// import from git, which lists every file it holds, the paths where its
// tree differs from its parent's. Loading errors.
Paths own_paths(history::History& history, const std::string& id);

// The seal a spec's work stands at in a merge: its head, which its seals,
// a restore and the merges move, else, for a spec without a head file, the
// newest of its seals. `record` has seals. The head file's Io.
std::string spec_tip(history::History& history, const spec::Spec& record);

// The bases of one merge, with their trees.
class Bases {
 public:
  // The nearest common ancestors of the work `reached_from_left` holds and
  // of `right_tip`, read through `history`, which must outlive the Bases.
  // The walks' and tree loads' errors.
  Bases(history::History& history, const history::SealIds& reached_from_left, std::string_view right_tip);

  // The base a report names; none when the sides share no seal (they
  // merge over an empty tree).
  std::optional<std::string> chosen() const;
  // The chosen base's tree: every path's version in the base.
  const index::Entries& tree() const { return *trees_.front(); }
  // Every base's tree, the chosen one first: the versions the merge read.
  const std::vector<const index::Entries*>& trees() const { return trees_; }

  // The version of a path a side holds: the newest seal of the side's line
  // that the base does not reach to name the path, and the version it left
  // there (none: it deleted the path), read from its change list where that
  // names the path, else from its tree.
  struct Left {
    std::string seal;
    std::optional<std::string> version;
  };
  using Named = std::map<std::string, Left, std::less<>>;
  // What the seals of one side's line (every seal its tip reaches) named
  // since each base, read once for the queries below.
  struct Side {
    std::vector<Named> named;  // by base, as trees()
    Paths also;                // paths the side set besides its seals
  };
  // The side of `line`, with `also`. The errors of loading its seals and
  // the trees they are read with.
  Side side(const history::SealIds& line, Paths also = {}) const;

  // What `side` changed, ascending: against each base, the paths its seals
  // named, as above, where the version the newest of them to name the path
  // left differs from the base's, and its `also`, where the side's version
  // of them in `tree` does.
  Paths changed_on(const Side& side, const index::Entries& tree) const;

  // The paths `side` named since the chosen base that the other side's
  // tip, `other_tree`, holds in another version, though `other` neither
  // named nor set them: the other side merely carries them, as a seal's
  // tree takes every file from a working tree agents share. The side's
  // version of each stands, even where it is the base's (work changed and
  // changed back, which the other tree caught half way).
  Named carried_by_other(const Side& side, const Side& other, const index::Entries& other_tree) const;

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
  // What `line` named since base `base` (an index into trees()).
  Named named_on(const history::SealIds& line, std::size_t base) const;
  // The versions seal `id` of `line` left at the paths it named, read once
  // a Bases.
  const Versions& versions_left(const history::SealIds& line, const std::string& id) const;

  history::History* history_;
  std::vector<std::string> seal_ids_;
  std::vector<const index::Entries*> trees_;
  std::vector<history::SealIds> reached_;  // by each base (none without one)
  mutable std::unordered_map<std::string, Versions> versions_;  // by seal
};

}  // namespace merge_bases
}  // namespace zelk
