// Splitting a mixed conflict into an imports part and a body part, each a
// whole ClassifiedConflict the resolution patterns can judge on its own.
#pragma once

#include <optional>
#include <utility>

#include "core/convergence/types.hpp"

namespace zelk::convergence {

// A decomposed mixed region; one made by decompose_mixed_region always has
// both parts.
struct DecomposedRegion {
  std::optional<ClassifiedConflict> imports;
  std::optional<ClassifiedConflict> body;

  bool operator==(const DecomposedRegion&) const = default;
};

namespace decompose {

// Nothing unless the conflict's scope is Mixed and the partitions of its
// three sides hold at least one import unit and at least one body unit
// between them; then both parts, built with the parent's base range and
// conflict type.
std::optional<DecomposedRegion> decompose_mixed_region(const ClassifiedConflict& conflict);

// (import units, body units), each in input order. Imports go to the first
// list, comments and blanks too when the nearest unit before them that is
// neither is an import and the nearest such unit after them is an import
// or absent; every other unit goes to the body.
std::pair<Units, Units> partition_units(const Units& units);

// A sub-conflict of the given units: the parent's base range and conflict
// type, side ranges counting units, the structural facts computed as phase
// 2 does, and always_escalate false.
ClassifiedConflict build_sub_conflict(Units base, Units left, Units right, Range base_range,
                                      ConflictType parent_type);

}  // namespace decompose
}  // namespace zelk::convergence
