// Non-overlapping definitions: both sides added definitions at one place. The
// result is the left side's units, then the right side's, each side's as it
// wrote them and the two one empty line apart (a side's blank unit stands
// for that line), with the decorators a side ended with (standing above the
// line after the region) last. It declines when one name is defined on both sides, and when a definition of the base was changed by a
// side: stacking two versions of one definition's header over a single body
// is not a merge.
#pragma once

#include "core/convergence/patterns/pattern.hpp"

namespace zelk::convergence {

class NonOverlappingDefinitions final : public Pattern {
 public:
  std::string_view name() const override;
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zelk::convergence
