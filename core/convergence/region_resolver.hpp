// The rule-based resolver of conflict regions: for each region of a file's
// three-way merge it takes the first rule of a fixed cascade that applies
// (imports accumulated, one side containing the other, both sides' lines
// joined, additions composed over a kept base line, decorators united) and
// rebuilds the file with the chosen lines. It reads lines only; imports go
// through import_merge, and the rules it shares with the patterns (one side
// holding the other, additions kept below the base lines, additions after
// the base) are containment's and additions'. A region where one side
// deleted what the other changed is always handed to a person, and so is a
// region whose chosen lines would leave out a line either side added there
// (byte for byte; an import counts as kept when a merged statement carries
// it): no rule loses work silently. The whole-file region of a file too large to align stays
// unresolved. Pure, total and deterministic.
//
// Where both sides' lines are put one after the other, the "first side"
// comes first: the left side when its spec id is not greater (bytewise)
// than the right one's, else the right side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/conflict_region.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/report.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {
class LineMerge;
}  // namespace zelk::convergence

namespace zelk::convergence::region_resolver {

using Lines = std::vector<std::string>;

// The result of one call: the file rebuilt with the resolutions (regions
// without content keep the rebuild's fallback), the lines of that text
// (0-based, half-open) that took each region's place, one resolution per
// region in region order, the escalations in region order, and whether no
// region ended escalated or unresolved.
struct ResolvedRegions {
  std::string merged_content;
  std::vector<Range> composed;
  std::vector<RegionResolution> resolutions;
  std::vector<PipelineEscalation> escalations;
  bool fully_resolved = true;

  bool operator==(const ResolvedRegions&) const = default;
};

// Decorator lines and the line they stand above (the target).
struct DecoratorGroup {
  std::string target;
  Lines decorators;

  bool operator==(const DecoratorGroup&) const = default;
};

// Resolves `regions` (three_way_merge's regions of the three texts). The
// path and the spec ids go into escalations. The path's language, chosen
// once from the language table, reads the imports, the string literals and
// the names an insertion binds, and the clean gate reads the result in it.
// A region handed to a person gets an empty resolution, which the rebuild
// fills with both sides' lines.
ResolvedRegions resolve_conflict_regions(std::string_view file_path, std::string_view base, std::string_view left,
                                         std::string_view right, const std::vector<ConflictRegion>& regions,
                                         std::string_view left_spec, std::string_view right_spec);
// The same over `texts`, whose merge() gave the regions: a caller that
// merged through it has the three texts aligned once for merge and rebuild.
ResolvedRegions resolve_conflict_regions(std::string_view file_path, const LineMerge& texts,
                                         const std::vector<ConflictRegion>& regions, std::string_view left_spec,
                                         std::string_view right_spec);

// The side's lines that the base does not account for: each base line,
// compared trimmed, accounts for one side line.
Lines extract_additions(const Lines& side, const Lines& base);

// "@name" (a letter or "_" after the "@"), "#[...", "#![..." or "//go:...",
// trimmed (decorators.hpp).
using decorators::is_decorator_line;

// Each non-blank, non-decorator line with the decorator lines above it;
// blank lines are passed over, and decorators after the last target belong
// to no group.
std::vector<DecoratorGroup> parse_decorator_groups(const Lines& lines);

// The names of every "#[derive(...)]" line gathered, once each and sorted,
// into one unindented derive line put first; the other lines follow as they
// were. A derive of nothing disappears.
Lines consolidate_rust_derives(const Lines& lines);

}  // namespace zelk::convergence::region_resolver
