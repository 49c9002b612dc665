/*
 * Definitions of the scanner's steps, each advancing one shared position through the text and
 * returning false as soon as the expected token is missing. Whitespace is skipped before each
 * token, strings are passed over with escapes left as written, keys must match exactly with their
 * colon, and integers are read as plain unsigned decimals.
 */
#include "core/base/json_scan.hpp"

#include "core/base/json_text.hpp"

namespace zelk::json {
namespace {

// JSON's four whitespace characters.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

void Scan::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

bool Scan::consume(char c) {
  skip_space();
  if (pos_ == text_.size() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

bool Scan::string(Text& text) {
  if (!consume('"')) return false;
  const std::size_t start = pos_;
  for (;;) {
    pos_ += plain_prefix(text_.substr(pos_));
    if (pos_ == text_.size()) return false;
    if (text_[pos_] == '"') {
      text.bytes = text_.substr(start, pos_++ - start);
      return true;
    }
    if (text_[pos_] != '\\' || pos_ + 1 == text_.size()) return false;  // a control character, or a cut escape
    text.escaped = true;
    // An escape is stepped over as two bytes, so an escaped quote never ends the string.
    pos_ += 2;
  }
}

bool Scan::key(std::string_view name) {
  Text text;
  return string(text) && !text.escaped && text.bytes == name && consume(':');
}

bool Scan::number(std::uint64_t& value) {
  skip_space();
  const std::size_t start = pos_;
  value = 0;
  for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(text_[pos_] - '0'), &value)) {
      return false;
    }
  }
  const std::size_t digits = pos_ - start;
  // "0" passes, "07" fails for its leading zero, and 18446744073709551616 fails earlier in the
  // loop by overflow.
  return digits > 0 && (digits == 1 || text_[start] != '0');
}

bool Scan::literal(std::string_view word) {
  skip_space();
  if (!text_.substr(pos_).starts_with(word)) return false;
  pos_ += word.size();
  return true;
}

bool Scan::at_end() {
  skip_space();
  return pos_ == text_.size();
}

}  // namespace zelk::json
