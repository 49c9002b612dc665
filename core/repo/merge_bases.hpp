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
// A seal whose own spec stepped back from it (a restore, then a seal of the
// spec that does not reach it) is no work of the other side that carries
// it: where that spec's head stands on one side and the other side's line
// holds the seal (its tree came from the seal, or the merge of it), the
// seal's paths are the stepping side's, in its version (stepped_back); a
// later seal of the other side that changed such a path carries the
// seal's lines with its own, which are taken out of its version before
// the two merge (take_out). A seal that recorded a merge which took such
// a step back left the stepping side's version at the seal's paths: that
// version is the step's, not the merge seal's, and once the spec steps
// back from the seals it stepped with (forward again, say), it is no
// work of the line; where other work stands with it there, what stands
// cannot be told and a person decides (Side::unknown).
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
// Where a seal that recorded a merge took a spec's step back at a path:
// the spec's seals that stepped (those on the side the merge kept), the
// other seals of either side that named the path, and whether the merge
// left the kept side's version there, nothing else merged in.
struct StepDecision {
  history::SealIds stepping;
  history::SealIds beside;
  bool kept_whole = true;
};
// The versions a seal left at the paths it named, and the steps back among
// them.
struct Decided {
  Versions versions;
  std::map<std::string, StepDecision, std::less<>> steps;
};

// The paths seal `id` changed against its parent: its change list, or for an
// import from git, which lists every file it holds, the paths where its
// tree differs from its parent's. Loading errors.
Paths own_paths(history::History& history, const std::string& id);

// The seal a spec's work stands at in a merge: its head, which its seals,
// a restore and the merges move (a seal a restore stepped back from is no
// longer the spec's work), else, for a spec without a head file, the
// newest of its seals. `record` has seals. The head file's Io.
std::string spec_tip(history::History& history, const spec::Spec& record);

// Whether `line` holds a seal whose own spec stepped back from it on the
// line of `head`: the spec's head there is a seal made for it, which does
// not reach the seal. A working tree that came from `line` would take the
// step back back. The walks' and loading errors.
bool holds_stepped_back(history::History& history, const history::SealIds& line, const std::string& head);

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
    // Paths where a merge on the line took a step back that its spec has
    // stepped back from in turn, and what stands there cannot be told: a
    // person decides.
    Paths unknown;
  };
  // The side of `line`, with `also`, leaving out the seals of `skip` (a
  // side's seals that their own spec stepped back from). The errors of
  // loading its seals and the trees they are read with.
  Side side(const history::SealIds& line, Paths also = {}, const history::SealIds& skip = {}) const;

  // The seals of `line` that `other` does not hold, whose own spec stepped
  // back from them on `other`'s line: the spec's head there is a seal made
  // for the spec, which `other` holds and which does not reach them (a
  // restore, then a seal). The errors of loading the seals.
  history::SealIds stepped_back(const history::SealIds& line, const history::SealIds& other) const;
  // The paths `seals` changed against their parents (each's change list;
  // an import's, where its tree differs). Loading errors.
  Paths paths_of(const history::SealIds& seals) const;

  // Whether `versions` of `path` show each side's own work, and so may
  // merge: `path` is not one whose version cannot be told (`unknown`), and
  // the work of the seals each side carries that the other side's spec
  // stepped back from (`left_back` in the left version, `right_back` in the
  // right) is taken out of it (take_out). False: a person decides. The
  // walks', loading and object reads' errors.
  bool shows_own_work(const object::ObjectStore& objects, const Paths& unknown, const history::SealIds& left_back,
                      const history::SealIds& right_back, const std::string& path,
                      file_merge::FileVersions& versions) const;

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
  // Takes the work of `stepped` (the seals a spec stepped back from that
  // one side's line carries) out of `version`, that side's version of
  // `path`: a later seal of the side made in a working tree that held them
  // carries their lines with its own. Each one's change at the path, from
  // the version the working tree it was made from held to the one it
  // left, is undone by the one door's line merge, the newest first. False,
  // `version` as it was, where one does not merge cleanly or what one
  // changed itself is unknown (held_before): nothing shows the step back
  // holds there. The walks', loading and object reads' errors.
  bool take_out(const object::ObjectStore& objects, const history::SealIds& stepped, const std::string& path,
                std::optional<std::string>& version) const;
  // Sets `held` to the version of `path` the working tree held when seal
  // `id`, which left `after` there, was made: that of the HEAD it was made
  // from, with the merges it took up merged in. False where a merge changed
  // the path and does not merge cleanly by line, or the seal left another
  // version than that merge's: what the seal changed itself is unknown.
  bool held_before(const object::ObjectStore& objects, std::string_view id, const std::string& path,
                   const std::optional<std::string>& after, std::optional<std::string>& held) const;
  // What `line` named since base `base` (an index into trees()), the seals
  // of `skip` left out, adding to `unknown` the paths whose version on the
  // line cannot be told.
  Named named_on(const history::SealIds& line, std::size_t base, const history::SealIds& skip, Paths& unknown) const;
  // The versions seal `id` of `line` left at the paths it named, read once
  // a Bases.
  const Decided& versions_left(const history::SealIds& line, const std::string& id) const;

  history::History* history_;
  std::vector<std::string> seal_ids_;
  std::vector<const index::Entries*> trees_;
  std::vector<history::SealIds> reached_;  // by each base (none without one)
  mutable std::unordered_map<std::string, Decided> versions_;  // by seal
};

// The paths where what either side holds cannot be told (Side::unknown),
// added to both sides' changed paths (`left_paths`, `right_paths`): a
// person decides them.
Paths unknown_to_both(const Bases::Side& left, const Bases::Side& right, Paths& left_paths, Paths& right_paths);

}  // namespace merge_bases
}  // namespace zelk
