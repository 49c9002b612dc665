// Two properties of what a merge composed, for the merge fuzz targets,
// judged apart from the engine's own rules (only where a language's
// literals run and which lines are imports or decorators are read with the
// engine's readers):
// - a string literal that runs across lines and touches lines a pattern or
//   the region resolver produced stands, line for line, in one of the texts
//   merged: a composition never puts a line into a literal, takes one out
//   or joins two sides' lines inside one;
// - in a resolved region, every run of lines a side added stands unbroken:
//   a run is a side's consecutive lines that the region's base does not
//   hold at all, without the blank lines at its ends; import and decorator
//   lines end a run, as merging imports and gathering decorators move them
//   on purpose.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/conflict_region.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/language.hpp"
#include "core/convergence/literals.hpp"
#include "core/convergence/types.hpp"
#include "core/line/lines.hpp"
#include "fuzz/line_endings.hpp"

namespace zelk::fuzz {

// The lines of `text` compared without the carriage returns they end with:
// endings are the line-ending property's concern.
inline std::vector<std::string_view> lines_without_crs(std::string_view text) {
  std::vector<std::string_view> lines = diff::split_lines(text);
  for (std::string_view& line : lines) line = without_final_crs(line);
  return lines;
}

// Whether `block` stands as consecutive lines of `lines`.
inline bool stands_in(const std::vector<std::string_view>& block, const std::vector<std::string_view>& lines) {
  return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

// Whether `lines` leave a literal open at their end: one more line would
// begin inside it.
inline bool literal_open_at_end(std::vector<std::string_view> lines, convergence::Lang lang) {
  lines.emplace_back("x");
  return convergence::literals::continuations(lines, lang).back();
}

// The first literal across lines of the merged text that touches a composed
// line and stands in none of the inputs, described; none when every such
// literal stands in one. Texts an input leaves inside a literal at its end
// are not judged (that input gives no delimiter to keep, and its open
// literal reads on into whatever follows it), nor is a literal the merged
// text leaves open.
inline std::optional<std::string> literal_not_kept(std::string_view path, std::string_view base,
                                                   std::string_view left, std::string_view right,
                                                   std::string_view merged,
                                                   const std::vector<convergence::Range>& composed) {
  if (composed.empty()) return std::nullopt;
  const convergence::Lang lang = convergence::language_of_path(path).id;
  const std::vector<std::string_view> inputs[] = {lines_without_crs(without_mark(base)),
                                                  lines_without_crs(without_mark(left)),
                                                  lines_without_crs(without_mark(right))};
  for (const std::vector<std::string_view>& input : inputs) {
    if (literal_open_at_end(input, lang)) return std::nullopt;
  }
  const std::vector<std::string_view> lines = diff::split_lines(merged);
  std::vector<convergence::literals::Span> spans =
      convergence::literals::multi_line_spans(convergence::literals::continuations(lines, lang));
  if (literal_open_at_end(lines, lang) && !spans.empty() && spans.back().last + 1 == lines.size()) spans.pop_back();

  const std::vector<std::string_view> merged_lines = lines_without_crs(without_merged_mark(merged, base, left, right));
  for (const convergence::literals::Span& span : spans) {
    const bool touched = std::any_of(composed.begin(), composed.end(), [&](const convergence::Range& r) {
      return r.first <= span.last && span.first < r.second;
    });
    if (!touched) continue;
    const std::vector<std::string_view> block(merged_lines.begin() + static_cast<std::ptrdiff_t>(span.first),
                                              merged_lines.begin() + static_cast<std::ptrdiff_t>(span.last + 1));
    if (std::none_of(std::begin(inputs), std::end(inputs), [&](const auto& input) { return stands_in(block, input); })) {
      return "lines " + std::to_string(span.first + 1) + " to " + std::to_string(span.last + 1) +
             " hold a literal no input holds";
    }
  }
  return std::nullopt;
}

// The first run of lines a side added to `region` that `resolved` (the
// lines standing in its place) does not hold unbroken, its lines joined by
// line feeds; none when every run stands.
inline std::optional<std::string> broken_added_run(const convergence::ConflictRegion& region,
                                                   const std::vector<std::string>& resolved) {
  const std::unordered_set<std::string_view> in_base(region.base_lines.begin(), region.base_lines.end());
  const std::vector<std::string_view> kept(resolved.begin(), resolved.end());
  const auto ends_run = [&](const std::string& line) {
    return in_base.contains(line) || convergence::import_merge::is_import_line(line) ||
           convergence::decorators::is_decorator_line(line);
  };
  const auto is_blank = [](std::string_view line) { return text::trim(line).empty(); };
  for (const std::vector<std::string>* side : {&region.left_lines, &region.right_lines}) {
    for (auto at = side->begin(); at != side->end();) {
      if (ends_run(*at)) {
        ++at;
        continue;
      }
      auto end = std::find_if(at, side->end(), ends_run);
      auto first = at;
      auto last = end;
      while (first != last && is_blank(*first)) ++first;
      while (last != first && is_blank(*(last - 1))) --last;
      const std::vector<std::string_view> run(first, last);
      if (run.size() > 1 && !stands_in(run, kept)) {
        std::string shown;
        for (const std::string_view line : run) shown.append(line).append("\n");
        return shown;
      }
      at = end;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::fuzz
