// The quality report of a run that converged all specs: the decision taken
// for each file, cross-file consistency checks on the merged files as they
// lie in the working tree, a score from 0 to 100, the lowest and average
// merge confidence and a one-line summary. It only reads files, and never
// fails: a file it cannot read as text is left out of a check.
#pragma once

#include <cstdint>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/ops/merged_text.hpp"

namespace zelk::quality {

// The report over `decisions` (kept as given, in order). The checks run
// only when the run was `applied`, over its merged files in the working
// tree as `merged` reads them; the score starts at 100, loses 15 per unresolved conflict
// (`total_conflicts` beyond `total_resolutions`), a fixed penalty per check
// that is not consistent, and 10 (a further 15) when the lowest confidence
// is below 0.85 (0.5); clamped to 0..100.
convergence::ConvergenceQualityReport build_quality_report(std::vector<convergence::FileDecision> decisions,
                                                           merged_text::Reader& merged, bool applied,
                                                           std::uint64_t total_conflicts,
                                                           std::uint64_t total_resolutions);

}  // namespace zelk::quality
