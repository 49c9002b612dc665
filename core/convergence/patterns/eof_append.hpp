// End-of-file append: both sides kept the base unchanged as a common beginning
// and appended different units after it. The result is the base, then the
// left side's appended units, then the right side's. A base unit that a side
// changed in any way, white space included, makes it decline.
#pragma once

#include "core/convergence/patterns/pattern.hpp"

namespace zelk::convergence {

class EofAppend final : public Pattern {
 public:
  std::string_view name() const override;
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zelk::convergence
