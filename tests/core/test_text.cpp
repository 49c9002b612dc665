#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zelk {
namespace {

// Shown in failure messages as escapes, since the interesting bytes are invalid.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(TextUtf8, ValidatesStrictly) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true},  // é € 𝄞
      {"\xED\x9F\xBF", true},                            // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},                            // U+E000, just above them
      {"\xF4\x8F\xBF\xBF", true},                        // U+10FFFF
      {"\xC1\xBF", false},                               // overlong two-byte
      {"\xE0\x9F\xBF", false},                           // overlong three-byte
      {"\xF0\x8F\xBF\xBF", false},                       // overlong four-byte
      {"\xED\xA0\x80", false},                           // U+D800
      {"\xED\xBF\xBF", false},                           // U+DFFF
      {"\xF4\x90\x80\x80", false},                       // U+110000
      {"\xC3", false},                                   // truncated
      {"a\x80", false},                                  // lone continuation
      {"\xFF", false},
      // Long ASCII runs are skipped in blocks; what follows them still counts.
      {"0123456789abcdef\xFF", false},
      {"0123456\xC3\xA9" "89abcdefghijklmn\xE2\x82", false},
      {"0123456\xC3\xA9" "89abcdefghijklmn\xE2\x82\xAC", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << escaped(c.bytes);
  }
}

TEST(TextUtf8, LossyDecodingReplacesEachMaximalInvalidSubsequence) {
  const struct {
    std::string bytes;
    std::string decoded;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82", "\uFFFD"},                                  // truncated at the end
      {"\xE2\x82" "X", "\uFFFDX"},                             // truncated before ASCII
      {"\xF0\x9F\x98" "\xC3\xA9", "\uFFFD\xC3\xA9"},           // truncated before a valid character
      {"\xC0\xAF", "\uFFFD\uFFFD"},                            // overlong: lead byte never valid
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},                  // overlong: second byte out of range
      {"\xF0\x80\x80\xAF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},        // past U+10FFFF
      {"\x80\x80x\xBF", "\uFFFD\uFFFDx\uFFFD"},                // lone continuation bytes
      {"\xFE\xFF", "\uFFFD\uFFFD"},
      // The worked example of the Unicode standard for maximal subparts.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.bytes), c.decoded) << escaped(c.bytes);
  }
}

TEST(TextUtf8, ScalarsRoundTrip) {
  const struct {
    std::string utf8;
    std::u32string scalars;
  } cases[] = {
      {"", U""},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", U"a\u00E9\u20AC\U0001D11E"},
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_scalars(c.utf8), c.scalars) << escaped(c.utf8);
    EXPECT_EQ(text::from_scalars(c.scalars), c.utf8) << escaped(c.utf8);
  }
  EXPECT_EQ(text::to_scalars("a\x80" "b"), U"a\uFFFDb");
  // A sequence cut short is one maximal invalid subsequence: one U+FFFD.
  EXPECT_EQ(text::to_scalars("a\xF1\x80\x80" "b"), U"a\uFFFDb");
}

TEST(TextUtf8, AppendWritesReplacementForNonScalars) {
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string out = "x";
    text::append_utf8(out, c);
    EXPECT_EQ(out, "x\uFFFD") << static_cast<unsigned long>(c);
  }
}

TEST(TextCase, MapsFullUnicodeCaseInTheRootLocale) {
  const struct {
    std::string text;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"Human", "human", "HUMAN"},
      {"In-Progress_2", "in-progress_2", "IN-PROGRESS_2"},
      {"\xC3\x84GENT", "\xC3\xA4gent", "\xC3\x84GENT"},                 // ÄGENT
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},              // straße
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                           // the ﬁ ligature
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                            // İ lowers to i + combining dot
      {"I", "i", "I"},                                                  // no Turkish dotless ı
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},                             // ΟΔΟΣ: final sigma ς
      {"\xCE\xA3", "\xCF\x83", "\xCE\xA3"},                             // lone Σ: σ
      {"\xC3\x84\xFF", "\xC3\xA4\uFFFD", "\xC3\x84\uFFFD"},             // invalid bytes decoded lossily
      {"", "", ""},
      {"ABCDEFGHIJ\xC3\x84", "abcdefghij\xC3\xA4", "ABCDEFGHIJ\xC3\x84"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_lower(c.text), c.lower) << escaped(c.text);
    EXPECT_EQ(text::to_upper(c.text), c.upper) << escaped(c.text);
  }
}

TEST(TextAscii, SpellsEveryScriptInLatinLettersAndKeepsWhatHasNoSpelling) {
  const struct {
    std::string text;
    std::string ascii;
  } cases[] = {
      {"plain ASCII: kept as it is", "plain ASCII: kept as it is"},
      {"caf\xC3\xA9", "cafe"},
      {"stra\xC3\x9F" "e", "strasse"},
      {"\xD0\x9C\xD0\xB8\xD1\x80", "Mir"},                 // Мир
      {"\xE6\x97\xA5\xE6\x9C\xAC", "ri ben"},                // 日本
      {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},            // 🙂 has none
      {"a\xFF", "a\uFFFD"},                                  // invalid bytes decoded lossily
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_ascii(c.text), c.ascii) << escaped(c.text);
}

TEST(TextNormalization, ComposesCanonicallyAndByCompatibility) {
  const struct {
    std::string text;
    std::string nfc;
    std::string nfkc;
  } cases[] = {
      {"cafe\xCC\x81", "caf\xC3\xA9", "caf\xC3\xA9"},          // e + combining acute: é
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},           // é stays
      {"\xEF\xAC\x81nd", "\xEF\xAC\x81nd", "find"},          // the ﬁ ligature: only compatibility
      {"x\xC2\xB2", "x\xC2\xB2", "x2"},                        // superscript two
      {"\xEF\xB7\xBA", "\xEF\xB7\xBA",                        // one character that grows to eighteen
       "\xD8\xB5\xD9\x84\xD9\x89 \xD8\xA7\xD9\x84\xD9\x84\xD9\x87 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x87 "
       "\xD9\x88\xD8\xB3\xD9\x84\xD9\x85"},
      {"e\xCC\x81\xFF", "\xC3\xA9\uFFFD", "\xC3\xA9\uFFFD"},  // invalid bytes decoded lossily
      {"plain", "plain", "plain"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_nfc(c.text), c.nfc) << escaped(c.text);
    EXPECT_EQ(text::to_nfkc(c.text), c.nfkc) << escaped(c.text);
  }
}

TEST(TextClasses, FollowUnicodeProperties) {
  const struct {
    char32_t c;
    bool alphabetic, whitespace, numeric;
  } cases[] = {
      {U'a', true, false, false},
      {U'Z', true, false, false},
      {U'7', false, false, true},
      {U'_', false, false, false},
      {U'-', false, false, false},
      {U' ', false, true, false},
      {U'\t', false, true, false},
      {U'\r', false, true, false},
      {0x1F, false, false, false},       // a control character that is not White_Space
      {0x85, false, true, false},        // next line
      {0xA0, false, true, false},        // no-break space
      {0x3000, false, true, false},      // ideographic space
      {0x200B, false, false, false},     // zero-width space is not White_Space
      {0xE9, true, false, false},        // é
      {0x4E2D, true, false, false},      // 中
      {0x0301, false, false, false},     // combining acute accent
      {0x0661, false, false, true},      // Arabic-Indic digit one (Nd)
      {0x2163, true, false, true},       // Roman numeral four (Nl, also Alphabetic)
      {0xBD, false, false, true},        // ½ (No)
      {0x1F600, false, false, false},    // an emoji
      {0x110000, false, false, false},   // not a code point
  };
  for (const auto& c : cases) {
    const auto code = static_cast<unsigned long>(c.c);
    EXPECT_EQ(text::is_alphabetic(c.c), c.alphabetic) << std::hex << code;
    EXPECT_EQ(text::is_whitespace(c.c), c.whitespace) << std::hex << code;
    EXPECT_EQ(text::is_numeric(c.c), c.numeric) << std::hex << code;
    EXPECT_EQ(text::is_alphanumeric(c.c), c.alphabetic || c.numeric) << std::hex << code;
  }
  EXPECT_TRUE(text::is_combining_mark(0x0301));   // combining acute accent (Mn)
  EXPECT_TRUE(text::is_combining_mark(0x0903));   // Devanagari visarga (Mc)
  EXPECT_FALSE(text::is_combining_mark(0x20DD));  // an enclosing circle (Me)
  EXPECT_FALSE(text::is_combining_mark(0xE9));
  EXPECT_FALSE(text::is_combining_mark(U'a'));
}

TEST(TextTrim, RemovesUnicodeWhiteSpace) {
  const struct {
    std::string text;
    std::string start, end, both;
  } cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\xE3\x80\x80\xC2\xA0x\xE3\x80\x80", "x\xE3\x80\x80", "\xE3\x80\x80\xC2\xA0x", "x"},  // U+3000, U+00A0
      {"\xC2\x85" "a\xE2\x80\xA9", "a\xE2\x80\xA9", "\xC2\x85" "a", "a"},                      // U+0085, U+2029
      {"\xC3\xA9\xE1\x9A\x80", "\xC3\xA9\xE1\x9A\x80", "\xC3\xA9", "\xC3\xA9"},                // é U+1680
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},                    // U+200B stays
      {" \t\xE3\x80\x80 x\xC2\xA0 \xC2\xA0", "x\xC2\xA0 \xC2\xA0", " \t\xE3\x80\x80 x", "x"},               // ASCII and not, mixed
      {"\x1Fx", "\x1Fx", "\x1Fx", "\x1Fx"},
      // Invalid bytes are not white space: trimming stops at them.
      {" \xFF ", "\xFF ", " \xFF", "\xFF"},
      {" \xE3\x80", "\xE3\x80", " \xE3\x80", "\xE3\x80"},                                       // a cut U+3000
      {"\x80\x80 ", "\x80\x80 ", "\x80\x80", "\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim_start(c.text), c.start) << escaped(c.text);
    EXPECT_EQ(text::trim_end(c.text), c.end) << escaped(c.text);
    EXPECT_EQ(text::trim(c.text), c.both) << escaped(c.text);
  }
}

}  // namespace
}  // namespace zelk
