#include "core/convergence/replaced_lines.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/lost_work.hpp"
#include "core/convergence/traceability.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::replaced_lines {
namespace {

using std::string_view;
using Lines = std::vector<std::string>;
using LineSet = std::unordered_set<string_view>;
// Whether a line of one side's text of the region stands in the merge.
using Stands = std::function<bool(const std::string& line)>;

LineSet set_of(const Lines& lines) { return LineSet(lines.begin(), lines.end()); }

// The leading white space every line of `lines` that is not blank starts
// with, in bytes.
std::size_t common_indent(const Lines& lines) {
  std::size_t indent = std::string::npos;
  for (const std::string& line : lines) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos) indent = std::min(indent, first);
  }
  return indent == std::string::npos ? 0 : indent;
}

// Definitions that hold a single value ("const limit = 3;") are
// statements here: a side may replace a line with one.
bool single_value(const StructuralUnit& unit) {
  const std::string* kind = unit.meta(metadata::kDefKind);
  return unit.end_line == unit.start_line + 1 && kind != nullptr && (*kind == "variable" || *kind == "const");
}

// Where a line of a side's text of a region stands: outside every
// definition with a body or of a type, inside one the base's text of the
// region opens too, or inside one the side added there.
enum class Within : std::uint8_t { Statements, Definition, AddedDefinition };

// For each line of `lines`, a side's text of a region, where it stands,
// read by the language's analyzer from the lines as they stand without
// their common indentation; a definition whose first line no line of
// `base` (the base's text of the region) is was added by the side.
std::vector<Within> within_definitions(const Lines& lines, const LineSet& base, const Language& language) {
  const std::size_t indent = common_indent(lines);
  std::string text;
  for (const std::string& line : lines) {
    text += line.size() > indent ? string_view(line).substr(indent) : string_view();
    text += '\n';
  }
  std::vector<Within> within(lines.size(), Within::Statements);
  const ParsedText parsed(language, text);
  for (const StructuralUnit& unit : parsed.units()) {
    if (unit.kind != UnitKind::Definition || single_value(unit) || unit.start_line >= lines.size()) continue;
    const Within kind = base.contains(lines[unit.start_line]) ? Within::Definition : Within::AddedDefinition;
    for (std::size_t i = unit.start_line; i < std::min(unit.end_line, lines.size()); ++i) within[i] = kind;
  }
  return within;
}

// A conflict region read for the rule: each side's lines and which of them
// are that side's own statements in it. The sides' definitions are read
// only where each side holds a statement of its own there.
class Region {
 public:
  Region(const ConflictRegion& region, const Language& language)
      : region_(region), language_(language), imports_(language), base_(set_of(region.base_lines)),
        sides_{set_of(region.left_lines), set_of(region.right_lines)} {}

  // Whether the base holds a statement and each side one that neither the
  // base nor the other side holds: else no line has two versions.
  bool may_hold_two_versions() const {
    const auto own = [this](std::size_t s) {
      const Lines& lines = s == 0 ? region_.left_lines : region_.right_lines;
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return !base_.contains(line) && !sides_[1 - s].contains(line) && statement(line);
      });
    };
    const Lines& base = region_.base_lines;
    return own(0) && own(1) &&
           std::any_of(base.begin(), base.end(), [this](const std::string& line) { return statement(line); });
  }

  void read_definitions() {
    within_ = {within_definitions(region_.left_lines, base_, language_),
               within_definitions(region_.right_lines, base_, language_)};
    for (std::size_t s = 0; s < 2; ++s) {
      const Lines& lines = s == 0 ? region_.left_lines : region_.right_lines;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (within_[s][i] != Within::AddedDefinition) held_[s].insert(lines[i]);
      }
    }
  }

  // The base lines that are statements both sides replaced. A copy of the
  // line inside a definition a side added there (a helper ending in the
  // same "return nil") is no longer the line where it stood.
  std::vector<const std::string*> replaced() const {
    std::vector<const std::string*> out;
    for (const std::string& line : region_.base_lines) {
      if (!held_[0].contains(line) && !held_[1].contains(line) && statement(line)) out.push_back(&line);
    }
    return out;
  }

  // The statements of side `s` (0 left, 1 right) that neither the base nor
  // the other side holds, in order.
  std::vector<const std::string*> versions(std::size_t s) const {
    const Lines& lines = s == 0 ? region_.left_lines : region_.right_lines;
    std::vector<const std::string*> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (within_[s][i] == Within::Statements && !base_.contains(lines[i]) && !sides_[1 - s].contains(lines[i]) &&
          statement(lines[i])) {
        out.push_back(&lines[i]);
      }
    }
    return out;
  }

  // Whether both sides put one statement of their own there: they
  // replaced the base line alike.
  bool agreed() const {
    for (std::size_t i = 0; i < region_.left_lines.size(); ++i) {
      const std::string& line = region_.left_lines[i];
      if (within_[0][i] == Within::Statements && sides_[1].contains(line) && !base_.contains(line) && statement(line)) {
        return true;
      }
    }
    return false;
  }

 private:
  bool statement(const std::string& line) const { return !is_trivial(line, language_) && !imports_.is_import(line); }

  const ConflictRegion& region_;
  const Language& language_;
  const lost_work::ImportReader imports_;
  LineSet base_;
  std::array<LineSet, 2> sides_;
  std::array<std::vector<Within>, 2> within_;  // by side, where each line stands (within_definitions)
  std::array<LineSet, 2> held_;                // by side, its lines outside the definitions it added
};

std::optional<Doubled> first_doubled(const ConflictRegion& region, const Language& language,
                                     const std::array<Stands, 2>& stands) {
  if (region.base_lines.empty() || region.left_lines.empty() || region.right_lines.empty()) return std::nullopt;
  Region read(region, language);
  if (!read.may_hold_two_versions()) return std::nullopt;
  read.read_definitions();
  const std::vector<const std::string*> replaced = read.replaced();
  if (replaced.empty() || read.agreed()) return std::nullopt;
  std::array<const std::string*, 2> standing{};
  for (std::size_t s = 0; s < 2; ++s) {
    for (const std::string* line : read.versions(s)) {
      if (stands[s](*line)) {
        standing[s] = line;
        break;
      }
    }
    if (standing[s] == nullptr) return std::nullopt;
  }
  return Doubled{*replaced.front(), *standing[0], *standing[1]};
}

}  // namespace

std::optional<Doubled> doubled(const ConflictRegion& region, const std::vector<std::string>& resolved,
                               const Language& language) {
  const LineSet standing = set_of(resolved);
  const Stands stands = [&standing](const std::string& line) { return standing.contains(line); };
  return first_doubled(region, language, {stands, stands});
}

std::optional<Doubled> doubled_in(const LineMerge& texts, const MergeInputs& inputs, const ParsedText& merged) {
  const MergeResult result = texts.merge();
  const auto* regions = std::get_if<std::vector<ConflictRegion>>(&result);
  if (regions == nullptr) return std::nullopt;
  for (const ConflictRegion& region : *regions) {
    // Outside the region the merge holds at most the base's copies of a
    // line and what each side added to them; the line is no line of the
    // other side's text of the region nor of the base's.
    const auto stands_of = [&](std::size_t s) -> Stands {
      return [&, s](const std::string& line) {
        const Lines& own = s == 0 ? region.left_lines : region.right_lines;
        const auto here = static_cast<std::size_t>(std::count(own.begin(), own.end(), line));
        const std::size_t base = inputs.base.count(line);
        const std::size_t own_outside = std::max(inputs.side(s).count(line), here) - here;
        const std::size_t other = inputs.side(1 - s).count(line);
        const std::size_t elsewhere = base + std::max(own_outside, base) - base + std::max(other, base) - base;
        return merged.count(line) > elsewhere;
      };
    };
    if (std::optional<Doubled> found = first_doubled(region, merged.language(), {stands_of(0), stands_of(1)})) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<Doubled> doubled_in(const LineMerge& texts, std::string_view merged, const Language& language) {
  const ParsedText read(language, merged);
  return doubled_in(texts, texts.read_as(read), read);
}

}  // namespace zelk::convergence::replaced_lines
