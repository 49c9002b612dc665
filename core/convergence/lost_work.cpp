#include "core/convergence/lost_work.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/convergence/import_bindings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::lost_work {
namespace {

using Counts = std::unordered_map<std::string_view, std::size_t>;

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

std::set<std::string> ImportReader::bindings(std::string_view statement) const {
  const Lang lang =
      file_lang_ == Lang::Generic ? import_utils::detect_lang_from_content(statement) : file_lang_;
  std::set<std::string> keys;
  if (lang == Lang::Generic || !import_utils::parse_module_from_content(statement, lang)) return keys;
  for (const auto& binding : import_bindings::bindings(statement, lang)) keys.insert(binding.name + "\n" + binding.target);
  return keys;
}

MergedImports::MergedImports(std::string_view merged, const Language& language)
    : MergedImports(ParsedText(language, merged)) {}

MergedImports::MergedImports(const ParsedText& merged) : reader_(merged.language()) {
  for (const StructuralUnit& unit : merged.units()) {
    if (unit.kind != UnitKind::Import) continue;
    bound_.merge(reader_.bindings(unit.content));
  }
}

bool MergedImports::covers(std::string_view line) const {
  const std::set<std::string> keys = reader_.bindings(line);
  return !keys.empty() && std::includes(bound_.begin(), bound_.end(), keys.begin(), keys.end());
}

std::vector<std::string> dropped_lines(const ConflictRegion& region, const std::vector<std::string>& resolved,
                                       const Carried& carried) {
  const Counts base = count(region.base_lines);
  const Counts sides[] = {count(region.left_lines), count(region.right_lines)};
  const Counts kept = count(resolved);
  const auto added = [&](const Counts& side, std::string_view line) {
    const std::size_t copies = count_of(side, line), in_base = count_of(base, line);
    return copies > in_base ? copies - in_base : 0;
  };
  std::vector<std::string> dropped;
  Counts reported;
  for (const std::vector<std::string>* lines : {&region.left_lines, &region.right_lines}) {
    for (const std::string& line : *lines) {
      // Every copy either side added, beside the base's copies both kept:
      // the same line written by both sides is two lines of work (the body
      // of each side's new function), which no count can tell apart from
      // one shared line.
      const std::size_t kept_by_both =
          std::min({count_of(base, line), count_of(sides[0], line), count_of(sides[1], line)});
      const std::size_t needed = added(sides[0], line) + added(sides[1], line) + kept_by_both;
      const std::size_t missing = needed > count_of(kept, line) ? needed - count_of(kept, line) : 0;
      if (missing == 0 || count_of(reported, line) >= missing || carried(line)) continue;
      ++reported[line];
      dropped.push_back(line);
    }
  }
  return dropped;
}

}  // namespace zelk::convergence::lost_work
