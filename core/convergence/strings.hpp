// Small text helpers the engine's modules share: joining, splitting into
// trimmed pieces and white-space words. White space is Unicode white space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::convergence::strings {

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// A byte that can stand in a name of a script (JavaScript, TypeScript):
// an ASCII letter or digit, "_", "$", or any byte of a multibyte character.
inline bool is_name_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '_' ||
         c == '$';
}

// The text without every leading / trailing `c`.
inline std::string_view strip_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}
inline std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Whether `list` holds `item` (byte for byte).
bool is_member(const std::vector<std::string>& list, std::string_view item);

// Appends each item of `more` that `list` does not hold yet, in order.
void append_missing(std::vector<std::string>& list, const std::vector<std::string>& more);

// Whether a split keeps the empty pieces.
enum class Empty : std::uint8_t { Drop, Keep };

// The pieces between occurrences of `separator`, each trimmed, in order;
// empty ones left out unless `empty` keeps them.
std::vector<std::string_view> split_trimmed(std::string_view text, std::string_view separator,
                                            Empty empty = Empty::Drop);

// The runs of characters between runs of white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Byte index of the first white-space character at or after `from`, or the
// text's size when there is none.
std::size_t find_whitespace(std::string_view text, std::size_t from = 0);

}  // namespace zelk::convergence::strings
