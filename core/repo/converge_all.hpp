// Converging all specs: the diverged work of every eligible spec and every
// diverged spec branch merged, one candidate after another in a computed
// order (core/repo/merge_step), into the newest tree of one base spec;
// with a quality report, the post-convergence validation, a warning on
// each path three or more agents changed, and a provenance record.
//
// A spec's work stands at its tip: its head (merge_bases::spec_tip), which
// a restore moves back: a later seal of its own that no line holds then
// is merged by no run. The result starts from the base spec's tip, unless the
// workspace HEAD holds work that tip lacks (HEAD is neither that seal nor
// one of its ancestors: a finished spec, a seal for no spec, a merge
// sealed on top, another spec's seal). Then it starts from HEAD, and the
// base spec, where HEAD lacks its work, is merged as a candidate and takes
// its place in the merge order; the report names as `base_spec` and as
// each step's left side (the result so far) the spec whose head HEAD is
// (the smallest id where several are), or "" where HEAD is no spec's
// head, and the most-recent strategy gives that side the time of HEAD's
// seal. A candidate whose tip the result holds already (reached through
// parent links and recorded merges from the start or from a tip merged
// before it) adds nothing: it takes no step and is in neither
// `merge_order` nor `merges`, and its head stays where it is. Where HEAD
// is an ancestor of the base spec's tip and nothing else is left to
// merge, the run still brings that tip's work, so that the next seal
// brings the spec onto HEAD.
//
// Without `apply` the run only analyses and writes nothing but security
// events. With `apply` and a clean result it writes, through
// core/repo/converge_apply, the files whose result differs from what the
// workspace index holds, the index and the merged specs' heads (moved to
// the seal the result started from), and records the time; it never makes
// a seal (the record's seal id is "pending"). The merge reads without the
// repository lock; the write refuses when HEAD or a participating spec
// head moved meanwhile.
#pragma once

#include "core/convergence/report.hpp"
#include "core/ops/eligibility.hpp"

namespace zelk {

class Repository;

namespace converge {

// The report of the run. Fewer than two specs to converge give the empty
// report (base_spec ""), nothing to bring (no candidate whose work the
// result lacks, and no work of the base HEAD lacks) a report naming only
// the base; neither writes an event. Errors of listing specs and branches,
// of reading the HEAD chain, the base seal, the base spec and its tip's
// tree end the run; "No specs available for convergence base — the
// diverged specs cannot take part: <id> (<reason>), ..." (Other) when only
// diverged branches that are not eligible specs are there, each named with
// the rule that keeps it out (eligibility::ineligible_because). A
// candidate that cannot be read fails only its own step. The write's
// errors: converge_apply::write_run's.
convergence::ConvergeAllReport converge_all(const Repository& repo, eligibility::ConflictStrategy strategy,
                                            bool apply);

}  // namespace converge
}  // namespace zelk
