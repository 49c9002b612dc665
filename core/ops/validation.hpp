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
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/ops/merged_text.hpp"

namespace zelk::validation {

// The texts of files on one side of the run's merges. A check asks for a
// side's text only where a merged file gives it cause (an alternative to
// measure, brackets out of balance), so each is read when first asked for
// and kept, never before: most merged files need none.
class SideTexts {
 public:
  // A path's text on the side, none where the side has none there.
  using Reader = std::function<std::optional<std::string>(std::string_view path)>;

  SideTexts() = default;
  explicit SideTexts(Reader read) : read_(std::move(read)) {}
  // Texts known up front; any other path has none.
  SideTexts(std::initializer_list<std::pair<const std::string, std::string>> known);

  // The text at `path`, none where the side has none; valid as long as this.
  const std::string* find(std::string_view path) const;

 private:
  Reader read_;
  mutable std::map<std::string, std::optional<std::string>, std::less<>> texts_;
};

// The warnings for `decisions`, in decision order, over the merged files
// as `merged` reads them from the working tree; per file its NO_LOSS
// warnings (one per alternative at most), then its BRACKET_BALANCE
// warning, then its IMPORT_ORPHAN warnings in line order. A file that
// cannot be read as text (deleted by the merge, say) gives none. An
// alternative is measured against the left text of its path when there is
// one, else the right: the maps carry no spec.
std::vector<std::string> post_convergence_validation(merged_text::Reader& merged,
                                                     const std::vector<convergence::FileDecision>& decisions,
                                                     const SideTexts& left, const SideTexts& right);

}  // namespace zelk::validation
