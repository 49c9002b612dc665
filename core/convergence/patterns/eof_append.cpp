/*
 * Resolves a conflict where each side is the base followed by extra units. Each side's tail is
 * taken against the base by exact content. The result is the base, the left tail and then the
 * right tail, and its confidence falls with how many units were appended.
 */
#include "core/convergence/patterns/eof_append.hpp"

#include <span>
#include <string>

#include <fmt/format.h>

#include "core/convergence/additions.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

// Over every whole ten units the sides appended.
constexpr FallingConfidence kConfidence{.start = 0.92, .free_items = 0, .penalty = 0.01, .floor = 0.82};
// Confidence drops one penalty per whole ten units, so 25 appended units give 0.92 − 2 × 0.01 =
// 0.90. Nine or fewer keep 0.92.
constexpr std::size_t kUnitsPerStep = 10;

}  // namespace

std::string_view EofAppend::name() const { return "eof_append"; }

std::vector<ConflictType> EofAppend::applies_to() const { return {ConflictType::BothModified}; }

bool EofAppend::matches(const ClassifiedConflict& conflict) const { return !conflict.region.base_units.empty(); }

std::optional<ResolutionProposal> EofAppend::resolve(const ClassifiedConflict& conflict) const {
  const auto& base = conflict.region.base_units;
  const auto& left = conflict.region.left_units;
  const auto& right = conflict.region.right_units;
  // The common beginning is written as the base has it, so it must be
  // exactly what both sides have.
  const auto same = [](const StructuralUnit& a, const StructuralUnit& b) { return a.content == b.content; };
  const auto left_tail = additions::appended(left, base, same);
  const auto right_tail = additions::appended(right, base, same);
  // The pattern declines when either side is not the base with units after it, or when neither
  // side appended anything.
  if (!left_tail || !right_tail || (left_tail->empty() && right_tail->empty())) return std::nullopt;
  std::vector<std::string> lines;
  // Tails are not deduplicated, so a unit appended by both sides appears twice.
  for (const auto units : {std::span<const StructuralUnit>(base), *left_tail, *right_tail}) {
    for (const StructuralUnit& unit : units) lines.push_back(unit.content);
  }
  return ResolutionProposal{
      std::string(name()), diff::join_lines(lines),
      fmt::format("Both sides preserved base and appended content (left: {} lines, right: {} lines)",
                  left_tail->size(), right_tail->size()),
      {}, kConfidence.at((left_tail->size() + right_tail->size()) / kUnitsPerStep)};
}

}  // namespace zelk::convergence
