// One conflict of the line merge: the place where both sides changed the
// same base line or inserted different lines before the same base line.
// It reaches Python inside convergence reports and is read back from them
// when a reviewed report is applied, so its serialized form is fixed: the
// four keys below, in this order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::convergence {

struct ConflictRegion {
  // 1-based number of the base line the region stands at; for conflicting
  // insertions the base line both sides inserted before (the number of base
  // lines plus one at the end of the file).
  std::uint64_t base_start = 1;
  // The base lines the region replaces: empty for conflicting insertions,
  // otherwise one line (every line of the base for a whole-file region).
  std::vector<std::string> base_lines;
  std::vector<std::string> left_lines;   // empty when the left side deleted the base line
  std::vector<std::string> right_lines;  // empty when the right side deleted the base line
  // Set only on the whole-file region of a file too large to align within
  // the merge's memory budget: no rule or pattern may resolve it. Not
  // serialized (a reviewed report carries a person's content instead).
  bool unaligned = false;

  bool operator==(const ConflictRegion&) const = default;

  // {"base_start": int, "base_lines": [...], "left_lines": [...], "right_lines": [...]}.
  json::Value to_json() const;
  // Reads the four keys (other keys ignored); ZelkError::Json when one is
  // missing or of the wrong type.
  static ConflictRegion from_json(const json::Value& value);
};

}  // namespace zelk::convergence
