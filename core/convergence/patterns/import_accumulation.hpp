// Import accumulation: both sides only touched an import block. The result is
// every import statement of the left side, then those of the right side that
// the left lacks (each once, compared trimmed), with the comments the sides
// wrote among them. Where the union imports one name from two modules, or
// binds one name twice in a way the language refuses or silently shadows,
// the proposal is at best a suggestion and carries a warning.
#pragma once

#include "core/convergence/patterns/pattern.hpp"

namespace zelk::convergence {

class ImportAccumulation final : public Pattern {
 public:
  std::string_view name() const override;
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zelk::convergence
