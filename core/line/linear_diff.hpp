// The alignment of two line lists in linear space, for lists whose LCS
// table would be too large: the middle-snake form of the shortest edit
// script (Myers), whose time follows the number of differing lines rather
// than the product of the lengths. It finds a longest common subsequence
// like the table does, though where lines repeat it may pair other copies.
// Nothing here touches a file, a clock or a lock, and no function fails on
// any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/line/lcs.hpp"

namespace zelk::diff {

// What one alignment may cost before it is given up.
struct AlignmentLimits {
  // The most differing lines (deleted plus inserted) the script may have.
  std::size_t max_differing_lines = 0;
  // Line comparisons still allowed; each alignment takes what it spent
  // from it, so that several alignments can share one budget.
  std::uint64_t work = 0;
};

// The alignment of A with B as lcs_backtrack gives its steps: every index
// of A once in an Equal or Delete step, every index of B once in an Equal
// or Insert step, in order, and within a run of differing lines the
// deletions first. The script has the fewest differing lines possible.
// None when that number passes `limits.max_differing_lines` or the search
// would spend more than `limits.work`.
std::optional<std::vector<LcsStep>> linear_space_alignment(std::span<const std::string_view> a,
                                                           std::span<const std::string_view> b,
                                                           AlignmentLimits& limits);

}  // namespace zelk::diff
