/*
 * Table tests for the TypeScript analyzer and for the JavaScript analyzer, which shares its parse.
 * They cover unit cutting in both modes and in TypeScript alone, import scanning and its helpers,
 * definitions per mode, outer bindings of parsed texts, text equivalence, and each analyzer's name
 * and ordering flag. Shared tables run through both analyzers. Unit tables write "@" where the
 * mode's name belongs in import_lang, and the loop fills it in before comparing with the
 * analyzer_table helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/javascript.hpp"
#include "core/convergence/analyzers/typescript.hpp"
#include "tests/core/analyzer_table.hpp"

namespace zelk {
namespace {

using convergence::Definition;
using convergence::Import;
using convergence::JavaScriptAnalyzer;
using convergence::TypeScriptAnalyzer;
using testing::EquivalenceCase;
using testing::UnitCase;

// Cut the same way in both modes; "import_lang" names the mode.
TEST(AnalyzerTypeScript, CutsTextsIntoUnitsInBothModes) {
  const UnitCase cases[] = {
      {"", {}},
      // Import lines without semicolons take the next line with them.
      {"import a from 'a'\nimport b from 'b'\n", {"Import 0-2 | name=a | import_lang=@ | import_module=a"}},
      {"import { x } from 'm';\nx();",
       {"Import 0-1 | name=m | import_lang=@ | import_module=m | import_names=x", "Statement 1-2"}},
      {"import {\n  b,\n  a as c,\n} from \"m\";",
       {"Import 0-4 | name=m | import_lang=@ | import_module=m | import_names=a, b"}},
      {"import{ a } from 'm';", {"Import 0-1 | name=m | import_lang=@ | import_module=m | import_names=a"}},
      {"import type { T } from './t';", {"Import 0-1 | name=./t | import_lang=@ | import_module=./t | import_names=T"}},
      {"import 'side-effect';", {"Import 0-1 | name= | import_lang=@ | import_module="}},
      {"import x from 'never closed\nlet y = 1;", {"Import 0-2 | name= | import_lang=@ | import_module="}},
      {"import {\n  a,", {"Import 0-2 | name= | import_lang=@ | import_module="}},
      {"import a from 'a'", {"Import 0-1 | name=a | import_lang=@ | import_module=a"}},
      // The first "}" before the first "{": no names.
      {"import } from 'm' {;", {"Import 0-1 | name=m | import_lang=@ | import_module=m"}},
      {"const fs = require('fs');\nlet p = require(\"path\");",
       {"Import 0-1 | name=fs | import_lang=@ | import_module=fs",
        "Import 1-2 | name=path | import_lang=@ | import_module=path"}},
      {"export { a, b };", {"Statement 0-1"}},
      {"export { a } from './a';", {"Import 0-1 | name=./a | import_lang=@ | import_module=./a | import_names=a"}},
      {"export * from './x';", {"Import 0-1 | name=./x | import_lang=@ | import_module=./x"}},
      {"export * as ns from 'm';\nimport(\"./lazy\").then(f);", {"Statement 0-1", "Statement 1-2"}},
      // Declarations.
      {"let x = 1;", {"Definition 0-1 | name=x | def_kind=variable"}},
      {"var x = 1,\n  y = 2;", {"Definition 0-1 | name=x | def_kind=variable", "Statement 1-2"}},
      {"const a = 1\nfunction f() {\n  return 1;\n}\nf();",
       {"Definition 0-4 | name=a | def_kind=variable", "Statement 4-5"}},
      {"const handler = async (req) => {\n  await go();\n};",
       {"Definition 0-3 | name=handler | async=true | def_kind=variable"}},
      {"const { a, b } = obj;\nconst [c] = arr;",
       {"Definition 0-1 | name= | def_kind=variable", "Definition 1-2 | name= | def_kind=variable"}},
      {"class A {\n  m() {\n    return 1;\n  }\n}", {"Definition 0-5 | name=A | def_kind=class"}},
      {"abstract class B {}", {"Definition 0-1 | name=B | def_kind=class"}},
      {"export default class Foo {\n}", {"Definition 0-2 | name=Foo | def_kind=class | visibility=export"}},
      {"export async function run() {\n}",
       {"Definition 0-2 | name=run | async=true | def_kind=function | visibility=export"}},
      {"export default function () {}", {"Definition 0-1 | name= | def_kind=function | visibility=export"}},
      {"function $_é1(a) { return a; }", {"Definition 0-1 | name=$_é1 | def_kind=function"}},
      // Generators: only "function*(" opens one.
      {"function*(a) {\n}", {"Definition 0-2 | name=a | def_kind=function"}},
      {"function*( (b) {}", {"Definition 0-1 | name=b | def_kind=function"}},
      {"function* gen() {\n}\nfunction*gen() {}", {"Statement 0-1", "Statement 1-2", "Statement 2-3"}},
      // Braces count wherever they stand, strings included.
      {"function f() {\n  const s = \"}\";\n}\nx;",
       {"Definition 0-2 | name=f | def_kind=function", "Statement 2-3", "Statement 3-4"}},
      {"function f()\n{\n}", {"Definition 0-3 | name=f | def_kind=function"}},
      {"function f() { if (x) { y(); } }", {"Definition 0-1 | name=f | def_kind=function"}},
      {"function f() {\n  g();", {"Definition 0-2 | name=f | def_kind=function"}},
      // Comments.
      {"/* a */ const x = 1;", {"Comment 0-1"}},
      {"/* open\n * more\n */\nx;", {"Comment 0-3", "Statement 3-4"}},
      {"/* never closed\nx;", {"Comment 0-2"}},
      {"// a\n  // b\n\n// c", {"Comment 0-2", "Blank 2-3", "Comment 3-4"}},
      {"/\n*", {"Statement 0-1", "Statement 1-2"}},
      {"import {\r\n  a,\r\n} from 'm';\r\n",
       {"Import 0-3 | name=m | import_lang=@ | import_module=m | import_names=a"}},
      {"import a from 'a';\r\n\r\nlet b = 1;\r\n",
       {"Import 0-1 | name=a | import_lang=@ | import_module=a", "Blank 1-2",
        "Definition 2-3 | name=b | def_kind=variable"}},
  };
  const JavaScriptAnalyzer javascript;
  const TypeScriptAnalyzer typescript;
  for (const UnitCase& c : cases) {
    for (const std::string lang : {"javascript", "typescript"}) {
      // A fresh copy of the case for each mode keeps the table's "@" for the next mode. Only the
      // first "@" of each unit is replaced, and these shared units hold no decorators.
      UnitCase in_mode = c;
      for (std::string& unit : in_mode.units) {
        if (const std::size_t at = unit.find('@'); at != std::string::npos) unit.replace(at, 1, lang);
      }
      // The cast gives both arms of the conditional the common base type LanguageAnalyzer, so one
      // call serves either analyzer.
      testing::expect_units(
          lang == "javascript" ? static_cast<const convergence::LanguageAnalyzer&>(javascript) : typescript, in_mode);
    }
  }
}

// Decorators, indented or not, join the class or function below them, unless a blank line
// separates them. TypeScript's interface, type, enum, namespace and declare forms become
// definitions. "export type { A } from 'm';" is a nameless type alias here rather than an import.
// "declare export" stays a statement, while "export declare" is a definition.
TEST(AnalyzerTypeScript, TypeScriptModeGroupsDecoratorsAndKnowsTypes) {
  const UnitCase cases[] = {
      {"@Injectable()\n  @Other\nexport class Service {\n}",
       {"Definition 0-4 | name=Service | decorators=@Injectable(), @Other | def_kind=class"}},
      {"@deco\nasync function f() {}", {"Definition 0-2 | name=f | decorators=@deco | def_kind=function"}},
      {"@deco\n\nclass A {}", {"Statement 0-1", "Blank 1-2", "Definition 2-3 | name=A | def_kind=class"}},
      {"@a\n@b", {"Statement 0-2"}},
      {"@a\nx();", {"Statement 0-1", "Statement 1-2"}},
      {"interface I {\n  a: string;\n}", {"Definition 0-3 | name=I | def_kind=interface"}},
      {"export interface Props extends Base {\n}",
       {"Definition 0-2 | name=Props | def_kind=interface | visibility=export"}},
      {"type A = string\nlet b = 2;", {"Definition 0-2 | name=A | def_kind=type_alias"}},
      {"type A = string;", {"Definition 0-1 | name=A | def_kind=type_alias"}},
      {"export type { A } from 'm';", {"Definition 0-1 | name= | def_kind=type_alias | visibility=export"}},
      {"enum Color { Red, Green }", {"Definition 0-1 | name=Color | def_kind=enum"}},
      {"namespace NS {\n}", {"Definition 0-2 | name=NS | def_kind=namespace"}},
      {"declare const x: number;", {"Definition 0-1 | name=x | def_kind=variable"}},
      {"export declare function f(): void;", {"Definition 0-1 | name=f | def_kind=function | visibility=export"}},
      {"export default declare enum E {}", {"Definition 0-1 | name=E | def_kind=enum | visibility=export"}},
      {"declare export const y = 1;", {"Statement 0-1"}},
  };
  const TypeScriptAnalyzer analyzer;
  for (const UnitCase& c : cases) testing::expect_units(analyzer, c);
}

// extract_imports scans every line, inside function bodies and block comments too. It returns the
// module, the names in statement order, and the statement's source lines with their indentation,
// the same in both modes. Two imports without semicolons form one record, and an export without
// "from" yields none.
TEST(AnalyzerTypeScript, ImportScanLooksAtEveryLine) {
  const struct {
    std::string text;
    std::vector<Import> imports;  // module, names in statement order, statement
  } cases[] = {
      {"import a from 'a'\nimport b from 'b'", {{"a", {}, "import a from 'a'\nimport b from 'b'"}}},
      {"import { a as b, c } from 'm';", {{"m", {"a as b", "c"}, "import { a as b, c } from 'm';"}}},
      {"import {\n  z,\n  a,\n} from 'm';\nx;", {{"m", {"z", "a"}, "import {\n  z,\n  a,\n} from 'm';"}}},
      {"function f() {\n  const x = require('x');\n}", {{"x", {}, "  const x = require('x');"}}},
      {"/*\nimport a from 'a';\n*/", {{"a", {}, "import a from 'a';"}}},
      {"import } from 'm' {;", {{"m", {}, "import } from 'm' {;"}}},
      {"export * from \"./all\";\nexport {} from 'e';",
       {{"./all", {}, "export * from \"./all\";"}, {"e", {}, "export {} from 'e';"}}},
      {"let a = 1;\nexport { a };", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JavaScriptAnalyzer().extract_imports(c.text), c.imports) << c.text;
    EXPECT_EQ(TypeScriptAnalyzer().extract_imports(c.text), c.imports) << c.text;
  }
}

// import_opening classifies a trimmed line. "import" counts only before white space, "{" or a
// quote, so "importance" is None. A require counts only in a const or let declaration, and a
// re-export needs "from".
TEST(AnalyzerTypeScript, ImportOpeningsOfATrimmedLine) {
  using O = convergence::ts::ImportOpening;
  const struct {
    std::string_view line;
    O opening;
  } cases[] = {
      {"import a from 'a'", O::Import},      {"import{a} from 'a'", O::Import},     {"import './side';", O::Import},
      {"importance = 1", O::None},           {"const x = require('x');", O::Require}, {"let y = require(z)", O::Require},
      {"x = require('x')", O::None},         {"export { a } from 'b';", O::ReExport}, {"export {a}from 'b'", O::ReExport},
      {"export * from 'c';", O::ReExport},   {"export { a };", O::None},            {"export default a;", O::None},
      {"", O::None},
  };
  for (const auto& c : cases) EXPECT_EQ(convergence::ts::import_opening(c.line), c.opening) << c.line;
}

TEST(AnalyzerTypeScript, ModuleOfAnImportStatement) {
  const struct {
    std::string statement;
    std::string module;
  } cases[] = {
      {"import a from 'a';", "a"},      {"import a from \"b\";", "b"},
      {"import a from 'open", ""},      {"import a from 'open; const b = require(\"c\")", "c"},
      {"const x = require('y');", "y"}, {"import 'side';", ""},
      {"from '' require('z')", ""},
  };
  // value_or("") turns a missing module into an empty string, so these cases do not tell absent
  // from empty. The first closed quote after "from" is taken, else a require call. So an unclosed
  // quote falls through to the later require("c").
  for (const auto& c : cases)
    EXPECT_EQ(convergence::ts::extract_ts_import_module(c.statement).value_or(""), c.module) << c.statement;
}

TEST(AnalyzerTypeScript, DefinitionsFollowTheMode) {
  const std::string text = "interface I {}\n@d\nclass C {\n}\nconst f = () => 1;\n";
  const std::vector<Definition> in_typescript = {
      {"I", "interface", "interface I {}", {0, 1}},
      {"C", "class", "@d\nclass C {\n}", {1, 4}},
      {"f", "variable", "const f = () => 1;", {4, 5}},
  };
  EXPECT_EQ(TypeScriptAnalyzer().extract_definitions(text), in_typescript);
  const std::vector<Definition> in_javascript = {
      {"C", "class", "@d\nclass C {\n}", {1, 4}},
      {"f", "variable", "const f = () => 1;", {4, 5}},
  };
  EXPECT_EQ(JavaScriptAnalyzer().extract_definitions(text), in_javascript);
}

// Default exports and assignments of the exports object in column 0, in
// both modes; nothing inside a block.
TEST(AnalyzerTypeScript, OuterBindings) {
  using convergence::OuterBinding;
  namespace form = convergence::binding_form;
  struct Case {
    std::string text;
    std::vector<OuterBinding> expected;
  };
  // Each default export is bound as "default", so three appear. "module.exports.h" is reported as
  // exports.h. A comparison, a method call, an assignment inside a function and "export const"
  // bind nothing.
  const Case cases[] = {
      {"export default function one() {\n  return 1;\n}\nexport default {\n  a: 1,\n};\nexport default class {}\n",
       {{"default", form::kDefaultExport}, {"default", form::kDefaultExport}, {"default", form::kDefaultExport}}},
      {"module.exports = { f };\nexports.g = g;\nmodule.exports.h = h;\nmodule.exports == x;\nexports.f(1);\n",
       {{"module.exports", form::kModuleExports}, {"exports.g", form::kModuleExports},
        {"exports.h", form::kModuleExports}}},
      {"function f() {\n  module.exports = f;\n}\nexport const a = 1;\n", {}},
  };
  for (const Case& c : cases) {
    for (const convergence::Lang lang : {convergence::Lang::TypeScript, convergence::Lang::JavaScript}) {
      // The same text is parsed once per language, and parsed.analyzer() supplies the analyzer
      // that computes its bindings.
      const convergence::ParsedText parsed(convergence::language(lang), c.text);
      EXPECT_EQ(parsed.analyzer().outer_bindings(parsed), c.expected) << c.text;
    }
  }
}

// Trailing semicolons, commas and white space are stripped, and so are commas before a closing
// brace. "x,;" matches "x" but "x;," does not, so a semicolon ahead of a comma stays. A line of
// semicolons becomes an empty entry that is not merged with a following blank run, so "a\n;\n\nb"
// differs from "a\n\nb". Leading spaces and inner blank lines still count.
TEST(AnalyzerTypeScript, EquivalenceIgnoresTrailingPunctuationWhiteSpaceAndBlankRuns) {
  const EquivalenceCase cases[] = {
      {"", "", true},
      {"foo();", "foo()", true},
      {"foo();;  ", "foo()", true},
      {"f({ a, })", "f({ a })", true},
      {"{a,}", "{a}", true},
      {"x,;", "x", true},
      {"x;,", "x", false},
      {"a  \n\n\n\nb\n", "\na\n\nb", true},
      {"a\r\nb", "a\nb", true},
      {"  a", "a", false},
      {"a\nb", "a\n\nb", false},
      // A line of semicolons becomes an empty entry of its own.
      {"a\n;\n\nb", "a\n\nb", false},
      {"a\n;\nb", "a\n\nb", true},
      {";\n\nx", "x", true},
  };
  const JavaScriptAnalyzer javascript;
  const TypeScriptAnalyzer typescript;
  // Every case must hold for both analyzers alike.
  for (const EquivalenceCase& c : cases) {
    testing::expect_equivalence(javascript, c);
    testing::expect_equivalence(typescript, c);
  }
}

TEST(AnalyzerTypeScript, NameAndOrdering) {
  const TypeScriptAnalyzer analyzer;
  EXPECT_EQ(analyzer.name(), "typescript");
  // TypeScript, like JavaScript, expects the ordering flag true.
  testing::expect_ordering(analyzer, true);
}

}  // namespace
}  // namespace zelk
