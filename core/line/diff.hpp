// Line differences between two texts: the alignment of their lines (the
// LCS, or a greedy walk for very long texts) cut into hunks with context.
// Nothing here touches a file, a clock or a lock, and no function fails on
// any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line/lcs.hpp"

namespace zelk::diff {

enum class LineOp : std::uint8_t { Add, Remove, Context };

// "add", "remove", "context".
std::string_view to_string(LineOp op);

// One line of a hunk; content is the old line for Remove and Context, the
// new line for Add. Line numbers are 1-based; Add has no old number and
// Remove no new one.
struct DiffLine {
  LineOp op = LineOp::Context;
  std::string content;
  std::optional<std::uint64_t> old_lineno;
  std::optional<std::uint64_t> new_lineno;

  bool operator==(const DiffLine&) const = default;
  // Writes the line as a JSON object (op, content, old_lineno, new_lineno;
  // an absent number as null) to a json::TextWriter or a json::ValueBuilder.
  template <class Out>
  void write_json(Out& out) const;
};

// Starts are the line numbers of the hunk's first line (1 when that line
// has none on that side); counts are its Remove+Context and Add+Context lines.
struct DiffHunk {
  std::uint64_t old_start = 1;
  std::uint64_t old_count = 0;
  std::uint64_t new_start = 1;
  std::uint64_t new_count = 0;
  std::vector<DiffLine> lines;

  bool operator==(const DiffHunk&) const = default;
  // Writes the hunk as a JSON object (the starts and counts, then its lines)
  // to a json::TextWriter or a json::ValueBuilder.
  template <class Out>
  void write_json(Out& out) const;
};

// Lines of both sides at most this many: the LCS alignment; more on either
// side: the greedy alignment, linear in the line counts.
inline constexpr std::size_t kMaxLcsLines = 10'000;

// Splits both texts into lines (LF or CRLF ends; a final line feed adds no
// line), aligns them and cuts the alignment into hunks with `context`
// unchanged lines around each change; hunks closer than that merge.
std::vector<DiffHunk> compute_line_diff(std::string_view old_text, std::string_view new_text, std::uint64_t context);

}  // namespace zelk::diff
