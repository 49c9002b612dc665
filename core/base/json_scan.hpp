// A scanner of JSON text as this system writes its records, for a reader
// that takes its most common files directly instead of through the strict
// reader's events (seal files, which every walk of the history reads, and
// the index and trees, read on every seal and scan). Each step checks the
// structure it expects and returns false as soon as the text is something
// else; the reader then declines the whole text and leaves it to the strict
// reader, which decides and words every error. It checks structure, not
// every rule of JSON: a reader takes a string only when it is plain(), which
// the strict reader reads as exactly its bytes. Every step is written here,
// so that the index's reader pays no call for each token of its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/json_text.hpp"

namespace zelk::json {

// Whether every byte is below 0x7f, eight at a time: a byte's high bit is
// set in the word or in the word plus one in each byte exactly when the
// byte is 0x7f or above (a carry out of a byte comes only from 0xff, whose
// own high bit is set).
inline bool below_delete(std::string_view bytes) {
  constexpr std::uint64_t kEach = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + sizeof word <= bytes.size(); i += sizeof word) {
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (((word | (word + kEach)) & kHigh) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x7f) return false;
  }
  return true;
}

class Scan {
 public:
  // A string's bytes between its quotes (no control character among them),
  // escapes left as written.
  struct Text {
    std::string_view bytes;
    bool escaped = false;  // holds a backslash escape

    // Printable ASCII without escapes: text the strict reader reads as
    // exactly these bytes.
    bool plain() const { return !escaped && below_delete(bytes); }
  };

  explicit Scan(std::string_view text) : text_(text) {}

  // The next character, after whitespace, is `c`: consumed.
  bool consume(char c) {
    skip_space();
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // A quoted string without control characters, escapes passed over whole.
  bool string(Text& text) {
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
      pos_ += 2;
    }
  }

  // A key that is exactly `name` (no escape), and its colon.
  bool key(std::string_view name) {
    Text text;
    return string(text) && !text.escaped && text.bytes == name && consume(':');
  }

  // Plain decimal digits without a leading zero that fit in 64 bits.
  bool number(std::uint64_t& value) {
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
    return digits > 0 && (digits == 1 || text_[start] != '0');
  }

  // Exactly `word` ("null", "true", "false"), after whitespace.
  bool literal(std::string_view word) {
    skip_space();
    return exact_bytes(word);
  }

  // Exactly `bytes` next, whitespace included: a writer's own punctuation
  // matched whole, where reading it token by token would cost a step each.
  bool exact_bytes(std::string_view bytes) {
    if (text_.compare(pos_, bytes.size(), bytes) != 0) return false;
    pos_ += bytes.size();
    return true;
  }

  // Only whitespace is left.
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

 private:
  // JSON's four whitespace characters.
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace zelk::json
