#include "core/convergence/cleanup.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

using convergence::cleanup::contains_word;
using convergence::cleanup::fix_python_formatting;
using convergence::cleanup::post_merge_cleanup;

struct Case {
  std::string label;
  std::string before;
  std::string after;
};

void expect_cleaned(const char* path, const Case& c) {
  EXPECT_EQ(post_merge_cleanup(c.before, path), c.after) << path << ": " << c.label;
}

TEST(Cleanup, Python) {
  const Case cases[] = {
      {"two statements of one module become one; names nobody uses leave",
       "from m import a\nfrom m import b\nfrom m import c\nprint(a, b)\n",
       "from m import a, b\nprint(a, b)\n"},
      {"a statement whose names are all unused goes", "import os\nfrom m import a\nx = 1\n", "import os\nx = 1\n"},
      {"the first statement is rewritten without indentation changes elsewhere",
       "from m import b, a\nfrom m import a\nuse(a, b)\n", "from m import a, b\nuse(a, b)\n"},
      {"an alias counts, the name before it does not",
       "from m import a as b, c as d\nb.run()\nc()\n", "from m import a as b\nb.run()\nc()\n"},
      {"plain and star imports are never removed", "import os\nfrom m import *\nx = 1\n",
       "import os\nfrom m import *\nx = 1\n"},
      {"a repeated plain import goes", "import os\nimport os\nos.sep\n", "import os\nos.sep\n"},
      {"words in comments and strings count as used", "from m import a, b\n# uses a\nx = 'b'\n",
       "from m import a, b\n# uses a\nx = 'b'\n"},
      {"a word inside another word does not count", "from m import a\nx = a_b\n", "x = a_b\n"},
      {"imports inside functions are neither merged, dropped nor moved",
       "from m import a\ndef f():\n    from m import b\n    from m import b\n    import os\n    import os\n    return a\n",
       "from m import a\n\n\ndef f():\n    from m import b\n    from m import b\n    import os\n    import os\n    return a\n"},
      {"future imports stay even when repeated and unused",
       "from __future__ import annotations\nfrom __future__ import annotations\nx = 1\n",
       "from __future__ import annotations\nfrom __future__ import annotations\nx = 1\n"},
      {"a statement carrying a comment is kept as written and joins nothing",
       "from m import a  # noqa: F401\nfrom m import b\nb()\n", "from m import a  # noqa: F401\nfrom m import b\nb()\n"},
      {"names in parentheses over several lines are one statement",
       "from m import (\n    a,\n    b,\n)\nfrom m import c\nuse(a, c)\n", "from m import a, c\nuse(a, c)\n"},
      {"a statement over several lines whose names are all used stays as written",
       "from m import (\n    a,\n    b,\n)\nuse(a, b)\n", "from m import (\n    a,\n    b,\n)\nuse(a, b)\n"},
      {"a repeated statement over several lines goes whole",
       "from m import *\nfrom m import *\nimport x, \\\n    y\nimport x, \\\n    y\nx.y\n",
       "from m import *\nimport x, \\\n    y\nx.y\n"},
      {"an opening bracket that never closes takes no code with it (nor spaces what follows)",
       "from m import (\ndef f():\n    return a\n", "from m import (\ndef f():\n    return a\n"},
      {"brackets that do not match make no statement",
       "from m import (\n    a,\n}\nfrom m import (\n    a,\n}\n", "from m import (\n    a,\n}\nfrom m import (\n    a,\n}\n"},
      {"a file with a broken import statement keeps all its imports",
       "import os\nimport os\nfrom m import (\n    a,\nx = 1\n", "import os\nimport os\nfrom m import (\n    a,\nx = 1\n"},
      {"names that are no names are left as written",
       "from m import (\n    return a\n)\nfrom m import b\nb\n", "from m import (\n    return a\n)\nfrom m import b\nb\n"},
      {"an import shown in a docstring is text",
       "\"\"\"Use it so:\n\nfrom m import thing\nfrom m import other\n\"\"\"\nimport os\nos.sep\n",
       "\"\"\"Use it so:\n\nfrom m import thing\nfrom m import other\n\"\"\"\nimport os\nos.sep\n"},
      {"no final newline stays without", "import os\nimport os", "import os"},
      {"a file of CRLF lines keeps them, a last empty line stays", "import os\r\nimport os\r\n\r\n",
       "import os\r\n\r\n"},
      {"a file of mixed endings gets LF", "import os\r\nimport os\n\r\n", "import os\n\n"},
      {"spacing keeps CRLF", "x = 1\r\ndef f():\r\n    pass\r\n", "x = 1\r\n\r\n\r\ndef f():\r\n    pass\r\n"},
      {"an emptied file keeps its final newline", "from m import a\n", "\n"},
      {"without imports, only spacing", "x = 1\ndef f():\n    pass\n", "x = 1\n\n\ndef f():\n    pass\n"},
  };
  for (const Case& c : cases) expect_cleaned("pkg/mod.py", c);
}

TEST(Cleanup, PythonPackageInitKeepsItsExports) {
  const Case cases[] = {
      {"unused names are the package's exports", "from .core import Engine, run\nfrom .util import helper\n",
       "from .core import Engine, run\nfrom .util import helper\n"},
      {"repeats still go", "from .core import Engine\nfrom .core import run\n", "from .core import Engine, run\n"},
  };
  for (const Case& c : cases) {
    for (const char* path : {"pkg/__init__.py", "__init__.py", "stubs/pkg/__init__.pyi"}) expect_cleaned(path, c);
  }
  // Only the package's own init file: other names, a folder of that name and
  // a file without a Python extension lose their unused names.
  const std::string exports = "from .core import Engine, run\nfrom .util import helper\n";
  for (const char* path : {"pkg/not__init__.py", "__init__/mod.py", "pkg/__init__"}) {
    EXPECT_EQ(post_merge_cleanup(exports, path), "\n") << path;
  }
}

TEST(Cleanup, LanguageFromThePathThenFromTheText) {
  const std::string python_first = "from m import a\nfrom m import b\nx = 1\n";
  const std::string go_first = "import \"./x\";\nfrom m import a\nfrom m import b\nx = 1\n";
  // A stub file names Python by its path.
  EXPECT_EQ(post_merge_cleanup(python_first, "types/m.pyi"), "x = 1\n");
  // A path of no known language: the first deciding import decides.
  EXPECT_EQ(post_merge_cleanup(python_first, "scripts/tool"), "x = 1\n");
  EXPECT_EQ(post_merge_cleanup(go_first, "scripts/tool"), "import \"./x\";\nfrom m import a, b\nx = 1\n");
  // A known language other than Python: repeats only, whatever the text looks like.
  EXPECT_EQ(post_merge_cleanup(python_first, "web/app.js"), "from m import a, b\nx = 1\n");
}

TEST(Cleanup, JavaScript) {
  const Case cases[] = {
      {"a repeated statement goes, a different one stays",
       "import { a } from './a';\nimport { b } from './a';\nimport { a } from './a';\nrun(a, b);\n",
       "import { a } from './a';\nimport { b } from './a';\nrun(a, b);\n"},
      {"a repeated statement over several lines goes whole",
       "import {\n  a,\n  b,\n} from './a';\nimport {\n  a,\n  b,\n} from './a';\nrun();\n",
       "import {\n  a,\n  b,\n} from './a';\nrun();\n"},
      {"exported declarations are code, not imports",
       "import x from 'x';\nexport const a = 1;\nexport const a = 1;\nexport default {\n};\n",
       "import x from 'x';\nexport const a = 1;\nexport const a = 1;\nexport default {\n};\n"},
      {"a repeated re-export goes", "export * from './a';\nexport * from './a';\n", "export * from './a';\n"},
      {"a call that merely passes require is code",
       "const a = require('a');\napp.use(require('r'));\napp.use(require('r'));\nconst a = require('a');\n",
       "const a = require('a');\napp.use(require('r'));\napp.use(require('r'));\n"},
      {"unused names are not a concern outside Python", "import { a, b } from './a';\n",
       "import { a, b } from './a';\n"},
  };
  for (const Case& c : cases) expect_cleaned("web/app.ts", c);
}

TEST(Cleanup, Go) {
  const Case cases[] = {
      {"a file without imports comes back byte for byte", "package main\r\n\r\nfunc main() {}\r\n\r\n",
       "package main\r\n\r\nfunc main() {}\r\n\r\n"},
      {"blocks with different specs both stay whole",
       "import (\n\t\"fmt\"\n)\nimport (\n\t\"os\"\n)\n", "import (\n\t\"fmt\"\n)\nimport (\n\t\"os\"\n)\n"},
      {"a repeated block goes whole", "import (\n\t\"fmt\"\n)\nimport (\n\t\"fmt\"\n)\nfunc f() {}\n",
       "import (\n\t\"fmt\"\n)\nfunc f() {}\n"},
      {"a repeated single import goes", "import \"fmt\"\nimport \"fmt\"\n", "import \"fmt\"\n"},
  };
  for (const Case& c : cases) expect_cleaned("cmd/main.go", c);
}

TEST(Cleanup, Rust) {
  const Case cases[] = {
      {"a repeated use goes", "use std::io;\nuse std::fs;\nuse std::io;\nfn main() {}\n",
       "use std::io;\nuse std::fs;\nfn main() {}\n"},
      {"uses inside a module body are left alone",
       "use std::io;\nmod tests {\n    use super::*;\n    use super::*;\n    use std::io;\n}\n",
       "use std::io;\nmod tests {\n    use super::*;\n    use super::*;\n    use std::io;\n}\n"},
      {"a repeated module declaration goes, a module with a body is code",
       "mod net;\nmod net;\nmod a {\n}\nmod a {\n}\n", "mod net;\nmod a {\n}\nmod a {\n}\n"},
      {"a repeated grouped use over several lines goes whole",
       "use std::{\n    fs,\n    io,\n};\nuse std::{\n    fs,\n    io,\n};\n", "use std::{\n    fs,\n    io,\n};\n"},
      {"different grouped uses both stay", "use a::{\n    x,\n};\nuse b::{\n    y,\n};\n",
       "use a::{\n    x,\n};\nuse b::{\n    y,\n};\n"},
  };
  for (const Case& c : cases) expect_cleaned("src/lib.rs", c);
}

TEST(Cleanup, FixPythonFormatting) {
  const Case cases[] = {
      {"a definition on the first line gets nothing before it", "def f():\n    pass\n", "def f():\n    pass\n"},
      {"one blank line becomes two", "x = 1\n\nclass A:\n    pass\n", "x = 1\n\n\nclass A:\n    pass\n"},
      {"four blank lines shrink to two", "x = 1\n\n\n\n\ndef f():\n    pass\n", "x = 1\n\n\ndef f():\n    pass\n"},
      {"indented definitions are never touched", "class A:\n    x = 1\n    def f(self):\n        pass\n",
       "class A:\n    x = 1\n    def f(self):\n        pass\n"},
      {"blank lines go before the decorators, never between them and the definition",
       "x = 1\n@app.route('/')\n@login\ndef f():\n    pass\n", "x = 1\n\n\n@app.route('/')\n@login\ndef f():\n    pass\n"},
      {"decorators on the first line: nothing before them", "@dataclass\nclass A:\n    x: int\n",
       "@dataclass\nclass A:\n    x: int\n"},
      {"async definitions and names that merely begin alike are not definitions",
       "x = 1\nasync def f():\n    pass\ndefault = 2\n", "x = 1\nasync def f():\n    pass\ndefault = 2\n"},
      {"no final newline stays without", "x = 1\ndef f(): pass", "x = 1\n\n\ndef f(): pass"},
      {"a docstring's lines are text, not definitions",
       "x = '''\nclass Foo is documented here\n'''\ny = \"\"\"a\ndef b\"\"\"\n",
       "x = '''\nclass Foo is documented here\n'''\ny = \"\"\"a\ndef b\"\"\"\n"},
      {"a line continued by a bracket or a backslash is no definition",
       "x = f(\nclass_=1)\ny = 1 + \\\nclass Z\nz = {'a': '''('''}\ndef g(): pass\n",
       "x = f(\nclass_=1)\ny = 1 + \\\nclass Z\nz = {'a': '''('''}\n\n\ndef g(): pass\n"},
      {"quotes and brackets in comments and strings are passed over",
       "x = '(' # )\ny = \"\\\"(\"\ndef f(): pass\n", "x = '(' # )\ny = \"\\\"(\"\n\n\ndef f(): pass\n"},
      {"empty text", "", ""},
      {"trailing empty lines all stay", "x = 1\n\n\n", "x = 1\n\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fix_python_formatting(c.before), c.after) << c.label;
}

TEST(Cleanup, ContainsWord) {
  struct WordCase {
    std::string text;
    std::string word;
    bool contained;
  };
  const WordCase cases[] = {
      {"a_b c", "b", false}, {"a.b", "b", true},    {"", "a", false},     {"a", "", false},
      {"ab a", "a", true},   {"ba", "a", false},    {"a1", "a", false},   {"é a", "a", true},
      {"aé", "a", true},     {"xax a", "a", true},  {"foo(bar)", "bar", true},
  };
  for (const WordCase& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.contained) << c.text << " / " << c.word;
}

}  // namespace
}  // namespace zelk
