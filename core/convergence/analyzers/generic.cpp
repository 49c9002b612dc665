/*
 * Cuts a text into one unit per line from diff::split_lines, spanning [i, i + 1), unnamed, with
 * its untrimmed text as content.
 */
#include "core/convergence/analyzers/generic.hpp"

#include "core/base/text.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {

Units GenericAnalyzer::parse_structure(std::string_view content) const {
  const std::vector<std::string_view> lines = diff::split_lines(content);
  Units units;
  units.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line that is empty after trimming is Blank; every other line is Unparsed.
    const UnitKind kind = text::trim(lines[i]).empty() ? UnitKind::Blank : UnitKind::Unparsed;
    units.emplace_back(kind, std::nullopt, i, i + 1, std::string(lines[i]));
  }
  return units;
}

}  // namespace zelk::convergence
