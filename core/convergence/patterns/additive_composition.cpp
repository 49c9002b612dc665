/*
 * Composes a conflict where both sides kept every base unit, either verbatim or as a widened
 * import, and added units only below them. carry_base settles how each base unit survives on each
 * side. The content of those kept units then forms the `known` set, which additions_below_base
 * uses to separate the additions. Finally the base is rebuilt, widened imports are merged three
 * ways, and the additions are appended, left side first.
 */
#include "core/convergence/patterns/additive_composition.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/convergence/additions.hpp"
#include "core/convergence/import_utils.hpp"
#include "core/convergence/patterns/unit_texts.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using std::string;
using std::string_view;

// A composition that only widened imports, and one over its additions.
constexpr double kExtensionsOnlyConfidence = 0.9;
// Seven additions give 0.88 − 2 × 0.01 = 0.86. Fifteen or more reach the floor of 0.78.
constexpr FallingConfidence kConfidence{.start = 0.88, .free_items = 5, .penalty = 0.01, .floor = 0.78};

// A side's units that hold more than white space, in order.
std::vector<const StructuralUnit*> side_texts(const std::vector<StructuralUnit>& units) {
  // Units holding only white space are dropped from both sides here. They never block carrying,
  // never count as additions and are never written out.
  std::vector<const StructuralUnit*> texts;
  for (const StructuralUnit& unit : units) {
    if (!unit_texts::trimmed(unit).empty()) texts.push_back(&unit);
  }
  return texts;
}

bool holds_trimmed(const std::vector<const StructuralUnit*>& texts, string_view trimmed) {
  return std::any_of(texts.begin(), texts.end(), [&](const StructuralUnit* u) { return unit_texts::trimmed(*u) == trimmed; });
}

// Returns the leading white space, so "    import x" yields "    ".
string_view indentation(string_view content) { return content.substr(0, content.size() - text::trim_start(content).size()); }

// The side's statement that still imports everything the base import does.
const StructuralUnit* find_extension(const std::vector<const StructuralUnit*>& texts, string_view base_statement) {
  // Returns the first side unit whose parsed import still covers everything the base import brings
  // in, or null when none does.
  const import_utils::ParsedImport base = import_utils::parse_import_content(base_statement);
  for (const StructuralUnit* unit : texts) {
    if (import_utils::import_is_preserved(base, import_utils::parse_import_content(unit_texts::trimmed(*unit)))) {
      return unit;
    }
  }
  return nullptr;
}

// How each side carries one base unit: as it stands (null) or through an
// extension of its import.
struct Carried {
  const StructuralUnit* left = nullptr;
  const StructuralUnit* right = nullptr;
};

// How every base unit survives on both sides; none when a side dropped or
// changed one, white space included, except by widening an import.
std::optional<std::vector<Carried>> carry_base(const ClassifiedConflict& conflict,
                                               const std::vector<const StructuralUnit*>& left,
                                               const std::vector<const StructuralUnit*>& right) {
  const auto& region = conflict.region;
  std::vector<Carried> carried(region.base_units.size());
  for (std::size_t i = 0; i < region.base_units.size(); ++i) {
    const StructuralUnit& unit = region.base_units[i];
    const string_view t = unit_texts::trimmed(unit);
    for (const bool left_side : {true, false}) {
      // A side holding the exact base content carries the unit as it stands and leaves its slot
      // null.
      if (unit_texts::holds_content(left_side ? region.left_units : region.right_units, unit.content)) continue;
      const auto& texts = left_side ? left : right;
      // A missing blank or non-import unit, or an import that is still present but re-indented,
      // counts as a change, so the pattern declines.
      if (t.empty() || unit.kind != UnitKind::Import || holds_trimmed(texts, t)) return std::nullopt;
      const StructuralUnit* extension = find_extension(texts, t);
      // The extension must keep the base's indentation, because the merged import is written back
      // with the base's indentation.
      if (!extension || indentation(extension->content) != indentation(unit.content)) return std::nullopt;
      (left_side ? carried[i].left : carried[i].right) = extension;
    }
  }
  return carried;
}

// The side's units that are neither base units nor extensions, in order;
// none when one of them stands above a base unit or an extension.
std::optional<std::vector<const StructuralUnit*>> additions_below_base(const std::vector<const StructuralUnit*>& texts,
                                                                       const std::set<string_view>& known) {
  // A side unit is known when its content equals a kept base unit or an extension exactly.
  return additions::below_kept(texts, [&](const StructuralUnit* unit) { return known.contains(unit->content); });
}

// The merge of a widened base import, indented as the base has it; none
// when the statements cannot be merged whole.
std::optional<string> merged_import(const StructuralUnit& base, const Carried& carried) {
  const string_view t = unit_texts::trimmed(base);
  // A side that did not widen this import contributes the base text, so the three-way merge sees
  // it as unchanged.
  const string_view left = carried.left ? unit_texts::trimmed(*carried.left) : t;
  const string_view right = carried.right ? unit_texts::trimmed(*carried.right) : t;
  const std::optional<string> merged = import_utils::merge_same_module(import_utils::parse_import_content(t),
                                                                       import_utils::parse_import_content(left),
                                                                       import_utils::parse_import_content(right));
  if (!merged) return std::nullopt;
  const string_view indent = indentation(base.content);
  std::vector<string> lines;
  // The merged statement may span several lines, and each line gets the base's indentation.
  for (string_view line : diff::split_lines(*merged)) lines.push_back(string(indent) + string(line));
  return diff::join_lines(lines);
}

double confidence(std::size_t extensions, std::size_t added) {
  // Widening alone scores 0.9, above the 0.88 start that any addition would use.
  return extensions > 0 && added == 0 ? kExtensionsOnlyConfidence : kConfidence.at(added);
}

}  // namespace

std::string_view AdditiveComposition::name() const { return "additive_composition"; }

std::vector<ConflictType> AdditiveComposition::applies_to() const { return {ConflictType::BothModified}; }

bool AdditiveComposition::matches(const ClassifiedConflict& conflict) const {
  return !conflict.region.base_units.empty();
}

std::optional<ResolutionProposal> AdditiveComposition::resolve(const ClassifiedConflict& conflict) const {
  const auto& base = conflict.region.base_units;
  const std::vector<const StructuralUnit*> left = side_texts(conflict.region.left_units);
  const std::vector<const StructuralUnit*> right = side_texts(conflict.region.right_units);
  const std::optional<std::vector<Carried>> carried = carry_base(conflict, left, right);
  if (!carried) return std::nullopt;

  std::set<string_view> known;
  std::size_t extensions = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    // Blank base units are left out of `known`, since no side text can equal them.
    if (!unit_texts::trimmed(base[i]).empty()) known.insert(base[i].content);
    for (const StructuralUnit* extension : {(*carried)[i].left, (*carried)[i].right}) {
      if (extension) {
        known.insert(extension->content);
        // Extensions are counted per side, so one import widened by both sides counts 2.
        ++extensions;
      }
    }
  }
  const auto left_found = additions_below_base(left, known);
  const auto right_found = additions_below_base(right, known);
  if (!left_found || !right_found) return std::nullopt;
  const std::vector<const StructuralUnit*>& left_added = *left_found;
  const std::vector<const StructuralUnit*>& right_added = *right_found;
  // Nothing added and nothing widened means there is nothing to compose.
  if (left_added.empty() && right_added.empty() && extensions == 0) return std::nullopt;

  std::vector<string> lines;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const Carried& c = (*carried)[i];
    // A base unit neither side widened is written verbatim, blank ones included.
    if (!c.left && !c.right) {
      lines.push_back(base[i].content);
      continue;
    }
    std::optional<string> merged = merged_import(base[i], c);
    if (!merged) return std::nullopt;
    lines.push_back(std::move(*merged));
  }
  std::set<string_view> written;
  for (const auto* added : {&left_added, &right_added}) {
    for (const StructuralUnit* unit : *added) {
      // Identical content added by both sides is written once, where the left side has it.
      if (written.insert(unit->content).second) lines.push_back(unit->content);
    }
  }
  const string explanation =
      extensions > 0
          ? fmt::format("Both sides preserved base content (including {} import extension(s)); composed {} left "
                        "additions + {} right additions",
                        extensions, left_added.size(), right_added.size())
          : fmt::format("Both sides preserved base content; composed {} left additions + {} right additions",
                        left_added.size(), right_added.size());
  // The confidence counts every addition, including duplicates the loop above wrote only once.
  return ResolutionProposal{string(name()), diff::join_lines(lines), explanation, {},
                            confidence(extensions, left_added.size() + right_added.size())};
}

}  // namespace zelk::convergence
