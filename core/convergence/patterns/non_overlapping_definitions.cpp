#include "core/convergence/patterns/non_overlapping_definitions.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/convergence/decorators.hpp"
#include "core/convergence/patterns/unit_texts.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

// Over the names both sides define.
constexpr FallingConfidence kConfidence{.start = 0.92, .free_items = 3, .penalty = 0.02, .floor = 0.8};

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

// Whether every line of the unit is a decorator: with no definition after
// it in the region, it stands above the line that follows the region.
bool is_dangling_decorator(const StructuralUnit& unit) {
  if (unit.kind == UnitKind::Definition || unit.kind == UnitKind::Blank) return false;
  const std::vector<std::string_view> lines = diff::split_lines(unit.content);
  return !lines.empty() && std::all_of(lines.begin(), lines.end(), decorators::is_decorator_line);
}

// The side's units up to its trailing decorators, and those decorators with
// the blank units among them.
std::pair<std::span<const StructuralUnit>, std::span<const StructuralUnit>> split_tail(
    const std::vector<StructuralUnit>& units) {
  std::size_t body = units.size();
  while (body > 0 && (units[body - 1].kind == UnitKind::Blank || is_dangling_decorator(units[body - 1]))) --body;
  while (body < units.size() && units[body].kind == UnitKind::Blank) ++body;  // blank lines before them stay in the body
  const std::span<const StructuralUnit> all(units);
  return {all.first(body), all.subspan(body)};
}

// Every left unit, then every right unit, each side's trailing decorators
// last so that they stay above the line after the region they were written
// for. Nothing is left out as shared: the same text written by both sides
// beside different code is two lines of work. The units of one part stand
// as the side wrote them, so its lines stay together (a string running
// across them keeps its value); the parts stand one empty line apart, unless
// a blank unit of a side stands between them already.
std::string compose(const std::vector<StructuralUnit>& left, const std::vector<StructuralUnit>& right) {
  const auto [left_body, left_tail] = split_tail(left);
  const auto [right_body, right_tail] = split_tail(right);
  std::string text;
  const StructuralUnit* previous = nullptr;
  for (const auto part : {left_body, right_body, left_tail, right_tail}) {
    bool first_of_part = true;
    for (const StructuralUnit& unit : part) {
      if (previous != nullptr) {
        const bool blank_between = previous->kind == UnitKind::Blank || unit.kind == UnitKind::Blank;
        text += first_of_part && !blank_between ? "\n\n" : "\n";
      }
      text += unit.content;
      previous = &unit;
      first_of_part = false;
    }
  }
  return text;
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
      std::string(name()), compose(conflict.region.left_units, conflict.region.right_units),
      fmt::format("Composed {} non-overlapping definitions from both sides (left: [{}], right: [{}])", n,
                  strings::join(left_names, ", "), strings::join(right_names, ", ")),
      {}, kConfidence.at(n)};
}

}  // namespace zelk::convergence
