// Additive composition: both sides kept every base line and only added lines,
// or widened a base import. The result is the base units in order (a widened
// import replaced by the merge of its three versions), then the left side's
// additions, then the right side's, each exactly as the side wrote it. It
// declines when a side removed or changed a base line, re-indenting included,
// since writing the base's text back would undo that side's change, and when
// a side added a line above a base line, which the composition would move
// below it.
#pragma once

#include "core/convergence/patterns/pattern.hpp"

namespace zelk::convergence {

class AdditiveComposition final : public Pattern {
 public:
  std::string_view name() const override;
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zelk::convergence
