// Seal-tree convergence: the files several specs changed in common merged
// from stored trees alone, over the genesis tree of the earliest spec that
// records one, each spec contributing its latest seal's tree
// (core/ops/seal_tree_merge has the merge of one path). A run writes
// nothing into the working tree: it stores each merged version as an
// object (its "shadow result") and names them in the pending record
// (core/store/convergence_pending), which materializing writes out later.
#pragma once

#include <string>
#include <vector>

#include "core/ops/seal_tree_merge.hpp"

namespace zelk {

class Repository;

namespace seal_tree {

// Merges the paths two or more of the specs `spec_ids` (exact ids, each
// once: InvalidInput naming one given twice) changed.
// Every strategy hands a true conflict to a person: an escalation, the path
// not clean, its accumulated version kept. With fewer than two ids, fewer
// than two specs with seals, or no path changed by two of them, the report
// is empty and clean, lists the ids as given, and nothing is stored.
// Otherwise the merged versions and the run record are stored as objects
// and the pending record is replaced, both under the repository lock (so
// that collection sees both or neither); specs_converged lists the specs
// with seals, oldest first. SpecNotFound, PathTraversal (an id that is no
// plain name), Other "No genesis tree found for any spec", the errors of
// loading seals, trees and objects, LockTimeout, Io.
SealTreeConvergenceReport converge_from_seal_trees(const Repository& repo, const std::vector<std::string>& spec_ids);

// converge_from_seal_trees over every eligible spec that is complete; the
// empty clean report listing them when fewer than two. list_specs' errors.
SealTreeConvergenceReport finalize_convergence(const Repository& repo);

// Writes a run's clean shadow results into the working tree and the
// workspace index, under the repository lock, and removes the pending
// record. The report is trusted in nothing: its convergence_seal_id must
// name the run's record object, whose shadow results the report must
// hold, and the run is merged again from the specs the record names, which
// must give those results and the report's merged_files exactly; what is
// written is that merge. A path whose merge was not clean is not written: a
// notice names the paths left out. A merged version equal to the genesis
// version is no change of the run and is left out too (not named). A
// deletion removes the file and its index entry. A report without shadow
// results writes nothing and only removes the pending record.
//
// Everything is checked before the first write; a refusal writes nothing:
// InvalidInput for a report without convergence_seal_id, one that names no
// run record, or one that differs from its run; Other "the specs of
// convergence run '<id>' changed since it ran ..." once the specs moved on;
// the object store's errors for the record; write_run's refusals.
void materialize_convergence(const Repository& repo, const SealTreeConvergenceReport& report);

}  // namespace seal_tree
}  // namespace zelk
