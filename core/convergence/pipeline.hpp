// The convergence pipeline: one file's three versions merged and resolved in
// six phases. (1) The line merge, each conflict region parsed by the path's
// analyzer; (2) every region classified; (3) the resolution patterns, with
// mixed regions split into their imports and their body first, and every
// answer capped by the two agents' trust; (4) the spec-aware resolver and
// (5) the model-backed resolver for what phase 3 leaves; then the rebuild,
// and (6) the clean gate (clean_gate.hpp: the verifier judging the merged
// file against both sides, the traceability check, the copy count of the
// lines each side added); a clean line merge passes the gate too unless it
// is one side as it stands. A region nothing resolves
// well enough becomes an escalation for a person, and so does a resolution
// that would drop a line a side added (lost_work) or move decorators a side
// wrote above the line after the region (decorators.hpp): a clean result
// keeps every side's work where the side put it. The whole-file region of a file
// too large to align (diff3.hpp) always escalates. The pipeline never writes, never
// fails and keeps nothing between runs, so one pipeline serves any number of
// files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/trust.hpp"
#include "core/convergence/conflict_region.hpp"
#include "core/convergence/patterns/registry.hpp"
#include "core/convergence/phases.hpp"
#include "core/convergence/traceability.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

class LineMerge;

struct PipelineConfig {
  double auto_threshold = 0.85;    // the pattern registry's bar, and the bar for phase-4 and phase-5 proposals
  double suggest_threshold = 0.6;  // the registry's bar for a suggestion
  bool enable_phase4 = false;
  bool enable_phase5 = false;
  bool enable_verification = true;
};

// One file to merge. Without a trust level for the left side no trust cap
// applies; spec_context feeds phase 4 only.
struct PipelineInput {
  std::string file_path;
  std::string base;
  std::string left;
  std::string right;
  std::string left_spec;
  std::string right_spec;
  std::optional<SpecContext> spec_context;
  std::optional<TrustLevel> left_trust;
  std::optional<TrustLevel> right_trust;
};

struct RegionResolved {
  std::string content;   // replaces the region; lines joined with "\n"
  std::string strategy;  // the producer's name, or "decomposed"
  double confidence = 0.0;
  std::uint8_t phase = 3;  // 3, 4 or 5

  bool operator==(const RegionResolved&) const = default;
};

struct RegionEscalated {
  std::string recommended_action;
  EscalationReason reason;

  bool operator==(const RegionEscalated&) const = default;
};

using RegionResolutionStatus = std::variant<RegionResolved, RegionEscalated>;

// One per classified conflict, in conflict order. `proposal` is the phase-3
// proposal that was considered (confidence after the trust cap), or the
// combined proposal of a decomposed region.
struct RegionOutcome {
  ClassifiedConflict conflict;
  std::optional<ResolutionProposal> proposal;
  RegionResolutionStatus status;
};

// A region handed to a person, or (reason VerificationFailed, type
// BothModified, the whole texts) a merged file that failed phase 6.
struct EscalationRecord {
  std::string file_path;
  std::string base_content;
  std::string left_content;
  std::string right_content;
  std::string left_spec;
  std::string right_spec;
  std::string recommended_action;
  std::optional<ResolutionProposal> suggestion;  // the capped suggestion of a LowConfidence escalation
  EscalationReason reason;
  ConflictType conflict_type = ConflictType::BothModified;
};

// Durations are whole milliseconds; phases that did not run have 0, and
// phases 4 and 5 are timed within phase 3.
struct PipelineResult {
  std::string file_path;
  // The language every text was read in, chosen once from the path, and
  // its analyzer's name.
  Lang language = Lang::Generic;
  std::string analyzer_name;
  std::vector<RegionOutcome> outcomes;  // empty for a clean line merge
  std::vector<EscalationRecord> escalations;
  std::optional<std::string> merged_content;  // absent whenever there is an escalation
  // The lines of merged_content (0-based, half-open) that took each
  // resolved region's place: what the patterns and resolvers composed.
  // Empty for a clean line merge.
  std::vector<Range> composed;
  std::optional<VerificationResult> verification;
  std::optional<TraceabilityReport> traceability;
  std::uint64_t phase1_ms = 0;
  std::uint64_t phase2_ms = 0;
  std::uint64_t phase3_ms = 0;
  std::uint64_t phase4_ms = 0;
  std::uint64_t phase5_ms = 0;
  std::uint64_t phase6_ms = 0;
  std::uint64_t total_ms = 0;
  bool clean = false;
};

// The recommended action for a region escalated for `reason`.
std::string recommended_action(const EscalationReason& reason);

class ConvergencePipeline {
 public:
  ConvergencePipeline(PatternRegistry registry, PipelineConfig config, std::unique_ptr<SpecResolver> spec_resolver,
                      std::unique_ptr<LlmResolver> llm_resolver, std::unique_ptr<Verifier> verifier);

  // The five standard patterns with the config's thresholds, the spec-aware
  // resolver, the model-backed resolver over the backend that never answers
  // (model "none"), and the hardened verifier (coverage 0.9, parse check on).
  static ConvergencePipeline with_config(const PipelineConfig& config);

  PipelineResult run(const PipelineInput& input) const;
  // The same, over `line_merge` of the input's three texts, for a caller
  // that goes on to merge or rebuild them itself: they are aligned once.
  PipelineResult run(const PipelineInput& input, const LineMerge& line_merge) const;

  EscalationRecord build_escalation(const PipelineInput& input, const ClassifiedConflict& conflict,
                                    std::optional<ResolutionProposal> suggestion, EscalationReason reason) const;

  // Phase 4 (when on and the input has spec context), then phase 5 (when
  // on, given the `language` the input was read in): the first proposal
  // that, capped by the sides' trust, still reaches the auto threshold, with
  // its phase.
  std::optional<std::pair<ResolutionProposal, std::uint8_t>> try_phase4_and_5(
      const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
      const PipelineInput& input, const Language& language) const;

 private:
  RegionOutcome resolve_region(const PipelineInput& input, const Language& language, const ClassifiedConflict& conflict,
                               std::vector<EscalationRecord>& escalations) const;
  RegionOutcome escalate(const PipelineInput& input, const ClassifiedConflict& conflict,
                         std::optional<ResolutionProposal> proposal, std::optional<ResolutionProposal> suggestion,
                         EscalationReason reason, std::vector<EscalationRecord>& escalations) const;
  // Whether the merged text may be called clean: with verification on, it
  // passes the clean gate (clean_gate.hpp) with this pipeline's verifier;
  // the verifier's and the traceability check's verdicts go into `result`,
  // and a text the gate refuses becomes a whole-file escalation. The sides
  // are read as `texts` reads them, the merged text likewise without a
  // byte-order mark.
  bool accepts_merged(const PipelineInput& input, const LineMerge& texts, const ParsedText& merged,
                      PipelineResult& result) const;

  PatternRegistry registry_;
  PipelineConfig config_;
  std::unique_ptr<SpecResolver> spec_resolver_;
  std::unique_ptr<LlmResolver> llm_resolver_;
  std::unique_ptr<Verifier> verifier_;
};

}  // namespace zelk::convergence
