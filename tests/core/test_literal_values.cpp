#include "core/convergence/analyzers/literal_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelk::convergence::literal_values {
namespace {

// The value of the one token `literal` reads as in `lang`.
std::optional<std::string> value(const std::string& literal, Lang lang) {
  const tokens::Tokens read = tokens::tokenize(literal, lang);
  EXPECT_EQ(read.size(), 1u) << literal;
  return read.empty() ? std::nullopt : value_of(read[0], lang);
}

// Literals each language reads as one value are written alike; literals of
// another kind of value (bytes, characters) keep their kind.
TEST(LiteralValues, OneValueOneWrittenForm) {
  struct Case {
    Lang lang;
    std::vector<std::string> literals;  // every one reads as `written`
    std::string written;
  };
  using L = Lang;
  const Case cases[] = {
      {L::JavaScript, {"'stop'", "\"stop\"", "`stop`", "'st\\x6fp'", "\"\\u0073top\"", "'\\u{73}top'", "'\\stop'"},
       "'stop'"},
      {L::TypeScript, {"\"it's\"", "'it\\'s'", "`it\\'s`"}, "'it\\'s'"},
      {L::JavaScript, {"'a\\nb'", "\"a\\x0ab\""}, "'a\\x0ab'"},
      {L::Python, {"'stop'", "\"stop\"", "u'stop'", "R'stop'", "'''stop'''", "\"\"\"stop\"\"\"", "'\\x73top'",
                   "'\\163top'", "'\\u0073top'", "'\\U00000073top'"},
       "'stop'"},
      {L::Python, {"b'stop'", "B\"stop\"", "rb'stop'", "b'\\x73top'"}, "b'stop'"},
      {L::Python, {"'\\d'", "r'\\d'"}, "'\\\\d'"},
      {L::Go, {"\"stop\"", "`stop`", "\"\\x73top\"", "\"\\163top\"", "\"\\u0073top\""}, "\"stop\""},
      {L::Go, {"'a'", "'\\x61'", "'\\u0061'"}, "'a'"},
      {L::Rust, {"\"stop\"", "r\"stop\"", "r#\"stop\"#", "\"\\x73top\"", "\"\\u{73}top\""}, "\"stop\""},
      {L::Rust, {"b\"stop\"", "br\"stop\"", "b\"\\x73top\""}, "b\"stop\""},
      {L::Rust, {"'a'", "'\\x61'", "'\\u{61}'"}, "'a'"},
      // A byte literal is a u8: an integer.
      {L::Rust, {"b'a'", "b'\\x61'", "97", "0x61u8"}, "97"},
      // Integers in every base, with separators and Rust's type suffixes.
      {L::Rust, {"3", "0x3", "0o3", "0b11", "3u8", "0x03_u8", "3_usize"}, "3"},
      {L::Go, {"8", "010", "0o10", "0x8", "0b1000", "0_8"}, "8"},
      {L::Python, {"1000", "1_000", "0x3e8", "0o1750"}, "1000"},
      {L::TypeScript, {"255", "0xff", "0XFF", "0b1111_1111"}, "255"},
  };
  for (const Case& c : cases) {
    for (const std::string& literal : c.literals) EXPECT_EQ(value(literal, c.lang), c.written) << literal;
  }
}

// What is read as written: no value this reader can tell, or a kind of
// value it leaves alone.
TEST(LiteralValues, NoValueRead) {
  struct Case {
    Lang lang;
    std::string literal;
  };
  using L = Lang;
  const Case cases[] = {
      {L::JavaScript, "'\\1'"},     // an old octal escape
      {L::JavaScript, "10n"},       // a big integer, another type
      {L::JavaScript, "010"},       // an old octal integer
      {L::JavaScript, "/a'b/"},     // a regular expression
      {L::Python, "f'stop'"},       // its fields are code
      {L::Python, "1.5"},           // a float
      {L::Python, "2j"},            // an imaginary number
      {L::Go, "\"\\q\""},           // an escape Go refuses
      {L::Rust, "\"\\U{73}\""},     // likewise Rust
      {L::Rust, "1f32"},            // a float suffix
      {L::Rust, "0x1_0000_0000_0000_0000"},  // past 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.literal, c.lang), std::nullopt) << c.literal;
  EXPECT_EQ(value_of(tokens::tokenize("stop", Lang::Go)[0], Lang::Go), std::nullopt);
}

// A Go rune literal is the integer of its code point only where the
// caller knows the value meets a type that is no interface.
TEST(LiteralValues, CharactersBesideIntegers) {
  struct Case {
    Lang lang;
    std::string literal;
    Characters characters;
    std::optional<std::string> written;
  };
  using L = Lang;
  const Case cases[] = {
      {L::Go, "'a'", Characters::Integers, "97"},
      {L::Go, "'\\x61'", Characters::Integers, "97"},
      {L::Go, "'\\377'", Characters::Integers, "255"},
      {L::Go, "'\\u00e9'", Characters::Integers, "233"},
      {L::Go, "'\xC3\xA9'", Characters::Integers, "233"},  // é written as itself
      {L::Go, "'a'", Characters::Apart, "'a'"},
      {L::Go, "\"a\"", Characters::Integers, "\"a\""},  // a string stays a string
      {L::Rust, "'a'", Characters::Integers, "'a'"},  // a char is no integer in Rust
      {L::Rust, "b'\\xff'", Characters::Apart, "255"},
  };
  for (const Case& c : cases) {
    const tokens::Tokens read = tokens::tokenize(c.literal, c.lang);
    ASSERT_EQ(read.size(), 1u) << c.literal;
    EXPECT_EQ(value_of(read[0], c.lang, c.characters), c.written) << c.literal;
  }
}

// Constant integer expressions of literals, by each language's
// precedence and division; what leaves the integers read exactly, or
// holds anything else, has no value.
TEST(LiteralValues, ConstantExpressions) {
  struct Case {
    Lang lang;
    std::string expression;
    std::optional<std::string> value;
    Characters characters = Characters::Apart;
  };
  using L = Lang;
  const Case cases[] = {
      {L::Rust, "1 << 3", "8"},
      {L::Rust, "8u8", "8"},
      {L::Rust, "1 + 2 << 3", "24"},
      {L::Go, "1 + 2 << 3", "17"},  // Go binds "<<" as tightly as "*"
      {L::Go, "1 | 2 & 3", "3"},
      {L::Rust, "1 | 2 & 3", "3"},
      {L::Python, "(1 + 2) * 0x10", "48"},
      {L::Python, "-0x10", "-16"},
      {L::Rust, "-(1 << 2) + -1", "-5"},
      {L::Python, "-7 // 2", "-4"},
      {L::Python, "-7 % 2", "1"},
      {L::Go, "-7 / 2", "-3"},
      {L::Go, "-7 % 2", "-1"},
      {L::Rust, "0x10 ^ 0b11", "19"},
      {L::JavaScript, "1 << 30", "1073741824"},
      {L::TypeScript, "7 % 4", "3"},
      {L::Rust, "1 << 63", "9223372036854775808"},
      {L::Rust, "b'a' + 1", "98"},
      {L::Go, "'a' + 1", "98", Characters::Integers},
      {L::Go, "'a' + 1", std::nullopt},  // a rune apart from integers
      {L::Rust, "'a'", std::nullopt},
      {L::Python, "7 / 2", std::nullopt},  // a float
      {L::JavaScript, "8 / 2", std::nullopt},
      {L::JavaScript, "1 << 31", std::nullopt},  // leaves 32 bits
      {L::JavaScript, "9007199254740993", std::nullopt},  // past 2^53
      {L::Rust, "1 << 64", std::nullopt},
      {L::Rust, "0xffffffffffffffff * 2", std::nullopt},
      {L::Go, "1 / 0", std::nullopt},
      {L::Python, "2 ** 3", std::nullopt},
      {L::Go, "1 &^ 3", std::nullopt},
      {L::Go, "x + 1", std::nullopt},
      {L::Rust, "(1 + 2", std::nullopt},
      {L::Rust, "1 +", std::nullopt},
      {L::Rust, "1.5 + 1", std::nullopt},
      {L::Rust, "1 < 3", std::nullopt},
  };
  for (const Case& c : cases) {
    const tokens::Tokens read = tokens::tokenize(c.expression, c.lang);
    EXPECT_EQ(constant_value(read, c.lang, c.characters), c.value) << c.expression;
  }
  EXPECT_EQ(constant_value({}, Lang::Rust), std::nullopt);
}

// The variant after a discriminant holds the next integer.
TEST(LiteralValues, Successor) {
  EXPECT_EQ(successor("10"), "11");
  EXPECT_EQ(successor("-1"), "0");
  EXPECT_EQ(successor("-5"), "-4");
  EXPECT_EQ(successor("18446744073709551614"), "18446744073709551615");
  EXPECT_EQ(successor("18446744073709551615"), std::nullopt);
  EXPECT_EQ(successor("1 << 3"), std::nullopt);
  EXPECT_EQ(successor(""), std::nullopt);
}

// The key of a literal's entry: a name, or a constant of literals by
// value; anything else is not compared.
TEST(LiteralValues, KeysOfLiterals) {
  struct Case {
    Lang lang;
    std::string key;
    std::optional<std::string> text;
  };
  using L = Lang;
  const Case cases[] = {
      {L::Python, "0x10", "16"},
      {L::Python, "\"\\x7a\"", "'z'"},
      {L::Python, "z", "z"},
      {L::Python, "-1", "-1"},
      {L::Python, "1.5", "1.5"},       // a constant not evaluated: as written
      {L::Go, "1 << 70", "1 < < 70"},  // likewise
      {L::Python, "caf\xC3\xA9", "caf\xC3\xA9"},
      {L::Python, "cafe\xCC\x81", "caf\xC3\xA9"},  // a name as Python reads it
      {L::Python, "\"cafe\xCC\x81\"", "'cafe\xCC\x81'"},  // a string as written
      {L::Go, "\"cafe\xCC\x81\"", "\"cafe\xCC\x81\""},
      {L::Python, "f(x)", std::nullopt},
      {L::Go, "pkg.Key", std::nullopt},
      {L::Python, "n + 1", std::nullopt},
  };
  for (const Case& c : cases) {
    const tokens::Tokens read = tokens::tokenize(c.key, c.lang);
    EXPECT_EQ(key_text(read, c.lang), c.text) << c.key;
  }
}

TEST(LiteralValues, ATextOfTokens) {
  const tokens::Tokens read = tokens::tokenize("case \"stop\", 0x10:", Lang::Go);
  EXPECT_EQ(value_text(read, Lang::Go), "case \"stop\" , 16 :");
  const tokens::Tokens pattern = tokens::tokenize("Point(x=0x1, label=\"a\")", Lang::Python);
  EXPECT_EQ(value_text(pattern, Lang::Python), "Point ( x = 1 , label = 'a' )");
  // A constant is its value; a name is read as the language reads it.
  EXPECT_EQ(value_text(tokens::tokenize("1 << 3", Lang::Rust), Lang::Rust), "8");
  EXPECT_EQ(value_text(tokens::tokenize("Color.cafe\xCC\x81", Lang::Python), Lang::Python), "Color . caf\xC3\xA9");
  EXPECT_EQ(value_text(tokens::tokenize("cafe\xCC\x81", Lang::JavaScript), Lang::JavaScript), "cafe\xCC\x81");
}

}  // namespace
}  // namespace zelk::convergence::literal_values
