// Two-spec convergence: how the work of two specs merges, file by file,
// as a report a person reviews (converge) and applies with the contents of
// the files left in conflict (core/repo/converge_apply.hpp). Also the
// reads every kind of convergence shares: the paths a spec's seals
// changed, one file out of a stored tree, and the merged-heads list that
// keeps the history of merged spec branches reachable.
//
// Trees and seals are read through one history view per call; contents are
// handed to the merge engine in memory. Analysing writes nothing.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/store/index.hpp"

namespace zelk {

class Repository;
namespace history {
class History;
}
namespace object {
class ObjectStore;
}

namespace converge {

// Every path named in the change lists of the seals `seal_ids` (whatever
// the change: a deletion counts), each once; empty for no ids. The first
// seal that cannot be loaded fails it with its error.
std::set<std::string> spec_modified_files(history::History& history, const std::vector<std::string>& seal_ids);

// The stored bytes of `path` in `tree` (exact byte-wise match); none when
// the tree has no entry for it. An object that cannot be read fails with
// the object store's error: it never reads as an empty file.
std::optional<std::string> file_bytes_at_tree(const object::ObjectStore& objects, const index::Entries& tree,
                                              std::string_view path);
// file_bytes_at_tree as text, invalid UTF-8 replaced by U+FFFD: for
// comparing and showing, never for writing back.
std::optional<std::string> file_content_at_tree(const object::ObjectStore& objects, const index::Entries& tree,
                                                std::string_view path);

// Appends `seal_id` to the workspace's merged-heads list unless it is
// listed already (core/store/merged_heads). The caller holds the
// repository lock. Io.
void archive_merged_head(const Repository& repo, std::string_view seal_id);

// How the work of two specs (exact ids) merges. The tip of each side is its
// spec's head (merge_bases::spec_tip), not the newest of its seals; the
// base is the tips' nearest common ancestor, a seal that recorded a merge
// counting the tips it merged as parents (core/repo/merge_bases; where
// merges crossed and several fit, the newest, and a path they hold apart
// merges only where merging over each gives one result); with none, an
// empty tree. What each side changed is what the seals on its line since
// the base changed, where the version the newest of them to name a path
// left differs from the base's (merge_bases::Bases::changed_on),
// whichever seal made the change. Where
// one tip reaches the other there is nothing to merge: the older is the
// base and every list is empty (nothing_to_merge). A path
// with no base version that both specs created differently is a conflict
// of the whole file. The paths both specs changed are merged by the line
// merge (core/ops/file_merge): a text merge the clean gate passes into
// auto_merged, a conflict with its three texts into conflicts (one the
// gate refused as one region of the whole file). A path both changed
// whose result is one side's version whole when that version is no text
// (bytes that are not UTF-8, or a deletion) joins that side's one-sided
// list, so that applying takes that side's version exactly. The lists are
// in path order. Reads only; no lock.
// InvalidInput "cannot converge spec '<id>' with itself ..." for one id
// twice, SpecNotFound and SpecHasNoSeals (left side first), PathTraversal
// for an id that is no plain name, and the errors of loading seals, trees
// and objects.
convergence::ConvergenceReport converge(const Repository& repo, std::string_view left_spec,
                                        std::string_view right_spec);

// Whether `report` found one tip reaching the other: the newer holds all
// the work of both, and there is nothing to merge.
bool nothing_to_merge(const convergence::ConvergenceReport& report);

// converge as it stood when each spec's tip was `left_tip` and `right_tip`,
// each one of its spec's seals or its tip now. What applying checks a
// report against. InvalidInput when a tip is neither; converge's errors.
convergence::ConvergenceReport converge_at(const Repository& repo, history::History& history,
                                           std::string_view left_spec, std::string_view right_spec,
                                           std::string_view left_tip, std::string_view right_tip);

}  // namespace converge
}  // namespace zelk
