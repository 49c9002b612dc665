// Writing the result of a convergence into the workspace, and applying a
// reviewed two-spec convergence report (core/repo/converge.hpp) with the
// contents a person chose for its conflicting files.
//
// Every kind of convergence writes through write_run: the files whose
// merged content differs from what the merge started from (never the whole
// tree, so later work in other files is never reverted), the workspace
// index, and the spec heads the merge moves. Everything is checked before
// the first write; files are replaced atomically through the working-tree
// guard. No seal is made: the caller seals the result (a result HEAD's
// seal holds already is recorded by that seal). Once the repository
// lock is released, the completion summary files are written when every
// spec is complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/store/applied_merge.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;

namespace history {
class History;
}

namespace converge {

// What the working tree gets at one path: the bytes, none for a deletion
// (the file and its index entry are removed), and the object ids of every
// version the merge read there (none: a version without the file).
struct FileWrite {
  std::string path;
  std::optional<std::string> bytes;
  std::vector<std::optional<std::string>> read_versions;
};

// The object ids `path` has in `trees`, none where a tree lacks it, each
// once: the versions a merge over those trees read at the path.
std::vector<std::optional<std::string>> versions_in(const std::vector<const index::Entries*>& trees,
                                                    std::string_view path);

// A spec whose head moves to `seal_id`; its old head, if any, is kept in the
// merged-heads list so that its history stays reachable, and in the record
// of the apply, so that a restore before the merge is sealed puts it back.
struct HeadMove {
  std::string spec_id;
  std::string seal_id;
};

// What a merge read, so that the write refuses once the repository moved on
// meanwhile: the workspace HEAD and the heads of the specs taking part (none
// where a spec had no head).
struct ReadState {
  std::optional<std::string> head;
  std::vector<std::pair<std::string, std::optional<std::string>>> spec_heads;

  // The HEAD and the heads of `spec_ids` as they are now.
  static ReadState capture(const Repository& repo, const std::vector<std::string>& spec_ids);
  // The HEAD as it is now and the heads of `spec_ids` as `view` read them
  // (history::History::spec_heads), before the records the merge reads.
  static ReadState read_through(const Repository& repo, history::History& view,
                                const std::vector<std::string>& spec_ids);
  bool operator==(const ReadState&) const = default;
};

struct RunWrite {
  std::vector<FileWrite> files;   // each path at most once
  std::vector<HeadMove> head_moves;  // in this order
  std::optional<ReadState> read;  // none: nothing to compare (the caller checked its input)
  // The specs whose whole work, up to each tip, the files hold: they join
  // the seal that records the merge (core/repo/applied_merge).
  std::vector<applied_merge::MergedSpec> merged_specs;
};

// Under the repository lock: refuses with Other "the repository changed
// while convergence ran; run it again" when `run.read` no longer holds;
// checks every path with the working-tree guard, as a stored path
// (worktree::check_stored_path; PathTraversal); refuses
// with Other naming the files a write would replace that hold unsealed
// edits (the file differs from the workspace index) or work the merge never
// read (none of the file's read versions: sealed since the merge read the
// trees); stores the objects; then writes every new content beside its
// file (worktree::Replacements) and replaces or removes the files (a file
// already holding its bytes is left as it is, so applying a result twice
// writes nothing the second time), records them in the index and moves the
// heads. LockTimeout; Io. Nothing is written before every check has
// passed; a failure of the disk before the first replacement replaces
// nothing, one after it leaves the files replaced so far, the index and
// heads untouched, and a second run writes the same files again. The
// write plans from what stands on disk: a file already holding its bytes
// is not written, one already gone (a directory in its place, or a file
// in place of one on its way) is not removed (the directories it leaves
// empty go), so that after a kill at any point the same run made again
// completes it. Before the first file in a directory it sweeps there what
// killed writers left (worktree::LeftoverSweep), keeping every path the
// index, the run or HEAD's tree holds. Just before the index it leaves
// the record of the apply for the next seal (applied_merge::record_apply),
// so that no kill leaves the index holding a merge no record names; after
// it, where HEAD's seal holds the whole merge already, it joins the merged
// specs to that seal at once (applied_merge::join_held).
// `history` is the caller's view of the seals, for the trees it has read.
void write_run(const Repository& repo, history::History& history, const RunWrite& run);

// Before an apply reads anything, under the repository lock: finishes the
// joining of a merge that HEAD's seal records, which a killed apply left
// (applied_merge::join_held), so that running the apply again completes
// it even where nothing is left to merge. LockTimeout; Io.
void finish_held_merge(const Repository& repo);

// Applies a two-spec report: the auto-merged contents, each one-sided
// path's version in its spec's tip tree, then the resolutions (a later one
// wins for a path); a version the tip tree lacks is a deletion. The right
// spec's head moves to the left spec's tip; both specs join the seal that
// records the merge. A report with nothing to merge (one tip reaches the
// other: converge::nothing_to_merge) writes nothing and moves no head.
//
// Nothing of the report is taken on trust: what it writes is the merge of
// its two tips recomputed (converge_at), and the report must match it.
//
// Errors, each before anything is written:
// - UnresolvedConflicts with the number of conflicts no resolution names
//   (byte-exact paths), before the lock is taken;
// - InvalidInput for a resolution of a path that is no conflict of the
//   report (several for one conflict are fine: the later wins);
// - InvalidInput naming the first bad value of the report: a seal id that
//   is not a full id or names no loadable seal, a spec that does not exist,
//   a path the working-tree guard refuses (PathTraversal instead for a spec
//   id that is no plain name); then converge_at's errors, and "report does
//   not match the merge of its seals: ..." naming the first list and path
//   where it differs from the recomputed merge;
// - write_run's errors, and those of loading trees and objects.
void apply_convergence(const Repository& repo, const convergence::ConvergenceReport& report,
                       const std::vector<convergence::MergedFile>& resolutions);

}  // namespace converge
}  // namespace zelk
