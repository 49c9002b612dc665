// The five resolution patterns and the registry on conflicts made of random
// units. No pattern may lose a side's work: every unit a side holds (blank
// ones aside) is in the proposal, as the side wrote it where the pattern
// keeps texts exactly (additions, appended tails), and at least trimmed
// where it compares trimmed texts; a superset's loser is inside its winner.
// Additive composition and end-of-file append never write a base unit that
// a side changed; every confidence lies in [0, 1] and the registry grades
// its answer by the thresholds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/import_utils.hpp"
#include "core/convergence/patterns/additive_composition.hpp"
#include "core/convergence/patterns/eof_append.hpp"
#include "core/convergence/patterns/import_accumulation.hpp"
#include "core/convergence/patterns/non_overlapping_definitions.hpp"
#include "core/convergence/patterns/registry.hpp"
#include "core/convergence/patterns/superset_containment.hpp"
#include "core/convergence/classify.hpp"
#include "fuzz/check.hpp"

namespace {

namespace cv = zelk::convergence;
namespace fuzz = zelk::fuzz;
using cv::UnitKind;
using cv::Units;

// Short texts from a small alphabet, so that sides share units often.
std::string piece(FuzzedDataProvider& input) {
  static constexpr std::string_view kWords[] = {"import a",    "from m import x", "use a::b::C;", "def f():",
                                                "class A:",    "x = 1",           "  x = 1",      "# note",
                                                "",            "   ",             "import { a } from 'x';",
                                                "use a::b::{C, D};", "from m import x, y"};
  if (input.ConsumeBool()) return std::string(kWords[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kWords) - 1)]);
  return input.ConsumeRandomLengthString(24);
}

Units units(FuzzedDataProvider& input) {
  static constexpr UnitKind kKinds[] = {UnitKind::Import, UnitKind::Definition, UnitKind::Statement,
                                        UnitKind::Comment, UnitKind::Blank, UnitKind::Unparsed};
  Units out;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < count; ++i) {
    const UnitKind kind = kKinds[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kKinds) - 1)];
    std::string content = piece(input);
    std::optional<std::string> name;
    if ((kind == UnitKind::Definition || kind == UnitKind::Import) && input.ConsumeBool()) name = piece(input);
    out.emplace_back(kind, std::move(name), i, i + 1, std::move(content));
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

bool holds_exactly(const Units& side, const cv::StructuralUnit& unit) {
  for (const auto& u : side) {
    if (u.content == unit.content) return true;
  }
  return false;
}

// Every non-blank unit of both sides (of `kinds`, or all) is in `content`,
// exactly or trimmed.
void check_kept(const cv::ClassifiedConflict& c, const cv::ResolutionProposal& p, bool exact,
                std::vector<UnitKind> kinds = {}) {
  for (const Units* side : {&c.region.left_units, &c.region.right_units}) {
    for (const auto& unit : *side) {
      const std::string_view trimmed = zelk::text::trim(unit.content);
      if (trimmed.empty()) continue;
      if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), unit.kind) == kinds.end()) continue;
      fuzz::check(contains(p.content, exact ? std::string_view(unit.content) : trimmed), "a side's unit was lost",
                  p.pattern + ": " + unit.content);
    }
  }
}

void check_proposal(const cv::Pattern& pattern, const cv::ClassifiedConflict& c) {
  const auto proposal = pattern.resolve(c);
  if (!proposal) return;
  fuzz::check(proposal->confidence >= 0 && proposal->confidence <= 1, "confidence out of range", proposal->pattern);
  fuzz::check(proposal->pattern == pattern.name(), "proposal named after another pattern", proposal->pattern);
  const std::string_view name = pattern.name();
  if (name == "import_accumulation") check_kept(c, *proposal, false, {UnitKind::Import, UnitKind::Comment});
  if (name == "non_overlapping_definitions") check_kept(c, *proposal, false);
  if (name == "eof_append") check_kept(c, *proposal, true);
  if (name == "additive_composition") {
    // Units that read as import statements may be merged as widened imports.
    for (const Units* side : {&c.region.left_units, &c.region.right_units}) {
      for (const auto& unit : *side) {
        if (zelk::text::trim(unit.content).empty() || unit.kind == UnitKind::Import ||
            cv::import_utils::detect_lang_from_content(unit.content) != cv::Lang::Generic) {
          continue;
        }
        fuzz::check(contains(proposal->content, unit.content), "an addition was lost or re-indented", unit.content);
      }
    }
    for (const auto& unit : c.region.base_units) {
      if (unit.kind == UnitKind::Import) continue;
      fuzz::check(holds_exactly(c.region.left_units, unit) && holds_exactly(c.region.right_units, unit),
                  "a base unit a side changed was written back", unit.content);
    }
  }
  if (name == "superset_containment") {
    const bool left_wins = contains(proposal->explanation, "Left side is");
    for (const auto& unit : left_wins ? c.region.right_units : c.region.left_units) {
      const std::string_view trimmed = zelk::text::trim(unit.content);
      fuzz::check(trimmed.empty() || contains(proposal->content, trimmed), "the superset lost a line", unit.content);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  cv::ClassifiedConflict c;
  c.conflict_type = input.ConsumeBool() ? cv::ConflictType::BothModified : cv::ConflictType::BothInserted;
  c.region.base_units = units(input);
  c.region.left_units = units(input);
  c.region.right_units = units(input);
  c.info = cv::classify::structural_info(c.region.left_units, c.region.right_units);

  const cv::ImportAccumulation imports;
  const cv::NonOverlappingDefinitions definitions;
  const cv::AdditiveComposition additive;
  const cv::SupersetContainment superset;
  const cv::EofAppend append;
  for (const cv::Pattern* pattern :
       std::initializer_list<const cv::Pattern*>{&imports, &definitions, &additive, &superset, &append}) {
    if (pattern->matches(c)) check_proposal(*pattern, c);
  }

  const auto registry = cv::PatternRegistry::with_standard_patterns(0.85, 0.6);
  const cv::PatternMatch match = registry.evaluate(c);
  using Kind = cv::PatternMatch::Kind;
  fuzz::check(match.proposal.has_value() == (match.kind != Kind::NoMatch), "an answer without its proposal");
  if (match.kind == Kind::AutoResolve) fuzz::check(match.proposal->confidence >= 0.85, "automatic below threshold");
  if (match.kind == Kind::Suggest) {
    fuzz::check(match.proposal->confidence >= 0.6 && match.proposal->confidence < 0.85, "suggestion out of its band");
  }
  return 0;
}
