// Cutting a text into lines, the one way every line algorithm reads a text,
// and writing lines back. The cut is text::for_each_line (core/base/text),
// which the layers below this one use directly.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::diff {

// The lines of `text`: cut after each line feed, dropping the line feed and
// one carriage return directly before it; a final line feed starts no empty
// line, an empty text has no lines, and a last piece without a line feed is
// a line (keeping a carriage return it ends with). The views point into
// `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// One line of a text with the ending it had there: "\n", "\r\n", or empty
// for a last line without a line feed. `content` is the line as
// split_lines gives it.
struct EndedLine {
  std::string_view content;
  std::string_view ending;

  bool operator==(const EndedLine&) const = default;
};

// The lines of `text` exactly as split_lines cuts them, each with its
// ending, so that writing every content followed by its ending gives the
// text back. The views point into `text`.
std::vector<EndedLine> split_ended_lines(std::string_view text);

// The ending that follows `line` in `text`, where `line` is a view into
// `text` as split_lines or split_ended_lines cut it.
std::string_view ending_after(std::string_view line, std::string_view text);

// The lines joined with `separator` ("\n" unless given), without a final
// one.
std::string join_lines(std::span<const std::string_view> lines, std::string_view separator = "\n");
std::string join_lines(std::span<const std::string> lines, std::string_view separator = "\n");

// Writes lines back, each with its own ending, so that a text whose lines
// end differently keeps every line's ending. A line without one (the last
// line of the text it came from, or a line made anew) is followed by
// `added_ending` where another line follows it. The text ends with a line
// ending exactly when `ended` holds: the last line's own one, else
// `added_ending`.
class LineWriter {
 public:
  // The text starts with `start` (a byte-order mark, say); `reserve` bytes
  // are set aside for it.
  explicit LineWriter(std::string_view added_ending, std::string_view start = {}, std::size_t reserve = 0);

  void add(std::string_view content, std::string_view ending);
  void add(const EndedLine& line) { add(line.content, line.ending); }
  // Lines added so far.
  std::size_t lines() const { return lines_; }
  // Whether the last line added is empty.
  bool last_line_empty() const { return last_empty_; }
  // The text; the writer is spent.
  std::string finish(bool ended) &&;

 private:
  std::string text_;
  std::string_view added_ending_;
  std::size_t last_ending_ = 0;  // bytes of the last line's own ending at the end of text_
  bool open_line_ = false;       // the last line has no ending of its own
  bool last_empty_ = false;
  std::size_t lines_ = 0;
};

}  // namespace zelk::diff
