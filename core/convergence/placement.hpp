// A line a side added stands in a merge inside the definition the side
// wrote it in. The line merge aligns by lines alone: where a side ends a new
// helper with the line the base ended a function with ("return nil" above
// its "}"), the base's copy reads as the helper's, and a change the other
// side made to it, or lines it put before it, land in the helper, which the
// merged text then returns from while the function it was written in
// returns what the first side wrote. Each line counts where it can be told
// apart: a line the base lacks, held once by its side and once by the merge,
// is judged against its anchor, the nearest line before it (else after it)
// in the same definition of the side's text that both the side and the
// merge hold once; the two must stand in one top-level definition of the
// merged text (or both outside every one), as the language's analyzer cuts
// it. A line with no anchor is not judged, nor is a merge of texts one of
// which has brackets that do not pair up (what holds a line there is an
// accident of that fault). Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence::placement {

// A line a side added and its anchor, standing in two definitions of the
// merged text.
struct Misplaced {
  std::string line;
  std::string anchor;

  bool operator==(const Misplaced&) const = default;
};

// The first line of `left`, then of `right`, that `merged` (read in their
// language) holds away from its anchor; none when every line stands by it.
std::optional<Misplaced> misplaced(std::string_view base, std::string_view left, std::string_view right,
                                   const ParsedText& merged);

}  // namespace zelk::convergence::placement
