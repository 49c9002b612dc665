#include "core/convergence/placement.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/traceability.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::placement {
namespace {

using std::string_view;
using Lines = std::vector<string_view>;
using Counts = std::unordered_map<string_view, std::size_t>;

// The owner of a line outside every definition.
constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A text's lines, how often each stands in it, and for each line the
// top-level definition holding it (its unit's index, kOutside for none).
struct Read {
  Lines lines;
  Counts counts;
  std::vector<std::size_t> owner;

  explicit Read(const ParsedText& text) : lines(diff::split_lines(text.text())), owner(lines.size(), kOutside) {
    for (const string_view line : lines) ++counts[line];
    const Units& units = text.units();
    for (std::size_t u = 0; u < units.size(); ++u) {
      if (units[u].kind != UnitKind::Definition) continue;
      for (std::size_t i = units[u].start_line; i < std::min(units[u].end_line, lines.size()); ++i) owner[i] = u;
    }
  }

  std::size_t count(string_view line) const {
    const auto it = counts.find(line);
    return it == counts.end() ? 0 : it->second;
  }
};

// For each line of `side`, its anchor's index in `side` (kNone for none):
// the nearest line before it, else after it, in the same definition that
// the side and the merge each hold once (`told`).
std::vector<std::size_t> anchors(const Read& side, const std::vector<bool>& told) {
  const std::size_t n = side.lines.size();
  std::vector<std::size_t> before(n, kNone), after(n, kNone);
  for (std::size_t i = 1; i < n; ++i) {
    if (side.owner[i] != side.owner[i - 1]) continue;
    before[i] = told[i - 1] ? i - 1 : before[i - 1];
  }
  for (std::size_t i = n; i-- > 0;) {
    if (i + 1 == n || side.owner[i] != side.owner[i + 1]) continue;
    after[i] = told[i + 1] ? i + 1 : after[i + 1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (before[i] == kNone) before[i] = after[i];
  }
  return before;
}

// Where an input's brackets do not pair up, the definition a line stands
// in is an accident of that fault rather than what its author wrote.
bool pairs_up(const ParsedText& text) { return !tokens::bracket_fault(text.tokens()).has_value(); }

std::optional<Misplaced> first_misplaced(const Read& side, const Counts& base, const Read& merged,
                                         const std::unordered_map<string_view, std::size_t>& places,
                                         const Language& language) {
  const std::size_t n = side.lines.size();
  std::vector<bool> told(n);
  for (std::size_t i = 0; i < n; ++i) {
    const string_view line = side.lines[i];
    told[i] = side.count(line) == 1 && merged.count(line) == 1 && !is_trivial(line, language);
  }
  const std::vector<std::size_t> anchor = anchors(side, told);
  for (std::size_t i = 0; i < n; ++i) {
    if (!told[i] || base.contains(side.lines[i]) || anchor[i] == kNone) continue;
    const string_view line = side.lines[i], by = side.lines[anchor[i]];
    if (merged.owner[places.at(line)] != merged.owner[places.at(by)]) return Misplaced{std::string(line), std::string(by)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Misplaced> misplaced(std::string_view base, std::string_view left, std::string_view right,
                                   const ParsedText& merged) {
  const ParsedText inputs[] = {{merged.language(), merged.analyzer(), base},
                               {merged.language(), merged.analyzer(), left},
                               {merged.language(), merged.analyzer(), right}};
  for (const ParsedText& input : inputs) {
    if (!pairs_up(input)) return std::nullopt;
  }
  const Read in_merged(merged);
  std::unordered_map<string_view, std::size_t> places;  // a line the merge holds once to its index
  for (std::size_t i = 0; i < in_merged.lines.size(); ++i) {
    if (in_merged.count(in_merged.lines[i]) == 1) places.emplace(in_merged.lines[i], i);
  }
  Counts in_base;
  for (const string_view line : diff::split_lines(base)) ++in_base[line];
  for (const ParsedText* side : {&inputs[1], &inputs[2]}) {
    if (std::optional<Misplaced> found = first_misplaced(Read(*side), in_base, in_merged, places, merged.language())) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::convergence::placement
