#include "core/convergence/traceability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/convergence/analyzers/selection.hpp"
#include "core/convergence/quote.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using LineSet = std::unordered_set<std::string>;

constexpr double kNearMatch = 0.9;
constexpr std::size_t kShownUntraced = 5;
constexpr std::size_t kShownChars = 60;

// The line's words (runs between Unicode white space) joined by one space.
std::string normal_form(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const text::Decoded d = text::decode_next(line, pos);
    if (d.valid && text::is_whitespace(d.scalar)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(line.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

bool is_one_of(std::string_view t, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

bool starts_with_any(std::string_view t, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return t.starts_with(p); });
}

bool is_trivial_for_extension(std::string_view t, std::string_view extension) {
  if (extension == "py" || extension == "pyi") {
    return t.starts_with("#") || is_one_of(t, {"try:", "else:", "raise", "except:", "finally:"});
  }
  const bool c_like_comment = starts_with_any(t, {"//", "/*", "* "}) || t == "*/";
  if (extension == "rs") {
    return c_like_comment || is_one_of(t, {"None", "None;", "loop {", "Ok(())", "Ok(());", "unsafe {"});
  }
  if (extension == "go") return c_like_comment || t == "default:";
  if (is_one_of(extension, {"ts", "tsx", "js", "jsx", "mjs", "cjs"})) {
    return c_like_comment || is_one_of(t, {"default:", "default: {"});
  }
  return false;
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

struct Source {
  std::string_view name;
  std::vector<std::string_view> lines;
};

struct Sources {
  std::array<Source, 3> inputs;
  LineSet known;  // normal forms of every non-trivial input line
};

Sources read_sources(const TraceabilityInput& input) {
  Sources sources{{Source{"base", diff::split_lines(input.base)}, Source{"left", diff::split_lines(input.left)},
                   Source{"right", diff::split_lines(input.right)}},
                  {}};
  for (const Source& source : sources.inputs) {
    for (const std::string_view line : source.lines) {
      if (!is_trivial(line, input.file_path)) sources.known.insert(normal_form(line));
    }
  }
  return sources;
}

// Normal forms of the lines of merged import statements that only combine
// what the inputs import: the inputs import the same module, and every name
// of the merged statement is one they import from it.
LineSet merged_import_lines(const TraceabilityInput& input, const LanguageAnalyzer& analyzer) {
  std::map<std::string, std::set<std::string>, std::less<>> input_names;
  for (const std::string* text : {&input.base, &input.left, &input.right}) {
    for (const Import& import : analyzer.extract_imports(*text)) {
      input_names[import.module].insert(import.names.begin(), import.names.end());
    }
  }
  LineSet lines;
  for (const Import& import : analyzer.extract_imports(input.merged)) {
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
                            std::string_view path) {
  UntracedLine found{number, std::string(line), 0.0, std::nullopt, std::nullopt};
  const std::string merged = normal_form(line);
  for (const Source& source : sources.inputs) {
    for (const std::string_view candidate : source.lines) {
      if (is_trivial(candidate, path)) continue;
      const double score = similarity(merged, normal_form(candidate));
      if (score > found.best_similarity) {
        found.best_similarity = score;
        found.best_match_source = std::string(source.name);
        found.best_match_content = std::string(candidate);
        if (score >= 1.0) return found;
      }
    }
  }
  return found;
}

std::vector<NovelUnit> novel_definitions(const TraceabilityInput& input, const LanguageAnalyzer& analyzer) {
  const std::vector<Definition> merged = analyzer.extract_definitions(input.merged);
  std::set<std::string, std::less<>> known;
  for (const std::string* text : {&input.base, &input.left, &input.right}) {
    for (Definition& definition : analyzer.extract_definitions(*text)) known.insert(std::move(definition.name));
  }
  std::vector<NovelUnit> novel;
  for (const Definition& definition : merged) {
    if (definition.name.empty() || known.contains(definition.name)) continue;
    novel.push_back(NovelUnit{definition.name, definition.kind, definition.span});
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

bool is_trivial(std::string_view line, std::string_view path) {
  const std::string_view t = text::trim(line);
  if (t.size() < 2) return true;
  if (is_one_of(t, {"};", "},", "})", "];", "],", ");", "),", "});", "...", "pass", "else:", "break", "else {",
                    "} else", "return", "break;", "return;", "} else {", "continue", "continue;"})) {
    return true;
  }
  return is_trivial_for_extension(t, path_extension(path));
}

TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold) {
  return validate_no_additions_with_threshold(input, threshold, *analyzer_for_path(input.file_path));
}

TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold,
                                                         const LanguageAnalyzer& analyzer) {
  TraceabilityReport report;
  report.file_path = input.file_path;
  report.threshold = threshold;
  report.novel_units = novel_definitions(input, analyzer);

  const Sources sources = read_sources(input);
  std::optional<LineSet> import_lines;  // built on the first line not found by lookup
  const std::vector<std::string_view> merged = diff::split_lines(input.merged);
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (is_trivial(merged[i], input.file_path)) continue;
    ++report.lines_checked;
    const std::string normal = normal_form(merged[i]);
    if (sources.known.contains(normal)) {
      ++report.lines_passed;
      continue;
    }
    if (!import_lines) import_lines = merged_import_lines(input, analyzer);
    if (import_lines->contains(normal)) {
      ++report.lines_passed;
      continue;
    }
    UntracedLine candidate = best_candidate(i + 1, merged[i], sources, input.file_path);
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
