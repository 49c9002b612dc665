#include "core/convergence/patterns/eof_append.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

constexpr double kConfidence = 0.92;
constexpr double kFloor = 0.82;
constexpr std::size_t kUnitsPerStep = 10;
constexpr double kPenaltyPerStep = -0.01;

}  // namespace

std::string_view EofAppend::name() const { return "eof_append"; }

std::vector<ConflictType> EofAppend::applies_to() const { return {ConflictType::BothModified}; }

bool EofAppend::matches(const ClassifiedConflict& conflict) const { return !conflict.region.base_units.empty(); }

std::optional<ResolutionProposal> EofAppend::resolve(const ClassifiedConflict& conflict) const {
  const auto& base = conflict.region.base_units;
  const auto& left = conflict.region.left_units;
  const auto& right = conflict.region.right_units;
  const std::size_t b = base.size();
  if (left.size() < b || right.size() < b) return std::nullopt;
  // The common beginning is written as the base has it, so it must be
  // exactly what both sides have.
  for (std::size_t i = 0; i < b; ++i) {
    if (left[i].content != base[i].content || right[i].content != base[i].content) return std::nullopt;
  }
  const std::size_t left_tail = left.size() - b;
  const std::size_t right_tail = right.size() - b;
  if (left_tail == 0 && right_tail == 0) return std::nullopt;
  std::vector<std::string> lines;
  for (const StructuralUnit& unit : base) lines.push_back(unit.content);
  for (std::size_t i = b; i < left.size(); ++i) lines.push_back(left[i].content);
  for (std::size_t i = b; i < right.size(); ++i) lines.push_back(right[i].content);
  const auto steps = static_cast<double>((left_tail + right_tail) / kUnitsPerStep);
  return ResolutionProposal{
      std::string(name()), diff::join_lines(lines),
      fmt::format("Both sides preserved base and appended content (left: {} lines, right: {} lines)", left_tail,
                  right_tail),
      {}, std::max(steps * kPenaltyPerStep + kConfidence, kFloor)};
}

}  // namespace zelk::convergence
