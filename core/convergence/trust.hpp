// The cap that the agents' trust puts on the confidence of an automatic
// merge. It holds for every proposal convergence may accept: the phase-3
// answer of the patterns, the combined proposal of a decomposed mixed region
// (the lower confidence of its parts), and a spec-aware or model-backed
// proposal. Without a trust level for the left side there is no cap:
// unregistered agents are the common case.
#pragma once

#include <optional>

#include "core/base/trust.hpp"
#include "core/convergence/patterns/registry.hpp"

namespace zelk::convergence {

// The cap for the two sides' trust levels; none when the left level is absent.
std::optional<double> trust_cap(std::optional<TrustLevel> left, std::optional<TrustLevel> right);

// The answer with its proposal's confidence capped and graded again against
// fixed bounds: automatic at 0.85 or more, a suggestion at 0.6 or more, else
// no match. A suggestion never becomes automatic. No cap: unchanged.
PatternMatch cap_match(PatternMatch match, std::optional<double> cap);

// A spec-aware or model-backed proposal with its confidence capped, kept only
// when it still reaches `auto_threshold`.
std::optional<ResolutionProposal> cap_phase_proposal(std::optional<ResolutionProposal> proposal,
                                                     std::optional<double> cap, double auto_threshold);

}  // namespace zelk::convergence
