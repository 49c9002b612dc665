/*
 * Holds the resolution patterns and picks one proposal per conflict. evaluate() runs each pattern
 * that lists the conflict's type and passes matches(), then keeps the most confident proposal.
 * That proposal's confidence is compared with the two thresholds to auto-resolve, suggest or give
 * no match.
 */
#include "core/convergence/patterns/registry.hpp"

#include <algorithm>

#include "core/convergence/patterns/additive_composition.hpp"
#include "core/convergence/patterns/eof_append.hpp"
#include "core/convergence/patterns/import_accumulation.hpp"
#include "core/convergence/patterns/non_overlapping_definitions.hpp"
#include "core/convergence/patterns/superset_containment.hpp"

namespace zelk::convergence {

PatternRegistry PatternRegistry::with_standard_patterns(double auto_threshold, double suggest_threshold) {
  PatternRegistry registry(auto_threshold, suggest_threshold);
  // Registration order breaks ties: since only a strictly higher confidence replaces the best
  // proposal, an earlier pattern wins on equal confidence.
  registry.register_pattern(std::make_unique<ImportAccumulation>());
  registry.register_pattern(std::make_unique<NonOverlappingDefinitions>());
  registry.register_pattern(std::make_unique<AdditiveComposition>());
  registry.register_pattern(std::make_unique<SupersetContainment>());
  registry.register_pattern(std::make_unique<EofAppend>());
  return registry;
}

PatternMatch PatternRegistry::evaluate(const ClassifiedConflict& conflict) const {
  // Conflicts flagged for escalation get no proposal, whatever the patterns would say.
  if (conflict.always_escalate) return PatternMatch::no_match();
  std::optional<ResolutionProposal> best;
  for (const std::unique_ptr<Pattern>& pattern : patterns_) {
    const std::vector<ConflictType> types = pattern->applies_to();
    if (std::find(types.begin(), types.end(), conflict.conflict_type) == types.end()) continue;
    if (!pattern->matches(conflict)) continue;
    std::optional<ResolutionProposal> proposal = pattern->resolve(conflict);
    // A pattern declining returns none and simply loses to any other proposal.
    if (proposal && (!best || proposal->confidence > best->confidence)) best = std::move(proposal);
  }
  if (!best) return PatternMatch::no_match();
  // The auto threshold is checked first. With thresholds of 0.9 and 0.7, a confidence of 0.92
  // auto-resolves, 0.8 is a suggestion and 0.6 is no match.
  if (best->confidence >= auto_threshold_) return PatternMatch::auto_resolve(std::move(*best));
  if (best->confidence >= suggest_threshold_) return PatternMatch::suggest(std::move(*best));
  return PatternMatch::no_match();
}

}  // namespace zelk::convergence
