// The repository side of convergence eligibility (core/ops/eligibility has
// the rules): the bridge epoch read from the HEAD chain, the eligibility
// test with its soft genesis check, the agent of a spec's newest seal and
// the trust pair of a merge, and the record of the last clean convergence.
// Every kind of convergence (all specs, seal trees, after a seal, when a
// spec is marked done) shares them. None of them fails: what cannot be
// read counts as absent (or, for a trust level, as untrusted).
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The newest bridge seal on the workspace HEAD chain; none when there is
// none or the chain cannot be read. Take it once per run and hand its two
// halves to every spec_eligible call of the run. The chain is read through
// the run's history view, which keeps every seal it reads (all of them,
// read ahead) for the run's other walks.
std::optional<BridgeEpoch> bridge_epoch_and_tree(const Repository& repo, history::History& view);
// The same on the chain from `head` (as it would be with HEAD there).
std::optional<BridgeEpoch> bridge_epoch_from(history::History& view, const std::optional<std::string>& head);

// eligible(); for an eligible spec whose genesis tree differs from
// `bridge_tree`, also records an info event "genesis_tree_mismatch" (the
// spec stays eligible).
bool spec_eligible(const Repository& repo, const spec::Spec& spec, const std::optional<Timestamp>& epoch,
                   const std::optional<std::string>& bridge_tree, bool require_complete);

// The specs, in id order, that pass spec_eligible against the bridge epoch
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
