#include "core/convergence/clean_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelk::convergence::clean_gate {
namespace {

// What the gate refuses, in its order: the verifier (a fault the merge
// made), the traceability check (a line no input holds), the copy count (a
// line a side added missing), a line a side added standing in another
// block than it wrote it in, a line both sides replaced standing in
// both versions.
TEST(CleanGate, Judge) {
  struct Case {
    std::string label, path, base, left, right, merged;
    std::string refusal;  // the start of the refusal; empty: passed
  };
  const Case cases[] = {
      {"the line merge of changes in different places", "m.py", "a = 1\nb = 2\n", "a = 10\nb = 2\n",
       "a = 1\nb = 20\n", "a = 10\nb = 20\n", ""},
      {"one function defined twice", "m.py", "x = 1\n", "def g():\n    return 1\nx = 1\n",
       "x = 1\ndef g():\n    return 2\n", "def g():\n    return 1\nx = 1\ndef g():\n    return 2\n",
       "Verification failed: Duplicate function definition 'g'"},
      {"one name assigned twice", "m.py", "x = 1\n", "VALUE = 'a'\nx = 1\n", "x = 1\nVALUE = 'b'\n",
       "VALUE = 'a'\nx = 1\nVALUE = 'b'\n", "Verification failed: Name 'VALUE' assigned 2 times"},
      {"a name a side assigned twice already", "m.py", "x = 1\n", "V = 1\nV = 2\nx = 1\n", "x = 2\n",
       "V = 1\nV = 2\nx = 2\n", ""},
      {"two Go functions of one name", "m.go", "package m\n", "package m\n\nfunc B() {}\n",
       "package m\n\nfunc B() int { return 1 }\n", "package m\n\nfunc B() {}\n\nfunc B() int { return 1 }\n",
       "Verification failed: Duplicate function definition 'B'"},
      {"a line no input holds", "f.txt", "a\n", "a\nb\n", "a\nc\n", "a\nb\nc\ninvented here\n",
       "Traceability failed"},
      {"a line a side added missing", "f.txt", "a\n", "a\nb\n", "a\nc\n", "a\nb\n", "Lost work: 1 line(s)"},
      {"a line both sides added once", "f.txt", "a\n", "a\nx\ny\n", "a\nx\n", "a\nx\ny\n", ""},
      {"imports a side added carried by one merged statement", "m.py", "from util import load\n",
       "from util import load, save\nsaved = save\n", "from util import load, dump\ndumped = dump\n",
       "from util import dump, load, save\nsaved = save\ndumped = dump\n", ""},
      {"an import whose name the merged statement lacks", "m.py", "from util import load\n",
       "from util import load, save\n", "from util import load, dump\n", "from util import dump, load\n",
       "Lost work: 1 line(s)"},
      // A data file's keys fail the verification, judged on all three texts.
      {"a key the merge bound twice", "f.yaml", "a: 1\n", "x: 1\na: 1\n", "a: 1\nx: 2\n", "x: 1\na: 1\nx: 2\n",
       "Verification failed: Key 'x' bound 2 times in the top-level mapping"},
      {"a key bound twice where the base does not read", "f.yaml", "a: [\n", "x: 1\na: 1\n", "a: 1\nx: 2\n",
       "x: 1\na: 1\nx: 2\n", ""},
      // Whatever road joined them.
      {"an entry call both sides replaced, kept in both versions", "m.js", "warm();\nrun(2);\n",
       "warm();\nfunction every(ms) {\n  setInterval(run, ms);\n}\nevery(60000);\n",
       "warm();\nasync function main() {\n  await run(4);\n}\nmain().catch(console.error);\n",
       "warm();\nfunction every(ms) {\n  setInterval(run, ms);\n}\nevery(60000);\nasync function main() {\n"
       "  await run(4);\n}\nmain().catch(console.error);\n",
       "Replaced line kept twice: both sides replaced 'run(2);', and 'every(60000);' and 'main().catch(console.error);'"},
      {"a change of a function's last line landed in the other side's helper ending with it", "m.js",
       "function start() {\n  init();\n  return null;\n}\n",
       "function start() {\n  init();\n  return check();\n}\n\nfunction check() {\n  log();\n  return null;\n}\n",
       "function start() {\n  init();\n  return wrap(null);\n}\n",
       "function start() {\n  init();\n  return check();\n}\n\nfunction check() {\n  log();\n  return wrap(null);\n}\n",
       "Line out of place: '  return wrap(null);' stands in another block than '  init();'"},
      // A side's brace left open moves the other side's scopes into its
      // own; a name that side bound twice in one of them is still its own.
      {"a side's repeat in a scope the other side's open brace encloses", "m.rs", "", "fn g() {\n",
       "fn f() {\n    fn h() {}\n    fn h() {}\n}\n", "fn g() {\nfn f() {\n    fn h() {}\n    fn h() {}\n}\n", ""},
      {"a placeholder comment both sides replaced by a definition", "m.py", "x = 1\n# TODO: helpers\n",
       "x = 1\ndef a():\n    return 1\n", "x = 1\ndef b():\n    return 2\n",
       "x = 1\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n", ""},
  };
  for (const Case& c : cases) {
    const Verdict verdict = judge(c.path, c.base, c.left, c.right, c.merged);
    EXPECT_EQ(verdict.passed(), c.refusal.empty()) << c.label << ": " << verdict.refusal;
    EXPECT_TRUE(verdict.refusal.starts_with(c.refusal)) << c.label << ": " << verdict.refusal;
    ASSERT_TRUE(verdict.verification.has_value()) << c.label;
    EXPECT_EQ(verdict.verification->passed, !c.refusal.starts_with("Verification failed")) << c.label;
  }
}

// Two bindings of one name at the outermost level, whatever their forms,
// where the merge put them together: each side's binding kept is one
// silently replacing the other. A name a language binds twice legitimately
// (a type beside a value), or one a side bound twice without the other
// side's lines reading it, passes.
TEST(CleanGate, OneNameBoundOnce) {
  struct Case {
    std::string label, path, base, left_added, right_added;
    bool passes = false;
  };
  const std::string get = "import functools\n\n\ndef get(url, timeout):\n    return (url, timeout)\n";
  const std::string script = "export const a = 1;\n";
  const Case cases[] = {
      {"a function and a partial", "m.py", get, "\n\ndef fetch(url):\n    return get(url, timeout=10)\n",
       "\n\nfetch = functools.partial(get, timeout=30)\n"},
      {"a class and a named tuple", "m.py", "from collections import namedtuple\n", "\n\nclass Point:\n    pass\n",
       "\n\nPoint = namedtuple(\"Point\", \"x y\")\n"},
      {"a function and the branches of an if", "m.py", "import os\n", "\n\ndef fetch(u):\n    return u\n",
       "\n\nif FAST:\n    def fetch(u):\n        return 1\nelse:\n    def fetch(u):\n        return 2\n"},
      {"a function and the branches of a try", "m.py", "import os\n", "\n\ndef fetch(u):\n    return u\n",
       "\n\ntry:\n    from fast import fetch\nexcept ImportError:\n    fetch = None\n"},
      {"the branches of an if bind their name once", "m.py", "import os\n", "\n\ndef other():\n    pass\n",
       "\n\nif FAST:\n    def fetch(u):\n        return 1\nelse:\n    def fetch(u):\n        return 2\n", true},
      {"two default export functions", "m.ts", script, "\nexport default function one() {\n  return 1;\n}\n",
       "\nexport default function two() {\n  return 2;\n}\n"},
      {"two default export classes", "m.js", script, "\nexport default class A {\n}\n",
       "\nexport default class B {\n}\n"},
      {"two anonymous default exports", "m.ts", script, "\nexport default function () {\n  return 1;\n}\n",
       "\nexport default function () {\n  return 2;\n}\n"},
      {"two default export objects", "m.js", script, "\nexport default {\n  a: 1,\n};\n",
       "\nexport default {\n  b: 2,\n};\n"},
      {"an interface beside a variable of its name", "m.ts", script, "\ninterface Point {\n  x: number;\n}\n",
       "\nconst Point = 1;\n", true},
      {"a struct beside a function of its name", "m.rs", "fn a() {}\n", "\nstruct Point {}\n",
       "\nfn Point() {}\n", true},
      {"two functions of one name", "m.rs", "fn a() {}\n", "\nfn b() {}\n", "\nfn b() -> u8 { 1 }\n"},
      // A function the sides both define twice already hides nothing.
      {"a function and a constant beside a duplicate both sides had", "m.go",
       "package m\n\nfunc t() {}\n\nfunc t() {}\n", "\nfunc a() {}\n", "\nconst a = 1\n"},
  };
  for (const Case& c : cases) {
    const Verdict verdict = judge(c.path, c.base, c.base + c.left_added, c.base + c.right_added,
                                  c.base + c.left_added + c.right_added);
    EXPECT_EQ(verdict.passed(), c.passes) << c.label << ": " << verdict.refusal;
  }
}

// Where each side replaced one line, both replacements kept: the exports
// object assigned twice; and a side that binds an imported name again while
// the other side's new line calls it, written against the import.
TEST(CleanGate, OneNameBoundOnceWhereSidesChangedALine) {
  struct Case {
    std::string label, path, base, left, right, merged;
    std::string refusal;  // the start of the refusal; empty: passed
  };
  const std::string exports = "function f () {\n  return 1\n}\nmodule.exports = { f }\n";
  const std::string net = "from net import fetch\n\n\ndef main():\n    return fetch(1)\n";
  const std::string shadowed = "from net import fetch\n\n\ndef fetch(u):\n    return u\n\n\ndef main():\n";
  const Case cases[] = {
      {"two exports objects", "m.js", exports,
       "function f () {\n  return 1\n}\nfunction g () {}\nmodule.exports = { f, g }\n",
       "function f () {\n  return 1\n}\nfunction h () {}\nmodule.exports = { f, h }\n",
       "function f () {\n  return 1\n}\nfunction g () {}\nmodule.exports = { f, g }\nfunction h () {}\n"
       "module.exports = { f, h }\n",
       "Verification failed: Name 'module.exports' bound 2 times at the outermost level"},
      {"an import bound again below it, called by the other side", "m.py", net,
       "from net import fetch\n\n\ndef main():\n    return fetch(2)\n", shadowed + "    return fetch(1)\n",
       shadowed + "    return fetch(2)\n",
       "Verification failed: Name 'fetch' bound 2 times at the outermost level: function, import; Line 'return "
       "fetch(2)' of one side uses 'fetch', which the other side binds again"},
      {"an import bound again below it, not read by the other side", "m.py", net,
       "from net import fetch\n\n\ndef main():\n    return 2\n", shadowed + "    return fetch(1)\n",
       shadowed + "    return 2\n", ""},
  };
  for (const Case& c : cases) {
    const Verdict verdict = judge(c.path, c.base, c.left, c.right, c.merged);
    EXPECT_EQ(verdict.passed(), c.refusal.empty()) << c.label << ": " << verdict.refusal;
    EXPECT_TRUE(verdict.refusal.starts_with(c.refusal)) << c.label << ": " << verdict.refusal;
  }
}

TEST(CleanGate, LostLines) {
  struct Case {
    std::string label, base, left, right, merged;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"every addition kept", "a\n", "a\nb\n", "a\nc\n", "a\nb\nc\n", {}},
      {"the side that added more copies decides", "}\n", "}\n}\n}\n", "}\n}\n", "}\n", {"}"}},
      {"each missing copy once, the left side's first", "a\n", "a\nb\nb\n", "a\nc\n", "a\n", {"b", "b", "c"}},
      {"a base line a side deleted is no loss", "a\nb\n", "a\n", "a\nb\n", "a\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lost_lines(c.base, c.left, c.right, c.merged), c.lost) << c.label;
}

std::string lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "line\n";
  return text;
}

// A text more than twice as long as both sides together is stacked; sides
// of fewer than 20 lines together never make one.
TEST(CleanGate, StackingRefusal) {
  const struct {
    int left, right, merged;
    bool stacked;
  } cases[] = {
      {10, 9, 500, false}, {10, 10, 40, false}, {10, 10, 41, true},
      {0, 0, 0, false},    {100, 0, 200, false}, {100, 0, 201, true},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> refusal = stacking_refusal(lines(c.left), lines(c.right), lines(c.merged));
    EXPECT_EQ(refusal.has_value(), c.stacked) << c.left << " + " << c.right << " -> " << c.merged;
  }
  EXPECT_EQ(stacking_refusal(lines(10), lines(10), lines(41)),
            "Stacked output: 41 merged lines from 20 lines of both sides (possible stacking)");
}

}  // namespace
}  // namespace zelk::convergence::clean_gate
