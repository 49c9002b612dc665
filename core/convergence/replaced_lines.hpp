// A line of the base that both sides replaced, each with a text of its
// own, stands in a merge in one version at most: where both stand (two
// returns of one function, two assignments of one setting, two entry calls
// where there was one), the first version leaves the second dead or the
// second silently overrides the first, while the result reads as both
// sides' work. It is decided by that definition, never by how alike the
// lines look: a statement of the base that neither side's text of its
// conflict region holds (a copy inside a definition the side added there,
// a helper ending in the same "return nil", is not the line where it
// stood) was replaced by both; a side's version of it is a
// statement the side put in the region that neither the base nor the other
// side holds there. What a side adds beside the replacement is no version:
// a definition with a body or of a type (a helper function above the new
// return), as a comment, a trivial line (traceability.hpp) or an import is
// none. Where both sides hold one statement of their own in the region,
// they replaced the line alike, and their other lines are additions beside
// it. Comment, trivial and import lines of the base are outside the rule:
// a placeholder comment replaced by two definitions is two additions.
// Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/conflict_region.hpp"
#include "core/convergence/language.hpp"
#include "core/convergence/merge_inputs.hpp"

namespace zelk::convergence {
class LineMerge;
}

namespace zelk::convergence::replaced_lines {

// A base line and one line of each side's version, both standing in a
// resolution.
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

// The same for a whole merged text of `texts`, over each of the line
// merge's conflict regions: a side's line stands in `merged` where it holds
// more copies of it than the side's text holds outside the region and the
// other side's text holds at all. None when the line merge is clean.
std::optional<Doubled> doubled_in(const LineMerge& texts, std::string_view merged, const Language& language);
// The same with the texts read already (`inputs`, read as `merged` is).
std::optional<Doubled> doubled_in(const LineMerge& texts, const MergeInputs& inputs, const ParsedText& merged);

}  // namespace zelk::convergence::replaced_lines
