// Post-convergence validation: damage a line merge can do without any
// conflict being reported, looked for in the merged files as a run left
// them in the working tree. Each finding is one warning with its tag:
//   NO_LOSS          most of a side's significant lines vanished from a file;
//   BRACKET_BALANCE  the merge unbalanced brackets both inputs balanced;
//   IMPORT_ORPHAN    a "from <module> import" whose module no longer
//                    resolves to a file beside it or at the root, and is
//                    neither a common standard module nor a declared
//                    dependency (requirements.txt, pyproject.toml,
//                    package.json at the root).
// It only reads files and never fails: what it cannot read is passed over.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/convergence/report.hpp"

namespace zelk::validation {

// Path to the text of that file on one side of the run's merges.
using SideTexts = std::map<std::string, std::string, std::less<>>;

// The warnings for `decisions`, in decision order; per file its NO_LOSS
// warnings (one per alternative at most), then its BRACKET_BALANCE
// warning, then its IMPORT_ORPHAN warnings in line order. A file that
// cannot be read as text (deleted by the merge, say) gives none. An
// alternative is measured against the left text of its path when there is
// one, else the right: the maps carry no spec.
std::vector<std::string> post_convergence_validation(const std::filesystem::path& root,
                                                     const std::vector<convergence::FileDecision>& decisions,
                                                     const SideTexts& left, const SideTexts& right);

}  // namespace zelk::validation
