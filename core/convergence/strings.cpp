/*
 * Shared text helpers: joining strings, de-duplicated appending, separator splits into trimmed
 * pieces, and white-space word splits. The white-space helpers decode UTF-8 so that multibyte
 * white space is recognised.
 */
#include "core/convergence/strings.hpp"

#include <algorithm>

#include "core/base/text.hpp"

namespace zelk::convergence::strings {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool is_member(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void append_missing(std::vector<std::string>& list, const std::vector<std::string>& more) {
  for (const std::string& item : more) {
    if (!is_member(list, item)) list.push_back(item);
  }
}

std::vector<std::string_view> split_trimmed(std::string_view text, std::string_view separator, Empty empty) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  // Looping while pos <= size yields a last piece after a trailing separator. Example: "a,,b,"
  // split on "," gives "a", "b", or with Keep "a", "", "b", "".
  while (pos <= text.size()) {
    std::size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text::trim(text.substr(pos, end - pos));
    if (!piece.empty() || empty == Empty::Keep) pieces.push_back(piece);
    pos = end + separator.size();
  }
  return pieces;
}

std::size_t find_whitespace(std::string_view text, std::size_t from) {
  for (std::size_t pos = from; pos < text.size();) {
    // Whole characters are decoded, so a multibyte white-space character is found at its first
    // byte.
    const text::Decoded d = text::decode_next(text, pos);
    if (text::is_whitespace(d.scalar)) return pos;
    pos += d.length;
  }
  return text.size();
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  // Trimming on each round skips runs of white space, so no empty words are produced.
  for (std::string_view rest = text::trim_start(text); !rest.empty(); rest = text::trim_start(rest)) {
    const std::size_t end = find_whitespace(rest);
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return words;
}

}  // namespace zelk::convergence::strings
