// Both sides' insertions at one place, moved down past the base lines they
// both begin with. The alignment may read a block a side added after a
// function as starting with the base's closing line ("}" or a body line
// such as "    pass") and ending just before the base's copy of it; the
// same block, moved past that line, ends with it as the side wrote it.
// Composed unmoved, the other side's block would land inside the first
// side's new function, before its closing line. The resolution of a moved
// region is moved back before the rebuild, which puts resolutions where the
// line merge found the regions. Pure functions; nothing fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/conflict_region.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence::slide {

// Moves each region where both sides inserted lines (no base lines) down
// past the base lines that both sides' lines begin with (each standing
// outside every other region), as far as leaves both blocks beginning or
// ending with a blank line, where they stand between definitions rather
// than inside one; a region with no such place stays. Returns how many base
// lines each region moved past (0 for most). `base` is the base text's
// lines.
std::vector<std::size_t> slide_insertions(std::vector<ConflictRegion>& regions,
                                          const std::vector<std::string_view>& base);

// The lines that take the unmoved region's place for `resolved`, the
// resolution of `moved` (moved past `shift` base lines): the lines it was
// moved past, then `resolved` without them at its end. None when `resolved`
// does not end with them. With no shift, `resolved` itself.
std::optional<std::vector<std::string>> moved_back(const std::vector<std::string>& resolved,
                                                   const ConflictRegion& moved, std::size_t shift,
                                                   const std::vector<std::string_view>& base);

// Whether the rebuilt text still holds, right after the unmoved region's
// lines (`span` of `rebuilt`), the base lines the region was moved past: a
// side that deleted one of them cleanly would leave the moved resolution
// wrong.
bool passed_lines_kept(const std::vector<std::string_view>& rebuilt, Range span, const ConflictRegion& moved,
                       std::size_t shift, const std::vector<std::string_view>& base);

}  // namespace zelk::convergence::slide
