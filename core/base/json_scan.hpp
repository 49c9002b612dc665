// A scanner of JSON text as this system writes its records, for a reader
// that takes its most common files directly instead of through the strict
// reader's events (seal files, which every walk of the history reads). Each step checks the
// structure it expects and returns false as soon as the text is something
// else; the reader then declines the whole text and leaves it to the strict
// reader, which decides and words every error. It checks structure, not
// every rule of JSON: a reader takes a string only when it is plain(), which
// the strict reader reads as exactly its bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::json {

class Scan {
 public:
  // A string's bytes between its quotes (no control character among them),
  // escapes left as written.
  struct Text {
    std::string_view bytes;
    bool escaped = false;  // holds a backslash escape

    // Printable ASCII without escapes.
    bool plain() const {
      return !escaped &&
             std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x7f; });
    }
  };

  explicit Scan(std::string_view text) : text_(text) {}

  // The next character, after whitespace, is `c`: consumed.
  bool consume(char c);
  // A quoted string without control characters, escapes passed over whole.
  bool string(Text& text);
  // A key that is exactly `name` (no escape), and its colon.
  bool key(std::string_view name);
  // Plain decimal digits without a leading zero that fit in 64 bits.
  bool number(std::uint64_t& value);
  // Exactly `word` ("null", "true", "false").
  bool literal(std::string_view word);
  // Only whitespace is left.
  bool at_end();

 private:
  void skip_space();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace zelk::json
