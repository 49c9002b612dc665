/*
 * Splits a text into line views through text::for_each_line, after sizing the vector from a count
 * of line feeds, and writes lines back either joined with a separator or through LineWriter.
 * LineWriter remembers whether the last line had no ending of its own, so that the next add, or
 * finish, can put added_ending after it; finish also cuts the last line's own ending off when the
 * text must not end with one.
 */
#include "core/line/lines.hpp"

#include <algorithm>

#include "core/base/text.hpp"

namespace zelk::diff {
namespace {

template <class Line>
std::string join(std::span<const Line> lines, std::string_view separator) {
  // Exact size up front, so there is a single reserve: n - 1 separators plus every line; "ab" and
  // "c" joined with "\n" take 2 + 1 + 1 = 4 bytes.
  std::size_t size = lines.empty() ? 0 : (lines.size() - 1) * separator.size();
  for (const Line& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// How many lines `text` has: a count of line feeds is far cheaper than the
// vector growing line by line.
std::size_t line_count(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // Example: "a\nb" has one feed plus one for the unterminated last piece, giving 2; "a\n" gives
  // 1, and "" gives 0.
  return feeds + (text.empty() || text.back() == '\n' ? 0 : 1);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(line_count(text));
  text::for_each_line(text, [&lines](std::string_view content, std::string_view) { lines.push_back(content); });
  return lines;
}

std::vector<EndedLine> split_ended_lines(std::string_view text) {
  std::vector<EndedLine> lines;
  lines.reserve(line_count(text));
  text::for_each_line(text, [&lines](std::string_view content, std::string_view ending) {
    lines.push_back({content, ending});
  });
  return lines;
}

std::string_view ending_after(std::string_view line, std::string_view text) {
  // The offset of `line` inside `text` plus its size is the byte just after the content; for a
  // line cut from "x\r\n" the content drops the carriage return, so the rest starts with "\r\n".
  const std::string_view rest = text.substr(static_cast<std::size_t>(line.data() - text.data()) + line.size());
  if (rest.starts_with('\n')) return rest.substr(0, 1);
  if (rest.starts_with("\r\n")) return rest.substr(0, 2);
  return {};
}

std::string join_lines(std::span<const std::string_view> lines, std::string_view separator) {
  return join(lines, separator);
}
std::string join_lines(std::span<const std::string> lines, std::string_view separator) {
  return join(lines, separator);
}

LineWriter::LineWriter(std::string_view added_ending, std::string_view start, std::size_t reserve)
    : added_ending_(added_ending) {
  text_.reserve(start.size() + reserve);
  text_ += start;
}

void LineWriter::add(std::string_view content, std::string_view ending) {
  // A line added without an ending gets added_ending only now that another line follows it.
  if (open_line_) text_ += added_ending_;
  text_ += content;
  text_ += ending;
  last_ending_ = ending.size();
  open_line_ = ending.empty();
  last_empty_ = content.empty();
  ++lines_;
}

std::string LineWriter::finish(bool ended) && {
  if (lines_ > 0 && ended && open_line_) text_ += added_ending_;
  // last_ending_ is 0 when the last line had no ending, so this resizes by nothing; lines "a\r\n"
  // and "b\n" finished with ended false give "a\r\nb".
  if (lines_ > 0 && !ended) text_.resize(text_.size() - last_ending_);
  return std::move(text_);
}

}  // namespace zelk::diff
