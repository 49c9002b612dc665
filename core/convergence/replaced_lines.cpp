#include "core/convergence/replaced_lines.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/convergence/lost_work.hpp"
#include "core/convergence/strings.hpp"
#include "core/convergence/traceability.hpp"

namespace zelk::convergence::replaced_lines {
namespace {

using std::string_view;
using LineSet = std::unordered_set<string_view>;

LineSet set_of(const std::vector<std::string>& lines) { return LineSet(lines.begin(), lines.end()); }

// The word a trimmed line starts with: a quoted key with its quotes, or
// the first name past any punctuation ("@a" gives a), with the dots of its
// path ("self.items.append"); empty for a line without one.
string_view first_word(string_view t) {
  if (!t.empty() && (t[0] == '"' || t[0] == '\'' || t[0] == '`')) {
    const std::size_t close = t.find(t[0], 1);
    return t.substr(0, close == string_view::npos ? t.size() : close + 1);
  }
  std::size_t start = 0;
  while (start < t.size() && !strings::is_name_byte(t[start])) ++start;
  std::size_t end = start;
  while (end < t.size() && (strings::is_name_byte(t[end]) || t[end] == '.')) ++end;
  return t.substr(start, end - start);
}

// Whether `line` reads as `base` edited (see the header).
bool version_of(string_view base, string_view line) {
  const string_view b = text::trim(base);
  const string_view l = text::trim(line);
  const string_view word = first_word(b);
  if (word.empty() || word != first_word(l)) return false;
  const std::size_t shorter = std::min(b.size(), l.size());
  std::size_t prefix = 0;
  while (prefix < shorter && b[prefix] == l[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && b[b.size() - 1 - suffix] == l[l.size() - 1 - suffix]) ++suffix;
  return 2 * (prefix + suffix) >= std::max(b.size(), l.size());
}

// The first line of `side` that is a version of `base` standing in the
// resolution and held by neither the base nor the other side.
const std::string* version_in(const std::vector<std::string>& side, const LineSet& other, const LineSet& base_lines,
                              const LineSet& resolved, string_view base) {
  for (const std::string& line : side) {
    if (!other.contains(line) && !base_lines.contains(line) && resolved.contains(line) && version_of(base, line)) {
      return &line;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Doubled> doubled(const ConflictRegion& region, const std::vector<std::string>& resolved,
                               const Language& language) {
  if (region.base_lines.empty() || region.left_lines.empty() || region.right_lines.empty()) return std::nullopt;
  const LineSet left = set_of(region.left_lines);
  const LineSet right = set_of(region.right_lines);
  const LineSet base = set_of(region.base_lines);
  const LineSet standing = set_of(resolved);
  const lost_work::ImportReader imports(language);
  for (const std::string& line : region.base_lines) {
    if (left.contains(line) || right.contains(line) || is_trivial(line, language) || !imports.bindings(line).empty()) {
      continue;
    }
    const std::string* left_version = version_in(region.left_lines, right, base, standing, line);
    if (left_version == nullptr) continue;
    const std::string* right_version = version_in(region.right_lines, left, base, standing, line);
    if (right_version != nullptr) return Doubled{line, *left_version, *right_version};
  }
  return std::nullopt;
}

}  // namespace zelk::convergence::replaced_lines
