#include "core/convergence/pipeline.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/convergence/clean_gate.hpp"
#include "core/convergence/decompose.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/literals.hpp"
#include "core/convergence/lost_work.hpp"
#include "core/convergence/replaced_lines.hpp"
#include "core/convergence/structural_diff.hpp"
#include "core/convergence/classify.hpp"
#include "core/convergence/spec_aware.hpp"
#include "core/convergence/llm_resolver.hpp"
#include "core/convergence/slide.hpp"
#include "core/convergence/strings.hpp"
#include "core/convergence/trust.hpp"
#include "core/convergence/verifier.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using Clock = std::chrono::steady_clock;
using Reason = EscalationReason::Kind;

// Whole milliseconds since `start`, fractions dropped.
std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A mixed region whose imports part and body part each resolve
// automatically: the two contents one after the other, at the lower of the
// two confidences. Nothing when the region does not split or a part does not
// resolve on its own.
std::optional<ResolutionProposal> decomposed_proposal(const PatternRegistry& registry,
                                                      const ClassifiedConflict& conflict) {
  if (conflict.scope() != ConflictScope::Mixed) return std::nullopt;
  const std::optional<DecomposedRegion> parts = decompose::decompose_mixed_region(conflict);
  if (!parts || !parts->imports || !parts->body) return std::nullopt;
  const PatternMatch imports = registry.evaluate(*parts->imports);
  if (imports.kind != PatternMatch::Kind::AutoResolve) return std::nullopt;
  const PatternMatch body = registry.evaluate(*parts->body);
  if (body.kind != PatternMatch::Kind::AutoResolve) return std::nullopt;
  const std::string strategies =
      fmt::format("imports:{} + body:{}", imports.proposal->pattern, body.proposal->pattern);
  return ResolutionProposal{"decomposed", imports.proposal->content + "\n" + body.proposal->content,
                            "Decomposed mixed region: " + strategies, {},
                            std::min(imports.proposal->confidence, body.proposal->confidence)};
}

// A proposal's lines: its content is its lines joined with "\n", so every
// "\n" separates two lines (a "\r" before it is the line's own) and a
// final one stands before a blank last line (the blank line a side wrote
// after its new definition). An empty content has no lines.
std::vector<std::string> cut_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const diff::EndedLine& line : diff::split_ended_lines(text)) {
    lines.emplace_back(line.content);
    if (line.ending == "\r\n") lines.back() += '\r';
  }
  if (text.ends_with('\n')) lines.emplace_back();
  return lines;
}

EscalationRecord whole_file_escalation(const PipelineInput& input, std::string action) {
  return EscalationRecord{input.file_path, input.base, input.left, input.right, input.left_spec, input.right_spec,
                          std::move(action), std::nullopt, EscalationReason(Reason::VerificationFailed),
                          ConflictType::BothModified};
}

}  // namespace

std::string recommended_action(const EscalationReason& reason) {
  switch (reason.kind()) {
    case Reason::DeleteVsModify: return "Review whether deletion or modification is correct";
    case Reason::NoPatternMatch: return "Manual review required — no deterministic pattern matched";
    case Reason::LowConfidence: return "Pattern matched with low confidence — review suggestion";
    case Reason::ConflictingSpecs: return "Spec-aware resolution found conflicting spec claims";
    case Reason::LowLlmConfidence: return "LLM confidence was below threshold";
    case Reason::LlmSanityCheckFailed: return "LLM sanity check failed";
    case Reason::VerificationFailed: return "Merged output failed verification";
    case Reason::InternalError: return "Internal error: " + reason.text();
  }
  return "";
}

ConvergencePipeline::ConvergencePipeline(PatternRegistry registry, PipelineConfig config,
                                         std::unique_ptr<SpecResolver> spec_resolver,
                                         std::unique_ptr<LlmResolver> llm_resolver, std::unique_ptr<Verifier> verifier)
    : registry_(std::move(registry)),
      config_(config),
      spec_resolver_(std::move(spec_resolver)),
      llm_resolver_(std::move(llm_resolver)),
      verifier_(std::move(verifier)) {}

ConvergencePipeline ConvergencePipeline::with_config(const PipelineConfig& config) {
  return ConvergencePipeline(PatternRegistry::with_standard_patterns(config.auto_threshold, config.suggest_threshold),
                             config, std::make_unique<SpecAwareResolver>(),
                             std::make_unique<StructuredLlmResolver>(std::make_unique<NoOpBackend>()),
                             std::make_unique<HardenedVerifier>(clean_gate::kVerifierMinCoverage, true));
}

EscalationRecord ConvergencePipeline::build_escalation(const PipelineInput& input, const ClassifiedConflict& conflict,
                                                       std::optional<ResolutionProposal> suggestion,
                                                       EscalationReason reason) const {
  const StructuralConflictRegion& region = conflict.region;
  std::string action = recommended_action(reason);
  return EscalationRecord{input.file_path,
                          classify::units_to_content(region.base_units),
                          classify::units_to_content(region.left_units),
                          classify::units_to_content(region.right_units),
                          input.left_spec,
                          input.right_spec,
                          std::move(action),
                          std::move(suggestion),
                          std::move(reason),
                          conflict.conflict_type};
}

std::optional<std::pair<ResolutionProposal, std::uint8_t>> ConvergencePipeline::try_phase4_and_5(
    const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
    const PipelineInput& input, const Language& language) const {
  const std::optional<double> cap = trust_cap(input.left_trust, input.right_trust);
  if (config_.enable_phase4 && input.spec_context) {
    auto proposal = cap_phase_proposal(spec_resolver_->resolve(conflict, suggestion, *input.spec_context), cap,
                                       config_.auto_threshold);
    if (proposal) return std::pair{std::move(*proposal), std::uint8_t{4}};
  }
  if (config_.enable_phase5) {
    auto proposal = cap_phase_proposal(llm_resolver_->resolve(conflict, suggestion, input.file_path, language), cap,
                                       config_.auto_threshold);
    if (proposal) return std::pair{std::move(*proposal), std::uint8_t{5}};
  }
  return std::nullopt;
}

RegionOutcome ConvergencePipeline::escalate(const PipelineInput& input, const ClassifiedConflict& conflict,
                                            std::optional<ResolutionProposal> proposal,
                                            std::optional<ResolutionProposal> suggestion, EscalationReason reason,
                                            std::vector<EscalationRecord>& escalations) const {
  escalations.push_back(build_escalation(input, conflict, std::move(suggestion), reason));
  return RegionOutcome{conflict, std::move(proposal),
                       RegionEscalated{escalations.back().recommended_action, std::move(reason)}};
}

RegionOutcome ConvergencePipeline::resolve_region(const PipelineInput& input, const Language& language,
                                                  const ClassifiedConflict& conflict,
                                                  std::vector<EscalationRecord>& escalations) const {
  // A decomposed region is graded like any automatic answer: the agents'
  // trust caps it as it caps a pattern's.
  PatternMatch match;
  if (auto combined = decomposed_proposal(registry_, conflict)) {
    match = PatternMatch::auto_resolve(std::move(*combined));
  } else {
    match = registry_.evaluate(conflict);
  }
  match = cap_match(std::move(match), trust_cap(input.left_trust, input.right_trust));

  if (match.kind == PatternMatch::Kind::AutoResolve) {
    const ResolutionProposal& p = *match.proposal;
    RegionResolved resolved{p.content, p.pattern, p.confidence, 3};
    return RegionOutcome{conflict, std::move(match.proposal), std::move(resolved)};
  }
  const std::optional<ResolutionProposal>& suggestion = match.proposal;  // present exactly for Suggest
  if (match.kind == PatternMatch::Kind::NoMatch && conflict.always_escalate) {
    return escalate(input, conflict, std::nullopt, std::nullopt, EscalationReason(Reason::DeleteVsModify),
                    escalations);
  }
  if (auto later = try_phase4_and_5(conflict, suggestion, input, language)) {
    auto& [p, phase] = *later;
    return RegionOutcome{conflict, suggestion, RegionResolved{p.content, p.pattern, p.confidence, phase}};
  }
  if (suggestion) {
    return escalate(input, conflict, suggestion, suggestion, EscalationReason(Reason::LowConfidence), escalations);
  }
  return escalate(input, conflict, std::nullopt, std::nullopt, EscalationReason(Reason::NoPatternMatch), escalations);
}

bool ConvergencePipeline::accepts_merged(const PipelineInput& input, const LineMerge& texts, const ParsedText& merged,
                                         PipelineResult& result) const {
  if (!config_.enable_verification) return true;
  const Clock::time_point start = Clock::now();
  clean_gate::Verdict verdict =
      clean_gate::judge(input.file_path, texts, merged, *verifier_);
  result.phase6_ms = elapsed_ms(start);
  result.verification = std::move(verdict.verification);
  result.traceability = std::move(verdict.traceability);
  if (verdict.passed()) return true;
  result.escalations.push_back(whole_file_escalation(input, std::move(verdict.refusal)));
  return false;
}

PipelineResult ConvergencePipeline::run(const PipelineInput& input) const {
  return run(input, LineMerge(input.base, input.left, input.right));
}

PipelineResult ConvergencePipeline::run(const PipelineInput& input, const LineMerge& line_merge) const {
  const Clock::time_point total = Clock::now();
  PipelineResult result;
  result.file_path = input.file_path;
  const auto finish = [&] {
    result.clean = result.escalations.empty();
    result.total_ms = elapsed_ms(total);
    return std::move(result);
  };

  // The file's language, chosen once from its path, reads every text below,
  // each without the byte-order mark the line merge sets aside (a mark
  // before the first line would hide what that line is).
  const Language& language = language_of_path(input.file_path);
  result.language = language.id;
  result.analyzer_name = language.name();
  const auto unmarked = [&line_merge](std::string_view text) { return line_merge.without_byte_order_mark(text); };
  // Aligned once, for the merge and the rebuild alike.
  MergeResult merged = line_merge.merge();
  if (auto* text = std::get_if<std::string>(&merged)) {
    result.phase1_ms = elapsed_ms(total);
    // The line merge's own result is checked like any other, unless it is
    // one side as it stands: what a side holds is never the merge's doing.
    const bool a_side = *text == input.left || *text == input.right;
    if (a_side || accepts_merged(input, line_merge, ParsedText(language, unmarked(*text)), result)) {
      result.merged_content = std::move(*text);
    }
    return finish();
  }
  // Insertions both sides begin with the base's next line are read as
  // ending with it (slide.hpp); resolutions are moved back for the rebuild.
  std::vector<ConflictRegion> regions = std::get<std::vector<ConflictRegion>>(std::move(merged));
  const std::vector<std::string_view> base_lines = diff::split_lines(line_merge.base());
  const std::vector<std::size_t> shifts = slide::slide_insertions(regions, base_lines);
  const StructuralDiff diff = structural_diff::parse_regions(input.file_path, language, regions);
  result.phase1_ms = elapsed_ms(total);

  Clock::time_point start = Clock::now();
  Phase2Result classified = classify::run(diff);
  result.phase2_ms = elapsed_ms(start);

  start = Clock::now();
  for (std::size_t k = 0; k < classified.conflicts.size(); ++k) {
    const ClassifiedConflict& conflict = classified.conflicts[k];
    // A file too large to align is one region that only a person can
    // resolve: composing it would move lines far from where a side put them.
    result.outcomes.push_back(regions[k].unaligned ? escalate(input, conflict, std::nullopt, std::nullopt,
                                                              EscalationReason(Reason::NoPatternMatch),
                                                              result.escalations)
                                                   : resolve_region(input, language, conflict, result.escalations));
  }
  result.phase3_ms = elapsed_ms(start);
  if (!result.escalations.empty()) return finish();

  // Each resolution's lines, and what takes the unmoved region's place.
  std::vector<std::vector<std::string>> resolved_lines;
  std::vector<RegionResolution> resolutions;
  for (std::size_t k = 0; k < result.outcomes.size(); ++k) {
    std::string& content = std::get<RegionResolved>(result.outcomes[k].status).content;
    resolved_lines.push_back(cut_lines(content));
    std::optional<std::vector<std::string>> in_place =
        slide::moved_back(resolved_lines.back(), regions[k], shifts[k], base_lines);
    resolutions.push_back({"v2-pipeline", 1.0, in_place.value_or(std::vector<std::string>{})});
    if (shifts[k] > 0 && in_place) content = strings::join(*in_place, "\n");
  }
  std::vector<Range> spans;
  std::string rebuilt = line_merge.rebuild(resolutions, &spans);
  // Cut into units once, for the import, verification and traceability
  // checks alike.
  const ParsedText parsed(language, unmarked(rebuilt));
  const std::vector<std::string_view> rebuilt_lines = diff::split_lines(unmarked(rebuilt));

  // A resolution that drops a line a side added there, puts something
  // between the lines of a run a side added (a blank line inside a string
  // changes its value), changes a string that runs across lines (a region
  // may cut one a side opened above it), leaves decorators a side wrote
  // above the line after the region above other code, or keeps both sides'
  // versions of a base line both replaced (replaced_lines.hpp), is no
  // acceptable proposal, whatever its confidence: that region goes to a
  // person instead. So is one that cannot be moved back where the line
  // merge found its region.
  const lost_work::MergedImports imports(parsed);
  const lost_work::Carried carried = [&imports](std::string_view line) { return imports.covers(line); };
  const std::vector<bool> in_foreign_literal =
      literals::touch_foreign_literals(rebuilt_lines, spans, language.id,
                                       {line_merge.base(), line_merge.left(), line_merge.right()});
  for (std::size_t k = 0; k < result.outcomes.size(); ++k) {
    const std::vector<std::string>& lines = resolved_lines[k];  // empty: the rebuild kept both sides
    const bool in_place = !resolutions[k].content.empty() &&
                          slide::passed_lines_kept(rebuilt_lines, spans[k], regions[k], shifts[k], base_lines);
    if (lines.empty() || (in_place && !in_foreign_literal[k] &&
                          lost_work::dropped_lines(regions[k], lines, carried).empty() &&
                          lost_work::broken_run(regions[k], lines).empty() &&
                          decorators::keeps_trailing_decorators(regions[k], lines) &&
                          !replaced_lines::doubled(regions[k], lines, language))) {
      continue;
    }
    RegionOutcome& outcome = result.outcomes[k];
    outcome = escalate(input, outcome.conflict, std::nullopt, std::nullopt, EscalationReason(Reason::NoPatternMatch),
                       result.escalations);
  }
  if (!result.escalations.empty()) return finish();

  if (accepts_merged(input, line_merge, parsed, result)) {
    result.merged_content = std::move(rebuilt);
    result.composed = std::move(spans);
  }
  return finish();
}

}  // namespace zelk::convergence
