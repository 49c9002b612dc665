// A line of the base that both sides replaced, each with a version of its
// own, stands in a resolution in one version at most: where both stand
// (two returns of one function, two assignments of one setting, two calls
// where there was one), the first version leaves the second dead or the
// second silently overrides the first, while the result reads as both
// sides' work. A version of a base line is a line a side put in the
// region that neither the base nor the other side holds and that reads as
// that line edited: it starts with the same word (a quoted key, or the
// first name past any punctuation) and shares with it, at its start and
// end together, at least half of the longer of the two.
// Comment and trivial lines (traceability.hpp) and imports, which patterns
// merge into statements of their own, are no statements here. Where a
// pattern makes one line of the two versions, neither stands. Pure; never
// fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/convergence/conflict_region.hpp"
#include "core/convergence/language.hpp"

namespace zelk::convergence::replaced_lines {

// A base line and its two versions, both standing in a resolution.
struct Doubled {
  std::string base;
  std::string left;
  std::string right;

  bool operator==(const Doubled&) const = default;
};

// The first base line of `region` whose left and right versions both stand
// in `resolved` (the lines standing in the region's place), read in
// `language`; none when no base line stands twice.
std::optional<Doubled> doubled(const ConflictRegion& region, const std::vector<std::string>& resolved,
                               const Language& language);

}  // namespace zelk::convergence::replaced_lines
