// Superset containment: one side holds every line of the other and more. The
// proposal is the larger side, always with a warning that the other side may
// have removed content on purpose, and never confident enough to apply
// without review.
#pragma once

#include "core/convergence/patterns/pattern.hpp"

namespace zelk::convergence {

class SupersetContainment final : public Pattern {
 public:
  std::string_view name() const override;
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zelk::convergence
