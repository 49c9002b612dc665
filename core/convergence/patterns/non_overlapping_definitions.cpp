#include "core/convergence/patterns/non_overlapping_definitions.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/convergence/patterns/unit_texts.hpp"
#include "core/convergence/strings.hpp"

namespace zelk::convergence {
namespace {

constexpr double kConfidence = 0.92;
constexpr double kFloor = 0.8;
constexpr std::size_t kNamesWithoutPenalty = 3;
constexpr double kPenaltyPerName = -0.02;

// The names of a side's named definitions, in order, repeats kept.
std::vector<std::string> defined_names(const std::vector<StructuralUnit>& units) {
  std::vector<std::string> names;
  for (const StructuralUnit& unit : units) {
    if (unit.kind == UnitKind::Definition && unit.name) names.push_back(*unit.name);
  }
  return names;
}

bool share_a_name(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  return std::any_of(left.begin(), left.end(),
                     [&](const std::string& name) { return std::find(right.begin(), right.end(), name) != right.end(); });
}

// A base definition missing, as it stands, from a side was changed there.
bool base_definition_changed(const ClassifiedConflict& conflict) {
  const auto& region = conflict.region;
  return std::any_of(region.base_units.begin(), region.base_units.end(), [&](const StructuralUnit& unit) {
    return unit.kind == UnitKind::Definition && (!unit_texts::holds_content(region.left_units, unit.content) ||
                                                 !unit_texts::holds_content(region.right_units, unit.content));
  });
}

// Every left unit, then the right units the left lacks; right definitions
// are always added.
std::vector<std::string> compose(const std::vector<StructuralUnit>& left, const std::vector<StructuralUnit>& right) {
  std::vector<std::string> parts;
  for (const StructuralUnit& unit : left) parts.push_back(unit.content);
  for (const StructuralUnit& unit : right) {
    const bool shared = unit.kind != UnitKind::Definition &&
                        std::any_of(left.begin(), left.end(), [&](const StructuralUnit& l) {
                          return l.kind == unit.kind && unit_texts::trimmed(l) == unit_texts::trimmed(unit);
                        });
    if (!shared) parts.push_back(unit.content);
  }
  return parts;
}

double confidence(std::size_t names) {
  if (names <= kNamesWithoutPenalty) return kConfidence;
  return std::max(static_cast<double>(names - kNamesWithoutPenalty) * kPenaltyPerName + kConfidence, kFloor);
}

}  // namespace

std::string_view NonOverlappingDefinitions::name() const { return "non_overlapping_definitions"; }

std::vector<ConflictType> NonOverlappingDefinitions::applies_to() const {
  return {ConflictType::BothInserted, ConflictType::BothModified};
}

bool NonOverlappingDefinitions::matches(const ClassifiedConflict& conflict) const {
  return (unit_texts::any_of_kind(conflict.region.left_units, UnitKind::Definition) ||
          unit_texts::any_of_kind(conflict.region.right_units, UnitKind::Definition)) &&
         !conflict.info.defines_same_name;
}

std::optional<ResolutionProposal> NonOverlappingDefinitions::resolve(const ClassifiedConflict& conflict) const {
  const std::vector<std::string> left_names = defined_names(conflict.region.left_units);
  const std::vector<std::string> right_names = defined_names(conflict.region.right_units);
  if (share_a_name(left_names, right_names) || base_definition_changed(conflict)) return std::nullopt;
  const std::size_t n = left_names.size() + right_names.size();
  return ResolutionProposal{
      std::string(name()), strings::join(compose(conflict.region.left_units, conflict.region.right_units), "\n\n"),
      fmt::format("Composed {} non-overlapping definitions from both sides (left: [{}], right: [{}])", n,
                  strings::join(left_names, ", "), strings::join(right_names, ", ")),
      {}, confidence(n)};
}

}  // namespace zelk::convergence
