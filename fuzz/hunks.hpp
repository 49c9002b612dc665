// The property both line-diff targets check: replaying the hunks of a
// line diff over the old text's lines gives the new text's lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/line/diff.hpp"
#include "fuzz/check.hpp"
#include "fuzz/lines.hpp"

namespace zelk::fuzz {

// Replays the hunks over the old lines: lines between hunks are copied,
// context and removed lines must be the old lines at their numbers, added
// and context lines must land at their new numbers.
inline void check_hunks(std::string_view old_text, std::string_view new_text, std::uint64_t context) {
  const std::vector<diff::DiffHunk> hunks = diff::compute_line_diff(old_text, new_text, context);
  const Lines old_lines = diff_lines(old_text);
  const Lines new_lines = diff_lines(new_text);

  Lines out;
  std::size_t cursor = 0;  // old lines consumed
  const auto copy_old_until = [&](auto done) {
    while (!done() && cursor < old_lines.size()) out.push_back(old_lines[cursor++]);
  };
  for (const diff::DiffHunk& hunk : hunks) {
    check(!hunk.lines.empty(), "empty hunk");
    check(hunk.old_start == hunk.lines.front().old_lineno.value_or(1) &&
              hunk.new_start == hunk.lines.front().new_lineno.value_or(1),
          "hunk starts are not its first line's numbers");
    std::uint64_t old_count = 0;
    std::uint64_t new_count = 0;
    for (const diff::DiffLine& line : hunk.lines) {
      if (line.old_lineno) {
        const std::uint64_t k = *line.old_lineno;
        check(k > cursor && k <= old_lines.size(), "old line number out of order");
        copy_old_until([&] { return cursor + 1 == k; });
        check(old_lines[cursor] == line.content, "hunk line is not the old line at its number");
        ++cursor;
        ++old_count;
      } else {
        copy_old_until([&] { return out.size() + 1 == *line.new_lineno; });
      }
      if (line.new_lineno) {
        check(out.size() + 1 == *line.new_lineno, "new line number does not match its place");
        out.push_back(line.content);
        ++new_count;
      }
    }
    check(hunk.old_count == old_count && hunk.new_count == new_count, "hunk counts are wrong");
  }
  copy_old_until([] { return false; });
  check(out == new_lines, "hunks do not turn the old text into the new one");
}

}  // namespace zelk::fuzz
