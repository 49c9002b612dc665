#include "core/convergence/analyzers/tokens.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence::tokens {
namespace {

std::vector<std::string> texts(const Tokens& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) out.emplace_back(t.text);
  return out;
}

std::vector<std::string> tokens_of(std::string_view text, Lang lang) { return texts(tokenize(text, lang)); }

// The literal forms of each language, with the tokens written out by hand:
// comments leave none, a literal is one token (across lines too), and a
// literal that holds code is its pieces of text around the code's own
// tokens. The doubtful cases are decided here: a "/" after an operand
// divides, and elsewhere opens a regular expression (after a ")" it
// divides, except after the one that closes an if, while, for or with
// header); a Rust quote with one character and a closing quote after it is
// a character literal, wherever the line ends, and a lifetime otherwise.
TEST(Tokens, LiteralForms) {
  struct Case {
    Lang lang;
    std::string text;
    std::vector<std::string> tokens;
  };
  using L = Lang;
  const Case cases[] = {
      // Python: prefixes in either case, triple quotes, escapes.
      {L::Python, "a = {'k': 1}  # {\n", {"a", "=", "{", "'k'", ":", "1", "}"}},
      {L::Python, "s = \"\"\"{\n'}'\n\"\"\"\nx\n", {"s", "=", "\"\"\"{\n'}'\n\"\"\"", "x"}},
      {L::Python, "r'a\\'b' Rb\"{\" U'x' b''", {"r'a\\'b'", "Rb\"{\"", "U'x'", "b''"}},
      {L::Python, "x'a' rx'b'", {"x", "'a'", "rx", "'b'"}},
      {L::Python, "'a\\\nb' c", {"'a\\\nb'", "c"}},
      {L::Python, "'open\nx = 1", {"'open", "x", "=", "1"}},
      {L::Python, "y = 1 + \\\n  2", {"y", "=", "1", "+", "\\", "2"}},
      // f-strings and t-strings: fields are code, "{{" a brace, the format
      // spec text around its own fields; quotes reused inside a field.
      {L::Python, "f'{x}' t'{y}'", {"f'{", "x", "}'", "t'{", "y", "}'"}},
      {L::Python, "f\"{d[\"k\"]}\"", {"f\"{", "d", "[", "\"k\"", "]", "}\""}},
      {L::Python, "F'{{x}} {a:>{w}}'", {"F'{{x}} {", "a", ":>{", "w", "}", "}'"}},
      {L::Python, "f'{x!r:^10}' f'{x=}'", {"f'{", "x", "!", "r", ":^10", "}'", "f'{", "x", "=", "}'"}},
      {L::Python, "f'{a:{b}{c}x}'", {"f'{", "a", ":{", "b", "}{", "c", "}x", "}'"}},
      {L::Python, "f'{ {\"a\": 1}[\"a\"] }'", {"f'{", "{", "\"a\"", ":", "1", "}", "[", "\"a\"", "]", "}'"}},
      {L::Python, "f'''{\n  a  # }\n}'''", {"f'''{", "a", "}'''"}},
      {L::Python, "f\"{', '.join([\n  'a',  # }\n])}\"", {"f\"{", "', '", ".", "join", "(", "[", "'a'", ",", "]", ")", "}\""}},
      {L::Python, "rf'\\{x}' f'\\N{DASH} {y}'", {"rf'\\{", "x", "}'", "f'\\N{DASH} {", "y", "}'"}},
      {L::Python, "f'{f\"{1}\"}'", {"f'{", "f\"{", "1", "}\"", "}'"}},
      {L::Python, "f'{x:\ny", {"f'{", "x", ":", "y"}},
      {L::Python, "f'\\N{x\ny'", {"f'\\N{x", "y", "'"}},

      // JavaScript and TypeScript: strings, templates with their fields,
      // regular expressions against division.
      {L::JavaScript, "'a\\'' \"b\" 'c\\\nd'", {"'a\\''", "\"b\"", "'c\\\nd'"}},
      {L::JavaScript, "`a\n${b}c` + `${`x${y}`}`", {"`a\n${", "b", "}c`", "+", "`${", "`x${", "y", "}`", "}`"}},
      {L::JavaScript, "`${\"}\"}` `${ {a: 1}.a }`", {"`${", "\"}\"", "}`", "`${", "{", "a", ":", "1", "}", ".", "a", "}`"}},
      {L::JavaScript, "`${/}/.source}`", {"`${", "/}/", ".", "source", "}`"}},
      {L::JavaScript, "o = {\n  re: /}/,\n};", {"o", "=", "{", "re", ":", "/}/", ",", "}", ";"}},
      {L::JavaScript, "[/\\}/, /[}]/, /[{]/, /a}b/g, /[/]/]",
       {"[", "/\\}/", ",", "/[}]/", ",", "/[{]/", ",", "/a}b/g", ",", "/[/]/", "]"}},
      {L::JavaScript, "a / b / c", {"a", "/", "b", "/", "c"}},
      {L::JavaScript, "f(x) / 2 / 3", {"f", "(", "x", ")", "/", "2", "/", "3"}},
      {L::JavaScript, "a[0] / 2 / 3; a++ / 2 / 3", {"a", "[", "0", "]", "/", "2", "/", "3", ";", "a", "++", "/", "2", "/", "3"}},
      {L::JavaScript, "if (x) /a/.test(s)", {"if", "(", "x", ")", "/a/", ".", "test", "(", "s", ")"}},
      {L::JavaScript, "while (i) /b/g.exec(s)", {"while", "(", "i", ")", "/b/g", ".", "exec", "(", "s", ")"}},
      {L::JavaScript, "for (;;) /c/; with (o) /d/", {"for", "(", ";", ";", ")", "/c/", ";", "with", "(", "o", ")", "/d/"}},
      {L::JavaScript, "if (f(a)) /e/", {"if", "(", "f", "(", "a", ")", ")", "/e/"}},
      {L::JavaScript, "return /a/; typeof /b/", {"return", "/a/", ";", "typeof", "/b/"}},
      {L::JavaScript, "o.return / 2 / 3", {"o", ".", "return", "/", "2", "/", "3"}},
      {L::JavaScript, "function f() {}\n/a/.test(s)", {"function", "f", "(", ")", "{", "}", "/a/", ".", "test", "(", "s", ")"}},
      {L::JavaScript, "x = {} / 2 / 3", {"x", "=", "{", "}", "/", "2", "/", "3"}},
      {L::JavaScript, "a = b\n/ 2 / 3", {"a", "=", "b", "/", "2", "/", "3"}},
      {L::JavaScript, "x = 4 / 2; // }\n/* { */ y", {"x", "=", "4", "/", "2", ";", "y"}},
      {L::JavaScript, "#!/usr/bin/env node\nx", {"x"}},
      {L::TypeScript, "x! / 2 / 3", {"x", "!", "/", "2", "/", "3"}},
      {L::TypeScript, "class Q {\n  re = /[{]/;\n}", {"class", "Q", "{", "re", "=", "/[{]/", ";", "}"}},
      {L::TypeScript, "let t: `a${string}` = `a${'b'}`", {"let", "t", ":", "`a${", "string", "}`", "=", "`a${", "'b'", "}`"}},

      // Rust: character and byte literals against lifetimes and labels,
      // raw strings, nested block comments.
      {L::Rust, "fn f() -> char {\n    '{'\n}", {"fn", "f", "(", ")", "->", "char", "{", "'{'", "}"}},
      {L::Rust, "['}', '\\'', '\\\\', '\\u{7B}', '\xc3\xa9', b'{', b'\\x7b']",
       {"[", "'}'", ",", "'\\''", ",", "'\\\\'", ",", "'\\u{7B}'", ",", "'\xc3\xa9'", ",", "b'{'", ",", "b'\\x7b'", "]"}},
      {L::Rust, "fn f<'a>(x: &'a str) -> &'static str",
       {"fn", "f", "<", "'a", ">", "(", "x", ":", "&", "'a", "str", ")", "->", "&", "'static", "str"}},
      {L::Rust, "'outer: loop { break 'outer; }", {"'outer", ":", "loop", "{", "break", "'outer", ";", "}"}},
      {L::Rust, "\"a\n}\" b\"{\" c\"}\" \"\\\"\"", {"\"a\n}\"", "b\"{\"", "c\"}\"", "\"\\\"\""}},
      {L::Rust, "r\"a\\\" r#\"}\"# br##\"x\"#\"## r#match", {"r\"a\\\"", "r#\"}\"#", "br##\"x\"#\"##", "r#match"}},
      {L::Rust, "/* a /* { */ } */ x // {\ny", {"x", "y"}},
      {L::Rust, "a::b -> c ... d ..= e", {"a", "::", "b", "->", "c", "...", "d", "..=", "e"}},

      // Go: raw strings across lines without escapes, runes.
      {L::Go, "x := `{\n\\`  // }\n/* { */ y", {"x", ":=", "`{\n\\`", "y"}},
      {L::Go, "'\\'' '{' \"}\\\"\" a / b", {"'\\''", "'{'", "\"}\\\"\"", "a", "/", "b"}},
      {L::Go, "i++\nj--", {"i", "++", "j", "--"}},

      {L::Generic, "x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text, c.lang), c.tokens) << c.text;
}

// The depth after each token: brackets and the fields of literals open.
TEST(Tokens, Depths) {
  const Tokens tokens = tokenize("a = f(`${[b", Lang::JavaScript);
  std::vector<std::uint32_t> depths;
  for (const Token& t : tokens) depths.push_back(t.depth);
  EXPECT_EQ(depths, (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 3, 3}));
  const Tokens python = tokenize("x = (1,\n]\ny", Lang::Python);  // a closer of another kind closes nothing
  EXPECT_EQ(python[4].depth, 1U);
  // Format specs nested deeper than any stack of calls would hold.
  constexpr std::size_t kDeep = 100000;
  std::string nested = "f'";
  for (std::size_t i = 0; i < kDeep; ++i) nested += "{a:";
  nested += std::string(kDeep, '}') + "' x";
  const Tokens deep = tokenize(nested, Lang::Python);
  ASSERT_EQ(deep.size(), 3 * kDeep + 2);  // the head, and a name, a spec and a closing piece a level, and "x"
  EXPECT_EQ(deep[deep.size() - 2].text, "}'");
  EXPECT_EQ(deep.back().depth, 0U);
}

// A text held for the checks is read as its lines are: whatever its line
// ends, a string whose line break is escaped goes on across it.
TEST(Tokens, ATextIsReadAsItsLines) {
  for (const char* text : {"s = 'a\\\nb'\nc\n", "s = 'a\\\r\nb'\r\nc\r\n"}) {
    const ParsedText parsed(language(Lang::Python), text);
    EXPECT_EQ(texts(parsed.tokens()), (std::vector<std::string>{"s", "=", "'a\\\nb'", "c"})) << text;
  }
}

TEST(Tokens, LinesOfTokens) {
  const Tokens tokens = tokenize("a \"x\n\" b\n  c d\n", Lang::Rust);
  ASSERT_EQ(tokens.size(), 5U);
  EXPECT_EQ(tokens[1].line, 0U);  // the literal starts on the first line
  EXPECT_EQ(tokens[2].line, 1U);
  EXPECT_FALSE(tokens[2].starts_line);  // the literal stands before it on that line
  EXPECT_TRUE(tokens[3].starts_line);
  EXPECT_EQ(tokens[3].line, 2U);
}

// Blocks with their headers and parents, and the items directly inside one.
TEST(Tokens, BlocksAndTheirItems) {
  const Tokens tokens = tokenize("x; impl A { fn f() { g(1, 2); } const N: u8 = 1; }\nh(", Lang::Rust);
  const std::vector<Block> found = blocks(tokens);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(joined(tokens, found[0].header, found[0].open), "impl A");
  EXPECT_EQ(joined(tokens, found[1].header, found[1].open), "fn f ( )");
  EXPECT_EQ(found[1].parent, 0U);
  EXPECT_FALSE(found[0].parent.has_value());
  std::vector<std::string> cut;
  for (const Item& item : items(tokens, found, 0, true, false)) cut.push_back(joined(tokens, item.first, item.end));
  EXPECT_EQ(cut, (std::vector<std::string>{"fn f ( ) { g ( 1 , 2 ) ; }", "const N : u8 = 1"}));

  // A block left open inside a bracket closes with it, and the items go on
  // after that bracket at the outer block's own depth.
  const Tokens open_inside = tokenize("{ a(b, { c); d; }", Lang::Rust);
  cut.clear();
  for (const Item& item : items(open_inside, blocks(open_inside), 0, false, false)) {
    cut.push_back(joined(open_inside, item.first, item.end));
  }
  EXPECT_EQ(cut, (std::vector<std::string>{"a ( b , { c )", "d"}));

  // Lines cut items where the token before does not go on.
  const Tokens go = tokenize("type T struct {\n\tA int\n\tB = x +\n\t\ty\n}\n", Lang::Go);
  cut.clear();
  for (const Item& item : items(go, blocks(go), 0, false, true)) cut.push_back(joined(go, item.first, item.end));
  EXPECT_EQ(cut, (std::vector<std::string>{"A int", "B = x + y"}));
}

// A list cut at its own depth only; what a bracket holds stays whole, and
// a separator at either end leaves no empty part.
TEST(Tokens, SplitAtDepth) {
  const Tokens tokens = tokenize("| a | f(b | c) | [d, e] |", Lang::Rust);
  std::vector<std::string> parts;
  for (const std::span<const Token> part : split_at_depth(tokens, "|")) parts.push_back(joined(part));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "f ( b | c )", "[ d , e ]"}));
  EXPECT_EQ(find_at_depth(std::span<const Token>(tokens), "["), 10U);
  EXPECT_EQ(find_at_depth(std::span<const Token>(tokens), "c"), tokens.size());
  EXPECT_TRUE(split_at_depth({}, ",").empty());
}

TEST(Tokens, LiteralKeysAndLabels) {
  EXPECT_EQ(literal_key("'a'"), "a");
  EXPECT_EQ(literal_key("\"a\""), "a");
  EXPECT_EQ(literal_key("b\"a\""), "a");
  EXPECT_EQ(literal_key("\"a\\n\""), "\"a\\n\"");  // an escape: as written
  EXPECT_EQ(literal_key("''"), "''");  // an empty string: as written
  const Tokens tokens = tokenize("const opts = { a: 1 };\nf(x, { b: 2 })", Lang::JavaScript);
  const std::vector<Block> found = blocks(tokens);
  EXPECT_EQ(literal_label(tokens, found[0]), "opts");
  EXPECT_EQ(literal_label(tokens, found[1]), "x ,");  // from the bracket it stands in
}

}  // namespace
}  // namespace zelk::convergence::tokens
