/*
 * Merges a region where both sides hold only imports, comments and blank lines. It takes the
 * deduplicated union of their import and comment units, left first, and drops the blanks. The
 * parsed imports are then checked for a name taken from two modules, or a name bound twice. Either
 * finding adds a warning and caps the confidence at 0.6.
 */
#include "core/convergence/patterns/import_accumulation.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/convergence/import_bindings.hpp"
#include "core/convergence/import_utils.hpp"
#include "core/convergence/patterns/unit_texts.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

// Over the statements of the union; a union that binds a name twice is at
// best a suggestion.
constexpr FallingConfidence kConfidence{.start = 0.95, .free_items = 10, .penalty = 0.02, .floor = 0.6};
// Equal to kConfidence's floor. Without a warning, 14 statements give 0.95 − 4 × 0.02 = 0.87, and
// 28 or more reach the floor.
constexpr double kConflictConfidence = 0.6;

bool import_comment_or_blank(const StructuralUnit& unit) {
  // Units of any other kind make matches() fail, so only import blocks reach resolve().
  return unit.kind == UnitKind::Import || unit.kind == UnitKind::Comment || unit.kind == UnitKind::Blank;
}

// The kept lines of both sides and the statements among them.
struct Union {
  std::vector<std::string> lines;
  std::vector<import_utils::ParsedImport> imports;
};

Union accumulate(const ClassifiedConflict& conflict) {
  Union result;
  // Imports and comments are deduplicated separately and compared trimmed, so a right-side import
  // differing only in indentation is dropped in favour of the left one. Base units are never read.
  std::set<std::string_view> seen_imports, seen_comments;
  for (const auto* units : {&conflict.region.left_units, &conflict.region.right_units}) {
    for (const StructuralUnit& unit : *units) {
      if (unit.kind == UnitKind::Import && seen_imports.insert(unit_texts::trimmed(unit)).second) {
        result.lines.push_back(unit.content);
        // Parsed imports are kept in step with the statement lines for the name checks.
        result.imports.push_back(import_utils::parse_import(unit));
      } else if (unit.kind == UnitKind::Comment && seen_comments.insert(unit_texts::trimmed(unit)).second) {
        result.lines.push_back(unit.content);
      }
    }
  }
  return result;
}

}  // namespace

std::string_view ImportAccumulation::name() const { return "import_accumulation"; }

std::vector<ConflictType> ImportAccumulation::applies_to() const {
  return {ConflictType::BothInserted, ConflictType::BothModified};
}

bool ImportAccumulation::matches(const ClassifiedConflict& conflict) const {
  const auto& left = conflict.region.left_units;
  const auto& right = conflict.region.right_units;
  return (!left.empty() || !right.empty()) && std::all_of(left.begin(), left.end(), import_comment_or_blank) &&
         std::all_of(right.begin(), right.end(), import_comment_or_blank);
}

std::optional<ResolutionProposal> ImportAccumulation::resolve(const ClassifiedConflict& conflict) const {
  Union merged = accumulate(conflict);
  // A union holding only comments gets no proposal.
  if (merged.imports.empty()) return std::nullopt;
  std::vector<std::string> warnings;
  if (!import_utils::detect_name_conflicts(merged.imports).empty()) {
    warnings.emplace_back("Conflicting imports detected — same name imported from different modules");
  }
  // A name from two modules is bound twice as well; one warning says it.
  if (warnings.empty() && !import_bindings::find_rebindings(merged.imports).empty()) {
    warnings.emplace_back("Conflicting imports detected — one name bound by two import statements");
  }
  // The deduplicated statement count drives both the explanation and the confidence.
  const std::size_t n = merged.imports.size();
  return ResolutionProposal{std::string(name()), diff::join_lines(merged.lines),
                           fmt::format("Union of {} import statements from both sides (deduplicated)", n),
                           warnings, warnings.empty() ? kConfidence.at(n) : kConflictConfidence};
}

}  // namespace zelk::convergence
