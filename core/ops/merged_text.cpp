/*
 * Reads working-tree files as UTF-8 text and measures them (lines, brackets, percentages) for the
 * checks run after a merge. Reader caches read() per path, so one report reads each file at most
 * once. know() lets the code that just wrote a file seed that cache without reading it back.
 */
#include "core/ops/merged_text.hpp"

#include <cmath>
#include <limits>

#include "core/base/error.hpp"
#include "core/base/text.hpp"
#include "core/line/lines.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::merged_text {

std::optional<std::string> read(const std::filesystem::path& root, std::string_view path) {
  std::optional<std::string> bytes;
  try {
    bytes = worktree::read_file(root, path);
  } catch (const ZelkError&) {
    return std::nullopt;
  }
  if (bytes && !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

void Reader::know(std::string path, std::optional<std::string> bytes) {
  if (bytes && !text::is_valid_utf8(*bytes)) bytes.reset();
  texts_.insert_or_assign(std::move(path), std::move(bytes));
}

const std::optional<std::string>& Reader::text(const std::string& path) {
  auto found = texts_.find(path);
  // A miss is read and stored, a failed read included as an empty optional, so it is never retried
  // through this Reader.
  if (found == texts_.end()) found = texts_.emplace(path, read(root_, path)).first;
  return found->second;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out = diff::split_lines(text);
  // Only a last line without a line feed is trimmed, so both "x\r\n" and a final "x\r" yield "x".
  if (!text.ends_with('\n') && !out.empty() && out.back().ends_with('\r')) out.back().remove_suffix(1);
  return out;
}

Brackets count_brackets(std::string_view text) {
  Brackets counted;
  for (const char c : text) {
    if (c == '(' || c == '{' || c == '[') ++counted.opens;
    if (c == ')' || c == '}' || c == ']') ++counted.closes;
  }
  return counted;
}

std::uint64_t percent(double fraction) {
  const double scaled = std::round(fraction * 100.0);
  // The negated comparison sends NaN, zero and negatives all to 0.
  if (!(scaled > 0.0)) return 0;
  if (scaled >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(scaled);
}

}  // namespace zelk::merged_text
