#include "core/convergence/patterns/superset_containment.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/convergence/patterns/unit_texts.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

constexpr double kConfidence = 0.82;
constexpr double kFloor = 0.75;
constexpr std::size_t kExtraUnitsWithoutPenalty = 3;
constexpr double kPenaltyPerUnit = -0.02;

using TextSet = std::set<std::string_view>;

// The side's trimmed unit texts, empty ones left out.
TextSet text_set(const std::vector<StructuralUnit>& units) {
  TextSet texts;
  for (const StructuralUnit& unit : units) {
    if (!unit_texts::trimmed(unit).empty()) texts.insert(unit_texts::trimmed(unit));
  }
  return texts;
}

bool strict_superset(const TextSet& larger, const TextSet& smaller) {
  return smaller.size() < larger.size() && std::includes(larger.begin(), larger.end(), smaller.begin(), smaller.end());
}

double confidence(std::size_t extra) {
  if (extra <= kExtraUnitsWithoutPenalty) return kConfidence;
  return std::max(static_cast<double>(extra - kExtraUnitsWithoutPenalty) * kPenaltyPerUnit + kConfidence, kFloor);
}

}  // namespace

std::string_view SupersetContainment::name() const { return "superset_containment"; }

std::vector<ConflictType> SupersetContainment::applies_to() const {
  return {ConflictType::BothModified, ConflictType::BothInserted};
}

bool SupersetContainment::matches(const ClassifiedConflict& conflict) const {
  return !conflict.region.left_units.empty() && !conflict.region.right_units.empty();
}

std::optional<ResolutionProposal> SupersetContainment::resolve(const ClassifiedConflict& conflict) const {
  const auto& left = conflict.region.left_units;
  const auto& right = conflict.region.right_units;
  const TextSet left_texts = text_set(left);
  const TextSet right_texts = text_set(right);
  const bool left_wins = strict_superset(left_texts, right_texts);
  if (!left_wins && !strict_superset(right_texts, left_texts)) return std::nullopt;
  const auto& winner = left_wins ? left : right;
  const std::size_t loser_texts = left_wins ? right_texts.size() : left_texts.size();
  const std::size_t extra = winner.size() > loser_texts ? winner.size() - loser_texts : 0;
  std::vector<std::string> lines;
  for (const StructuralUnit& unit : winner) lines.push_back(unit.content);
  const std::string_view winner_name = left_wins ? "Left" : "Right";
  const std::string_view loser_name = left_wins ? "Right" : "Left";
  return ResolutionProposal{
      std::string(name()), diff::join_lines(lines),
      fmt::format("{} side is a strict superset of {} side", winner_name, loser_name),
      {fmt::format("{} side may have intentionally removed content — review recommended", loser_name)},
      confidence(extra)};
}

}  // namespace zelk::convergence
