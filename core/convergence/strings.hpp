// Small text helpers the engine's modules share: joining, splitting into
// trimmed pieces and white-space words. White space is Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::convergence::strings {

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The pieces between occurrences of `separator`, each trimmed, empty ones
// left out, in order.
std::vector<std::string_view> split_trimmed(std::string_view text, std::string_view separator);

// The runs of characters between runs of white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Byte index of the first white-space character at or after `from`, or the
// text's size when there is none.
std::size_t find_whitespace(std::string_view text, std::size_t from = 0);

}  // namespace zelk::convergence::strings
