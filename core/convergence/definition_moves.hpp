// A line a side added stays in the definition it stood in. The line merge
// aligns by lines alone: where one side moves the tail of a function into a
// new one (an extracted helper) and the other puts a line between two lines
// of that tail, the line lands in the helper, where a parameter or local of
// the function it was written in may not exist.
//
// Judged: each line a side added that the side and the merge each hold
// once and that the merge holds in another definition than the side does.
// Definitions are named by their path (the class, impl or receiver, then
// the name: "Queue.push"); a line between definitions belongs to the one
// around them, or to the outermost level, which binds nothing here. Such a
// line must not read a name that the definition it stood in binds (its
// parameters and locals, and those of the definitions around it, not of
// definitions nested in it) unless the definition it lands in binds it as
// well. A definition the other side renamed binds what it bound, so a line
// that lands in it passes; a line that lands in a helper passes where the
// helper takes what it reads as parameters of its own.
//
// Not judged, as with placement.hpp: a merge of texts one of which has
// brackets that do not pair up or blocks indented as its language refuses.
// Pure; never fails.
#pragma once

#include <optional>
#include <string>

#include "core/convergence/merge_inputs.hpp"

namespace zelk::convergence::definition_moves {

// A line a side added that the merge holds in another definition, and a
// name it reads that the definition it stood in binds and the one it lands
// in does not. Paths are empty for the outermost level.
struct Moved {
  std::string line;
  std::string name;
  std::string from;
  std::string to;

  bool operator==(const Moved&) const = default;
};

// The first such line of the left side, then of the right; none when every
// line that left its definition reads only what it finds where it lands.
std::optional<Moved> moved_out(const MergeInputs& inputs, const ParsedText& merged);

}  // namespace zelk::convergence::definition_moves
