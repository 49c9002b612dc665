// The three texts one merge is made from, read in the language a text merged
// from them is read in: each is cut into lines, units, tokens and blocks on
// the first ask of any check of the clean gate and never again, however many
// checks ask and however many merged texts of them are judged (the
// pipeline's, the region resolver's, the text as written). A check that
// reads an input takes it from here, not from its bytes.
#pragma once

#include <cstddef>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

struct MergeInputs {
  ParsedText base;
  ParsedText left;
  ParsedText right;

  // The left side for 0, the right side for 1.
  const ParsedText& side(std::size_t s) const { return s == 0 ? left : right; }
};

}  // namespace zelk::convergence
