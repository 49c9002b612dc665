/*
 * Phase two of convergence labels each structural conflict region by which of base, left and right
 * hold units and which pairs the diff language's analyzer finds equivalent. It also records facts
 * about the two sides' unit kinds and definition names. run looks up the analyzer once and
 * classifies the regions in order. classify_region joins the conflict type, the structural facts
 * and a copy of the region into one record.
 */
#include "core/convergence/classify.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/line/lines.hpp"

namespace zelk::convergence::classify {
namespace {

std::vector<UnitKind> kinds_without_blanks(const Units& units) {
  std::vector<UnitKind> kinds;
  for (const StructuralUnit& unit : units) {
    if (unit.kind != UnitKind::Blank) kinds.push_back(unit.kind);
  }
  return kinds;
}

// Only named Definition units are compared; other kinds and unnamed definitions are ignored on
// both sides.
bool defines_same_name(const Units& left, const Units& right) {
  std::set<std::string_view> left_names;
  for (const StructuralUnit& unit : left) {
    if (unit.kind == UnitKind::Definition && unit.name) left_names.insert(*unit.name);
  }
  return std::any_of(right.begin(), right.end(), [&](const StructuralUnit& unit) {
    return unit.kind == UnitKind::Definition && unit.name && left_names.contains(*unit.name);
  });
}

ConflictType classify(const StructuralConflictRegion& region, const LanguageAnalyzer& analyzer) {
  const bool has_base = !region.base_units.empty();
  const bool has_left = !region.left_units.empty();
  const bool has_right = !region.right_units.empty();
  // Units are joined into text before comparison, so differences count only as far as the
  // analyzer's equivalence ignores them.
  const auto equivalent = [&](const Units& a, const Units& b) {
    return analyzer.are_semantically_equivalent(units_to_content(a), units_to_content(b));
  };
  if (!has_base && !has_left && !has_right) return ConflictType::Clean;
  if (!has_base) {
    // With no base, both sides inserted text here; identical insertions need no resolution.
    return equivalent(region.left_units, region.right_units) ? ConflictType::Clean : ConflictType::BothInserted;
  }
  // With a base but no left units, the left side deleted the region. A right side that still holds
  // units is then a conflict between a delete and a kept or changed text.
  if (!has_left) return has_right ? ConflictType::DeleteVsModify : ConflictType::BothDeleted;
  if (!has_right) return ConflictType::DeleteVsModify;
  // Left ~ right is asked first, so when both sides made the same change (or neither changed
  // anything), the region is Clean before either side is tested against base.
  if (equivalent(region.left_units, region.right_units)) return ConflictType::Clean;
  // Left matching base means only the right side changed the region.
  if (equivalent(region.base_units, region.left_units)) return ConflictType::RightOnly;
  if (equivalent(region.base_units, region.right_units)) return ConflictType::LeftOnly;
  return ConflictType::BothModified;
}

}  // namespace

std::string units_to_content(const Units& units) {
  std::vector<std::string_view> contents;
  contents.reserve(units.size());
  for (const StructuralUnit& unit : units) contents.push_back(unit.content);
  return diff::join_lines(contents);
}

StructuralInfo structural_info(const Units& left, const Units& right) {
  StructuralInfo info;
  info.left_kinds = kinds_without_blanks(left);
  info.right_kinds = kinds_without_blanks(right);
  info.defines_same_name = defines_same_name(left, right);
  info.scope = scope_from_unit_kinds(info.left_kinds, info.right_kinds);
  return info;
}

ClassifiedConflict classify_region(const StructuralConflictRegion& region, const LanguageAnalyzer& analyzer) {
  ClassifiedConflict conflict;
  conflict.conflict_type = classify(region, analyzer);
  conflict.info = structural_info(region.left_units, region.right_units);
  conflict.region = region;
  // A delete against a modify always goes to a person, whatever the later phases find.
  conflict.always_escalate = conflict.conflict_type == ConflictType::DeleteVsModify;
  return conflict;
}

Phase2Result run(const StructuralDiff& diff) {
  // One analyzer, taken from the diff's language, serves every region.
  const LanguageAnalyzer& analyzer = language(diff.language).analyzer;
  Phase2Result result{diff.file_path, diff.analyzer_name, {}};
  result.conflicts.reserve(diff.regions.size());
  for (const StructuralConflictRegion& region : diff.regions) {
    result.conflicts.push_back(classify_region(region, analyzer));
  }
  return result;
}

}  // namespace zelk::convergence::classify
