#include "core/convergence/slide.hpp"

#include <algorithm>

namespace zelk::convergence::slide {
namespace {

// The base lines a region moved past: those before its base line now.
std::span<const std::string_view> passed(const ConflictRegion& moved, std::size_t shift,
                                         const std::vector<std::string_view>& base) {
  const std::size_t end = moved.base_start - 1;
  return std::span(base).subspan(end - shift, shift);
}

bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos; }

// A side's lines moved down past `shift` base lines: its first `shift`
// lines (equal to those base lines) go to its end.
std::vector<std::string> rotated(const std::vector<std::string>& lines, std::size_t shift) {
  std::vector<std::string> out = lines;
  std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(shift % out.size()), out.end());
  return out;
}

// A block that begins or ends with a blank line stands between the
// definitions around it, not inside one of them.
bool at_a_boundary(const std::vector<std::string>& block) {
  return is_blank_line(block.front()) || is_blank_line(block.back());
}

}  // namespace

std::vector<std::size_t> slide_insertions(std::vector<ConflictRegion>& regions,
                                          const std::vector<std::string_view>& base) {
  std::vector<std::size_t> shifts(regions.size(), 0);
  for (std::size_t k = 0; k < regions.size(); ++k) {
    ConflictRegion& region = regions[k];
    if (region.unaligned || !region.base_lines.empty() || region.left_lines.empty() ||
        region.right_lines.empty()) {
      continue;
    }
    const std::uint64_t next_start = k + 1 < regions.size() ? regions[k + 1].base_start : base.size() + 2;
    // Base line j (0-based) stands right after the insertion point; the
    // sides may move past it while both begin with it.
    std::size_t most = 0;
    for (std::size_t j = region.base_start - 1; j < base.size() && j + 2 < next_start; ++j, ++most) {
      const std::vector<std::string> left = rotated(region.left_lines, most);
      const std::vector<std::string> right = rotated(region.right_lines, most);
      if (left.front() != base[j] || right.front() != base[j]) break;
    }
    // The farthest place where both blocks stand between definitions; none
    // such, and the region stays where the alignment put it.
    for (std::size_t shift = most; shift > 0; --shift) {
      std::vector<std::string> left = rotated(region.left_lines, shift);
      std::vector<std::string> right = rotated(region.right_lines, shift);
      if (!at_a_boundary(left) || !at_a_boundary(right)) continue;
      region.left_lines = std::move(left);
      region.right_lines = std::move(right);
      region.base_start += shift;
      shifts[k] = shift;
      break;
    }
  }
  return shifts;
}

std::optional<std::vector<std::string>> moved_back(const std::vector<std::string>& resolved,
                                                   const ConflictRegion& moved, std::size_t shift,
                                                   const std::vector<std::string_view>& base) {
  if (shift == 0) return resolved;
  const std::span<const std::string_view> lines = passed(moved, shift, base);
  const auto tail = resolved.end() - static_cast<std::ptrdiff_t>(std::min(shift, resolved.size()));
  if (resolved.size() < shift || !std::equal(lines.begin(), lines.end(), tail)) return std::nullopt;
  std::vector<std::string> out(lines.begin(), lines.end());
  out.insert(out.end(), resolved.begin(), tail);
  return out;
}

bool passed_lines_kept(const std::vector<std::string_view>& rebuilt, Range span, const ConflictRegion& moved,
                       std::size_t shift, const std::vector<std::string_view>& base) {
  if (shift == 0) return true;
  const std::span<const std::string_view> lines = passed(moved, shift, base);
  const std::size_t after = span.second;
  return after + shift <= rebuilt.size() &&
         std::equal(lines.begin(), lines.end(), rebuilt.begin() + static_cast<std::ptrdiff_t>(after));
}

}  // namespace zelk::convergence::slide
