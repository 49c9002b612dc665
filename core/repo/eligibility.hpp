// The repository side of convergence eligibility (core/ops/eligibility has
// the rules): the bridge epoch read from the HEAD chain and the git
// baseline it reaches, the eligibility test with its soft genesis check,
// the agent of a spec's newest seal and the trust pair of a merge, and the
// record of the last clean convergence.
// Every kind of convergence (all specs, seal trees, after a seal, when a
// spec is marked done) shares them. None of them fails: what cannot be
// read counts as absent (or, for a trust level, as untrusted).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/trust.hpp"
#include "core/ops/eligibility.hpp"

namespace zelk {

class Repository;
namespace spec {
struct Spec;
}
namespace history {
class History;
}

namespace eligibility {

// What eligibility is read against, taken once per run and handed to every
// test of the run: the newest bridge seal on the HEAD chain (none when
// there is none or the chain cannot be read) and every seal it reaches,
// the work in git's baseline.
struct Baseline {
  std::optional<BridgeEpoch> bridge;
  std::unordered_set<std::string> held;
};
// The baseline of the workspace HEAD chain. The chain is read through the
// run's history view, which keeps every seal it reads (all of them, read
// ahead) for the run's other walks.
Baseline baseline_of(const Repository& repo, history::History& view);
// The same on the chain from `head` (as it would be with HEAD there).
Baseline baseline_from(history::History& view, const std::optional<std::string>& head);

// The step of the eligibility test (core/ops/eligibility) that keeps
// `spec` out, its work in the baseline where the bridge seal reaches its
// head (merge_bases::spec_tip); none for an eligible spec. A head that
// cannot be read is no work of the baseline: the merge that reads it fails
// there.
std::optional<std::string_view> ineligible_because(history::History& view, const spec::Spec& spec,
                                                   const Baseline& baseline, bool require_complete);
// Whether `spec` is eligible; for an eligible spec whose genesis tree
// differs from the bridge's tree, also records an info event
// "genesis_tree_mismatch" (the spec stays eligible).
bool spec_eligible(const Repository& repo, history::History& view, const spec::Spec& spec, const Baseline& baseline,
                   bool require_complete);

// The specs, in id order, that pass spec_eligible against the baseline
// taken once for the call (through `view`, and its spec records, when
// given). list_specs' errors.
std::vector<spec::Spec> eligible_specs(const Repository& repo, bool require_complete);
std::vector<spec::Spec> eligible_specs(const Repository& repo, bool require_complete, history::History& view);

// The agent of the spec's newest seal (the last id of its sealed_by), read
// through `view`; none when the spec, its seals list or that seal cannot be
// read.
std::optional<std::string> spec_latest_agent(history::History& view, std::string_view spec_id);

// The trust of the two sides of a merge: the registered trust of the agent
// of each spec's newest seal (untrusted when its registration cannot be
// read). None when either spec has no newest seal's agent: the merge then
// runs without a trust cap.
struct TrustPair {
  TrustLevel left = TrustLevel::Untrusted;   // the accumulated (base) side
  TrustLevel right = TrustLevel::Untrusted;  // the incoming side
};
std::optional<TrustPair> merge_trust(const Repository& repo, history::History& view, std::string_view left_spec,
                                     std::string_view right_spec);

// Records now as the time of the last applied, clean convergence of all
// specs. A failure only loses the time, which readers take as none.
void save_last_converged_at(const Repository& repo);

}  // namespace eligibility
}  // namespace zelk
