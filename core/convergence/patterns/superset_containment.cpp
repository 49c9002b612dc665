/*
 * Proposes the larger side as a conflict's resolution when one side's distinct trimmed unit texts
 * contain the other's. Both sides' texts are deduplicated, containment::containing_side picks the
 * containing side, and that side's units are joined into the proposal with a warning naming the
 * other side. Confidence comes from kConfidence, keyed by how many units the winner holds beyond
 * the loser's distinct texts.
 */
#include "core/convergence/patterns/superset_containment.hpp"

#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/convergence/containment.hpp"
#include "core/convergence/patterns/unit_texts.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

// Over the units the larger side holds beyond the other side's texts.
constexpr FallingConfidence kConfidence{.start = 0.82, .free_items = 3, .penalty = 0.02, .floor = 0.75};

// The side's trimmed unit texts, each once, empty ones left out.
std::vector<std::string_view> distinct_texts(const std::vector<StructuralUnit>& units) {
  std::vector<std::string_view> texts;
  std::unordered_set<std::string_view> seen;
  for (const StructuralUnit& unit : units) {
    const std::string_view text = unit_texts::trimmed(unit);
    // The set only reports a first sighting, so duplicates are dropped while first-seen order is
    // kept.
    if (!text.empty() && seen.insert(text).second) texts.push_back(text);
  }
  return texts;
}

}  // namespace

std::string_view SupersetContainment::name() const { return "superset_containment"; }

std::vector<ConflictType> SupersetContainment::applies_to() const {
  return {ConflictType::BothModified, ConflictType::BothInserted};
}

bool SupersetContainment::matches(const ClassifiedConflict& conflict) const {
  // Both sides must hold units, so resolve never compares against an empty side.
  return !conflict.region.left_units.empty() && !conflict.region.right_units.empty();
}

std::optional<ResolutionProposal> SupersetContainment::resolve(const ClassifiedConflict& conflict) const {
  const auto& left = conflict.region.left_units;
  const auto& right = conflict.region.right_units;
  const std::vector<std::string_view> left_texts = distinct_texts(left);
  const std::vector<std::string_view> right_texts = distinct_texts(right);
  const std::optional<containment::Side> side = containment::containing_side(left_texts, right_texts);
  // Neither side contains the other, so there is no proposal.
  if (!side) return std::nullopt;
  const bool left_wins = *side == containment::Side::Left;
  const auto& winner = left_wins ? left : right;
  const std::size_t loser_texts = left_wins ? right_texts.size() : left_texts.size();
  // Every winner unit counts here, blanks and duplicates included, against the loser's distinct
  // texts: 5 units over 2 texts gives 3.
  const std::size_t extra = winner.size() > loser_texts ? winner.size() - loser_texts : 0;
  std::vector<std::string> lines;
  // The proposal uses each unit's untrimmed content, blank and repeated units included.
  for (const StructuralUnit& unit : winner) lines.push_back(unit.content);
  const std::string_view winner_name = left_wins ? "Left" : "Right";
  const std::string_view loser_name = left_wins ? "Right" : "Left";
  return ResolutionProposal{
      std::string(name()), diff::join_lines(lines),
      fmt::format("{} side is a strict superset of {} side", winner_name, loser_name),
      {fmt::format("{} side may have intentionally removed content — review recommended", loser_name)},
      kConfidence.at(extra)};
}

}  // namespace zelk::convergence
