/*
 * Checks `post_merge_cleanup` against rows of five texts (base, left, right, the line merge's
 * output, and the tidied text expected) plus the ranges of merged lines the merge composed. `at`
 * reads a row as the file at a given path, taking the language from that path, and `expect_tidied`
 * compares the cleanup's result with the row's expectation. The tests show what the cleanup keeps
 * and what it drops: imports the merge repeated or left unused, blank lines before composed
 * definitions, and each line's own ending. `contains_word`, the check for whether an imported name
 * is still used, is tested on its own at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/cleanup.hpp"

namespace zelk {
namespace {

using convergence::Range;
using convergence::cleanup::contains_word;
using convergence::cleanup::MergedFile;
using convergence::cleanup::post_merge_cleanup;

// Every line of the merged text composed.
const std::vector<Range> kAll{{0, 1000}};

// One row: the three inputs, the merged text, the merged line ranges the merge composed, and the
// text the cleanup must return. A row whose `tidied` equals `merged` asserts that nothing changes.
struct Case {
  std::string label;
  std::string base;
  std::string left;
  std::string right;
  std::string merged;
  std::vector<Range> composed;
  std::string tidied;
};

// A merged text holding more copies of an import than its inputs, which
// each hold it as `tidied` does.
Case repeated(std::string label, std::string merged, std::string tidied) {
  // Base, left and right all equal `tidied`, so each input holds exactly the copies the result
  // keeps, and every further copy in `merged` is one the merge alone wrote; all lines count as
  // composed.
  return {std::move(label), tidied, tidied, tidied, std::move(merged), kAll, tidied};
}

// The case's texts at `path`, read in the language the path names, as the
// merge would have read them.
MergedFile at(const char* path, const Case& c, const std::vector<Range>& composed) {
  // `composed` is passed apart from the row so a test can reuse a row's texts over other ranges,
  // as the package-init and language tests do with `kAll`.
  return {path, convergence::language_of_path(path), c.base, c.left, c.right, c.merged, composed};
}

// Adds the path and label to the failure message, since one row runs under several paths in some
// tests.
void expect_tidied(const char* path, const Case& c) {
  const MergedFile file = at(path, c, c.composed);
  EXPECT_EQ(post_merge_cleanup(file), c.tidied) << path << ": " << c.label;
}

// What a merge wrote that nobody chose stays, in the forms a whole-file
// tidy used to change: each row is the merged text of a real merge, and
// tidying must give it back byte for byte.
TEST(Cleanup, WorkOfTheBaseAndTheSidesStays) {
  // Every row expects `merged` back unchanged. The first row composes only the first three lines,
  // which hold the imports, so the definitions below them keep the inputs' spacing. The last row
  // composes nothing, so even the repeated `import sys` stays.
  const Case cases[] = {
      {"definitions spaced as the inputs space them, outside the composed lines",
       "import os\nx = 1\ndef f():\n    return os.sep\n",
       "import os\nimport re\nx = 1\ndef f():\n    return os.sep\n",
       "import os\nimport json\nx = 1\ndef f():\n    return os.sep\n",
       "import os\nimport json\nimport re\nx = 1\ndef f():\n    return os.sep\n",
       {{0, 3}},
       "import os\nimport json\nimport re\nx = 1\ndef f():\n    return os.sep\n"},
      {"a name of a base import that neither side touched",
       "from symtable import DEF_GLOBAL, DEF_LOCAL\n\nx = DEF_LOCAL\n",
       "from symtable import DEF_GLOBAL, DEF_LOCAL\n\nx = DEF_LOCAL\ny = 1\n",
       "import os\nfrom symtable import DEF_GLOBAL, DEF_LOCAL\n\nx = DEF_LOCAL\n",
       "import os\nfrom symtable import DEF_GLOBAL, DEF_LOCAL\n\nx = DEF_LOCAL\ny = 1\n", kAll,
       "import os\nfrom symtable import DEF_GLOBAL, DEF_LOCAL\n\nx = DEF_LOCAL\ny = 1\n"},
      {"three from statements of one module",
       "from email import message\nfrom email import parser\nfrom email import policy\n\nm = message, parser, policy\n",
       "from email import message\nfrom email import parser\nfrom email import policy\nimport os\n\n"
       "m = message, parser, policy\n",
       "from email import message\nfrom email import parser\nfrom email import policy\nimport re\n\n"
       "m = message, parser, policy\n",
       "from email import message\nfrom email import parser\nfrom email import policy\nimport os\nimport re\n\n"
       "m = message, parser, policy\n",
       kAll,
       "from email import message\nfrom email import parser\nfrom email import policy\nimport os\nimport re\n\n"
       "m = message, parser, policy\n"},
      {"an import a side added and does not use yet", "import os\n\nx = os.sep\n",
       "import os\nfrom json import dumps\n\nx = os.sep\n", "import os\nimport re\n\nx = os.sep\n",
       "import os\nfrom json import dumps\nimport re\n\nx = os.sep\n", kAll,
       "import os\nfrom json import dumps\nimport re\n\nx = os.sep\n"},
      {"an import the base does not use", "from typing import List\n\nx = 1\n",
       "from typing import List\nimport os\n\nx = 1\n", "from typing import List\nimport re\n\nx = 1\n",
       "from typing import List\nimport os\nimport re\n\nx = 1\n", kAll,
       "from typing import List\nimport os\nimport re\n\nx = 1\n"},
      {"an import a side left unused itself, though the base used it", "from m import a\n\nx = a\ny = 2\n",
       "from m import a\n\nx = 1\ny = 2\n", "from m import a\n\nx = a\ny = 20\n", "from m import a\n\nx = 1\ny = 20\n",
       kAll, "from m import a\n\nx = 1\ny = 20\n"},
      {"a statement binding a name still in use stays whole", "from m import a, b\n\nx = a\nw = a\ny = b\n",
       "from m import a, b\n\nx = 1\nw = a\ny = b\n", "from m import a, b\n\nx = a\nw = 2\ny = b\n",
       "from m import a, b\n\nx = 1\nw = 2\ny = b\n", kAll, "from m import a, b\n\nx = 1\nw = 2\ny = b\n"},
      {"a name mentioned in a comment or a string is in use", "from m import a\n\nx = a\n# a\n",
       "from m import a\n\nx = 1\n# a\n", "from m import a\n\nx = a\n# a\ny = 2\n",
       "from m import a\n\nx = 1\n# a\ny = 2\n", kAll, "from m import a\n\nx = 1\n# a\ny = 2\n"},
      {"plain, star and future imports are never removed as unused",
       "import os\nfrom m import *\nfrom __future__ import annotations\nx = os, annotations\n",
       "import os\nfrom m import *\nfrom __future__ import annotations\nx = 1\n",
       "import os\nfrom m import *\nfrom __future__ import annotations\nx = os, annotations\ny = 2\n",
       "import os\nfrom m import *\nfrom __future__ import annotations\nx = 1\ny = 2\n", kAll,
       "import os\nfrom m import *\nfrom __future__ import annotations\nx = 1\ny = 2\n"},
      {"nothing composed: the line merge's text as it is",
       "import os\ndef f(): pass\n",
       "import os\nimport sys\ndef f(): pass\n",
       "import os\ndef f(): pass\nimport sys\n",
       "import os\nimport sys\ndef f(): pass\nimport sys\n",
       {},
       "import os\nimport sys\ndef f(): pass\nimport sys\n"},
  };
  // A `.py` path, so the Python rules for unused imports and definition spacing apply.
  for (const Case& c : cases) expect_tidied("pkg/mod.py", c);
}

// Drops imports the merge alone repeated or stripped of every use. In "an import whose last use
// the merge removed goes", the base uses `a` twice, left drops the first use and right the second.
// The merged text uses `a` nowhere, so the import line goes and the blank line under it stays,
// giving "\nx = 1\ny = 2\n". Copies an input already holds, as in "copies an input holds stay"
// where right has three, are kept.
TEST(Cleanup, ImportsTheMergeLeftBehind) {
  // The broken-bracket rows show that an import statement the cleanup cannot close, in the merged
  // text or an input, stops all removal for that file. The alias row shows that the bound name `b`
  // decides use, not `a`.
  const Case cases[] = {
      repeated("a plain import written twice keeps its first copy", "import os\nimport sys\n\nx = 1\nimport os\n",
               "import os\nimport sys\n\nx = 1\n"),
      repeated("a from statement written twice keeps its first copy", "from m import a\nfrom m import a\nx = a\n",
               "from m import a\nx = a\n"),
      {"copies an input holds stay", "import os\nimport os\nx = os\n", "import os\nimport os\nx = os\ny = 1\n",
       "import os\nimport os\nimport os\nx = os\n", "import os\nimport os\nimport os\nx = os\ny = 1\n", kAll,
       "import os\nimport os\nimport os\nx = os\ny = 1\n"},
      repeated("a statement over several lines written twice goes whole",
               "from m import (\n    a,\n    b,\n)\nfrom m import (\n    a,\n    b,\n)\nuse(a, b)\n",
               "from m import (\n    a,\n    b,\n)\nuse(a, b)\n"),
      repeated("a statement continued by a backslash written twice goes whole",
               "import x, \\\n    y\nimport x, \\\n    y\nx.y\n", "import x, \\\n    y\nx.y\n"),
      repeated("imports inside functions are neither dropped nor moved",
               "from m import a\ndef f():\n    import os\n    import os\n    return a\n",
               "from m import a\ndef f():\n    import os\n    import os\n    return a\n"),
      repeated("an import shown in a docstring is text",
               "\"\"\"Use it so:\n\nimport os\nimport os\n\"\"\"\nimport os\nos.sep\n",
               "\"\"\"Use it so:\n\nimport os\nimport os\n\"\"\"\nimport os\nos.sep\n"),
      {"an import statement whose brackets never close leaves every import",
       "import os\nfrom m import (\n    a,\nx = 1\n", "import os\nfrom m import (\n    a,\nx = 1\n",
       "import os\nfrom m import (\n    a,\nx = 1\n", "import os\nimport os\nfrom m import (\n    a,\nx = 1\n", kAll,
       "import os\nimport os\nfrom m import (\n    a,\nx = 1\n"},
      {"a broken import statement in an input leaves every import too", "import os\nfrom m import (\nx = 1\n",
       "import os\nx = 1\n", "import os\nx = 1\n", "import os\nimport os\nx = 1\n", kAll,
       "import os\nimport os\nx = 1\n"},
      {"an import whose last use the merge removed goes", "from m import a\n\nx = a(1)\ny = a(2)\n",
       "from m import a\n\nx = 1\ny = a(2)\n", "from m import a\n\nx = a(1)\ny = 2\n",
       "from m import a\n\nx = 1\ny = 2\n", kAll, "\nx = 1\ny = 2\n"},
      {"so does a side's import whose use the composed lines left out", "x = 1\n",
       "from json import dumps\nx = dumps(1)\n", "y = 2\n", "from json import dumps\ny = 2\n", kAll, "y = 2\n"},
      {"the alias is the name that counts", "from m import a as b\n\nx = b\ny = b.c\n",
       "from m import a as b\n\nx = 1\ny = b.c\n", "from m import a as b\n\nx = b\ny = a\n",
       "from m import a as b\n\nx = 1\ny = a\n", kAll, "\nx = 1\ny = a\n"},
      {"a word inside another word is no use", "from m import a\nx = a\nz = a\n", "from m import a\nx = a_b\nz = a\n",
       "from m import a\nx = a\nz = 1\n", "from m import a\nx = a_b\nz = 1\n", kAll, "x = a_b\nz = 1\n"},
      {"an import line no statement holds (inside brackets) still binds its name", "from m import a\nv = a\n",
       "from m import a\nv = a\nt = {\nfrom m import a\n}\n", "from m import a\nv = a\ny = 2\n",
       "from m import a\nt = {\nfrom m import a\n}\ny = 2\n", kAll,
       "from m import a\nt = {\nfrom m import a\n}\ny = 2\n"},
  };
  // Every row runs as an ordinary Python module.
  for (const Case& c : cases) expect_tidied("pkg/mod.py", c);
}

// In a package's init file an import nobody uses counts as an export and stays, while repeated
// statements are still dropped.
TEST(Cleanup, PackageInitKeepsItsExports) {
  const Case cases[] = {
      {"names the code no longer uses are the package's exports", "from .core import run\n\nx = run\ny = run\n",
       "from .core import run\n\nx = 1\ny = run\n", "from .core import run\n\nx = run\ny = 2\n",
       "from .core import run\n\nx = 1\ny = 2\n", kAll, "from .core import run\n\nx = 1\ny = 2\n"},
      repeated("repeats still go", "from .core import run\nfrom .core import run\n", "from .core import run\n"),
  };
  // Each path's file name is exactly `__init__.py` or `__init__.pyi`, at the root, in a package,
  // or as a stub.
  for (const char* path : {"pkg/__init__.py", "__init__.py", "stubs/pkg/__init__.pyi"}) {
    for (const Case& c : cases) expect_tidied(path, c);
  }
  // Only the package's own init file keeps them.
  const Case unused = cases[0];
  // A name that only contains `__init__`, or a directory named `__init__`, is an ordinary module,
  // so the unused import goes and leaves the blank line: "\nx = 1\ny = 2\n".
  for (const char* path : {"pkg/not__init__.py", "__init__/mod.py"}) {
    EXPECT_EQ(post_merge_cleanup(at(path, unused, kAll)), "\nx = 1\ny = 2\n") << path;
  }
}

// Language comes from the path's extension first, and from the text when the path has none.
TEST(Cleanup, LanguageFromThePathThenFromTheText) {
  const Case unused{"",
                    "from m import a\nx = a\ny = a\n",
                    "from m import a\nx = 1\ny = a\n",
                    "from m import a\nx = a\ny = 2\n",
                    "from m import a\nx = 1\ny = 2\n",
                    kAll,
                    ""};
  // All three calls use the same texts and compose every line, so only the path differs between
  // them.
  const auto tidied = [&](const char* path) {
    return post_merge_cleanup(at(path, unused, kAll));
  };
  // The merged text has no blank line under the import, so removing the import leaves "x = 1\ny =
  // 2\n".
  EXPECT_EQ(tidied("types/m.pyi"), "x = 1\ny = 2\n");   // a stub file names Python by its path
  EXPECT_EQ(tidied("scripts/tool"), "x = 1\ny = 2\n");  // the first deciding import decides
  EXPECT_EQ(tidied("web/app.js"), unused.merged);       // a known language other than Python: repeats only
}

// Outside Python only repeated top-level import statements are dropped; unused names and nested
// uses stay. A multi-line statement is compared and removed whole.
TEST(Cleanup, OtherLanguagesLoseRepeatsOnly) {
  const struct {
    const char* path;
    Case c;
  } cases[] = {
      {"web/app.ts",
       repeated("a repeated statement goes, a different one stays",
                "import { a } from './a';\nimport { b } from './a';\nimport { a } from './a';\nrun(a, b);\n",
                "import { a } from './a';\nimport { b } from './a';\nrun(a, b);\n")},
      {"web/app.ts", repeated("a repeated statement over several lines goes whole",
                              "import {\n  a,\n  b,\n} from './a';\nimport {\n  a,\n  b,\n} from './a';\nrun();\n",
                              "import {\n  a,\n  b,\n} from './a';\nrun();\n")},
      {"web/app.ts", repeated("exported declarations are code, not imports",
                              "import x from 'x';\nexport const a = 1;\nexport const a = 1;\n",
                              "import x from 'x';\nexport const a = 1;\nexport const a = 1;\n")},
      {"web/app.ts",
       repeated("a call that merely passes require is code", "app.use(require('r'));\napp.use(require('r'));\n",
                "app.use(require('r'));\napp.use(require('r'));\n")},
      {"web/app.ts",
       {"unused names are no concern", "import { a } from './a';\nrun(a);\n", "import { a } from './a';\nrun(1);\n",
        "import { a } from './a';\nrun(a);\nx();\n", "import { a } from './a';\nrun(1);\nx();\n", kAll,
        "import { a } from './a';\nrun(1);\nx();\n"}},
      {"cmd/main.go",
       repeated("a repeated block goes whole", "import (\n\t\"fmt\"\n)\nimport (\n\t\"fmt\"\n)\nfunc f() {}\n",
                "import (\n\t\"fmt\"\n)\nfunc f() {}\n")},
      {"cmd/main.go",
       repeated("blocks with different specs both stay", "import (\n\t\"fmt\"\n)\nimport (\n\t\"os\"\n)\n",
                "import (\n\t\"fmt\"\n)\nimport (\n\t\"os\"\n)\n")},
      {"src/lib.rs", repeated("a repeated use goes", "use std::io;\nuse std::fs;\nuse std::io;\nfn main() {}\n",
                              "use std::io;\nuse std::fs;\nfn main() {}\n")},
      {"src/lib.rs", repeated("uses inside a module body are left alone",
                              "use std::io;\nmod tests {\n    use super::*;\n    use super::*;\n}\n",
                              "use std::io;\nmod tests {\n    use super::*;\n    use super::*;\n}\n")},
      {"src/lib.rs", repeated("a repeated module declaration goes, a module with a body is code",
                              "mod net;\nmod net;\nmod a {\n}\nmod a {\n}\n", "mod net;\nmod a {\n}\nmod a {\n}\n")},
  };
  // Each row names its own path, so the TypeScript, Go and Rust rules are picked per row.
  for (const auto& [path, c] : cases) expect_tidied(path, c);
}

// Blank lines are added only where the merge put a definition under code
// no input put it under.
TEST(Cleanup, SpacingOfComposedDefinitions) {
  // Shared first definition, two lines long; the composed ranges below start after it.
  const std::string base = "def a():\n    return 1\n";
  // In the first row, merged lines are 0 `def a`, 1 `return 1`, 2 blank, 3 `def p`, 4 `return 2`,
  // 5 `def q`, 6 `return 3`. The composed range {2, 7} reaches `def q`, which stands under `return
  // 2`, a line no input put above it, so two blank lines are added there. The "a side put under
  // that line itself" row adds none, because left already has `x = 1` under `return 2`.
  const Case cases[] = {
      {"definitions composed side by side get two blank lines; each side's own spacing stays",
       base,
       base + "\ndef p():\n    return 2\n",
       base + "\ndef q():\n    return 3\n",
       base + "\ndef p():\n    return 2\ndef q():\n    return 3\n",
       {{2, 7}},
       base + "\ndef p():\n    return 2\n\n\ndef q():\n    return 3\n"},
      {"one blank line becomes two",
       base,
       base + "\n\ndef p():\n    return 2\n",
       base + "\n\nclass Q:\n    pass\n",
       base + "\n\ndef p():\n    return 2\n\nclass Q:\n    pass\n",
       {{2, 9}},
       base + "\n\ndef p():\n    return 2\n\n\nclass Q:\n    pass\n"},
      {"the blank lines go above the decorators",
       base,
       base + "\n\ndef p():\n    return 2\n",
       base + "\n\n@app.route('/')\n@login\ndef q():\n    pass\n",
       base + "\n\ndef p():\n    return 2\n@app.route('/')\n@login\ndef q():\n    pass\n",
       {{2, 10}},
       base + "\n\ndef p():\n    return 2\n\n\n@app.route('/')\n@login\ndef q():\n    pass\n"},
      {"a definition the composed lines put under code no input has above it",
       base,
       base + "x = 1\n",
       base + "y = 2\n",
       base + "x = 1\ny = 2\ndef q():\n    pass\n",
       {{2, 6}},
       base + "x = 1\ny = 2\n\n\ndef q():\n    pass\n"},
      {"a definition a side put under that line itself stays",
       base,
       base + "def p():\n    return 2\n",
       base + "x = 1\n",
       base + "def p():\n    return 2\nx = 1\n",
       {{2, 5}},
       base + "def p():\n    return 2\nx = 1\n"},
      {"a definition outside the composed lines stays",
       "x = 1\ndef f():\n    pass\n",
       "import os\nx = 1\ndef f():\n    pass\n",
       "import re\nx = 1\ndef f():\n    pass\n",
       "import os\nimport re\nx = 1\ndef f():\n    pass\n",
       {{0, 2}},
       "import os\nimport re\nx = 1\ndef f():\n    pass\n"},
      {"indented, async and quoted definitions are none",
       base,
       base + "class C:\n    x = 1\n",
       base + "s = '''\ndef t\n'''\nasync def g():\n    pass\n",
       base + "class C:\n    x = 1\n    def m(self):\n        pass\ns = '''\ndef t\n'''\nasync def g():\n    pass\n",
       {{2, 12}},
       base + "class C:\n    x = 1\n    def m(self):\n        pass\ns = '''\ndef t\n'''\nasync def g():\n    pass\n"},
      {"nothing above: nothing added",
       "",
       "def p():\n    pass\n",
       "def q():\n    pass\n",
       "\ndef p():\n    pass\n",
       {{0, 3}},
       "\ndef p():\n    pass\n"},
  };
  // Only rows whose composed range reaches the moved definition change.
  for (const Case& c : cases) expect_tidied("pkg/mod.py", c);
  // Outside Python, spacing is the language's own.
  const Case& composed = cases[0];
  // The first row read as a Rust file comes back unchanged, with every line composed.
  EXPECT_EQ(post_merge_cleanup(at("src/a.rs", composed, kAll)), composed.merged);
}

// Lines keep their own endings: a CRLF file stays CRLF, a mixed file stays mixed. In the last row,
// the two blank lines added above `def q` take the "\r\n" of the line above (`y = 2\r\n`), even
// though `x = 1` ends in "\n". A removed last line that had no ending leaves the line above as it
// was.
TEST(Cleanup, EveryLineKeepsItsEnding) {
  const Case cases[] = {
      repeated("a CRLF file stays CRLF, a last empty line with it", "import os\r\nimport os\r\nx = os\r\n\r\n",
               "import os\r\nx = os\r\n\r\n"),
      repeated("a mixed file keeps each line's ending", "import os\r\nimport os\nx = os\n\r\ny = 1\r\n",
               "import os\r\nx = os\n\r\ny = 1\r\n"),
      {"a last line without an ending that goes leaves the line above as it ends", "import os\nx = os\n",
       "import os\nx = os\n", "import os\nx = os\n", "import os\nx = os\nimport os", kAll, "import os\nx = os\n"},
      repeated("so a text without a final line ending keeps none", "import os\nimport os\nx = os", "import os\nx = os"),
      {"added blank lines end as the line above",
       "def a():\r\n    return 1\r\n",
       "def a():\r\n    return 1\r\nx = 1\r\n",
       "def a():\r\n    return 1\r\ny = 2\r\n",
       "def a():\r\n    return 1\r\nx = 1\ny = 2\r\ndef q():\r\n    pass",
       {{2, 6}},
       "def a():\r\n    return 1\r\nx = 1\ny = 2\r\n\r\n\r\ndef q():\r\n    pass"},
  };
  for (const Case& c : cases) expect_tidied("pkg/mod.py", c);
}

// Letters, digits and underscores join a word; dots, spaces, brackets and the bytes of "é" end
// one. An empty text or an empty word never matches. In "xax a" the first `a` sits inside a word,
// but a later whole match still counts.
TEST(Cleanup, ContainsWord) {
  struct WordCase {
    std::string text;
    std::string word;
    bool contained;
  };
  const WordCase cases[] = {
      {"a_b c", "b", false}, {"a.b", "b", true},   {"", "a", false},          {"a", "", false},
      {"ab a", "a", true},   {"ba", "a", false},   {"a1", "a", false},        {"é a", "a", true},
      {"aé", "a", true},     {"xax a", "a", true}, {"foo(bar)", "bar", true},
  };
  for (const WordCase& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.contained) << c.text << " / " << c.word;
}

}  // namespace
}  // namespace zelk
