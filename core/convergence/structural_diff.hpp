// The first phase of a file's convergence: the line merge, and for a file
// with conflicts the parse of each region's three sides by the analyzer of
// the file's language. A clean merge parses nothing.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/conflict_region.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

// Either the merged text or the parsed conflict regions.
using Phase1Outcome = std::variant<std::string, StructuralDiff>;

namespace structural_diff {

// three_way_merge of the texts; on conflicts, every region parsed in order
// in the language of the path.
Phase1Outcome run(std::string_view file_path, std::string_view base, std::string_view left, std::string_view right);

// The regions of one merge parsed in order in `language`, for a caller that
// keeps the regions themselves too.
StructuralDiff parse_regions(std::string_view file_path, const Language& language,
                             const std::vector<ConflictRegion>& regions);

// Each side's lines joined with "\n" and parsed by `analyzer` (an empty
// joined text is not given to the analyzer and has no units); base_range
// runs from base_start over the base lines, the side ranges from 0 over
// the side's lines.
StructuralConflictRegion build_structural_region(const ConflictRegion& region, const LanguageAnalyzer& analyzer);

}  // namespace structural_diff
}  // namespace zelk::convergence
