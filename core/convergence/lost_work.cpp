/*
 * Judges whether a resolved region lost lines that a side added. dropped_lines compares line
 * counts across the base, both sides and the result, and asks the caller's Carried test before
 * reporting a missing copy. broken_run cuts each side's additions into runs and checks that each
 * one appears as consecutive lines of the result. ImportReader turns an import statement into
 * "name\ntarget" keys, choosing the language per statement in Generic files. MergedImports
 * collects those keys over a merged text's import units, so covers can tell whether a rewritten
 * import still binds everything.
 */
#include "core/convergence/lost_work.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/base/text.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/import_merge.hpp"

#include "core/convergence/import_bindings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::lost_work {
namespace {

using Counts = std::unordered_map<std::string_view, std::size_t>;

// The keys view the vector's strings, so the counts must not outlive those lines.
Counts count(const std::vector<std::string>& lines) {
  Counts counts;
  for (const std::string& line : lines) ++counts[line];
  return counts;
}

std::size_t count_of(const Counts& counts, std::string_view line) {
  const auto it = counts.find(line);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

ImportReader::ImportReader(const Language& language) : file_lang_(language.id) {}

Lang ImportReader::lang_of(std::string_view statement) const {
  return file_lang_ == Lang::Generic ? import_utils::detect_lang_from_content(statement) : file_lang_;
}

bool ImportReader::is_import(std::string_view statement) const {
  const Lang lang = lang_of(statement);
  // A statement is an import only when its language is known and a module can be read from it.
  return lang != Lang::Generic && import_utils::parse_module_from_content(statement, lang).has_value();
}

std::set<std::string> ImportReader::bindings(std::string_view statement) const {
  std::set<std::string> keys;
  if (!is_import(statement)) return keys;
  const Lang lang = lang_of(statement);
  // The newline separates name from target, so equal keys mean the same name bound to the same
  // thing.
  for (const auto& binding : import_bindings::bindings(statement, lang)) keys.insert(binding.name + "\n" + binding.target);
  return keys;
}

MergedImports::MergedImports(std::string_view merged, const Language& language)
    : MergedImports(ParsedText(language, merged)) {}

MergedImports::MergedImports(const ParsedText& merged) : reader_(merged.language()) {
  for (const StructuralUnit& unit : merged.units()) {
    if (unit.kind != UnitKind::Import) continue;
    // The union over all import units: a statement's names may be spread over several merged
    // statements.
    bound_.merge(reader_.bindings(unit.content));
  }
}

bool MergedImports::covers(std::string_view line) const {
  const std::set<std::string> keys = reader_.bindings(line);
  // An import that binds nothing, like "from m import *", gives no keys and is never covered.
  return !keys.empty() && std::includes(bound_.begin(), bound_.end(), keys.begin(), keys.end());
}

std::vector<std::string> dropped_lines(const ConflictRegion& region, const std::vector<std::string>& resolved,
                                       const Carried& carried) {
  const Counts base = count(region.base_lines);
  const Counts sides[] = {count(region.left_lines), count(region.right_lines)};
  const Counts kept = count(resolved);
  const auto added = [&](const Counts& side, std::string_view line) {
    const std::size_t copies = count_of(side, line), in_base = count_of(base, line);
    // Copies a side has beyond the base's; a side with fewer copies than the base added none.
    return copies > in_base ? copies - in_base : 0;
  };
  std::vector<std::string> dropped;
  Counts reported;
  for (const std::vector<std::string>* lines : {&region.left_lines, &region.right_lines}) {
    for (const std::string& line : *lines) {
      // The copies the side that added more of them added, beside the
      // base's copies both kept: a line both sides added here counts once
      // (broken_run tells two sides' blocks that each need their copy).
      const std::size_t kept_by_both =
          std::min({count_of(base, line), count_of(sides[0], line), count_of(sides[1], line)});
      // For example, base with one "}", left with 3 and right with 2: left added 2 and right added
      // 1. Both kept min(1,3,2)=1, so 3 are needed, and a result holding 2 misses one.
      const std::size_t needed = std::max(added(sides[0], line), added(sides[1], line)) + kept_by_both;
      const std::size_t missing = needed > count_of(kept, line) ? needed - count_of(kept, line) : 0;
      // Since the loop visits every side copy, `reported` caps the reports per line at the missing
      // count. The carried test runs only for lines that are otherwise reported.
      if (missing == 0 || count_of(reported, line) >= missing || carried(line)) continue;
      ++reported[line];
      dropped.push_back(line);
    }
  }
  return dropped;
}

namespace {

using Run = std::vector<std::string_view>;

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

// The runs of lines `side` added beside `base` (see broken_run).
std::vector<Run> added_runs(const std::vector<std::string>& side, const std::vector<std::string>& base) {
  Counts unclaimed;
  // Each base line can explain away one equal side line, so a side's extra duplicate still counts
  // as added.
  for (const std::string& line : base) ++unclaimed[line];
  // A new run opens only after a non-empty one, so at most one empty run stands at the end.
  // Trimmed, it passes stands_unbroken.
  std::vector<Run> runs(1);
  for (const std::string& line : side) {
    const auto at = unclaimed.find(line);
    const bool from_base = at != unclaimed.end() && at->second > 0;
    if (from_base) --at->second;
    if (from_base || decorators::is_decorator_line(line) || import_merge::is_import_line(line)) {
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().push_back(line);
  }
  return runs;
}

// The run without the blank lines at its ends.
Run trimmed(const Run& run) {
  std::size_t first = 0, end = run.size();
  while (first < end && is_blank(run[first])) ++first;
  while (end > first && is_blank(run[end - 1])) --end;
  return Run(run.begin() + static_cast<std::ptrdiff_t>(first), run.begin() + static_cast<std::ptrdiff_t>(end));
}

// Whether `run` stands as consecutive lines of `resolved`, found from the
// places of its first line.
bool stands_unbroken(const Run& run, const std::vector<std::string>& resolved,
                     const std::unordered_multimap<std::string_view, std::size_t>& places) {
  // A run of one line or none has no order to break; whether the line is present is not checked
  // here.
  if (run.size() < 2) return true;
  const auto [from, to] = places.equal_range(run.front());
  for (auto it = from; it != to; ++it) {
    const std::size_t start = it->second;
    if (start + run.size() > resolved.size()) continue;
    if (std::equal(run.begin(), run.end(), resolved.begin() + static_cast<std::ptrdiff_t>(start))) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> broken_run(const ConflictRegion& region, const std::vector<std::string>& resolved) {
  std::unordered_multimap<std::string_view, std::size_t> places;
  // The keys view the strings of `resolved`, which outlives the map.
  for (std::size_t i = 0; i < resolved.size(); ++i) places.emplace(resolved[i], i);
  for (const std::vector<std::string>* side : {&region.left_lines, &region.right_lines}) {
    for (const Run& run : added_runs(*side, region.base_lines)) {
      const Run lines = trimmed(run);
      // Returns the first broken run, left side first, with its end blanks trimmed.
      if (!stands_unbroken(lines, resolved, places)) return std::vector<std::string>(lines.begin(), lines.end());
    }
  }
  return {};
}

}  // namespace zelk::convergence::lost_work
