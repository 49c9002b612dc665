// A resolution pattern recognises one shape of conflict region and proposes
// the merged text for it, with an explanation, warnings and a confidence
// between 0 and 1. Patterns are stateless, read only the conflict's units and
// their metadata, and never fail: a conflict not of their shape gets no
// proposal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/convergence/types.hpp"

namespace zelk::convergence {

// How a proposal's confidence falls with the size of what it composes:
// `start`, less `penalty` for each item past the first `free_items`, never
// below `floor`.
struct FallingConfidence {
  double start = 0;
  std::size_t free_items = 0;
  double penalty = 0;
  double floor = 0;

  double at(std::size_t items) const {
    const double fall = items > free_items ? static_cast<double>(items - free_items) * penalty : 0.0;
    return std::max(start - fall, floor);
  }
};

class Pattern {
 public:
  virtual ~Pattern() = default;
  // Also the `pattern` of every proposal the pattern makes.
  virtual std::string_view name() const = 0;
  // The conflict types the pattern may handle.
  virtual std::vector<ConflictType> applies_to() const = 0;
  // A cheap precondition on the conflict's units.
  virtual bool matches(const ClassifiedConflict& conflict) const = 0;
  // The proposal, or none when the conflict turns out not to be of the
  // pattern's shape.
  virtual std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const = 0;
};

}  // namespace zelk::convergence
