/*
 * Checks moved_out, which reports a line that one side of a three-way merge wrote inside a
 * definition when the merged text puts it where a name it reads is no longer bound. Each case
 * gives a path, whose extension picks the language, three merge inputs and the merged text.
 * expect_cases parses each of these with that language and compares the report with the expected
 * one or with no report. The first test covers lines that lose their binding in Python, Rust, Go,
 * TypeScript and JavaScript; the second covers lines whose names stay bound or which are not
 * judged.
 */
#include "core/convergence/definition_moves.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/convergence/language.hpp"

namespace zelk::convergence::definition_moves {
namespace {

// One merge scenario: name labels a failure, path selects the language, and base, left and right
// are the inputs whose merge gave merged.
struct Case {
  const char* name;
  const char* path;
  std::string base, left, right, merged;
  // Empty when no line should be reported. Otherwise, as the cases fill it, it holds the moved
  // line with its indentation, the name it reads, the definition it was written in, and the
  // definition it landed in, which is empty at the outermost level.
  std::optional<Moved> moved;
};

void expect_cases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    const Language& language = language_of_path(c->path);
    const MergeInputs inputs{{language, c->base}, {language, c->left}, {language, c->right}};
    // The merged text is parsed on its own, apart from the inputs, and a mismatch is labelled with
    // the case name.
    EXPECT_EQ(moved_out(inputs, ParsedText(language, c->merged)), c->moved) << c->name;
  }
}

// A line the other side put between two lines of a tail that one side
// moved into a new definition lands in it: judged by the names it reads of
// the definition it was written in, in every language, whatever holds the
// definitions (a class, an impl, a receiver, a function around them).
TEST(DefinitionMoves, ALineThatLeavesItsDefinitionFindsWhatItReads) {
  // In each pair the split form moves the last lines of a definition into a new one and calls it
  // there. The other side inserts a line between those last lines that reads a name bound only
  // earlier in the original definition, so the merged text strands that line in the new
  // definition.
  const std::string py_method = "class Report:\n    def total(self, rows):\n        scale = 2\n        self.show(rows)\n"
                                "        self.show(3)\n";
  const std::string py_method_split = "class Report:\n    def total(self, rows):\n        scale = 2\n"
                                      "        self.rest(rows)\n\n    def rest(self, rows):\n        self.show(rows)\n"
                                      "        self.show(3)\n";
  const std::string rs_impl = "impl Stack {\n    fn total(&self) -> u8 {\n        let (scale, _) = self.pair();\n"
                              "        self.show(1);\n        self.show(3)\n    }\n}\n";
  const std::string rs_impl_split = "impl Stack {\n    fn total(&self) -> u8 {\n        let (scale, _) = self.pair();\n"
                                    "        self.rest()\n    }\n\n    fn rest(&self) -> u8 {\n        self.show(1);\n"
                                    "        self.show(3)\n    }\n}\n";
  const std::string go_method = "package p\n\nfunc (s *Store) Put(k string) {\n\tfor i, v := range s.items {\n"
                                "\t\tuse(i, v)\n\t}\n\ts.log(k)\n\ts.log(\"done\")\n}\n";
  const std::string go_method_split = "package p\n\nfunc (s *Store) Put(k string) {\n\tfor i, v := range s.items {\n"
                                      "\t\tuse(i, v)\n\t}\n\ts.finish(k)\n}\n\nfunc (s *Store) finish(k string) {\n"
                                      "\ts.log(k)\n\ts.log(\"done\")\n}\n";
  const std::string ts_class = "class Cart {\n  total(items: Item[]): number {\n    const [first, ...rest] = items;\n"
                               "    this.show(items);\n    return 3;\n  }\n}\n";
  const std::string ts_class_split = "class Cart {\n  total(items: Item[]): number {\n    const [first, ...rest] = items;\n"
                                     "    return this.sum(items);\n  }\n\n  sum(items: Item[]): number {\n"
                                     "    this.show(items);\n    return 3;\n  }\n}\n";
  const std::string js_arrow = "const load = async (id) => {\n  const row = await fetch(id);\n  log(id);\n  return 3;\n};\n";
  const std::string js_arrow_split = "const load = async (id) => {\n  const row = await fetch(id);\n  return finish(id);\n};\n\n"
                                     "function finish(id) {\n  log(id);\n  return 3;\n}\n";
  // Definitions are named with their enclosing class, impl or Go receiver type, as in Report.total
  // or Store.Put, and the arrow function by the const it is assigned to. In the last case the
  // merged text puts g(x) after run() at the outermost level, where x, a parameter of f, is
  // unbound, so the landing definition is empty.
  const Case cases[] = {
      {"a Python method's local, in a method added beside it", "m.py", py_method, py_method_split,
       "class Report:\n    def total(self, rows):\n        scale = 2\n        self.show(rows)\n"
       "        self.show(scale)\n        self.show(3)\n",
       "class Report:\n    def total(self, rows):\n        scale = 2\n        self.rest(rows)\n\n    def rest(self, rows):\n"
       "        self.show(rows)\n        self.show(scale)\n        self.show(3)\n",
       Moved{"        self.show(scale)", "scale", "Report.total", "Report.rest"}},
      {"a Rust method's pattern binding, in a method of the same impl", "m.rs", rs_impl, rs_impl_split,
       "impl Stack {\n    fn total(&self) -> u8 {\n        let (scale, _) = self.pair();\n        self.show(1);\n"
       "        self.show(scale);\n        self.show(3)\n    }\n}\n",
       "impl Stack {\n    fn total(&self) -> u8 {\n        let (scale, _) = self.pair();\n        self.rest()\n    }\n\n"
       "    fn rest(&self) -> u8 {\n        self.show(1);\n        self.show(scale);\n        self.show(3)\n    }\n}\n",
       Moved{"        self.show(scale);", "scale", "Stack.total", "Stack.rest"}},
      {"a Go method's range variable, in another method of its receiver", "m.go", go_method, go_method_split,
       "package p\n\nfunc (s *Store) Put(k string) {\n\tfor i, v := range s.items {\n\t\tuse(i, v)\n\t}\n\ts.log(k)\n"
       "\ts.log(v)\n\ts.log(\"done\")\n}\n",
       "package p\n\nfunc (s *Store) Put(k string) {\n\tfor i, v := range s.items {\n\t\tuse(i, v)\n\t}\n"
       "\ts.finish(k)\n}\n\nfunc (s *Store) finish(k string) {\n\ts.log(k)\n\ts.log(v)\n\ts.log(\"done\")\n}\n",
       Moved{"\ts.log(v)", "v", "Store.Put", "Store.finish"}},
      {"a TypeScript method's destructured name, in another method", "m.ts", ts_class, ts_class_split,
       "class Cart {\n  total(items: Item[]): number {\n    const [first, ...rest] = items;\n    this.show(items);\n"
       "    this.show(first);\n    return 3;\n  }\n}\n",
       "class Cart {\n  total(items: Item[]): number {\n    const [first, ...rest] = items;\n"
       "    return this.sum(items);\n  }\n\n  sum(items: Item[]): number {\n    this.show(items);\n"
       "    this.show(first);\n    return 3;\n  }\n}\n",
       Moved{"    this.show(first);", "first", "Cart.total", "Cart.sum"}},
      {"an arrow function's local, in a function", "m.js", js_arrow, js_arrow_split,
       "const load = async (id) => {\n  const row = await fetch(id);\n  log(id);\n  log(row);\n  return 3;\n};\n",
       "const load = async (id) => {\n  const row = await fetch(id);\n  return finish(id);\n};\n\n"
       "function finish(id) {\n  log(id);\n  log(row);\n  return 3;\n}\n",
       Moved{"  log(row);", "row", "load", "finish"}},
      {"a parameter, at the outermost level", "m.js", "function f(x) {\n  a();\n}\n",
       "function f(x) {\n  a();\n}\n\nrun();\n", "function f(x) {\n  a();\n  g(x);\n}\n",
       "function f(x) {\n  a();\n}\n\nrun();\n  g(x);\n", Moved{"  g(x);", "x", "f", ""}},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// What the definition a line lands in binds, or what no definition binds,
// it reads there as it did: the helper's own parameters, a name it reads
// of the outermost level, a definition renamed, a function around the one
// it lands in. A key or a keyword argument of the name reads nothing;
// a line the outermost level held is not judged; nor are inputs whose
// brackets do not pair.
TEST(DefinitionMoves, ALineThatReadsWhatItFindsWhereItLandsPasses) {
  // A binds x and y. The left moves its tail g(x), g(3) and return x into B, which takes x as a
  // parameter. Unlike y, x is bound in B, so a line landing there that reads x reads nothing
  // missing.
  const std::string go_base = "package p\n\nfunc A() int {\n\tx := 1\n\ty := 2\n\tg(y)\n\tg(x)\n\tg(3)\n\treturn x\n}\n";
  const std::string go_left = "package p\n\nfunc A() int {\n\tx := 1\n\ty := 2\n\tg(y)\n\treturn B(x)\n}\n\n"
                              "func B(x int) int {\n\tg(x)\n\tg(3)\n\treturn x\n}\n";
  // Inserts the given line, which carries its own tab and newline, after g(x) in A; go_merged puts
  // the same line after g(x) in B.
  const auto go_right = [&](const std::string& line) {
    return "package p\n\nfunc A() int {\n\tx := 1\n\ty := 2\n\tg(y)\n\tg(x)\n" + line + "\tg(3)\n\treturn x\n}\n";
  };
  const auto go_merged = [&](const std::string& line) {
    return "package p\n\nfunc A() int {\n\tx := 1\n\ty := 2\n\tg(y)\n\treturn B(x)\n}\n\nfunc B(x int) int {\n\tg(x)\n" +
           line + "\tg(3)\n\treturn x\n}\n";
  };
  // Shared base for the Python cases, where f binds x and a.
  const std::string py_base = "def f(x):\n    a = 1\n    return a\n";
  // Every case expects no report. The key y and the member s.y in T{y: s.y}.n are not reads of y.
  // With f renamed to g, a and x are still bound where log(a, x) lands. In log(a=0), landing in h,
  // a is a keyword and not a read. x = 2 was written at the outermost level, so it is not judged
  // though it lands in f. The extra closing brace in the last base leaves its brackets unpaired.
  const Case cases[] = {
      {"the helper's parameter", "m.go", go_base, go_left, go_right("\tg(x + 1)\n"), go_merged("\tg(x + 1)\n"),
       std::nullopt},
      {"a name the line binds itself", "m.go", go_base, go_left, go_right("\ty := x + 1\n"),
       go_merged("\ty := x + 1\n"), std::nullopt},
      {"a key and a member of the name", "m.go", go_base, go_left, go_right("\tg(T{y: s.y}.n)\n"),
       go_merged("\tg(T{y: s.y}.n)\n"), std::nullopt},
      {"the line's definition, renamed", "m.py", py_base, "def g(x):\n    a = 1\n    return a\n",
       "def f(x):\n    a = 1\n    log(a, x)\n    return a\n", "def g(x):\n    a = 1\n    log(a, x)\n    return a\n",
       std::nullopt},
      {"a keyword argument of the name", "m.py", py_base, "def f(x):\n    a = 1\n    return a\n\n\ndef h():\n    return 0\n",
       "def f(x):\n    a = 1\n    return a\n    log(a=0)\n",
       "def f(x):\n    a = 1\n    return a\n\n\ndef h():\n    return 0\n    log(a=0)\n", std::nullopt},
      {"a function around the one it lands in", "m.py", "def f(x):\n    a = x\n    g(a)\n    return a\n",
       "def f(x):\n    a = x\n\n    def inner():\n        g(a)\n    return a\n",
       "def f(x):\n    a = x\n    g(a)\n    g(x)\n    return a\n",
       "def f(x):\n    a = x\n\n    def inner():\n        g(a)\n    g(x)\n    return a\n", std::nullopt},
      {"a line of the outermost level", "m.py", "X = 1\n\n\ndef f(x):\n    return x\n",
       "X = 1\n\n\ndef f(x):\n    return x\n", "X = 1\nx = 2\n\n\ndef f(x):\n    return x\n",
       "X = 1\n\n\ndef f(x):\n    x = 2\n    return x\n", std::nullopt},
      {"inputs whose brackets do not pair", "m.go", go_base + "}\n", go_left, go_right("\tg(y + 1)\n"),
       go_merged("\tg(y + 1)\n"), std::nullopt},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace zelk::convergence::definition_moves
