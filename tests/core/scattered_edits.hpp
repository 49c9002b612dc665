// A large generated file with scattered edits: `lines` distinct
// assignments, every 50th changed, on the left and the right in turn. Far
// past the merge's table budget from about 16,000 lines, yet each side
// differs from the base in a fiftieth of its lines, so the merge aligns it
// and merges it clean.
#pragma once

#include <cstddef>
#include <string>

namespace zelk::testing {

struct ScatteredEdits {
  std::string base;
  std::string left;
  std::string right;
  std::string merged;  // every edit of both sides
};

inline ScatteredEdits scattered_edits(std::size_t lines) {
  ScatteredEdits t;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string line = "VALUE_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const std::string edited = "VALUE_" + std::to_string(i) + " = " + std::to_string(i * 7) + "  # edited\n";
    const bool edit = i % 50 == 0;
    const bool on_left = (i / 50) % 2 == 0;
    t.base += line;
    t.left += edit && on_left ? edited : line;
    t.right += edit && !on_left ? edited : line;
    t.merged += edit ? edited : line;
  }
  return t;
}

}  // namespace zelk::testing
