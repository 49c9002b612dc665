// A line a side added stands in a merge in the block the side wrote it in.
// The line merge aligns by lines alone: where a side ends a new helper (a
// function, a method) with the line the base ended another with ("return
// nil" above its "}"), the base's copy reads as the helper's, and a change
// the other side made to it, or lines it put before it, land in the helper,
// which the merged text then returns from while the function they were
// written in returns what the first side wrote. Each line counts where it
// can be told apart: a line the base lacks, held once by its side and once
// by the merge, is judged against its anchor, the nearest line before it in
// the same block of the side's text that both the side and the merge hold
// once, else the line that opens that block, else the nearest line after it
// there; the two must stand in one block of the merged text, or the anchor
// open the block the merge holds the line in. A block is the innermost pair
// of braces holding a line's first token, or in a language of indented
// blocks the innermost block under a header ending in ":"; a header line
// stands in the block around it. A line with no anchor is not judged, nor is
// a merge of texts one of which has brackets that do not pair up or blocks
// indented as its language refuses (what holds a line there is an accident
// of that fault). Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/convergence/merge_inputs.hpp"

namespace zelk::convergence::placement {

// A line a side added and its anchor, standing in two blocks of the merged
// text.
struct Misplaced {
  std::string line;
  std::string anchor;

  bool operator==(const Misplaced&) const = default;
};

// Whether a text's brackets pair up and, in a language of indented blocks,
// its blocks indent as the language requires: elsewhere the block a line
// stands in is an accident of that fault rather than what its author wrote.
bool blocks_sound(const ParsedText& text);

// The first line of the left side, then of the right, that `merged` (read
// as they are) holds away from its anchor; none when every line stands by
// it.
std::optional<Misplaced> misplaced(const MergeInputs& inputs, const ParsedText& merged);

}  // namespace zelk::convergence::placement
