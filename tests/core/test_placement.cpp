/*
 * Checks `misplaced` against a table of three-way merges. Each row gives a base, a left and a
 * right text and a merged result, all parsed under the language picked from the row's path. The
 * row expects either no finding or a `Misplaced` holding the text of a line that landed outside
 * its block and the text of the anchor it was judged against. Rows run in order through one loop,
 * and the row's name labels any failure.
 */
#include "core/convergence/placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/convergence/language.hpp"

namespace zelk::convergence::placement {
namespace {

// A line a side added stands in the block it wrote it in, judged against
// the nearest line beside it there that both the side and the merge hold
// once, or against the line that opens the block where none is before it
// there. A helper (a function, a method) ending with the base's last line
// of another takes the lines the other side wrote there, in every
// language; a function renamed, decorated or kept under its old name as a
// shim keeps them, and so does a block the other side added whole between
// them; inputs whose brackets do not pair or whose blocks do not indent
// soundly, and lines with no anchor, are not judged. A line the merge holds
// among the lines it shares with the side's start is judged against an
// anchor past them too.
TEST(Placement, LinesStayInTheBlockTheirSideWroteThemIn) {
  // One merge scenario. `path` only chooses the language, by its extension, so the same texts can
  // be tried as JavaScript, Go, Python or TypeScript.
  struct Case {
    const char* name;
    const char* path;
    std::string base, left, right, merged;
    // Expected verdict: nullopt when nothing is misplaced; otherwise the misplaced line's text
    // first and its anchor's text second, as in the `function f() {` row, where the anchor is the
    // block's opening line.
    std::optional<Misplaced> misplaced;
  };
  // Shared base texts, reused by several rows so that only the sides and the merge differ between
  // rows.
  const std::string start = "export function start() {\n  init();\n  return null;\n}\n";
  // Appended by text concatenation to build sides that add a helper after `start`; its last line
  // repeats the base's `return null;`.
  const std::string helper = "function check() {\n  log();\n  return null;\n}\n";
  // Go form of `start`, with tab indentation. Expected lines keep their leading tab because the
  // verdict compares whole line texts.
  const std::string go_start = "package p\n\nfunc start() error {\n\tinit()\n\treturn nil\n}\n";
  // Python `start`, judged by indentation rather than braces.
  const std::string py_start = "def start():\n    init()\n    return None\n";
  // Base for the rename, shim and decorator rows, where the right side inserts `b = a * 2` inside
  // `f`.
  const std::string py_f = "def f(x):\n    a = x + 1\n    return a\n";
  // Worked example from the first row: right rewrites `  return null;` as `  return wrap(null);`,
  // and the line before it there is `  init();`. The merge put the rewritten line inside `check`,
  // which left added, not after `init();` in `start`. So the verdict names `  return wrap(null);`
  // with the anchor `  init();`. Rows expecting nullopt cover cases where the line stays with its
  // anchor or where nothing can be judged.
  const Case cases[] = {
      {"the other side's change of the base's line, in a helper ending with it", "m.js", start,
       "export function start() {\n  init();\n  return check();\n}\n\n" + helper,
       "export function start() {\n  init();\n  return wrap(null);\n}\n",
       "export function start() {\n  init();\n  return check();\n}\n\nfunction check() {\n  log();\n"
       "  return wrap(null);\n}\n",
       Misplaced{"  return wrap(null);", "  init();"}},
      {"both sides' helpers composed over the base's last lines", "m.go", go_start,
       "package p\n\nfunc start() error {\n\tinit()\n\treturn check()\n}\n\nfunc check() error {\n\tlog()\n\treturn nil\n}\n",
       "package p\n\nfunc start() error {\n\tinit()\n\treturn wrap()\n}\n\nfunc wrap() error {\n\ttrace()\n\treturn nil\n}\n",
       "package p\n\nfunc start() error {\n\tinit()\n\treturn check()\n}\n\nfunc check() error {\n\tlog()\n\n"
       "\treturn wrap()\n}\n\nfunc wrap() error {\n\ttrace()\n\treturn nil\n}\n",
       Misplaced{"\treturn wrap()", "\tinit()"}},
      {"a Python helper ending with the base's return", "m.py", py_start,
       "def start():\n    init()\n    return check()\n\n\ndef check():\n    log()\n    return None\n",
       "def start():\n    init()\n    return wrap(None)\n",
       "def start():\n    init()\n    return check()\n\n\ndef check():\n    log()\n    return wrap(None)\n",
       Misplaced{"    return wrap(None)", "    init()"}},
      {"a method's last line changed, landed in a method added beside it", "m.py",
       "class Svc:\n    def start(self):\n        self.init()\n        return None\n",
       "class Svc:\n    def start(self):\n        self.init()\n        return self.check()\n\n    def check(self):\n"
       "        self.log()\n        return None\n",
       "class Svc:\n    def start(self):\n        self.init()\n        return self.wrap(None)\n",
       "class Svc:\n    def start(self):\n        self.init()\n        return self.check()\n\n    def check(self):\n"
       "        self.log()\n        return self.wrap(None)\n",
       Misplaced{"        return self.wrap(None)", "        self.init()"}},
      {"the same in a class of braces", "m.ts", "class Svc {\n  start() {\n    this.init();\n    return null;\n  }\n}\n",
       "class Svc {\n  start() {\n    this.init();\n    return this.check();\n  }\n\n  check() {\n    this.log();\n"
       "    return null;\n  }\n}\n",
       "class Svc {\n  start() {\n    this.init();\n    return this.wrap(null);\n  }\n}\n",
       "class Svc {\n  start() {\n    this.init();\n    return this.check();\n  }\n\n  check() {\n    this.log();\n"
       "    return this.wrap(null);\n  }\n}\n",
       Misplaced{"    return this.wrap(null);", "    this.init();"}},
      {"a block the other side added whole between a line and its anchor", "m.go", go_start,
       "package p\n\nfunc start() error {\n\tinit()\n\tif debug {\n\t\ttrace()\n\t}\n\treturn nil\n}\n",
       "package p\n\nfunc start() error {\n\tinit()\n\tcount++\n\treturn nil\n}\n",
       "package p\n\nfunc start() error {\n\tinit()\n\tif debug {\n\t\ttrace()\n\t}\n\tcount++\n\treturn nil\n}\n",
       std::nullopt},
      {"a line in a string across lines", "m.py", "def f():\n    return 1\n",
       "def f():\n    x = '''a\nb\n'''\n    return 1\n", "def f():\n    return 1\n\n\ndef g():\n    return 2\n",
       "def f():\n    x = '''a\nb\n'''\n    return 1\n\n\ndef g():\n    return 2\n", std::nullopt},
      {"each side's line where it wrote it", "m.js", start, "export function start() {\n  init();\n  a();\n  return null;\n}\n",
       "export function start() {\n  init();\n  return null;\n}\n\n" + helper,
       "export function start() {\n  init();\n  a();\n  return null;\n}\n\n" + helper, std::nullopt},
      {"a function the other side renamed", "m.py", py_f, "def g(x):\n    a = x + 1\n    return a\n",
       "def f(x):\n    a = x + 1\n    b = a * 2\n    return a\n", "def g(x):\n    a = x + 1\n    b = a * 2\n    return a\n",
       std::nullopt},
      {"a function the other side renamed, keeping its old name for a shim", "m.py", py_f,
       "def f(x):\n    return g(x)\n\n\ndef g(x):\n    a = x + 1\n    return a\n",
       "def f(x):\n    a = x + 1\n    b = a * 2\n    return a\n",
       "def f(x):\n    return g(x)\n\n\ndef g(x):\n    a = x + 1\n    b = a * 2\n    return a\n", std::nullopt},
      {"a function the other side decorated", "m.py", py_f, "@cache\n" + py_f,
       "def f(x):\n    a = x + 1\n    b = a * 2\n    return a\n", "@cache\ndef f(x):\n    a = x + 1\n    b = a * 2\n    return a\n",
       std::nullopt},
      {"a side's new top-level line beside the other side's new function", "m.py", py_f,
       py_f + "\n\ndef h():\n    return 2\n", py_f + "\n\nLIMIT = 3\n", py_f + "\n\ndef h():\n    return 2\n\n\nLIMIT = 3\n",
       std::nullopt},
      {"a side whose brackets do not pair", "m.js", start,
       "export function start() {\n  init();\n  return check();\n}\n}\n\n" + helper,
       "export function start() {\n  init();\n  return wrap(null);\n}\n",
       "export function start() {\n  init();\n  return check();\n}\n}\n\nfunction check() {\n  log();\n"
       "  return wrap(null);\n}\n",
       std::nullopt},
      {"a line alone in its block, judged against the line that opens it", "m.js", "function f() {\n}\n",
       "function f() {\n}\n\nfunction g() {\n}\n", "function f() {\n  a();\n}\n",
       "function f() {\n}\n\nfunction g() {\n  a();\n}\n", Misplaced{"  a();", "function f() {"}},
      {"the same past a blank line", "m.go", "package p\n\nfunc f() {\n}\n",
       "package p\n\nfunc f() {\n}\n\nfunc g() {\n}\n", "package p\n\nfunc f() {\n\n\ta()\n}\n",
       "package p\n\nfunc f() {\n}\n\nfunc g() {\n\n\ta()\n}\n", Misplaced{"\ta()", "func f() {"}},
      {"a line alone in its block where the merge holds it", "m.py", "def f():\n    pass\n",
       "def f():\n    pass\n\n\ndef g():\n    pass\n", "def f():\n    # set up\n    a()\n    pass\n",
       "def f():\n    # set up\n    a()\n    pass\n\n\ndef g():\n    pass\n", std::nullopt},
      {"a base whose blocks indent as Python refuses", "m.py", "x = 0\n    a = 1\n    b = 2\n",
       "x = 0\ndef g():\n    return 1\n    a = 1\n    b = 2\n", "x = 0\n    a = 1\n    b = 2\nc = 3\n",
       "x = 0\ndef g():\n    return 1\n    a = 1\n    b = 2\nc = 3\n", std::nullopt},
      {"a line judged against the line after it, which the merge holds in another block", "m.js",
       "function f() {\n  if (x) {\n    a();\n  } else {\n    stop();\n  }\n}\n",
       "function f() {\n  if (x) {\n    a();\n  } else {\n    start();\n    stop();\n  }\n}\n",
       "function f() {\n  if (x) {\n    a();\n  } else {\n  }\n  {\n    stop();\n  }\n}\n",
       "function f() {\n  if (x) {\n    a();\n  } else {\n    start();\n  }\n  {\n    stop();\n  }\n}\n",
       Misplaced{"    start();", "    stop();"}},
      {"a line with no line beside it to tell where it stood", "m.js", "", "function f() {\n  return 1;\n}\n",
       "go();\n", "function f() {\ngo();\n  return 1;\n}\n", std::nullopt},
  };
  // Every row runs even after an earlier one fails, because EXPECT_EQ does not abort.
  for (const Case& c : cases) {
    // Base, sides and merge all share one language, so a row cannot mix bracket and indentation
    // rules.
    const Language& language = language_of_path(c.path);
    // Field order is base, left, right; swapping the sides would change which side's lines get
    // anchored.
    const MergeInputs inputs{{language, c.base}, {language, c.left}, {language, c.right}};
    // Compares optionals, so a finding where none is expected fails too. The row's name is
    // streamed to identify it.
    EXPECT_EQ(misplaced(inputs, ParsedText(language, c.merged)), c.misplaced) << c.name;
  }
}

}  // namespace
}  // namespace zelk::convergence::placement
