/*
 * Hands a conflict to a language model and reads back its answer. StructuredLlmResolver::resolve
 * builds the prompt with build_merge_prompt and sends it to the backend. It passes the reply to
 * parse_llm_response, then renames the proposal after the backend's model. parse_llm_response
 * strips a fence around the whole reply and scores what remains with reply_confidence. That score
 * starts at 0.7 and only loses points, for a short reply, for one the analyzer mostly cannot
 * parse, and for one that no longer mentions the sides' named units.
 */
#include "core/convergence/llm_resolver.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/convergence/classify.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using std::string;
using std::string_view;

// The same fence wraps each version in the prompt and is recognised around a reply.
constexpr string_view kFence = "```";
// The starting score of every reply; each later adjustment lowers it, so no proposal scores above
// 0.7.
constexpr double kReplyConfidence = 0.7;
constexpr double kShortReplyPenalty = 0.3;
constexpr double kShortInsertionPenalty = -0.15;
constexpr double kUnparsedPenalty = -0.2;
constexpr double kMostNamesMissingPenalty = -0.25;
constexpr double kSomeNamesMissingPenalty = -0.1;
constexpr double kLowestConfidence = 0.01;

// Writes the heading, then the units' text between two fence lines, ending with a line feed.
void append_version(string& prompt, string_view heading, const std::vector<StructuralUnit>& units) {
  prompt += heading;
  prompt += '\n';
  prompt += kFence;
  prompt += '\n';
  prompt += llm_resolver::units_to_text(units);
  prompt += '\n';
  prompt += kFence;
  prompt += '\n';
}

// Begins and ends with a line feed.
string suggestion_section(const std::optional<ResolutionProposal>& suggestion) {
  if (!suggestion) return "\n## No Phase 3 suggestion available.\n";
  // The confidence is printed as a whole percent: 0.85 gives "85%".
  return fmt::format("\n## Phase 3 Suggestion (confidence: {:.0f}%)\nPattern: {}\nExplanation: {}\nProposed content:\n"
                     "{}\n{}\n{}\n",
                     suggestion->confidence * 100, suggestion->pattern, suggestion->explanation, kFence,
                     suggestion->content, kFence);
}

// The inside of a fence that wraps the whole reply, or the whole reply.
string reply_code(string_view reply) {
  const std::vector<string_view> lines = diff::split_lines(reply);
  // The first line need only start with the fence, so "```python" counts, but the trimmed last
  // line must be the bare fence. For example, "```py\nx = 1\n```" yields "x = 1".
  const bool fenced = lines.size() >= 2 && lines.front().starts_with(kFence) && text::trim(lines.back()) == kFence;
  if (!fenced) return string(reply);
  // A reply of just two fence lines yields empty code, which parse_llm_response then refuses.
  return diff::join_lines(std::span(lines).subspan(1, lines.size() - 2));
}

std::size_t content_bytes(const std::vector<StructuralUnit>& units) {
  std::size_t total = 0;
  for (const StructuralUnit& unit : units) total += unit.content.size();
  return total;
}

// The share of the sides' named imports and definitions that the code no
// longer mentions; none when the sides name nothing.
std::optional<double> missing_name_share(const ClassifiedConflict& conflict, string_view code) {
  // Only Import and Definition units with a name are counted. A unit with an empty name counts as
  // named but is never missing.
  std::size_t named = 0, missing = 0;
  for (const auto* units : {&conflict.region.left_units, &conflict.region.right_units}) {
    for (const StructuralUnit& unit : *units) {
      if ((unit.kind != UnitKind::Import && unit.kind != UnitKind::Definition) || !unit.name) continue;
      ++named;
      if (!unit.name->empty() && !strings::contains(code, *unit.name)) ++missing;
    }
  }
  if (named == 0) return std::nullopt;
  // For example, 4 named units with 3 absent from the code gives 0.75, which draws the larger
  // penalty.
  return static_cast<double>(missing) / static_cast<double>(named);
}

double unparsed_share(const LanguageAnalyzer& analyzer, string_view code) {
  const std::vector<StructuralUnit> units = analyzer.parse_structure(code);
  const auto unparsed = std::count_if(units.begin(), units.end(),
                                      [](const StructuralUnit& u) { return u.kind == UnitKind::Unparsed; });
  // Dividing by at least 1 keeps a reply that parses to no units at a share of 0.
  return static_cast<double>(unparsed) / static_cast<double>(std::max<std::size_t>(units.size(), 1));
}

double reply_confidence(const ClassifiedConflict& conflict, string_view code, const Language& language) {
  const std::size_t left = content_bytes(conflict.region.left_units);
  const std::size_t right = content_bytes(conflict.region.right_units);
  double c = kReplyConfidence;
  // The byte threshold uses integer division. With sides of 300 and 90 bytes the threshold is 30,
  // so a 20-byte reply starts at 0.4.
  if (code.size() < std::min(left, right) / 3) c = kReplyConfidence - kShortReplyPenalty;
  // When both sides inserted, a reply shorter than the larger side has likely dropped one side's
  // insertion.
  if (conflict.conflict_type == ConflictType::BothInserted && code.size() < std::max(left, right)) {
    c += kShortInsertionPenalty;
  }
  // Generic files skip the parse check.
  if (!language.is_generic() && unparsed_share(language.analyzer, code) > 0.5) c += kUnparsedPenalty;
  if (const std::optional<double> missing = missing_name_share(conflict, code)) {
    if (*missing > 0.5) {
      c += kMostNamesMissingPenalty;
    } else if (*missing > 0) {
      c += kSomeNamesMissingPenalty;
    }
  }
  return std::clamp(c, 0.0, 1.0);
}

}  // namespace

std::optional<string> NoOpBackend::complete(string_view) const { return std::nullopt; }

string NoOpBackend::model_name() const { return "none"; }

std::optional<ResolutionProposal> StructuredLlmResolver::resolve(const ClassifiedConflict& conflict,
                                                                 const std::optional<ResolutionProposal>& suggestion,
                                                                 string_view file_path,
                                                                 const Language& language) const {
  // A Clean conflict never reaches the backend.
  if (conflict.conflict_type == ConflictType::Clean) return std::nullopt;
  const std::optional<string> reply = backend_->complete(llm_resolver::build_merge_prompt(conflict, suggestion, file_path));
  if (!reply) return std::nullopt;
  std::optional<ResolutionProposal> proposal = llm_resolver::parse_llm_response(*reply, conflict, language);
  // This overwrites the plain "llm-assisted" pattern that parse_llm_response sets.
  if (proposal) proposal->pattern = fmt::format("llm-assisted({})", backend_->model_name());
  return proposal;
}

namespace llm_resolver {

string units_to_text(const std::vector<StructuralUnit>& units) {
  // "(empty)" keeps an empty version visible in the prompt rather than an empty fence.
  return units.empty() ? string("(empty)") : classify::units_to_content(units);
}

string build_merge_prompt(const ClassifiedConflict& conflict, const std::optional<ResolutionProposal>& suggestion,
                          string_view file_path) {
  string prompt =
      "You are a code merge assistant. Your task is to merge two conflicting versions of a code region into a "
      "single correct result.\n\n## File\n";
  prompt += file_path;
  prompt += "\n\n## Conflict Type\n";
  prompt += description(conflict.conflict_type);
  prompt += "\n\n## Scope\n";
  prompt += to_string(conflict.info.scope);
  prompt += "\n\n";
  append_version(prompt, "## Base Version (common ancestor)", conflict.region.base_units);
  // Separates the versions. The suggestion section starts with its own line feed after the right
  // version's closing fence.
  prompt += '\n';
  append_version(prompt, "## Left Version (Agent A)", conflict.region.left_units);
  prompt += '\n';
  append_version(prompt, "## Right Version (Agent B)", conflict.region.right_units);
  prompt += suggestion_section(suggestion);
  prompt +=
      "\n## Instructions\n"
      "1. Merge the left and right versions into a single correct result.\n"
      "2. Preserve ALL intentional changes from both sides.\n"
      "3. Do NOT silently drop any content — if content was added by either side, include it.\n"
      "4. If the changes are truly incompatible, respond with EXACTLY \"INCOMPATIBLE\" on the first line.\n"
      "5. Otherwise, respond with ONLY the merged code — no explanation, no markdown fences, no commentary.\n";
  return prompt;
}

std::optional<ResolutionProposal> parse_llm_response(string_view reply, const ClassifiedConflict& conflict,
                                                     const Language& language) {
  const string_view trimmed = text::trim(reply);
  // This matches instruction 4 of the prompt: the keyword must open the trimmed reply.
  if (trimmed.empty() || trimmed.starts_with("INCOMPATIBLE")) return std::nullopt;
  // Trimming first lets a fence still be found when the reply has blank lines around it.
  string code = reply_code(trimmed);
  if (code.empty()) return std::nullopt;
  const double confidence = reply_confidence(conflict, code, language);
  if (confidence < kLowestConfidence) return std::nullopt;
  return ResolutionProposal{"llm-assisted", std::move(code), "Resolved by LLM-assisted merge", {}, confidence};
}

}  // namespace llm_resolver
}  // namespace zelk::convergence
