#include "core/convergence/line_ending.hpp"

#include "core/line/lines.hpp"

namespace zelk::convergence::line_ending {

std::string_view of(std::initializer_list<std::string_view> texts) {
  bool crlf_seen = false;
  for (const std::string_view text : texts) {
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', feed + 1)) {
      if (feed == 0 || text[feed - 1] != '\r') return kLf;
      crlf_seen = true;
    }
  }
  return crlf_seen ? kCrLf : kLf;
}

std::string join(std::span<const std::string_view> lines, std::string_view ending, bool end_with_newline) {
  std::string text = diff::join_lines(lines, ending);
  if (end_with_newline) text += ending;
  return text;
}

}  // namespace zelk::convergence::line_ending
