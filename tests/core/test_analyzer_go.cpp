/*
 * Table tests for the Go analyzer. They cover cutting text into blank, comment, import, definition
 * and statement units, import records and details, identifier and definition extraction, text
 * equivalence, and its name and ordering flag. Each expected unit is written as its kind, a
 * half-open range of zero-based lines, and key=value metadata. The analyzer_table helpers compare
 * the analyzer's output with these strings case by case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/analyzers/go.hpp"
#include "tests/core/analyzer_table.hpp"

namespace zelk {
namespace {

using convergence::Definition;
using convergence::GoAnalyzer;
using convergence::Import;
using testing::EquivalenceCase;
using testing::UnitCase;

// Grouped import names in unit metadata come out sorted: os, fmt, strings gives fmt, os, strings.
// An aliased single import gives an empty name and module. "var (" with a space leaves the name
// empty, but "var(" is named var_block. A receiver method written ")Start" with no space after the
// parenthesis gets no name.
TEST(AnalyzerGo, CutsTextsIntoUnits) {
  const UnitCase cases[] = {
      {"", {}},
      {"package main\n\nimport (\n\t\"os\"\n\t\"fmt\"\n\t\"strings\"\n)\n\nfunc main() {\n}\n",
       {"Statement 0-1", "Blank 1-2",
        "Import 2-7 | name=(grouped) | import_lang=go | import_module=(grouped) | import_names=fmt, os, strings",
        "Blank 7-8", "Definition 8-10 | name=main | def_kind=function"}},
      {"import(\n\t\"fmt\"\n)",
       {"Import 0-3 | name=(grouped) | import_lang=go | import_module=(grouped) | import_names=fmt"}},
      {"import \"fmt\"", {"Import 0-1 | name=fmt | import_lang=go | import_module=fmt"}},
      {"import `net/http`", {"Import 0-1 | name=net/http | import_lang=go | import_module=net/http"}},
      {"import f \"fmt\"", {"Import 0-1 | name= | import_lang=go | import_module="}},
      // An alias before a path contributes the path; so does a quoted word
      // in a comment line, and a backtick path contributes nothing.
      {"import (\n\tf \"fmt\"\n\t// \"old\"\n\t`raw`\n\t\"\"\n)",
       {"Import 0-6 | name=(grouped) | import_lang=go | import_module=(grouped) | import_names=fmt, old"}},
      {"import (\n\t\"fmt\"",
       {"Import 0-2 | name=(grouped) | import_lang=go | import_module=(grouped) | import_names=fmt"}},
      // Receivers: the name follows the first ") ".
      {"func (s *Server) Start() error {\n\treturn nil\n}", {"Definition 0-3 | name=Start | def_kind=function"}},
      {"func (s *Server)Start() {\n}", {"Definition 0-2 | name= | def_kind=function"}},
      {"func (s *Server)", {"Definition 0-1 | name= | def_kind=function"}},
      {"type A struct {\n\tx int\n}", {"Definition 0-3 | name=A | def_kind=struct"}},
      {"type T struct{ a int }\ntype R interface {\n}\ntype ID string",
       {"Definition 0-1 | name=T | def_kind=struct", "Definition 1-3 | name=R | def_kind=interface",
        "Definition 3-4 | name=ID | def_kind=type_alias"}},
      {"type Ñame = int", {"Definition 0-1 | name=Ñame | def_kind=type_alias"}},
      // Grouped declarations run to their closing parenthesis.
      {"var (\n\ta = 1\n\tb = f(2)\n)\nconst (\n\tA = 1\n)",
       {"Definition 0-4 | name= | def_kind=variable", "Definition 4-7 | name= | def_kind=const"}},
      {"var(\n\tx = 1\n)\nconst(\n)",
       {"Definition 0-3 | name=var_block | def_kind=variable", "Definition 3-5 | name=const_block | def_kind=const"}},
      {"var x = 1\n\tvar y int\nconst Max = 10",
       {"Definition 0-1 | name=x | def_kind=variable", "Definition 1-2 | name=y | def_kind=variable",
        "Definition 2-3 | name=Max | def_kind=const"}},
      // A function holds the declarations of its body.
      {"func f() {\n\tvar x = 1\n\tif x > 0 {\n\t}\n}", {"Definition 0-5 | name=f | def_kind=function"}},
      // A parenthesis without a brace on the first line: brace matching runs
      // through the next block, or to the end.
      {"var x = f(1)\nfunc g() {\n}", {"Definition 0-3 | name=x | def_kind=variable"}},
      {"var x = f(1)\ny := 2", {"Definition 0-2 | name=x | def_kind=variable"}},
      {"func f() {}\nx := \"}\"", {"Definition 0-1 | name=f | def_kind=function", "Statement 1-2"}},
      // Braces in strings are counted.
      {"func f() {\n\ts := \"{\"\n}\nx", {"Definition 0-4 | name=f | def_kind=function"}},
      {"/* a */\nx := 1", {"Comment 0-1", "Statement 1-2"}},
      {"/* open\nstill", {"Comment 0-2"}},
      {"  /*\n  */ x\ny", {"Comment 0-2", "Statement 2-3"}},
      {"// a\n  // b\nfunc f() {}", {"Comment 0-2", "Definition 2-3 | name=f | def_kind=function"}},
      {"}\n)\nx", {"Statement 0-1", "Statement 1-2", "Statement 2-3"}},
      {"funcs := 1\nimported := 2\nimport", {"Statement 0-1", "Statement 1-2", "Statement 2-3"}},
      {"package main\r\n\r\nvar x = 1\r\n",
       {"Statement 0-1", "Blank 1-2", "Definition 2-3 | name=x | def_kind=variable"}},
  };
  const GoAnalyzer analyzer;
  for (const UnitCase& c : cases) testing::expect_units(analyzer, c);
}

// Import records carry the module, the names in source order and the statement text. Unlike the
// sorted unit metadata, the grouped paths stay os, fmt here, and the aliased path inside the group
// still counts.
TEST(AnalyzerGo, ImportsKeepTheOrderOfTheirPaths) {
  const std::vector<Import> cases = {
      {"(grouped)", {"os", "fmt"}, "import (\n\t\"os\"\n\tf \"fmt\"\n)"},
      {"fmt", {}, "import \"fmt\""},
      {"", {}, "import f \"fmt\""},
      {"a/b", {}, "import `a/b`"},
  };
  testing::expect_single_imports(GoAnalyzer(), cases);
}

// parse_go_import_details accepts any text. Surrounding spaces are trimmed, and a one-line
// "import(...)" is still grouped. An unclosed quote, a bare keyword or a non-import yields an
// empty module and no names.
TEST(AnalyzerGo, ImportDetailsOfAnyDeclaration) {
  const std::vector<Import> cases = {
      {"a/b", {}, "  import \"a/b\"  "},
      {"(grouped)", {"x"}, "import(\"x\")"},
      {"", {}, "import \""},
      {"", {}, "import"},
      {"", {}, "x := 1"},
  };
  testing::expect_details(GoAnalyzer::parse_go_import_details, cases);
}

// extract_go_ident keeps the leading run of letters, digits and underscores, non-ASCII letters
// included, and stops at the first other character. A text opening with "(" therefore gives an
// empty identifier.
TEST(AnalyzerGo, IdentifiersAreLettersDigitsAndUnderscores) {
  const struct {
    std::string text;
    std::string ident;
  } cases[] = {{"main()", "main"}, {"_x9 y", "_x9"}, {"Ωmega{", "Ωmega"}, {"(s)", ""}, {"", ""}, {"a$b", "a"}};
  for (const auto& c : cases) EXPECT_EQ(GoAnalyzer::extract_go_ident(c.text), c.ident) << c.text;
}

TEST(AnalyzerGo, DefinitionsOfATextInOrder) {
  const std::string text = "package p\n\ntype S struct {\n}\n\nfunc (s S) M() {\n}\n";
  const std::vector<Definition> expected = {
      {"S", "struct", "type S struct {\n}", {2, 4}},
      {"M", "function", "func (s S) M() {\n}", {5, 7}},
  };
  EXPECT_EQ(GoAnalyzer().extract_definitions(text), expected);
}

// Trailing white space, carriage returns and blank lines do not matter. Leading tabs, line order
// and a trailing semicolon do.
TEST(AnalyzerGo, EquivalenceIgnoresTrailingWhiteSpaceAndBlankLines) {
  const EquivalenceCase cases[] = {
      {"", "", true},      {"", "\n \t\n", true},   {"a  \n\n\nb", "a\nb", true}, {"a\r\n\r\nb\n", "a\nb", true},
      {"\ta", "a", false}, {"a\nb", "b\na", false}, {"a;", "a", false},
  };
  const GoAnalyzer analyzer;
  for (const EquivalenceCase& c : cases) testing::expect_equivalence(analyzer, c);
}

TEST(AnalyzerGo, NameAndOrdering) {
  const GoAnalyzer analyzer;
  EXPECT_EQ(analyzer.name(), "go");
  // Go expects the ordering flag false, as Python and Rust do, while JavaScript and TypeScript
  // expect true.
  testing::expect_ordering(analyzer, false);
}

}  // namespace
}  // namespace zelk
