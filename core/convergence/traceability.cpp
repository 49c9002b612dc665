#include "core/convergence/traceability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/convergence/quote.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using LineSet = std::unordered_set<std::string>;

constexpr double kNearMatch = 0.9;
constexpr std::size_t kShownUntraced = 5;
constexpr std::size_t kShownChars = 60;

// Whether the character at `pos` is white space, and its length in bytes.
// An ASCII byte is its own character and needs no decoding.
std::pair<bool, std::size_t> white_space_at(std::string_view line, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(line[pos]);
  if (byte < 0x80) return {text::is_ascii_whitespace(byte), 1};
  const text::Decoded d = text::decode_next(line, pos);
  return {d.valid && text::is_whitespace(d.scalar), d.length};
}

// The line's words (runs between Unicode white space) joined by one space.
std::string normal_form(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const auto [white, length] = white_space_at(line, pos);
    if (white) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(line, pos, length);
    }
    pos += length;
  }
  return out;
}

bool is_one_of(std::string_view t, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

bool is_trivial_in(std::string_view t, const Language& language) {
  const auto starts = [t](std::string_view prefix) { return t.starts_with(prefix); };
  return std::any_of(language.comment_starts.begin(), language.comment_starts.end(), starts) ||
         std::find(language.trivial_lines.begin(), language.trivial_lines.end(), t) != language.trivial_lines.end();
}

// Edit distance in bytes, two rows as long as the shorter text plus one.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({replace, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

double similarity(std::string_view a, std::string_view b) {
  if (a == b) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const double longest = static_cast<double>(std::max(a.size(), b.size()));
  return 1.0 - static_cast<double>(edit_distance(a, b)) / longest;
}

// One input: its name and its text, read once for every check of the merge.
struct Source {
  std::string_view name;
  const ParsedText& text;
};

// A non-trivial input line and its normal form, where the search for the
// most similar line looks.
struct Candidate {
  std::string_view source;
  std::string_view line;
  std::string normal;
};

// The places of the inputs in Sources::inputs.
constexpr std::size_t kBase = 0, kLeft = 1, kRight = 2;

struct Sources {
  std::array<Source, 3> inputs;  // base, left, right
  // Every distinct input line as written: a merged line found here needs
  // no normal form (the three inputs share most of their lines, and a line
  // merge only takes lines from them).
  std::unordered_set<std::string_view> verbatim;
  // Made for the first merged line not found verbatim, then kept.
  mutable std::optional<LineSet> known;  // normal forms of every non-trivial input line
  mutable std::optional<std::vector<Candidate>> candidates;
};

Sources read_sources(const MergeInputs& inputs) {
  Sources sources{{Source{"base", inputs.base}, Source{"left", inputs.left}, Source{"right", inputs.right}},
                  {},
                  std::nullopt,
                  std::nullopt};
  for (const Source& source : sources.inputs) {
    sources.verbatim.insert(source.text.lines().begin(), source.text.lines().end());
  }
  return sources;
}

bool known_up_to_spacing(const Sources& sources, const std::string& normal, const Language& language) {
  if (!sources.known) {
    LineSet& known = sources.known.emplace();
    for (const std::string_view line : sources.verbatim) {
      if (!is_trivial(line, language)) known.insert(normal_form(line));
    }
  }
  return sources.known->contains(normal);
}

// Every non-trivial input line, base, left, right in order, each with its
// normal form.
const std::vector<Candidate>& candidates(const Sources& sources, const Language& language) {
  if (sources.candidates) return *sources.candidates;
  std::vector<Candidate>& all = sources.candidates.emplace();
  for (const Source& source : sources.inputs) {
    for (const std::string_view line : source.text.lines()) {
      if (!is_trivial(line, language)) all.push_back(Candidate{source.name, line, normal_form(line)});
    }
  }
  return all;
}

// Normal forms of the lines of merged import statements that only combine
// what the inputs import: the inputs import the same module, and every name
// of the merged statement is one they import from it.
LineSet merged_import_lines(const ParsedText& merged, const Sources& sources) {
  std::map<std::string, std::set<std::string>, std::less<>> input_names;
  for (const Source& source : sources.inputs) {
    for (const Import& import : source.text.imports()) {
      input_names[import.module].insert(import.names.begin(), import.names.end());
    }
  }
  LineSet lines;
  for (const Import& import : merged.imports()) {
    const auto known = input_names.find(import.module);
    if (known == input_names.end()) continue;
    const bool names_known = std::all_of(import.names.begin(), import.names.end(),
                                         [&](const std::string& name) { return known->second.contains(name); });
    if (!names_known) continue;
    for (const std::string_view line : diff::split_lines(import.content)) lines.insert(normal_form(line));
  }
  return lines;
}

// The most similar non-trivial input line, searched base, left, right in
// order; a later candidate wins only when strictly more similar.
UntracedLine best_candidate(std::uint64_t number, std::string_view line, const Sources& sources,
                            const Language& language) {
  UntracedLine found{number, std::string(line), 0.0, std::nullopt, std::nullopt};
  const std::string merged = normal_form(line);
  for (const Candidate& candidate : candidates(sources, language)) {
    const double score = similarity(merged, candidate.normal);
    if (score > found.best_similarity) {
      found.best_similarity = score;
      found.best_match_source = std::string(candidate.source);
      found.best_match_content = std::string(candidate.line);
      if (score >= 1.0) return found;
    }
  }
  return found;
}

// The named merged definitions that no input defines. An input is read
// only while some name is still unaccounted for, the sides first: they hold
// nearly every name a merge has, so the base is seldom read at all.
std::vector<NovelUnit> novel_definitions(const ParsedText& merged, const Sources& sources) {
  std::vector<NovelUnit> novel;
  for (Definition& definition : merged.definitions()) {
    if (definition.name.empty()) continue;
    novel.push_back(NovelUnit{std::move(definition.name), std::move(definition.kind), definition.span});
  }
  for (const std::size_t input : {kLeft, kRight, kBase}) {
    if (novel.empty()) break;
    std::set<std::string, std::less<>> names;
    for (Definition& definition : sources.inputs[input].text.definitions()) {
      names.insert(std::move(definition.name));
    }
    std::erase_if(novel, [&names](const NovelUnit& unit) { return names.contains(unit.name); });
  }
  return novel;
}

// The first 60 characters of a line (all of a shorter one), quoted.
std::string shown_line(std::string_view line) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < kShownChars && pos < line.size(); ++chars) {
    pos += text::decode_next(line, pos).length;
  }
  return quoted_literal(line.substr(0, pos));
}

// A percentage with no decimals, halfway values going to the even one.
std::string whole_percent(double fraction) { return fmt::format("{:.0f}", std::nearbyint(fraction * 100.0)); }

std::string summarize(const TraceabilityReport& report) {
  std::vector<std::string> parts;
  if (!report.novel_units.empty()) {
    std::vector<std::string_view> names;
    for (const NovelUnit& unit : report.novel_units) names.push_back(unit.name);
    parts.push_back(fmt::format("TIER 1 FAIL: {} novel definition(s) not in any input: {}", names.size(),
                                fmt::join(names, ", ")));
  }
  const std::size_t untraced = report.untraced_lines.size();
  if (untraced > report.threshold) {
    parts.push_back(fmt::format("TIER 2 FAIL: {} untraced line(s) out of {} checked (threshold: {})", untraced,
                                report.lines_checked, report.threshold));
    for (std::size_t i = 0; i < std::min(untraced, kShownUntraced); ++i) {
      const UntracedLine& line = report.untraced_lines[i];
      parts.push_back(fmt::format("  Line {}: {} (best match: {}%)", line.line_number, shown_line(line.content),
                                  whole_percent(line.best_similarity)));
    }
    if (untraced > kShownUntraced) parts.push_back(fmt::format("  ... and {} more", untraced - kShownUntraced));
  }
  if (parts.empty()) return fmt::format("PASS: all {} content lines traceable to inputs", report.lines_checked);
  return fmt::format("{}", fmt::join(parts, "\n"));
}

}  // namespace

std::string_view to_string(TraceabilityVerdict verdict) {
  return verdict == TraceabilityVerdict::Pass ? "Pass" : "Fail";
}

json::Value NovelUnit::to_json() const {
  return json::Value{{"name", name}, {"unit_kind", unit_kind}, {"span", json::Value::array({span.first, span.second})}};
}

json::Value UntracedLine::to_json() const {
  json::Value out{{"line_number", line_number}, {"content", content}, {"best_similarity", best_similarity}};
  out["best_match_source"] = best_match_source ? json::Value(*best_match_source) : json::Value(nullptr);
  out["best_match_content"] = best_match_content ? json::Value(*best_match_content) : json::Value(nullptr);
  return out;
}

json::Value TraceabilityReport::to_json() const {
  return json::Value{{"file_path", file_path},
                     {"verdict", to_string(verdict)},
                     {"novel_units", json::array_of(novel_units)},
                     {"untraced_lines", json::array_of(untraced_lines)},
                     {"lines_checked", lines_checked},
                     {"lines_passed", lines_passed},
                     {"threshold", threshold},
                     {"summary", summary}};
}

bool is_trivial(std::string_view line, const Language& language) {
  const std::string_view t = text::trim(line);
  if (t.size() < 2) return true;
  if (is_one_of(t, {"};", "},", "})", "];", "],", ");", "),", "});", "...", "pass", "else:", "break", "else {",
                    "} else", "return", "break;", "return;", "} else {", "continue", "continue;"})) {
    return true;
  }
  return is_trivial_in(t, language);
}

TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold) {
  return validate_no_additions_with_threshold(input.file_path, input.base, input.left, input.right,
                                              ParsedText(language_of_path(input.file_path), input.merged), threshold);
}

TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold,
                                                         const LanguageAnalyzer& analyzer) {
  return validate_no_additions_with_threshold(input.file_path, input.base, input.left, input.right,
                                              ParsedText(language_of_path(input.file_path), analyzer, input.merged),
                                              threshold);
}

TraceabilityReport validate_no_additions_with_threshold(std::string_view file_path, std::string_view base,
                                                         std::string_view left, std::string_view right,
                                                         const ParsedText& parsed_merged, std::uint64_t threshold) {
  const Language& language = parsed_merged.language();
  const LanguageAnalyzer& analyzer = parsed_merged.analyzer();
  const MergeInputs inputs{{language, analyzer, base}, {language, analyzer, left}, {language, analyzer, right}};
  return validate_no_additions_with_threshold(file_path, inputs, parsed_merged, threshold);
}

TraceabilityReport validate_no_additions_with_threshold(std::string_view file_path, const MergeInputs& inputs,
                                                         const ParsedText& parsed_merged, std::uint64_t threshold) {
  TraceabilityReport report;
  report.file_path = file_path;
  report.threshold = threshold;
  const Sources sources = read_sources(inputs);
  report.novel_units = novel_definitions(parsed_merged, sources);

  std::optional<LineSet> import_lines;  // built on the first line not found by lookup
  const Language& language = parsed_merged.language();
  const std::vector<std::string_view>& merged = parsed_merged.lines();
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (is_trivial(merged[i], language)) continue;
    ++report.lines_checked;
    // A line an input holds as written is known without its normal form.
    if (sources.verbatim.contains(merged[i])) {
      ++report.lines_passed;
      continue;
    }
    const std::string normal = normal_form(merged[i]);
    if (known_up_to_spacing(sources, normal, language)) {
      ++report.lines_passed;
      continue;
    }
    if (!import_lines) import_lines = merged_import_lines(parsed_merged, sources);
    if (import_lines->contains(normal)) {
      ++report.lines_passed;
      continue;
    }
    UntracedLine candidate = best_candidate(i + 1, merged[i], sources, language);
    if (candidate.best_similarity >= kNearMatch) {
      ++report.lines_passed;
    } else {
      report.untraced_lines.push_back(std::move(candidate));
    }
  }
  const bool failed = !report.novel_units.empty() || report.untraced_lines.size() > threshold;
  report.verdict = failed ? TraceabilityVerdict::Fail : TraceabilityVerdict::Pass;
  report.summary = summarize(report);
  return report;
}

}  // namespace zelk::convergence
