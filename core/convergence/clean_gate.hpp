// The gate every merged text passes before anything calls it clean, on
// every road (the pipeline, the region resolver, the line merge of two
// specs): a clean text is written without a person looking at it. In order:
// the verifier judges it against both sides (a fault the merge made fails
// it, one a side had already only warns), a data file's keys are judged
// against all three texts (data_keys.hpp; its faults fail the
// verification), the traceability check finds
// nothing in it that no input holds, and the copy count finds every line a
// side added in it at least as often as that side added it (an import
// line counts as kept where the merged imports bind every name it binds to
// the same thing, as a statement merging two sides' imports does). The
// first that refuses decides. The door that merges a stored file
// (core/ops/file_merge.hpp) asks besides whether the text is stacked,
// whoever judged it. Then every line a side added must stand in the
// block the side wrote it in (placement.hpp), a line that the merge holds
// in another definition must find there every name it reads of the one it
// stood in (definition_moves.hpp), and last, no base line
// both sides replaced may stand in both sides' versions
// (replaced_lines.hpp). Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/phases.hpp"
#include "core/convergence/traceability.hpp"

namespace zelk::convergence {
class LineMerge;
}

namespace zelk::convergence::clean_gate {

// The share of a merged file's lines the analyzer's units must cover
// before the verifier warns.
inline constexpr double kVerifierMinCoverage = 0.9;

struct Verdict {
  std::optional<VerificationResult> verification;  // always set
  std::optional<TraceabilityReport> traceability;  // set when the verifier passed the text
  std::vector<std::string> lost_lines;             // each missing copy once, left side's first
  std::string refusal;                             // why the text is refused; empty when it passes

  bool passed() const { return refusal.empty(); }
};

// `merged` (read in the path's language, perhaps cut into units already)
// judged against the three texts it was merged from, by `verifier`; the
// line merge of `texts` (aligned once for every caller) shows where both
// sides replaced one line.
Verdict judge(std::string_view file_path, const LineMerge& texts, const ParsedText& merged, const Verifier& verifier);

// The same with the verifier convergence runs with (coverage 0.9, parse
// check on).
Verdict judge(std::string_view file_path, const LineMerge& texts, std::string_view merged);
// The same for three texts, aligned here.
Verdict judge(std::string_view file_path, std::string_view base, std::string_view left, std::string_view right,
              std::string_view merged);

// The lines a side added (copies beyond the base's) that `merged` holds
// fewer times than that side added them, each missing copy once. A line
// both sides added counts once: the whole file cannot tell where each copy
// stands, so this is what any sound merge holds at least.
std::vector<std::string> lost_lines(std::string_view base, std::string_view left, std::string_view right,
                                    std::string_view merged);

// Why `merged` reads as regions written over each other: it has more than
// twice as many lines as both sides together. Sides of fewer than 20 lines
// together are never judged so (a few lines may well double). None when
// the text is not stacked.
std::optional<std::string> stacking_refusal(std::string_view left, std::string_view right, std::string_view merged);

}  // namespace zelk::convergence::clean_gate
