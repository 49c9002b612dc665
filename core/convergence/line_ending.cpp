/*
 * Picks the line break for lines that have none, and stops at the first line feed with no carriage
 * return before it.
 */
#include "core/convergence/line_ending.hpp"

namespace zelk::convergence::line_ending {

std::string_view of(std::initializer_list<std::string_view> texts) {
  bool crlf_seen = false;
  for (const std::string_view text : texts) {
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', feed + 1)) {
      // A feed at offset 0 has no byte before it, so it counts as bare.
      if (feed == 0 || text[feed - 1] != '\r') return kLf;
      crlf_seen = true;
    }
  }
  return crlf_seen ? kCrLf : kLf;
}

}  // namespace zelk::convergence::line_ending
