/*
 * Settles a conflict from what the two specs say by trying three checks in turn: scope authority,
 * then delete confirmation, then intent compatibility of a phase-3 suggestion. The first check
 * that yields a proposal wins. Each check returns nothing when the two sides tie, so a tie falls
 * through to the next check. Every proposal is built by one helper from a pattern name, the
 * content to keep, an explanation and the check's fixed confidence.
 */
#include "core/convergence/spec_aware.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/ignore.hpp"
#include "core/base/text.hpp"
#include "core/convergence/classify.hpp"
#include "core/convergence/strings.hpp"

namespace zelk::convergence {
namespace {

using std::string;
using std::string_view;

constexpr double kScopeConfidence = 0.9;
constexpr double kDeleteConfidence = 0.85;
constexpr double kIntentConfidence = 0.85;
// Byte limit for the intent excerpts that truncate quotes in explanations.
constexpr std::size_t kIntentExcerptBytes = 60;

// Words that mark an intent as destructive; they are matched as substrings, so "removed" or
// "dropdown" also count.
constexpr std::array<string_view, 7> kDestructiveWords = {"remove", "delete", "drop", "revert", "undo", "disable", "strip"};
// Generic words left out of intent keywords, alongside the four-byte minimum that keywords
// applies.
constexpr std::array<string_view, 18> kStopWords = {"the",   "and",     "for",     "with",     "from",   "that",
                                                    "this",  "into",    "added",   "updated",  "changed", "modified",
                                                    "code",  "file",    "module",  "function", "class",  "method"};

ResolutionProposal proposal(string pattern, string content, string explanation, double confidence,
                            std::vector<string> warnings = {}) {
  return ResolutionProposal{std::move(pattern), std::move(content), std::move(explanation), std::move(warnings),
                            confidence};
}

// Only a file covered by exactly one side's file scope is decided; that side's units become the
// content.
std::optional<ResolutionProposal> scope_authority(const ClassifiedConflict& conflict, const SpecContext& context) {
  const bool in_left = spec_aware::file_in_scope(context.file_path, context.left_file_scope);
  const bool in_right = spec_aware::file_in_scope(context.file_path, context.right_file_scope);
  if (in_left == in_right) return std::nullopt;
  if (in_left) {
    return proposal("spec_scope_authority", classify::units_to_content(conflict.region.left_units),
                    fmt::format("Left spec owns '{}' (in file_scope); right spec does not", context.file_path),
                    kScopeConfidence);
  }
  return proposal("spec_scope_authority", classify::units_to_content(conflict.region.right_units),
                  fmt::format("Right spec owns '{}' (in file_scope); left spec does not", context.file_path),
                  kScopeConfidence);
}

// Applies only to a DeleteVsModify conflict where one side has no units; that side is the deleter.
// A decision needs exactly one spec to name the file: if it is the deleter's, the content is
// empty, and if it is the modifier's, the modifier's units are kept.
std::optional<ResolutionProposal> delete_confirmation(const ClassifiedConflict& conflict, const SpecContext& context) {
  const auto& region = conflict.region;
  if (conflict.conflict_type != ConflictType::DeleteVsModify ||
      (!region.left_units.empty() && !region.right_units.empty())) {
    return std::nullopt;
  }
  // When both sides are empty, left is taken as the deleter.
  const bool left_deletes = region.left_units.empty();
  const bool left_refers =
      spec_aware::spec_references_file(context.left_criteria, context.left_notes, context.left_intent, context.file_path);
  const bool right_refers = spec_aware::spec_references_file(context.right_criteria, context.right_notes,
                                                         context.right_intent, context.file_path);
  const bool deleter_refers = left_deletes ? left_refers : right_refers;
  const bool modifier_refers = left_deletes ? right_refers : left_refers;
  if (deleter_refers == modifier_refers) return std::nullopt;
  if (deleter_refers) {
    return proposal("spec_delete_confirmation", "",
                    fmt::format("Deleting agent's spec explicitly references '{}'; modifying agent's does not — "
                                "deletion is intentional",
                                context.file_path),
                    kDeleteConfidence);
  }
  return proposal("spec_delete_confirmation",
                  classify::units_to_content(left_deletes ? region.right_units : region.left_units),
                  fmt::format("Modifying agent's spec explicitly references '{}'; deleting agent's does not — keeping "
                              "modification",
                              context.file_path),
                  kDeleteConfidence);
}

// The words of a lower-cased intent that say what it is about.
std::vector<string_view> keywords(string_view lowered) {
  // The views point into `lowered`, so it must outlive the result; intent_compatibility keeps its
  // lower-cased strings alive for this. Example: "remove the legacy parser" gives "remove",
  // "legacy" and "parser".
  std::vector<string_view> words;
  for (string_view word : strings::split_whitespace(lowered)) {
    if (word.size() >= 4 && std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end()) {
      words.push_back(word);
    }
  }
  return words;
}

// Whether `intent` announces a destructive change and names something the
// other intent is about.
bool destroys_other(string_view intent, string_view word, const std::vector<string_view>& other_keywords) {
  // Example: left "remove legacy parser" against right keywords "parser" and "caching": the left
  // intent contains "remove" and "parser", so this returns true.
  return strings::contains(intent, word) &&
         std::any_of(other_keywords.begin(), other_keywords.end(),
                     [&](string_view keyword) { return strings::contains(intent, keyword); });
}

std::optional<ResolutionProposal> intent_compatibility(const std::optional<ResolutionProposal>& suggestion,
                                                       const SpecContext& context) {
  // Without a suggestion to confirm, or with either intent empty, no proposal is made.
  if (!suggestion || context.left_intent.empty() || context.right_intent.empty()) return std::nullopt;
  const string left = text::to_lower(context.left_intent);
  const string right = text::to_lower(context.right_intent);
  const std::vector<string_view> left_keywords = keywords(left);
  const std::vector<string_view> right_keywords = keywords(right);
  // A destructive word aimed in either direction vetoes the confirmation.
  for (string_view word : kDestructiveWords) {
    if (destroys_other(left, word, right_keywords) || destroys_other(right, word, left_keywords)) return std::nullopt;
  }
  // Keeps the suggestion's content and warnings but gives the proposal its own pattern and a
  // confidence of 0.85.
  return proposal("spec_intent_compatibility", suggestion->content,
                  fmt::format("Both agents' intents are compatible (left: '{}', right: '{}'); confirming Phase 3 "
                              "suggestion '{}'",
                              spec_aware::truncate(context.left_intent), spec_aware::truncate(context.right_intent),
                              suggestion->pattern),
                  kIntentConfidence, suggestion->warnings);
}

}  // namespace

std::optional<ResolutionProposal> SpecAwareResolver::resolve(const ClassifiedConflict& conflict,
                                                             const std::optional<ResolutionProposal>& suggestion,
                                                             const SpecContext& context) const {
  // Scope is checked first, so a scope decision takes precedence over a deletion decision; the
  // intent check can only confirm a suggestion, never choose content itself.
  if (auto decided = scope_authority(conflict, context)) return decided;
  if (auto decided = delete_confirmation(conflict, context)) return decided;
  return intent_compatibility(suggestion, context);
}

namespace spec_aware {

bool file_in_scope(string_view path, const std::vector<string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const string& pattern) {
    if (pattern.ends_with('/')) {
      // Example: the pattern "src/" covers "src/a.cpp", and also "src" itself through the prefix
      // without the slash.
      return path.starts_with(pattern) || path.starts_with(string_view(pattern).substr(0, pattern.size() - 1));
    }
    if (strings::contains(pattern, "*")) return ignore::glob_match(pattern, path);
    // Example: the pattern "lib" covers "lib" and "lib/x.py" but not "library.py", because the
    // byte after the prefix must be "/".
    return path == pattern || (path.starts_with(pattern) && path.size() > pattern.size() && path[pattern.size()] == '/');
  });
}

bool spec_references_file(const std::vector<string>& first, const std::vector<string>& second, string_view text,
                          string_view path) {
  // For "dir/app.test.ts" the file name is "app.test.ts" and the stem is "app", cut at the first
  // dot.
  const std::size_t slash = path.rfind('/');
  const string_view file_name = slash == string_view::npos ? path : path.substr(slash + 1);
  const string_view stem = file_name.substr(0, file_name.find('.'));
  const string lower_path = text::to_lower(path);
  const string lower_name = text::to_lower(file_name);
  const string lower_stem = text::to_lower(stem);
  const auto refers = [&](string_view member) {
    const string lower = text::to_lower(member);
    // A stem of two bytes or fewer, such as "io" from "io.c", is not searched for on its own.
    return strings::contains(lower, lower_path) || strings::contains(lower, lower_name) ||
           (lower_stem.size() > 2 && strings::contains(lower, lower_stem));
  };
  return std::any_of(first.begin(), first.end(), refers) || std::any_of(second.begin(), second.end(), refers) ||
         refers(text);
}

string truncate(string_view text) {
  if (text.size() <= kIntentExcerptBytes) return string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + text::decode_next(text, end).length;
    // Steps one whole character at a time and stops before a character that would cross the limit.
    // Example: 59 ASCII bytes followed by a 3-byte character give a 59-byte excerpt.
    if (next > kIntentExcerptBytes) break;
    end = next;
  }
  return string(text.substr(0, end));
}

}  // namespace spec_aware
}  // namespace zelk::convergence
