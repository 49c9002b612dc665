// The traceability check: a merged file may add nothing of its own. Every
// named definition of the merged text must exist in the base, left or
// right text (tier 1), and every meaningful merged line must be found in
// one of them, exactly up to spacing or at least 90% alike (tier 2). An
// import statement that merges imports of one module counts as traced
// when the inputs import that module and its names are among the names
// they import from it, so `from a import b, c` merged from `from a import
// b` and `from a import c` is the inputs' own work. Texts in memory only;
// the check keeps no state and cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/merge_inputs.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

struct TraceabilityInput {
  std::string file_path;
  std::string base;
  std::string left;
  std::string right;
  std::string merged;
};

enum class TraceabilityVerdict : std::uint8_t { Pass, Fail };

// "Pass" or "Fail".
std::string_view to_string(TraceabilityVerdict verdict);

// A definition of the merged text that no input defines.
struct NovelUnit {
  std::string name;
  std::string unit_kind;
  Range span{0, 0};

  bool operator==(const NovelUnit&) const = default;
  // name, unit_kind, span (a pair, which Python shows as a tuple).
  json::Value to_json() const;
};

// A merged line traced to no input: its 1-based number among all merged
// lines, the line as written, and the most similar input line when one was
// more than 0% alike.
struct UntracedLine {
  std::uint64_t line_number = 0;
  std::string content;
  double best_similarity = 0.0;
  std::optional<std::string> best_match_source;  // "base", "left" or "right"
  std::optional<std::string> best_match_content;

  bool operator==(const UntracedLine&) const = default;
  // Every key always written; absent matches as null.
  json::Value to_json() const;
};

struct TraceabilityReport {
  std::string file_path;
  TraceabilityVerdict verdict = TraceabilityVerdict::Pass;
  std::vector<NovelUnit> novel_units;
  std::vector<UntracedLine> untraced_lines;
  std::uint64_t lines_checked = 0;  // merged lines that are not trivial
  std::uint64_t lines_passed = 0;
  std::uint64_t threshold = 0;
  std::string summary;

  bool operator==(const TraceabilityReport&) const = default;
  // The eight keys in this order, all always written.
  json::Value to_json() const;
};

// Fail when some definition is novel or more than `threshold` lines are
// untraced. The summary names the novel definitions ("TIER 1 FAIL: ..."),
// then the untraced lines when over the threshold ("TIER 2 FAIL: ...", the
// first five quoted, the rest counted), or is "PASS: all N content lines
// traceable to inputs". Definitions come from the analyzer of the path.
TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold);
// The same with a given analyzer in place of the path's language's own.
TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold,
                                                         const LanguageAnalyzer& analyzer);
// The same for texts held elsewhere, the merged one in the language that
// reads it (and maybe cut into units already); the inputs are read in that
// language too.
TraceabilityReport validate_no_additions_with_threshold(std::string_view file_path, std::string_view base,
                                                         std::string_view left, std::string_view right,
                                                         const ParsedText& merged, std::uint64_t threshold);
// The same for inputs read already, as `merged` is.
TraceabilityReport validate_no_additions_with_threshold(std::string_view file_path, const MergeInputs& inputs,
                                                         const ParsedText& merged, std::uint64_t threshold);

// Lines exempt from tier 2: shorter than 2 bytes once trimmed, a closing or
// flow keyword line in any language ("});", "return", "} else {", ...), or a
// comment or trivial line of `language`.
bool is_trivial(std::string_view line, const Language& language);

}  // namespace zelk::convergence
