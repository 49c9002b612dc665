// Convergence set going by a seal: after a seal on a spec in a project that
// converges on seal, the specs in flight are checked for paths they changed
// to different contents (core/ops/overlaps has the rules), and when there
// are any, all specs are converged with the escalate strategy and the
// result applied. Also the list of specs convergence would take in now.
#pragma once

#include <vector>

#include "core/ops/overlaps.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk {

class Repository;

namespace post_seal_convergence {

// The overlapping paths of the specs in flight (core/ops/overlaps), each
// spec contributing the paths its seals changed as its latest tree holds
// them. Reads only. list_specs' errors and those of loading seals and
// trees.
std::vector<overlaps::OverlapSet> detect_same_directory_overlaps(const Repository& repo);

// Detection, then, when anything overlaps, converge_all with the escalate
// strategy and apply (which takes the repository lock itself: the caller
// must not hold it). Never fails: a failed detection reads as no overlap, a
// failed convergence is reported in the record's message.
seal::SealConvergenceResult try_post_seal_convergence(const Repository& repo);

// The specs that pass the eligibility test without requiring the complete
// status, in id order. list_specs' errors.
std::vector<spec::Spec> convergence_eligible_specs(const Repository& repo);

}  // namespace post_seal_convergence
}  // namespace zelk
