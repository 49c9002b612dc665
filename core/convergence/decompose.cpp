/*
 * Splits a conflict region whose units mix imports with other code into an imports sub-conflict
 * and a body sub-conflict. partition_units runs on each of the base, left and right unit lists.
 * build_sub_conflict then wraps the matching partitions of the three sides into a fresh
 * ClassifiedConflict, recomputing its structural info from the left and right units.
 */
#include "core/convergence/decompose.hpp"

#include "core/convergence/classify.hpp"

namespace zelk::convergence::decompose {
namespace {

bool is_attachable(const StructuralUnit& unit) {
  return unit.kind == UnitKind::Comment || unit.kind == UnitKind::Blank;
}

// Whether the comment or blank at `i` belongs with the imports around it.
bool attaches_to_imports(const Units& units, std::size_t i) {
  std::size_t before = i;
  while (before > 0 && is_attachable(units[before - 1])) --before;
  // A run that reaches the start has no import before it, so it stays in the body. For [Import,
  // Blank, Function], the blank passes this check but fails the one below, because Function
  // follows it.
  if (before == 0 || units[before - 1].kind != UnitKind::Import) return false;
  std::size_t after = i + 1;
  while (after < units.size() && is_attachable(units[after])) ++after;
  // Comments after the last import, with nothing following them, still count as imports.
  return after == units.size() || units[after].kind == UnitKind::Import;
}

}  // namespace

std::pair<Units, Units> partition_units(const Units& units) {
  std::pair<Units, Units> parts;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool import = units[i].kind == UnitKind::Import || (is_attachable(units[i]) && attaches_to_imports(units, i));
    (import ? parts.first : parts.second).push_back(units[i]);
  }
  return parts;
}

ClassifiedConflict build_sub_conflict(Units base, Units left, Units right, Range base_range,
                                      ConflictType parent_type) {
  ClassifiedConflict conflict;
  conflict.info = classify::structural_info(left, right);
  // Side ranges index the sub-conflict's own unit lists from 0, while the base range stays in the
  // parent's coordinates.
  conflict.region.left_range = {0, left.size()};
  conflict.region.right_range = {0, right.size()};
  conflict.region.base_range = base_range;
  conflict.region.base_units = std::move(base);
  conflict.region.left_units = std::move(left);
  conflict.region.right_units = std::move(right);
  conflict.conflict_type = parent_type;
  conflict.always_escalate = false;
  return conflict;
}

std::optional<DecomposedRegion> decompose_mixed_region(const ClassifiedConflict& conflict) {
  if (conflict.scope() != ConflictScope::Mixed) return std::nullopt;
  auto [base_imports, base_body] = partition_units(conflict.region.base_units);
  auto [left_imports, left_body] = partition_units(conflict.region.left_units);
  auto [right_imports, right_body] = partition_units(conflict.region.right_units);
  const bool any_imports = !base_imports.empty() || !left_imports.empty() || !right_imports.empty();
  const bool any_body = !base_body.empty() || !left_body.empty() || !right_body.empty();
  // A region whose units all fall on one side of the partition has nothing to split.
  if (!any_imports || !any_body) return std::nullopt;
  const Range range = conflict.region.base_range;
  return DecomposedRegion{
      build_sub_conflict(std::move(base_imports), std::move(left_imports), std::move(right_imports), range,
                         conflict.conflict_type),
      build_sub_conflict(std::move(base_body), std::move(left_body), std::move(right_body), range,
                         conflict.conflict_type)};
}

}  // namespace zelk::convergence::decompose
