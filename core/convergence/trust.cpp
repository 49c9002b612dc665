/*
 * Turns the two sides' trust levels into a confidence ceiling. Proposals are lowered to it with
 * std::min, so a cap never raises a confidence.
 */
#include "core/convergence/trust.hpp"

#include <algorithm>

namespace zelk::convergence {
namespace {

// These fixed bounds are used only by cap_match. A capped automatic answer at exactly 0.85 stays
// automatic, and any answer at exactly 0.6 becomes a suggestion.
constexpr double kAutoBound = 0.85;
constexpr double kSuggestBound = 0.6;

}  // namespace

std::optional<double> trust_cap(std::optional<TrustLevel> left, std::optional<TrustLevel> right) {
  if (!left) return std::nullopt;
  // An absent right level compares unequal to Untrusted, so it falls through to the 0.6 cap below.
  // For example, Full with Standard reaches the final 0.75.
  if (*left == TrustLevel::Untrusted || right == TrustLevel::Untrusted) return 0.0;
  if (!right || *left == TrustLevel::Restricted || *right == TrustLevel::Restricted) return 0.6;
  if (*left == TrustLevel::Full && *right == TrustLevel::Full) return 1.0;
  if (*left == TrustLevel::Standard && *right == TrustLevel::Standard) return 0.9;
  return 0.75;
}

PatternMatch cap_match(PatternMatch match, std::optional<double> cap) {
  if (!cap || !match.proposal) return match;
  ResolutionProposal& proposal = *match.proposal;
  proposal.confidence = std::min(proposal.confidence, *cap);
  // An automatic answer at 0.95 under cap 0.75 drops to 0.75, fails this test and is returned as a
  // suggestion.
  if (match.kind == PatternMatch::Kind::AutoResolve && proposal.confidence >= kAutoBound) return match;
  if (proposal.confidence >= kSuggestBound) return PatternMatch::suggest(std::move(proposal));
  return PatternMatch::no_match();
}

std::optional<ResolutionProposal> cap_phase_proposal(std::optional<ResolutionProposal> proposal,
                                                     std::optional<double> cap, double auto_threshold) {
  if (!proposal) return std::nullopt;
  if (cap) proposal->confidence = std::min(proposal->confidence, *cap);
  if (proposal->confidence < auto_threshold) return std::nullopt;
  return proposal;
}

}  // namespace zelk::convergence
