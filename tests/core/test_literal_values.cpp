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
      {L::Rust, {"b'a'", "b'\\x61'"}, "b'a'"},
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

TEST(LiteralValues, ATextOfTokens) {
  const tokens::Tokens read = tokens::tokenize("case \"stop\", 0x10:", Lang::Go);
  EXPECT_EQ(value_text(read, Lang::Go), "case \"stop\" , 16 :");
  const tokens::Tokens pattern = tokens::tokenize("Point(x=0x1, label=\"a\")", Lang::Python);
  EXPECT_EQ(value_text(pattern, Lang::Python), "Point ( x = 1 , label = 'a' )");
}

}  // namespace
}  // namespace zelk::convergence::literal_values
