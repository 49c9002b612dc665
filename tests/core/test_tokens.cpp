#include "core/convergence/analyzers/tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::convergence::tokens {
namespace {

std::vector<std::string> texts(const Tokens& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) out.emplace_back(t.text);
  return out;
}

// Comments leave no token; a literal is one token, across lines too; a
// lifetime is no character literal.
TEST(Tokens, CodeWithoutComments) {
  struct Case {
    std::string text;
    Lang lang;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a = {'k': 1}  # {\n", Lang::Python, {"a", "=", "{", "'k'", ":", "1", "}"}},
      {"s = \"\"\"{\n}\"\"\"\nf'{x}'\n", Lang::Python, {"s", "=", "\"\"\"{\n}\"\"\"", "f'{x}'"}},
      {"x := `{\n`  // }\n/* { */ y", Lang::Go, {"x", ":=", "`{\n`", "y"}},
      {"fn f<'a>(c: char) { '{' => r#\"}\"# }", Lang::Rust,
       {"fn", "f", "<", "'a", ">", "(", "c", ":", "char", ")", "{", "'{'", "=>", "r#\"}\"#", "}"}},
      {"const t = `${a}{` + '}'; // {", Lang::JavaScript, {"const", "t", "=", "`${a}{`", "+", "'}'", ";"}},
      {"a::b -> c ... d", Lang::Rust, {"a", "::", "b", "->", "c", "...", "d"}},
      {"x", Lang::Generic, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(tokenize(c.text, c.lang)), c.tokens) << c.text;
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
  for (const Item& item : items(tokens, found[0], true, false)) cut.push_back(joined(tokens, item.first, item.end));
  EXPECT_EQ(cut, (std::vector<std::string>{"fn f ( ) { g ( 1 , 2 ) ; }", "const N : u8 = 1"}));

  // Lines cut items where the token before does not go on.
  const Tokens go = tokenize("type T struct {\n\tA int\n\tB = x +\n\t\ty\n}\n", Lang::Go);
  cut.clear();
  for (const Item& item : items(go, blocks(go)[0], false, true)) cut.push_back(joined(go, item.first, item.end));
  EXPECT_EQ(cut, (std::vector<std::string>{"A int", "B = x + y"}));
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
  EXPECT_EQ(colon_key(tokens, items(tokens, found[0], true, false)[0]), "a");
}

}  // namespace
}  // namespace zelk::convergence::tokens
