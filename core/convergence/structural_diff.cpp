/*
 * Runs the line merge for a file and, only when conflicts remain, parses each region's base, left
 * and right lines with the analyzer of the file's language. The parsed regions are kept in merge
 * order.
 */
#include "core/convergence/structural_diff.hpp"

#include "core/convergence/diff3.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::structural_diff {
namespace {

Units parse_lines(const std::vector<std::string>& lines, const LanguageAnalyzer& analyzer) {
  std::string joined = diff::join_lines(lines);
  // A side with no text yields no units, and the analyzer is not called for it.
  if (joined.empty()) return {};
  // A blank line after others is read as a line of its own (a side's blank
  // line is its work like any other), not as the end of the line before.
  if (lines.back().empty()) joined += '\n';
  return analyzer.parse_structure(joined);
}

}  // namespace

StructuralConflictRegion build_structural_region(const ConflictRegion& region, const LanguageAnalyzer& analyzer) {
  StructuralConflictRegion parsed;
  parsed.base_units = parse_lines(region.base_lines, analyzer);
  parsed.left_units = parse_lines(region.left_lines, analyzer);
  parsed.right_units = parse_lines(region.right_lines, analyzer);
  // Example: base_start 10 with 3 base lines gives {10, 13}; the side ranges count from the
  // region's own first line.
  parsed.base_range = {region.base_start, region.base_start + region.base_lines.size()};
  parsed.left_range = {0, region.left_lines.size()};
  parsed.right_range = {0, region.right_lines.size()};
  return parsed;
}

Phase1Outcome run(std::string_view file_path, std::string_view base, std::string_view left, std::string_view right) {
  MergeResult merged = three_way_merge(base, left, right);
  // A clean merge returns the merged text directly, with no parsing.
  if (auto* text = std::get_if<std::string>(&merged)) return std::move(*text);
  return parse_regions(file_path, language_of_path(file_path), std::get<std::vector<ConflictRegion>>(merged));
}

StructuralDiff parse_regions(std::string_view file_path, const Language& language,
                             const std::vector<ConflictRegion>& regions) {
  StructuralDiff diff{std::string(file_path), std::string(language.name()), language.id, {}};
  diff.regions.reserve(regions.size());
  for (const ConflictRegion& region : regions) {
    diff.regions.push_back(build_structural_region(region, language.analyzer));
  }
  return diff;
}

}  // namespace zelk::convergence::structural_diff
