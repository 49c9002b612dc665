#include "core/convergence/literals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::literals {
namespace {

struct Case {
  std::string label;
  Lang lang;
  std::string text;
  std::vector<bool> inside;  // per line: begins inside a literal an earlier line opened
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"Python triple-quoted string", Lang::Python, "s = \"\"\"a\nb\n\"\"\"\nx = 1\n", {false, true, true, false}},
      {"Python string with single quotes, closed on its line", Lang::Python, "s = '''a'''\nx = 1\n", {false, false}},
      {"Python quote in a comment", Lang::Python, "# \"\"\"\nx = 1\n", {false, false}},
      {"Go raw string", Lang::Go, "const S = `a\nb`\nfunc f() {}\n", {false, true, false}},
      {"Go backtick in a string or a comment", Lang::Go, "s := \"`\"\n// `\nx := 1\n", {false, false, false}},
      {"Go backtick in a block comment", Lang::Go, "/* `\n*/\nx := 1\n", {false, false, false}},
      {"JavaScript template literal", Lang::JavaScript, "return `x\ny`;\n}\n", {false, true, false}},
      {"template literal around an expression", Lang::TypeScript, "a = `x ${f({\n})} y\nz`;\nb;\n",
       {false, false, true, false}},
      {"Rust raw string", Lang::Rust, "const S: &str = r#\"a\n\"b\"\n\"#;\nfn f() {}\n", {false, true, true, false}},
      {"Rust string over lines", Lang::Rust, "let s = \"a\nb\";\nlet c = '\"';\n", {false, true, false}},
      {"Rust lifetime is no literal", Lang::Rust, "fn f<'a>(x: &'a str) {}\nlet s = 1;\n", {false, false}},
      {"script string whose line break is escaped", Lang::JavaScript, "s = 'a\\\nb';\nx;\n", {false, true, false}},
      {"regular expression holding a backtick", Lang::JavaScript, "r = /`/;\nx;\n", {false, false}},
      {"f-string whose field runs across lines", Lang::Python, "s = f'''a\n{x +\n y}\nb'''\nz\n",
       {false, true, false, true, false}},
      {"no literals in a file no analyzer reads", Lang::Generic, "`a\nb`\n", {false, false}},
  };
  return all;
}

TEST(Literals, Continuations) {
  for (const Case& c : cases()) EXPECT_EQ(continuations(diff::split_lines(c.text), c.lang), c.inside) << c.label;
}

// No unit of a language's analyzer begins inside a literal.
TEST(Literals, AnalyzersKeepEachLiteralInOneUnit) {
  for (const Case& c : cases()) {
    for (const StructuralUnit& unit : language(c.lang).analyzer.parse_structure(c.text)) {
      EXPECT_FALSE(unit.start_line < c.inside.size() && c.inside[unit.start_line]) << c.label << ": " << unit.content;
    }
  }
}

// A text read into tokens first is cut as one read anew: whatever its line
// ends (a carriage return after a backslash, before the line's own), and
// with an escape left open at the end of its line.
TEST(Literals, ATextReadIntoTokensCutsAlike) {
  const std::pair<Lang, std::string> cases[] = {
      {Lang::Python, "s = f'\\N{x\ny = 1\nz = 2\n"},
      {Lang::JavaScript, "s = 'a\\\r\r\nb';\r\nx;\r\n"},
      {Lang::Go, "r := '\\\r\r\n`\r\nx := 1\r\n"},
  };
  for (const auto& [lang, text] : cases) {
    const LanguageAnalyzer& analyzer = language(lang).analyzer;
    EXPECT_EQ(analyzer.units_of(ParsedText(language(lang), text)), analyzer.parse_structure(text)) << text;
  }
}

TEST(Literals, MultiLineSpans) {
  EXPECT_EQ(multi_line_spans({false, true, true, false, false, true}), (std::vector<Span>{{0, 2}, {4, 5}}));
  EXPECT_TRUE(multi_line_spans({false, false}).empty());
}

// A composed span is judged by the literals it touches: one an input holds
// whole is that input's own, one no input holds was changed.
TEST(Literals, TouchForeignLiterals) {
  const std::string side = "const S = `a\nb`\n";
  const std::string merged = "const T = `a\nfunc f() {}\nb`\nconst S = `a\nb`\nx := 1\n";
  const std::vector<std::pair<std::size_t, std::size_t>> spans = {{1, 2}, {3, 4}, {5, 6}};
  EXPECT_EQ(touch_foreign_literals(diff::split_lines(merged), spans, Lang::Go, {side}),
            (std::vector<bool>{true, false, false}));
  EXPECT_EQ(touch_foreign_literals(diff::split_lines(merged), spans, Lang::Go, {side, merged}),
            (std::vector<bool>{false, false, false}));
  // A text read from inside a literal: every reading of it is in doubt.
  EXPECT_EQ(touch_foreign_literals(diff::split_lines(merged), spans, Lang::Go, {side, "a`\n"}),
            (std::vector<bool>{false, false, false}));
  const std::string open_at_end = "x := 1\nconst T = `a\nfunc f() {}\n";
  EXPECT_EQ(touch_foreign_literals(diff::split_lines(open_at_end), {{2, 3}}, Lang::Go, {side}),
            (std::vector<bool>{false}));
}

}  // namespace
}  // namespace zelk::convergence::literals
