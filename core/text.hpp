// Unicode text helpers. Contents are bytes; these run only on text that
// the caller decided to treat as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Unicode scalar values of (lossily decoded) UTF-8.
std::u32string to_scalars(std::string_view utf8);
void append_utf8(std::string& out, char32_t scalar);
std::string from_scalars(std::u32string_view scalars);
// Number of scalar values (characters) in UTF-8 text.
std::size_t char_count(std::string_view utf8);

// Full Unicode case mapping (root locale), e.g. "ß" upper-cases to "SS".
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

bool is_alphabetic(char32_t c);   // Unicode Alphabetic property
bool is_whitespace(char32_t c);   // Unicode White_Space property
bool is_numeric(char32_t c);      // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);

// Trims Unicode White_Space from both ends / the start / the end.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

}  // namespace zelk::text
