/*
 * Checks how the two sides' trust levels limit a resolution's confidence. trust_cap maps an
 * optional level per side to an optional ceiling, cap_match lowers a pattern match's confidence to
 * that ceiling and re-grades its kind, and cap_phase_proposal keeps a proposal only while its
 * capped confidence still reaches the threshold it is given. In these tables a cap of 0.9 keeps an
 * automatic answer automatic, 0.75 and 0.6 turn it into a suggestion, and 0.0 removes it.
 */
#include "core/convergence/trust.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelk {
namespace {

using convergence::PatternMatch;
using convergence::ResolutionProposal;
using Level = std::optional<TrustLevel>;

// The cap is symmetric in two known levels, Untrusted on either side gives 0.0, only Full against
// Full reaches 1.0, and a right side without a level caps like Restricted at 0.6.
TEST(TrustCap, Matrix) {
  constexpr auto F = TrustLevel::Full, S = TrustLevel::Standard, R = TrustLevel::Restricted, U = TrustLevel::Untrusted;
  struct Case {
    Level left, right;
    std::optional<double> cap;
  };
  const Case cases[] = {
      {F, F, 1.0},  {F, S, 0.75}, {F, R, 0.6},  {F, U, 0.0},  {F, std::nullopt, 0.6},
      {S, F, 0.75}, {S, S, 0.9},  {S, R, 0.6},  {S, U, 0.0},  {S, std::nullopt, 0.6},
      {R, F, 0.6},  {R, S, 0.6},  {R, R, 0.6},  {R, U, 0.0},  {R, std::nullopt, 0.6},
      {U, F, 0.0},  {U, S, 0.0},  {U, R, 0.0},  {U, U, 0.0},  {U, std::nullopt, 0.0},
      // Without the left side's level there is no cap, whatever the right's.
      {std::nullopt, U, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A failing row is printed as two integers, with -1 for an absent level.
    EXPECT_EQ(convergence::trust_cap(c.left, c.right), c.cap)
        << (c.left ? static_cast<int>(*c.left) : -1) << "/" << (c.right ? static_cast<int>(*c.right) : -1);
  }
}

// Only the confidence varies between proposals; the other fields stay the same in every case.
ResolutionProposal proposal(double confidence) { return {"p", "content", "e", {}, confidence}; }

// The capped confidence is the lower of the two: 0.95 under a cap of 0.75 becomes a Suggest at
// 0.75, and under 0.9 an AutoResolve at 0.9. A suggestion is never promoted, even under a cap of
// 1.0.
TEST(TrustCap, GradesPatternAnswersAgainstFixedBounds) {
  using Kind = PatternMatch::Kind;
  struct Case {
    std::string label;
    PatternMatch match;
    std::optional<double> cap;
    Kind kind;
    double confidence;
  };
  const Case cases[] = {
      {"no cap leaves the answer", PatternMatch::auto_resolve(proposal(0.95)), std::nullopt, Kind::AutoResolve, 0.95},
      {"a cap above the confidence", PatternMatch::auto_resolve(proposal(0.95)), 1.0, Kind::AutoResolve, 0.95},
      {"full against standard", PatternMatch::auto_resolve(proposal(0.95)), 0.75, Kind::Suggest, 0.75},
      {"both standard", PatternMatch::auto_resolve(proposal(0.95)), 0.9, Kind::AutoResolve, 0.9},
      {"restricted", PatternMatch::auto_resolve(proposal(0.92)), 0.6, Kind::Suggest, 0.6},
      {"untrusted", PatternMatch::auto_resolve(proposal(0.95)), 0.0, Kind::NoMatch, 0.0},
      {"a suggestion never becomes automatic", PatternMatch::suggest(proposal(0.84)), 1.0, Kind::Suggest, 0.84},
      {"a suggestion capped below 0.6", PatternMatch::suggest(proposal(0.7)), 0.0, Kind::NoMatch, 0.0},
      {"no match stays", PatternMatch::no_match(), 0.6, Kind::NoMatch, 0.0},
  };
  for (const Case& c : cases) {
    const PatternMatch capped = convergence::cap_match(c.match, c.cap);
    EXPECT_EQ(capped.kind, c.kind) << c.label;
    // A proposal survives exactly when the kind is not NoMatch, so the 0.0 confidences in the
    // NoMatch rows are never compared.
    EXPECT_EQ(capped.proposal.has_value(), c.kind != Kind::NoMatch) << c.label;
    if (capped.proposal) EXPECT_EQ(capped.proposal->confidence, c.confidence) << c.label;
  }
}

// A decomposed region is graded like any automatic answer, by the lower
// confidence of its two parts.
TEST(TrustCap, DecomposedRegionBetweenUntrustedAndFullSides) {
  const double combined = std::min(0.95, 0.92);
  // Untrusted against Full caps at 0.0, so even the combined 0.92 drops to NoMatch.
  const PatternMatch capped = convergence::cap_match(PatternMatch::auto_resolve(proposal(combined)),
                                                     convergence::trust_cap(TrustLevel::Untrusted, TrustLevel::Full));
  EXPECT_EQ(capped.kind, PatternMatch::Kind::NoMatch);
}

TEST(TrustCap, PhaseProposalsMustStillReachTheThreshold) {
  struct Case {
    std::string label;
    std::optional<ResolutionProposal> proposal;
    std::optional<double> cap;
    std::optional<double> confidence;
  };
  const Case cases[] = {
      {"no proposal", std::nullopt, 1.0, std::nullopt},
      {"no cap", proposal(0.9), std::nullopt, 0.9},
      {"below the threshold", proposal(0.8), std::nullopt, std::nullopt},
      {"capped by standard sides", proposal(0.9), 0.9, 0.9},
      {"capped below the threshold", proposal(0.9), 0.75, std::nullopt},
      {"untrusted", proposal(0.85), 0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    // With a threshold of 0.85, a proposal at 0.8 is dropped even without a cap, and one at 0.9
    // under a cap of 0.75 falls below it; the assert below stops the case before an absent
    // expected confidence would be dereferenced.
    const auto kept = convergence::cap_phase_proposal(c.proposal, c.cap, 0.85);
    ASSERT_EQ(kept.has_value(), c.confidence.has_value()) << c.label;
    if (kept) EXPECT_EQ(kept->confidence, *c.confidence) << c.label;
  }
}

}  // namespace
}  // namespace zelk
