#include "core/base/text.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base/libicu.hpp"

namespace zelk::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Index of the first non-ASCII byte at or after `pos` (or the size). Most
// text is ASCII, so it is skipped eight bytes at a time.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::uint64_t word; pos + 8 <= bytes.size(); pos += 8) {
    std::memcpy(&word, bytes.data() + pos, 8);
    if (word & kHighBits) break;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

bool is_ascii(std::string_view bytes) { return skip_ascii(bytes, 0) == bytes.size(); }

// The sequence a lead byte starts: its total length, the value bits it
// carries, and the range its second byte must fall in. The narrowed second
// byte ranges are what exclude overlong forms, surrogates and values past
// U+10FFFF; a lead byte that can start nothing has length 0.
struct Lead {
  std::size_t length;
  char32_t bits;
  unsigned char second_min, second_max;
};

Lead classify_lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, b & 0x1Fu, 0x80, 0xBF};
  if (b == 0xE0) return {3, b & 0x0Fu, 0xA0, 0xBF};
  if (b == 0xED) return {3, b & 0x0Fu, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, b & 0x0Fu, 0x80, 0xBF};
  if (b == 0xF0) return {4, b & 0x07u, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, b & 0x07u, 0x80, 0xBF};
  if (b == 0xF4) return {4, b & 0x07u, 0x80, 0x8F};
  return {0, 0, 0, 0};
}

// Start of the scalar that ends exactly at `end`, or npos when the bytes
// before `end` do not finish a valid sequence. A valid sequence begins at a
// non-continuation byte at most three bytes before its last one.
std::size_t last_scalar_start(std::string_view utf8, std::size_t end) {
  const std::size_t lowest = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lowest && is_continuation(static_cast<unsigned char>(utf8[start]))) --start;
  const Decoded d = decode_next(utf8, start);
  return d.valid && start + d.length == end ? start : std::string_view::npos;
}

using IcuCaseMapping = decltype(&::ucasemap_utf8ToLower);

[[noreturn]] void icu_failed(std::string_view what, UErrorCode status) {
  throw std::runtime_error(std::string(what) + " failed: " + libicu().u_errorName(status));
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { libicu().ucasemap_close(map); }
};

// The root locale ("") case map, so that the process locale (say Turkish)
// never changes a result. Opened once and shared: ICU maps through a const
// case map from any thread.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(libicu().ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) icu_failed("case mapping", status);
    return opened;
  }();
  return map.get();
}

// Full case mapping of non-ASCII text through ICU. Most text keeps its
// length, so the first try writes into a buffer of the input's size; a
// longer result is written again into one of the size ICU reported.
std::string icu_case_map(std::string_view utf8, IcuCaseMapping mapping) {
  const std::string valid = lossy_utf8(utf8);
  if (valid.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("text too long for case mapping");
  }
  const auto map_into = [&](std::string& out, UErrorCode& status) {
    return mapping(root_case_map(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                   static_cast<int32_t>(valid.size()), &status);
  };
  std::string out(valid.size(), '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = map_into(out, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = map_into(out, status);
  }
  if (U_FAILURE(status)) icu_failed("case mapping", status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

int32_t icu_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    throw std::length_error("text too long for ICU");
  }
  return static_cast<int32_t>(size);
}

// Valid UTF-8 as UTF-16, which takes at most as many units as bytes.
std::u16string to_utf16(std::string_view valid) {
  std::u16string out(valid.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  libicu().u_strFromUTF8(out.data(), icu_length(out.size()), &length, valid.data(), icu_length(valid.size()),
                         &status);
  if (U_FAILURE(status)) icu_failed("UTF-16 conversion", status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// UTF-16 as UTF-8, which takes at most three bytes a unit.
std::string from_utf16(std::u16string_view units) {
  std::string out(3 * units.size(), '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  libicu().u_strToUTF8(out.data(), icu_length(out.size()), &length, units.data(), icu_length(units.size()), &status);
  if (U_FAILURE(status)) icu_failed("UTF-8 conversion", status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

struct TransliteratorCloser {
  void operator()(UTransliterator* transliterator) const { libicu_i18n().utrans_close(transliterator); }
};

// A transliterator may not be shared between threads, and the rare caller
// needs one once: each call opens its own.
std::unique_ptr<UTransliterator, TransliteratorCloser> open_to_ascii() {
  static constexpr char16_t kRules[] = u"Any-Latin; Latin-ASCII";
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UTransliterator, TransliteratorCloser> opened(
      libicu_i18n().utrans_openU(kRules, -1, UTRANS_FORWARD, nullptr, 0, nullptr, &status));
  if (U_FAILURE(status)) icu_failed("opening the transliterator", status);
  return opened;
}

// Transliterates `units` in place in a buffer with room for the text to
// grow; a result that outgrows it is made again in one twice as large.
std::u16string transliterate(const UTransliterator* transliterator, const std::u16string& units) {
  for (std::size_t capacity = 4 * units.size() + 16;; capacity *= 2) {
    std::u16string buffer = units;
    buffer.resize(capacity);
    int32_t length = icu_length(units.size());
    int32_t limit = length;
    UErrorCode status = U_ZERO_ERROR;
    libicu_i18n().utrans_transUChars(transliterator, buffer.data(), &length, icu_length(capacity), 0, &limit,
                                     &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) icu_failed("transliteration", status);
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
  }
}

using IcuNormalizer = decltype(&::unorm2_getNFCInstance);

// `units` in the normal form of the normalizer `instance` gives. A form
// may grow a text (a compatibility character to several letters): a result
// that outgrows its buffer is made again in one of the size ICU reported.
std::u16string normalize(const std::u16string& units, IcuNormalizer instance) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = instance(&status);
  if (U_FAILURE(status)) icu_failed("opening the normalizer", status);
  std::u16string out(units.size() + 16, u'\0');
  const auto normalize_into = [&](std::u16string& buffer) {
    status = U_ZERO_ERROR;
    return libicu().unorm2_normalize(normalizer, units.data(), icu_length(units.size()), buffer.data(),
                                     icu_length(buffer.size()), &status);
  };
  int32_t length = normalize_into(out);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    length = normalize_into(out);
  }
  if (U_FAILURE(status)) icu_failed("normalization", status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

template <typename AsciiMap>
std::string ascii_map(std::string_view ascii, AsciiMap map) {
  std::string out(ascii);
  for (char& c : out) c = map(c);
  return out;
}

}  // namespace

Decoded decode_next(std::string_view bytes, std::size_t pos) {
  const auto lead_byte = static_cast<unsigned char>(bytes[pos]);
  if (lead_byte < 0x80) return {lead_byte, 1, true};
  const Lead lead = classify_lead(lead_byte);
  if (lead.length == 0) return {kReplacement, 1, false};
  char32_t scalar = lead.bits;
  std::size_t taken = 1;
  while (taken < lead.length && pos + taken < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[pos + taken]);
    const bool fits = taken == 1 ? (b >= lead.second_min && b <= lead.second_max) : is_continuation(b);
    // The maximal subpart ends before the first byte that cannot continue it.
    if (!fits) return {kReplacement, taken, false};
    scalar = scalar << 6 | (b & 0x3Fu);
    ++taken;
  }
  if (taken < lead.length) return {kReplacement, taken, false};
  return {scalar, taken, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = skip_ascii(bytes, 0); pos < bytes.size(); pos = skip_ascii(bytes, pos)) {
    const Decoded d = decode_next(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_next(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += d.length;
  }
  return out;
}

std::u32string to_scalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Decoded d = decode_next(utf8, pos);
    out += d.scalar;
    pos += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t scalar) {
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacement;
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | scalar >> 6);
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | scalar >> 12);
    out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | scalar >> 18);
    out += static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

std::string from_scalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append_utf8(out, c);
  return out;
}

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_map(utf8, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  return icu_case_map(utf8, libicu().ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_map(utf8, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
  return icu_case_map(utf8, libicu().ucasemap_utf8ToUpper);
}

std::string to_ascii(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  return from_utf16(transliterate(open_to_ascii().get(), to_utf16(lossy_utf8(utf8))));
}

std::string to_nfc(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  return from_utf16(normalize(to_utf16(lossy_utf8(utf8)), libicu().unorm2_getNFCInstance));
}

std::string to_nfkc(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  return from_utf16(normalize(to_utf16(lossy_utf8(utf8)), libicu().unorm2_getNFKCInstance));
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return libicu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) return is_ascii_whitespace(static_cast<unsigned char>(c));
  return libicu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto category = libicu().u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_combining_mark(char32_t c) {
  if (c < 0x80) return false;
  const auto category = libicu().u_charType(static_cast<UChar32>(c));
  return category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK;
}

bool is_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7f;
  switch (libicu().u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

std::string_view trim_start(std::string_view utf8) {
  std::size_t pos = 0;
  // Indentation is ASCII nearly always: skipped without decoding.
  while (pos < utf8.size() && is_ascii_whitespace(static_cast<unsigned char>(utf8[pos]))) ++pos;
  while (pos < utf8.size()) {
    const Decoded d = decode_next(utf8, pos);
    if (!d.valid || !is_whitespace(d.scalar)) break;
    pos += d.length;
  }
  return utf8.substr(pos);
}

std::string_view trim_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(utf8[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_whitespace(last)) break;
      --end;
      continue;
    }
    const std::size_t start = last_scalar_start(utf8, end);
    if (start == std::string_view::npos || !is_whitespace(decode_next(utf8, start).scalar)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

}  // namespace zelk::text
