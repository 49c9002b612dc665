/*
 * Recognizes decorator-like lines and checks that a resolution keeps the run of them that ends a
 * side. trailing collects that run, and keeps_trailing_decorators compares it across the left
 * side, the right side and the resolution.
 */
#include "core/convergence/decorators.hpp"

#include "core/base/text.hpp"

namespace zelk::convergence::decorators {

bool is_decorator_line(std::string_view line) {
  const std::string_view t = text::trim(line);
  if (t.starts_with("#[") || t.starts_with("#![") || t.starts_with("//go:")) return true;
  // A lone "@", or an "@" followed by a digit, space or symbol, is not a decorator.
  if (t.size() < 2 || t.front() != '@') return false;
  const text::Decoded next = text::decode_next(t, 1);
  return next.scalar == U'_' || (next.valid && text::is_alphabetic(next.scalar));
}

std::vector<std::string_view> trailing(const std::vector<std::string>& lines) {
  std::vector<std::string_view> found;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (is_decorator_line(*it)) {
      // Inserting at the front while walking backward keeps the lines in file order. Blank lines
      // are skipped without ending the run.
      found.insert(found.begin(), *it);
    } else if (!text::trim(*it).empty()) {
      break;
    }
  }
  return found;
}

bool keeps_trailing_decorators(const ConflictRegion& region, const std::vector<std::string>& resolved) {
  const std::vector<std::string_view> left = trailing(region.left_lines);
  const std::vector<std::string_view> right = trailing(region.right_lines);
  // Both sides decorating what follows, differently: which decorators it
  // should carry, and in which order, is a person's call.
  if (!left.empty() && !right.empty() && left != right) return false;
  return trailing(resolved) == (left.empty() ? right : left);
}

}  // namespace zelk::convergence::decorators
