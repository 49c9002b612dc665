#include "core/base/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::json {
namespace {

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// True when one of the eight bytes of `word` needs an escape: the tests
// for a byte below 0x20 and for a zero byte (after the xor, a quote or a
// backslash) are exact for the word as a whole.
constexpr bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kEach = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto has_below = [](std::uint64_t w, std::uint64_t n) { return ((w - kEach * n) & ~w & kHigh) != 0; };
  return has_below(word, 0x20) || has_below(word ^ (kEach * '"'), 1) || has_below(word ^ (kEach * '\\'), 1);
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Int>
void append_decimal(std::string& out, Int n) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

}  // namespace

// Sixteen or eight bytes at a time: the strings of large records (every
// path and hash of the index, read and written on every seal) rarely hold
// a byte to escape.
std::size_t plain_prefix(std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // A byte is below 0x20 exactly when its unsigned maximum with 0x20 is
    // not the byte itself.
    const __m128i control = _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, space), bytes), _mm_set1_epi8(-1));
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    const int found = _mm_movemask_epi8(_mm_or_si128(control, special));
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  for (std::uint64_t word = 0; i + sizeof word <= s.size(); i += sizeof word) {
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word_needs_escape(word)) break;
  }
  while (i < s.size() && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Copies runs of plain bytes in one append; bytes >= 0x80 are plain, so text
// that is not valid UTF-8 passes through as it is.
void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (;;) {
    const std::size_t plain = plain_prefix(s);
    out.append(s.data(), plain);
    if (plain == s.size()) break;
    append_escape(out, static_cast<unsigned char>(s[plain]));
    s.remove_prefix(plain + 1);
  }
  out.push_back('"');
}

void append_integer(std::string& out, std::uint64_t n) { append_decimal(out, n); }
void append_integer(std::string& out, std::int64_t n) { append_decimal(out, n); }

}  // namespace zelk::json
