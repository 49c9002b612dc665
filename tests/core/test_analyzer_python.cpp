#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/analyzers/python.hpp"
#include "tests/core/analyzer_table.hpp"

namespace zelk {
namespace {

using convergence::Definition;
using convergence::Import;
using convergence::PythonAnalyzer;
using testing::EquivalenceCase;
using testing::UnitCase;

TEST(AnalyzerPython, CutsTextsIntoUnits) {
  const UnitCase cases[] = {
      {"", {}},
      {"\n", {"Blank 0-1"}},
      // Imports, a parenthesized from-import on one line, blank and comment
      // runs, a statement.
      {"import os\nfrom a.b import (c, d)\n\n# one\n# two\nx = 1\n",
       {"Import 0-1 | name=os | import_lang=python | import_module=os",
        "Import 1-2 | name=a.b | import_lang=python | import_module=a.b | import_names=c, d", "Blank 2-3",
        "Comment 3-5", "Statement 5-6"}},
      {"from m import x", {"Import 0-1 | name=m | import_lang=python | import_module=m | import_names=x"}},
      {"from m import *", {"Import 0-1 | name=m | import_lang=python | import_module=m | import_names=*"}},
      // The module of a plain import stops at the first comma or space.
      {"import os.path, sys", {"Import 0-1 | name=os.path | import_lang=python | import_module=os.path"}},
      {"import  os", {"Import 0-1 | name= | import_lang=python | import_module="}},
      // Metadata names are sorted; aliases stay part of their name.
      {"from m import y as z, w",
       {"Import 0-1 | name=m | import_lang=python | import_module=m | import_names=w, y as z"}},
      {"from . import x", {"Import 0-1 | name=. | import_lang=python | import_module=. | import_names=x"}},
      {"from .pkg import x", {"Import 0-1 | name=.pkg | import_lang=python | import_module=.pkg | import_names=x"}},
      {"from a import(b)", {"Statement 0-1"}},
      {"from a import", {"Statement 0-1"}},
      {"importlib.reload(m)\nimport", {"Statement 0-1", "Statement 1-2"}},
      // An indented import is still an import.
      {"    import os", {"Import 0-1 | name=os | import_lang=python | import_module=os"}},
      // The continuation lines of a parenthesized import are statements.
      {"from a import (\n    b,\n    c,\n)",
       {"Import 0-1 | name=a | import_lang=python | import_module=a", "Statement 1-2", "Statement 2-3",
        "Statement 3-4"}},
      // Decorators join the definition below them; trailing blank lines go
      // back to the next unit.
      {"@app.route('/')\n  @login_required  \ndef index():\n    return 1\n\n\nx = 2",
       {"Definition 0-4 | name=index | decorators=@app.route('/'), @login_required | def_kind=function", "Blank 4-6",
        "Statement 6-7"}},
      {"@deco\n\ndef f():\n    pass", {"Statement 0-1", "Blank 1-2", "Definition 2-4 | name=f | def_kind=function"}},
      {"@a\n@b", {"Statement 0-2"}},
      {"@a\nx = 1", {"Statement 0-1", "Statement 1-2"}},
      {"@a\n    def f():\n        pass", {"Statement 0-1", "Statement 1-2", "Statement 2-3"}},
      {"@property\nasync def f(): pass", {"Definition 0-2 | name=f | decorators=@property | def_kind=async_function"}},
      // A class holds its methods and the blank lines between them.
      {"class Foo(Base):\n    def a(self):\n        pass\n\n    def b(self):\n        pass\n",
       {"Definition 0-6 | name=Foo | def_kind=class"}},
      {"class Foo:\n\tx = 1", {"Definition 0-2 | name=Foo | def_kind=class"}},
      {"class Foo[T]:\n    pass", {"Definition 0-2 | name=Foo[T] | def_kind=class"}},
      {"class  Foo:", {"Definition 0-1 | name= | def_kind=class"}},
      {"def  f():", {"Definition 0-1 | name= | def_kind=function"}},
      {"def f\xe3\x80\x80(): pass", {"Definition 0-1 | name=f | def_kind=function"}},
      {"async def run():\n    await x", {"Definition 0-2 | name=run | def_kind=async_function"}},
      {"def f(): return 1\nclass C: pass",
       {"Definition 0-1 | name=f | def_kind=function", "Definition 1-2 | name=C | def_kind=class"}},
      {"def f():\n    return 1\n\n\n", {"Definition 0-2 | name=f | def_kind=function", "Blank 2-4"}},
      // A comment in column 0 ends the block; an indented one does not.
      {"def f():\n# note\n    return 1",
       {"Definition 0-1 | name=f | def_kind=function", "Comment 1-2", "Statement 2-3"}},
      {"def f():\n    # note\n    return 1", {"Definition 0-3 | name=f | def_kind=function"}},
      // A line indented by other white space than space or tab ends it too.
      {"def f():\n\xc2\xa0x", {"Definition 0-1 | name=f | def_kind=function", "Statement 1-2"}},
      // Compound statements other than def and class form no block.
      {"if x:\n    y = 1\n    z = 2", {"Statement 0-1", "Statement 1-2", "Statement 2-3"}},
      {"    def m(self):\n        return 1", {"Statement 0-1", "Statement 1-2"}},
      {"define = 1\nclassify()", {"Statement 0-1", "Statement 1-2"}},
      // Comment runs stop at blank lines; Unicode white space is blank.
      {"# a\n\n# b", {"Comment 0-1", "Blank 1-2", "Comment 2-3"}},
      {"  # a\n# b\nx", {"Comment 0-2", "Statement 2-3"}},
      {"x\n\xe3\x80\x80\ny", {"Statement 0-1", "Blank 1-2", "Statement 2-3"}},
      // Carriage returns before line feeds are not part of any line.
      {"import os\r\n\r\nx = 1\r\n",
       {"Import 0-1 | name=os | import_lang=python | import_module=os", "Blank 1-2", "Statement 2-3"}},
  };
  const PythonAnalyzer analyzer;
  for (const UnitCase& c : cases) testing::expect_units(analyzer, c);
}

TEST(AnalyzerPython, ImportsKeepTheStatementsOrderOfNames) {
  const std::vector<Import> cases = {
      {"m", {"z", "a"}, "from m import z, a"},
      {"m", {"y as z", "w"}, "from m import y as z, w"},
      {"m", {"*"}, "from m import *"},
      {"a.b", {"c", "d"}, "from a.b import (c, d)"},
      {"a", {"b", "c"}, "from a import ((b, c))"},
      {"a", {}, "from a import ("},
      {".", {"x"}, "from . import x"},
      // A plain import keeps its whole rest as the module.
      {"os.path, sys", {}, "import os.path, sys"},
      {"os", {}, "import  os"},
  };
  testing::expect_single_imports(PythonAnalyzer(), cases);
}

TEST(AnalyzerPython, ImportDetailsOfAnyStatement) {
  const std::vector<Import> cases = {
      {"m", {"a", "b"}, "  from m import a, , b  "},
      {"", {}, "from m"},
      {"", {}, "from m import"},
      {"", {}, "import "},
      {"", {}, "x = 1"},
      {"", {}, ""},
  };
  testing::expect_details(PythonAnalyzer::parse_import_details, cases);
}

TEST(AnalyzerPython, DefinitionsOfATextInOrder) {
  const std::string text = "import os\n\n@d\nclass A:\n    pass\nx = 1\nasync def g():\n    pass\n";
  const std::vector<Definition> expected = {
      {"A", "class", "@d\nclass A:\n    pass", {2, 5}},
      {"g", "async_function", "async def g():\n    pass", {6, 8}},
  };
  EXPECT_EQ(PythonAnalyzer().extract_definitions(text), expected);
}

// Assignments of one name in column 0, and each name a block binds in its
// bodies' outermost statements once, whichever branches bind it; the
// module names rebound by a column-0 "for", "with ... as", ":=" or a
// function's assignment after "global".
TEST(AnalyzerPython, OuterBindings) {
  using convergence::OuterBinding;
  namespace form = convergence::binding_form;
  struct Case {
    std::string text;
    std::vector<OuterBinding> expected;
  };
  const Case cases[] = {
      {"A = 1\nB: int = 2\nC += 1\nD == 1\nx.y = 1\n    E = 3\n",
       {{"A", form::kAssignment}, {"B", form::kAssignment}}},
      {"if FAST:\n    def f(u):\n        g = 1\nelse:\n    def f(u):\n        pass\n    h = 2\nx = 1\n",
       {{"f", form::kBlock}, {"h", form::kBlock}, {"x", form::kAssignment}}},
      {"try:\n    from fast import fetch as get\n# fallback\nexcept ImportError:\n    class get:\n        pass\n",
       {{"get", form::kBlock}}},
      {"with open(p) as f:  # read once\n    DATA = f.read()\n", {{"f", form::kWithTarget}, {"DATA", form::kBlock}}},
      {"for i, (k, v) in pairs:\n    pass\nasync with a as b, c as (d):\n    pass\n",
       {{"i", form::kForTarget}, {"k", form::kForTarget}, {"v", form::kForTarget}, {"b", form::kWithTarget},
        {"d", form::kWithTarget}}},
      {"if (m := match(x)):\n    pass\nprint(n := 1)\nq = (r := 3)\n",
       {{"m", form::kAssignmentExpression}, {"n", form::kAssignmentExpression}, {"q", form::kAssignment},
        {"r", form::kAssignmentExpression}}},
      {"def reset():\n    global counter, total\n    counter = 0\n    other = 1\ncount = 2\n",
       {{"counter", form::kGlobalAssignment}, {"count", form::kAssignment}}},
      {"if (FAST and\n        SAFE):\n    run = fast\n", {{"run", form::kBlock}}},
      {"s = \"\"\"\nif x:\n    y = 1\n\"\"\"\n", {{"s", form::kAssignment}}},
      // What strings hold binds nothing; a ":" in an f-string's field opens
      // its format spec, not ":=".
      {"with lock(\" as x, y\") as z:\n    pass\nT: \"a=b\"\nu = f\"{v:=3}\"\nw = \"(k := 1)\"\n",
       {{"z", form::kWithTarget}, {"u", form::kAssignment}, {"w", form::kAssignment}}},
      {"with (open(a) as f,\n      open(b) as self.g):\n    pass\n", {{"f", form::kWithTarget}}},
      {"def f():\n    x = 1\nclass C:\n    y = 2\n", {}},
  };
  for (const Case& c : cases) {
    const convergence::ParsedText parsed(convergence::language(convergence::Lang::Python), c.text);
    EXPECT_EQ(PythonAnalyzer().outer_bindings(parsed), c.expected) << c.text;
  }
}

// A positional parameter without a default after one with a default, in
// any function however nested, and a second "*" or "*args", or a second
// "/", in one signature; keyword-only parameters (after "*" or "*args") may
// lack one, and a lambda's parameters in a default are its own, as is a "*"
// in a default or an annotation.
TEST(AnalyzerPython, RefusedParameters) {
  using convergence::RefusedParameter;
  const std::string reason = "no default after a parameter with one";
  struct Case {
    std::string text;
    std::vector<RefusedParameter> refused;
  };
  const Case cases[] = {
      {"def f(a=1, b):\n    pass\n", {{"def f", "b", reason, 0}}},
      {"class C:\n    async def m(self, a=1,\n                b: int, c=2, d):\n        pass\n",
       {{"def C.m", "b", reason, 2}, {"def C.m", "d", reason, 2}}},
      {"def f(a=1, /, b):\n    def g(c, d=[1, 2], e=None, f=(3, 4), h):\n        pass\n",
       {{"def f", "b", reason, 0}, {"def f.g", "h", reason, 1}}},
      {"def f(a, b=1, *args, c, d=2, **kw):\n    pass\ndef g(a=1, *, b):\n    pass\ndef h(a, /, b=1, c=2):\n    pass\n", {}},
      {"def f(a=lambda x, y: x, b=2):\n    pass\ndef g(a: int = 1, b: str = \"x, y\"):\n    pass\n", {}},
      {"x = f(a=1, b)\nclass C(A, B=1, C):\n    pass\n", {}},
      {"def f(\n    a,\n    *args,\n    b=1,\n    *,\n    c=2,\n):\n    pass\ndef g(*, a, *rest, /, b, /):\n    pass\n",
       {{"def f", "*", "a second \"*\" in one signature", 4}, {"def g", "rest", "a second \"*\" in one signature", 8},
        {"def g", "/", "a second \"/\" in one signature", 8}}},
      {"def f(a=lambda *x, **k: x, *args, b=2 * 3, c: \"*\" = 1, **kw):\n    pass\n"
       "def g(a, /, b=lambda a, /, *c: a, *, d):\n    pass\n", {}},
  };
  for (const Case& c : cases) {
    const convergence::ParsedText parsed(convergence::language(convergence::Lang::Python), c.text);
    EXPECT_EQ(PythonAnalyzer().refused_parameters(parsed), c.refused) << c.text;
  }
}

TEST(AnalyzerPython, EquivalenceIgnoresTrailingWhiteSpaceAndBlankRuns) {
  const EquivalenceCase cases[] = {
      {"", "", true},
      {"", "\n  \n", true},
      {"a  \n\n\n\nb\n", "\na\n\nb", true},
      {"a\r\nb\r\n", "a\nb", true},
      {"a\t\xe3\x80\x80", "a", true},
      {"a\nb", "a\n\nb", false},
      {"  a", "a", false},
      {"b\na", "a\nb", false},
      {"# note\na", "a", false},
      {"a\n", "a", true},
  };
  const PythonAnalyzer analyzer;
  for (const EquivalenceCase& c : cases) testing::expect_equivalence(analyzer, c);
}

TEST(AnalyzerPython, NameAndOrdering) {
  const PythonAnalyzer analyzer;
  EXPECT_EQ(analyzer.name(), "python");
  testing::expect_ordering(analyzer, false);
}

}  // namespace
}  // namespace zelk
