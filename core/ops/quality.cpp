/*
 * Scores a convergence run. It reruns consistency checks over the merged files read through
 * merged_text::Reader, and deducts points for unresolved conflicts, failed checks and low
 * confidence. It also writes a one-line summary. Each check measures one value per readable file
 * its filter admits. A check with no readable file is left out entirely, so it neither passes nor
 * costs points. The checks run only when the merge was applied; the score and summary are built
 * either way.
 */
#include "core/ops/quality.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/convergence/cleanup.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/language.hpp"
#include "core/ops/merged_text.hpp"

namespace zelk::quality {
namespace {

using convergence::ConsistencyCheck;
using convergence::ConvergenceQualityReport;
using convergence::FileDecision;
using convergence::FileMetricValue;
using Values = std::vector<FileMetricValue>;

// The score's deductions for each check that is not consistent.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 7> kPenalties = {{
    {"bracket_balance", 25},
    {"duplicate_definitions", 30},
    {"duplicate_imports", 5},
    {"unused_imports", 3},
    {"cross_file_reference_integrity", 25},
    {"nav_item_count", 10},
    {"css_link_count", 10},
}};

// Which files a check reads is the language table's to say (its rows'
// definitions_checked and imports_checked).
bool imports_modules(const FileDecision& d) { return convergence::language_checked_for_imports(d.path) != nullptr; }
// Python is recognised through the import-checking language table, so a Python file that table
// does not admit is not Python here.
bool is_python(const FileDecision& d) {
  const convergence::Language* language = convergence::language_checked_for_imports(d.path);
  return language != nullptr && language->id == convergence::Lang::Python;
}
bool defines_code(const FileDecision& d) { return convergence::checked_for_definitions(d.path); }
// A plain suffix match on the path.
bool is_html(const FileDecision& d) { return std::string_view(d.path).ends_with(".html"); }

// The value of each readable file among the decisions `admits`, in order.
Values measure(merged_text::Reader& files, const std::vector<FileDecision>& decisions,
               const std::function<bool(const FileDecision&)>& admits,
               const std::function<std::uint64_t(std::string_view text)>& value) {
  Values values;
  for (const FileDecision& d : decisions) {
    if (!admits(d)) continue;
    // A file that cannot be read as text gets no value and no warning.
    if (const std::optional<std::string>& text = files.text(d.path)) values.push_back({d.path, value(*text)});
  }
  return values;
}

// A check present when a file was read, consistent when every value is 0.
void add_zero_check(std::vector<ConsistencyCheck>& checks, std::string_view metric, Values values,
                    std::string_view warning) {
  // No readable file means no check, and so no penalty.
  if (values.empty()) return;
  // For example, values 0, 2, 0 make the check inconsistent and attach `warning`.
  const bool consistent = std::all_of(values.begin(), values.end(), [](const auto& v) { return v.value == 0; });
  checks.push_back({std::string(metric), std::move(values), consistent,
                    consistent ? std::nullopt : std::optional<std::string>(warning)});
}

// A check consistent when the largest value is at most `slack` above the
// smallest.
void add_spread_check(std::vector<ConsistencyCheck>& checks, std::string_view metric, Values values,
                      std::uint64_t slack, std::string_view what) {
  // Callers pass at least two values, so both iterators point at elements. nav and css measure the
  // same readable HTML files, so they have the same count.
  const auto [low, high] = std::minmax_element(values.begin(), values.end(),
                                               [](const auto& a, const auto& b) { return a.value < b.value; });
  const std::uint64_t min = low->value;
  const std::uint64_t max = high->value;
  // For example, nav counts 5, 7 and 8 give 8 > 5 + 2, so the check is inconsistent. Slack 0 for
  // CSS links requires every count to be equal.
  const bool consistent = max <= min + slack;
  std::optional<std::string> warning;
  if (!consistent) warning = fmt::format("{} vary from {} to {} across HTML files", what, min, max);
  checks.push_back({std::string(metric), std::move(values), consistent, std::move(warning)});
}

std::uint64_t occurrences(std::string_view text, std::string_view needle) {
  std::uint64_t count = 0;
  // Matches are counted without overlap: each search resumes after the previous match.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

void add_html_checks(merged_text::Reader& files, const std::vector<FileDecision>& decisions,
                     std::vector<ConsistencyCheck>& checks) {
  // With fewer than two HTML decisions there is nothing to compare.
  if (std::count_if(decisions.begin(), decisions.end(), is_html) < 2) return;
  // Every "<link" also counts as a list item: the count is of "<li".
  Values nav = measure(files, decisions, is_html, [](std::string_view t) { return occurrences(t, "<li"); });
  Values css = measure(files, decisions, is_html, [](std::string_view t) { return occurrences(t, "<link"); });
  // Two HTML decisions may still leave fewer than two readable texts.
  if (nav.size() < 2) return;
  add_spread_check(checks, "nav_item_count", std::move(nav), 2, "nav item counts");
  add_spread_check(checks, "css_link_count", std::move(css), 0, "CSS link counts");
}

std::uint64_t bracket_imbalance(std::string_view text) {
  const merged_text::Brackets b = merged_text::count_brackets(text);
  // Absolute difference, ordered so the unsigned subtraction never wraps.
  return b.opens > b.closes ? b.opens - b.closes : b.closes - b.opens;
}

// The key of a definition line (trimmed): its kind and name, e.g.
// "def:main"; none for other lines and for an empty name.
std::optional<std::string> definition_key(std::string_view line) {
  struct Rule {
    std::string_view prefix;
    std::string_view kind;
    std::string_view name_ends;
  };
  static constexpr std::array<Rule, 7> kRules = {{
      {"def ", "def", "("},
      {"class ", "class", " (:{"},
      {"fn ", "fn", "<("},
      {"pub fn ", "fn", "<("},
      {"struct ", "struct", " (<{"},
      {"pub struct ", "struct", " (<{"},
      {"function ", "function", "("},
  }};
  // The shortest prefix, "fn ", is 3 bytes, so a line needs 4 to hold a name at all, as in "fn a".
  if (line.size() < 4) return std::nullopt;
  // The first matching rule wins. "pub fn " lines do not start with "fn ", so each prefix only
  // meets its own lines.
  for (const Rule& rule : kRules) {
    if (!line.starts_with(rule.prefix)) continue;
    const std::string_view rest = line.substr(rule.prefix.size());
    // For example, "class Foo(Base):" leaves "Foo(Base):", which is cut at "(" to give
    // "class:Foo". With no ending byte found, find_first_of gives npos and the whole rest is the
    // name.
    std::string key = fmt::format("{}:{}", rule.kind, text::trim(rest.substr(0, rest.find_first_of(rule.name_ends))));
    // An empty name, as in "def (", leaves the key ending in ':'.
    if (key.ends_with(':')) return std::nullopt;
    return key;
  }
  return std::nullopt;
}

// How many entries repeat an earlier one.
std::uint64_t repeats(const std::vector<std::string>& entries) {
  // For example, ["a","b","a","a"] has 4 entries and 2 distinct ones, so 2.
  return entries.size() - std::set<std::string>(entries.begin(), entries.end()).size();
}

std::uint64_t duplicate_definitions(std::string_view text) {
  std::vector<std::string> keys;
  for (const std::string_view line : merged_text::lines(text)) {
    // Lines are trimmed first, so indented methods are keyed too: two classes that each define
    // __init__ count as one duplicate.
    if (std::optional<std::string> key = definition_key(text::trim(line))) keys.push_back(std::move(*key));
  }
  return repeats(keys);
}

bool is_import_line(std::string_view trimmed) { return convergence::import_syntax::read_python(trimmed).has_value(); }

std::uint64_t duplicate_imports(std::string_view text) {
  std::vector<std::string> imports;
  for (const std::string_view line : merged_text::lines(text)) {
    const std::string_view trimmed = text::trim(line);
    // The trimmed text is compared, so a repeat differing only in indentation still counts.
    if (is_import_line(trimmed)) imports.emplace_back(trimmed);
  }
  return repeats(imports);
}

// The names a "from ... import a, b" list brings in, trimmed; "*" and
// renamed ("x as y") names are left out, empty pieces (a trailing comma)
// kept unless `skip_empty`.
std::vector<std::string_view> imported_names(std::string_view list, bool skip_empty) {
  std::vector<std::string_view> names;
  for (const std::string_view name : convergence::import_syntax::comma_pieces(list)) {
    const bool skipped = name == "*" || name.find(" as ") != std::string_view::npos || (skip_empty && name.empty());
    if (!skipped) names.push_back(name);
  }
  return names;
}

std::uint64_t unused_imports(std::string_view text) {
  std::string body;
  std::vector<std::string_view> lists;
  for (const std::string_view line : merged_text::lines(text)) {
    const std::string_view trimmed = text::trim(line);
    // Non-import lines, untrimmed and joined by line feeds, form the body searched for names. An
    // import line never counts as a use.
    if (!is_import_line(trimmed)) {
      if (!body.empty()) body += '\n';
      body += line;
    } else if (const auto from = convergence::import_syntax::read_python_from_plainly(trimmed)) {
      // Only import lines this reader accepts add name lists. Other import lines are still left
      // out of the body.
      lists.push_back(from->names);
    }
  }
  std::uint64_t unused = 0;
  for (const std::string_view list : lists) {
    for (const std::string_view name : imported_names(list, false)) {
      // Each listed name not found as a word in the body counts once, even when the same name is
      // listed twice.
      if (!convergence::cleanup::contains_word(body, name)) ++unused;
    }
  }
  return unused;
}

// The module a Python file is imported as: its file name without the last
// extension; none for "__init__" and an empty stem.
std::optional<std::string_view> module_name(std::string_view path) {
  // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is the stem.
  std::string_view stem = path.substr(path.rfind('/') + 1);
  // For example, "pkg/util.py" gives "util". dot > 0 keeps a name with a leading dot, such as
  // ".env", whole.
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  if (stem.empty() || stem == "__init__" || !text::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// The names other Python files import from `module` that `merged` no
// longer holds.
std::uint64_t missing_symbols(merged_text::Reader& files, const std::vector<FileDecision>& decisions,
                              const std::string& path, std::string_view module, std::string_view merged) {
  // For module "util" the prefix is "from util import ", so "from pkg.util import x" does not
  // match.
  const std::string prefix = fmt::format("from {} import ", module);
  std::uint64_t missing = 0;
  for (const FileDecision& other : decisions) {
    // The file itself is skipped, and only other Python files are searched.
    if (other.path == path || !is_python(other)) continue;
    const std::optional<std::string>& importer = files.text(other.path);
    if (!importer) continue;
    for (const std::string_view line : merged_text::lines(*importer)) {
      const std::string_view trimmed = text::trim(line);
      if (!trimmed.starts_with(prefix)) continue;
      for (const std::string_view name : imported_names(trimmed.substr(prefix.size()), true)) {
        // A plain substring search, unlike unused_imports' word match: a name counts as present
        // wherever its bytes appear in the merged text.
        if (merged.find(name) == std::string_view::npos) ++missing;
      }
    }
  }
  return missing;
}

// Files where one side won whole ("most-recent") may have lost what other
// files import from them.
void add_reference_check(merged_text::Reader& files, const std::vector<FileDecision>& decisions,
                         std::vector<ConsistencyCheck>& checks) {
  Values values;
  std::vector<std::string_view> losing_modules;
  std::uint64_t total = 0;
  for (const FileDecision& d : decisions) {
    // Only Python files decided "most-recent" are checked.
    if (d.decision != "most-recent" || !is_python(d)) continue;
    const std::optional<std::string_view> module = module_name(d.path);
    if (!module) continue;
    const std::optional<std::string>& merged = files.text(d.path);
    if (!merged) continue;
    const std::uint64_t missing = missing_symbols(files, decisions, d.path, *module, *merged);
    values.push_back({d.path, missing});
    if (missing > 0) losing_modules.push_back(*module);
    total += missing;
  }
  if (values.empty()) return;
  std::optional<std::string> warning;
  if (total > 0) {
    warning = fmt::format(
        "{} symbol(s) imported from '{}' not found in merged version — content loss from most-recent strategy",
        total, fmt::join(losing_modules, "', '"));
  }
  // One check covers every such file. It is consistent only when no symbol is missing anywhere.
  checks.push_back({"cross_file_reference_integrity", std::move(values), total == 0, std::move(warning)});
}

std::vector<ConsistencyCheck> consistency_checks(merged_text::Reader& files, const std::vector<FileDecision>& decisions) {
  std::vector<ConsistencyCheck> checks;
  // This call order sets the order of the checks in the report.
  add_html_checks(files, decisions, checks);
  add_zero_check(checks, "bracket_balance",
                 measure(files, decisions, [](const FileDecision&) { return true; }, bracket_imbalance),
                 "one or more merged files have unbalanced brackets — structural corruption likely");
  add_zero_check(checks, "duplicate_definitions", measure(files, decisions, defines_code, duplicate_definitions),
                 "one or more files contain duplicate definitions (functions, classes, structs) — likely merge "
                 "corruption");
  add_zero_check(checks, "duplicate_imports", measure(files, decisions, imports_modules, duplicate_imports),
                 "one or more files contain duplicate import statements");
  add_zero_check(checks, "unused_imports", measure(files, decisions, is_python, unused_imports),
                 "one or more files contain unused imports");
  add_reference_check(files, decisions, checks);
  return checks;
}

// A metric missing from kPenalties costs nothing.
std::int64_t penalty(const ConsistencyCheck& check) {
  for (const auto& [metric, points] : kPenalties) {
    if (metric == check.metric) return points;
  }
  return 0;
}

// The lowest (NaN left out; 1.0 when nothing is left) and the mean of the
// decisions' confidences; both 1.0 when no decision has one.
std::pair<double, double> confidences(const std::vector<FileDecision>& decisions) {
  double min = std::numeric_limits<double>::infinity();
  double sum = 0.0;
  std::size_t count = 0;
  for (const FileDecision& d : decisions) {
    if (!d.confidence) continue;
    // NaN never lowers the minimum, but it still counts toward the mean's divisor and sum.
    if (!std::isnan(*d.confidence)) min = std::min(min, *d.confidence);
    sum += *d.confidence;
    ++count;
  }
  if (count == 0) return {1.0, 1.0};
  // Only NaN confidences were seen: the minimum stayed infinite and becomes 1.0.
  if (std::isinf(min)) min = 1.0;
  return {min, sum / static_cast<double>(count)};
}

std::string summary_line(const std::vector<FileDecision>& decisions, std::size_t inconsistent, double min,
                         double avg) {
  // Counts the decisions whose kind is one of `words`.
  const auto decided = [&](std::initializer_list<std::string_view> words) {
    return std::count_if(decisions.begin(), decisions.end(), [&](const FileDecision& d) {
      return std::find(words.begin(), words.end(), d.decision) != words.end();
    });
  };
  std::string line = fmt::format(
      "{} file(s) processed: {} auto-merged, {} resolved by strategy, {} unresolved conflict(s), {} consistency "
      "issue(s)",
      decisions.size(), decided({"auto-merged"}), decided({"auto-resolved", "most-recent"}),
      decided({"conflict-unresolved"}), inconsistent);
  // Confidence is shown only below 1.0. For example, min 0.7 and avg 0.85 print "min=70% avg=85%".
  if (min < 1.0) {
    line += fmt::format(" — confidence: min={}% avg={}%", merged_text::percent(min), merged_text::percent(avg));
  }
  return line;
}

}  // namespace

ConvergenceQualityReport build_quality_report(std::vector<FileDecision> decisions, merged_text::Reader& merged,
                                              bool applied, std::uint64_t total_conflicts,
                                              std::uint64_t total_resolutions) {
  ConvergenceQualityReport report;
  // Without an applied merge no check runs, so only conflicts and confidence move the score.
  if (applied) report.consistency_checks = consistency_checks(merged, decisions);

  // Resolutions beyond the conflicts count as zero unresolved rather than wrapping.
  const std::uint64_t unresolved = total_resolutions <= total_conflicts ? total_conflicts - total_resolutions : 0;
  // Far more unresolved files than a score can show clamp at 0 just the same.
  std::int64_t score = 100 - 15 * static_cast<std::int64_t>(std::min<std::uint64_t>(unresolved, 1000));
  std::size_t inconsistent = 0;
  for (const ConsistencyCheck& check : report.consistency_checks) {
    if (check.consistent) continue;
    ++inconsistent;
    score -= penalty(check);
  }
  const auto [min, avg] = confidences(decisions);
  // For example, a minimum of 0.4 costs both deductions (25 points), and a minimum of 0.7 costs
  // 10.
  if (min < 0.85) score -= 10;
  if (min < 0.5) score -= 15;

  // For example, 3 unresolved (−45), failing bracket_balance and duplicate_definitions (−55) and a
  // minimum of 0.0 (−25) give −25, which clamps to 0.
  report.quality_score = static_cast<std::uint32_t>(std::clamp<std::int64_t>(score, 0, 100));
  report.min_confidence = min;
  report.avg_confidence = avg;
  report.summary = summary_line(decisions, inconsistent, min, avg);
  // Moved last, because confidences and summary_line read the decisions above.
  report.file_decisions = std::move(decisions);
  return report;
}

}  // namespace zelk::quality
