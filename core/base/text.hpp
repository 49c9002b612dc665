// Unicode text helpers. Contents are bytes; these run only on text that
// the caller decided to treat as UTF-8. Invalid UTF-8 never throws: it is
// decoded lossily, each maximal invalid subsequence (the longest start of a
// well-formed sequence, or one byte) becoming one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

// One step of decoding: the scalar (U+FFFD when invalid) and the bytes it took.
struct Decoded {
  char32_t scalar;
  std::size_t length;  // at least 1
  bool valid;
};
// Decodes the sequence at `pos` (< bytes.size()); the scalar iteration
// every helper below is built on.
Decoded decode_next(std::string_view bytes, std::size_t pos);

// Strict: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Unicode scalar values of (lossily decoded) UTF-8.
std::u32string to_scalars(std::string_view utf8);
// Appends the UTF-8 form; a surrogate or a value past U+10FFFF is not a
// scalar and is written as U+FFFD.
void append_utf8(std::string& out, char32_t scalar);
std::string from_scalars(std::u32string_view scalars);

// Full Unicode case mapping (root locale, context-sensitive final sigma),
// e.g. "ß" upper-cases to "SS" and "İ" lower-cases to "i̇". The result is
// valid UTF-8 (lossily decoded input). ASCII text stays out of ICU.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// Every character that has a Latin spelling replaced by it in ASCII (ICU's
// "Any-Latin; Latin-ASCII": "é" gives "e", "ß" "ss", "Мир" "Mir", "日本"
// "ri ben"); characters without one stay as they are. The result is valid UTF-8
// (lossily decoded input). ASCII text stays out of ICU.
std::string to_ascii(std::string_view utf8);

// Unicode normalization form C (canonical composition: "e" + U+0301 gives
// "é") and form KC (compatibility composition besides: "ﬁ" gives "fi").
// The result is valid UTF-8 (lossily decoded input). ASCII text stays out
// of ICU.
std::string to_nfc(std::string_view utf8);
std::string to_nfkc(std::string_view utf8);

bool is_alphabetic(char32_t c);   // Unicode Alphabetic property
bool is_whitespace(char32_t c);   // Unicode White_Space property
// The ASCII part of White_Space, for loops that test a byte below 0x80
// without decoding it.
constexpr bool is_ascii_whitespace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_numeric(char32_t c);      // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);
// General categories Mn and Mc: the combining marks an identifier holds
// after its first character ("e" + U+0301).
bool is_combining_mark(char32_t c);
// Shown as itself when quoting text for people: false for control, format,
// surrogate, private-use and unassigned code points, line and paragraph
// separators, and every space character but U+0020.
bool is_printable(char32_t c);

// Trims Unicode White_Space from both ends / the start / the end. Invalid
// bytes are not white space, so trimming stops at them.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

// Calls `on_line(content, ending)` for each line of `text` in order, the
// one rule by which every layer cuts a text into lines (core/line/lines.hpp
// gives the lists the line algorithms read). A line ends after each line
// feed; its ending is that "\n", or "\r\n" when a carriage return stands
// directly before it. A final line feed starts no empty line, an empty text
// has no lines, and a last piece without a line feed is a line whose ending
// is empty (keeping a carriage return it ends with). Both views point into
// `text`.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) {
      on_line(text.substr(pos), std::string_view());
      return;
    }
    const std::size_t end = feed > pos && text[feed - 1] == '\r' ? feed - 1 : feed;
    on_line(text.substr(pos, end - pos), text.substr(end, feed + 1 - end));
    pos = feed + 1;
  }
}

}  // namespace zelk::text
