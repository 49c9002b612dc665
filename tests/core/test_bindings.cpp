#include "core/convergence/bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/language.hpp"

namespace zelk::convergence::bindings {
namespace {

std::vector<std::string> repeats(const std::string& path, const std::string& text) {
  std::vector<std::string> out;
  for (const ScopedRepeat& r : scoped_repeats(ParsedText(language_of_path(path), text))) {
    out.push_back(r.scope + ": " + r.name + " x" + std::to_string(r.times));
  }
  return out;
}

// Each scope the analyzers read, with one name bound twice in it.
TEST(Bindings, OneNameTwiceInANestedScope) {
  struct Case {
    std::string path, text;
    std::vector<std::string> repeats;
  };
  const Case cases[] = {
      {"m.py", "class A:\n    x: int\n    def f(self):\n        pass\n    @property\n    def x(self):\n        return 1\n",
       {"class A: x x2"}},
      {"m.py", "class A:\n    class B:\n        def f(self): pass\n        def f(self): pass\n", {"class A.B: f x2"}},
      {"m.py", "D = {\n    'a': 1,\n    \"a\": 2,\n    3: 4,\n}\n", {"dict D: 'a' x2"}},
      {"m.py", "def k(c):\n    match c:\n        case 1 if c:\n            pass\n        case   1 if c:\n            pass\n",
       {"match c in k: 1 if c x2"}},
      {"m.py", "def k(c):\n    match c:  # kinds\n        case 'a':  # first\n            pass\n        case 'a':\n            pass\n",
       {"match c in k: 'a' x2"}},
      {"m.js", "const o = {\n  re: /}/,\n  t: `${a}}`,\n  k: 1,\n  k: 2,\n};\n", {"literal o: k x2"}},
      {"m.go", "package p\n\ntype T struct {\n\tA, B int\n\tio.Reader\n}\n\nfunc (t *T) Reader() {}\n",
       {"type T: Reader x2"}},
      // A name followed by a comma is a field, whatever follows it: the
      // list cut short at the end of the text, or going on as no type does.
      {"m.go", "package p\n\ntype T struct {\n\tA int\n\tA,", {"type T: A x2"}},
      {"m.go", "package p\n\ntype T struct {\n\tA int\n\tA, *.X\n}\n", {"type T: A x2"}},
      {"m.go", "package p\n\nvar m = map[string]int{\n\t\"a\": 1,\n\t\"a\": 2,\n}\n", {"literal [ string ] int: \"a\" x2"}},
      {"m.go", "package p\n\nfunc f(x int) {\n\tswitch x {\n\tcase 1:\n\tcase 1:\n\t}\n}\n", {"switch x: case 1 x2"}},
      {"m.rs", "enum E {\n    #[cfg(unix)]\n    A,\n    #[cfg(unix)]\n    A,\n    B,\n}\n", {"enum E: A # [ cfg ( unix ) ] x2"}},
      {"m.rs", "struct S {\n    pub a: u8,\n    pub(crate) a: u8,\n}\n", {"struct S: a x2"}},
      {"m.rs", "impl<T> Trait for S<T> {\n    fn f() {}\n    const fn f() {}\n}\n", {"impl Trait for S < T >: f x2"}},
      {"m.ts", "export enum E {\n  A = 1,\n  A = 2,\n}\n", {"enum E: A x2"}},
      {"m.ts", "interface I {\n  a: string;\n  readonly a?: number;\n}\n", {"interface I: a x2"}},
      {"m.ts", "class C {\n  static a = 1;\n  static a(): void {}\n}\n", {"class C: static a x2"}},
      {"m.js", "switch (x) {\n  case 'a':\n    break;\n  case 'a':\n    break;\n}\n", {"switch ( x ): case 'a' x2"}},
      {"m.js", "export { a as b };\nexport * as b from './m';\n", {"exports: b x2"}},
      // The items of a module and of a function's body, however deep, and
      // the scopes inside them, named by where they stand.
      {"m.rs", "mod m {\n    fn x() {}\n    #[cfg(test)]\n    mod tests {\n        fn t() {}\n        fn t() {}\n    }\n"
               "    pub(crate) const fn x() {}\n}\n",
       {"mod m: x x2", "mod tests in mod m: t x2"}},
      {"m.rs", "fn f() {\n    struct S;\n    let s = 1;\n    let s = 2;\n    enum S { A }\n    static mut C: u8 = 0;\n"
               "    static C: u8 = 1;\n    macro_rules! m { () => {} }\n    macro_rules! m { () => {} }\n}\n",
       {"fn f: S x2", "fn f: C x2", "fn f: m x2"}},
      {"m.rs", "mod a {\n    impl S {\n        fn new() {}\n    }\n    impl S {\n        fn new() {}\n    }\n}\n",
       {"impl S in mod a: new x2"}},
      {"m.rs", "mod tests {\n    use std::fmt;\n    use super::*;\n    fn fmt() {}\n    pub use std::{fmt, io as fmt2};\n}\n",
       {"mod tests: fmt x2"}},
      {"m.ts", "namespace N {\n  export function f() {}\n  export const f = 1;\n  type T = 1;\n  interface T {}\n}\n",
       {"namespace N: f x2", "namespace N: T x2"}},
      {"m.js", "function outer() {\n  const a = 1;\n  return () => {\n    function b() {}\n    class b {}\n  };\n  let a;\n}\n",
       {"function outer: a x2", "function in function outer: b x2"}},
      {"m.ts", "class C {\n  m(): void {\n    function g() {}\n    function* g() {}\n  }\n}\n", {"function m in class C: g x2"}},
      {"m.py", "def f():\n    def g():\n        def h(): pass\n        class h: pass\n    async def g(): pass\n",
       {"def f: g x2", "def f.g: h x2"}},
      // A function's body with its parameters: in Go, a ":=" that declares
      // no new name, "var" and "const" against each other and what the
      // signature declares (receiver, parameters, named results); in
      // scripts, "let", "const" and "class" against the parameters (read
      // from every form of function and pattern); in every language, a
      // parameter named twice.
      {"m.go", "package p\n\nfunc f(a int) {\n\tx, err := g()\n\ty, err := h()\n\terr := k()\n}\n", {"func f: err x2"}},
      {"m.go", "package p\n\nfunc f() {\n\tvar n = 1\n\tvar n = 2\n\tconst c = 1\n\tvar (\n\t\td = 1 +\n"
               "\t\t\tc\n\t\tc, e int\n\t)\n}\n",
       {"func f: n x2", "func f: c x2"}},
      {"m.go", "package p\n\nfunc (s *Stack[T]) M(a, b int) (n int, err error) {\n\tvar s = 1\n\tb := 2\n"
               "\terr := 3\n}\n",
       {"func Stack.M: s x2", "func Stack.M: b x2", "func Stack.M: err x2"}},
      {"m.go", "package p\n\nvar h = func(w int, w string) {\n\tgo func(v int) {\n\t\tv := 1\n\t}(1)\n}\n",
       {"func: w x2", "func: v x2"}},
      {"m.js", "function f(opts, [a, ...rest], { b, c: { d } }) {\n  const opts = 1;\n  let rest = 2;\n  class d {}\n}\n",
       {"function f: opts x2", "function f: rest x2", "function f: d x2"}},
      {"m.js", "export async function post(url, headers = {}, opts) {\n  const opts = {};\n}\n",
       {"function post: opts x2"}},
      {"m.js", "const g = (x, y) => {\n  let x = 1;\n};\nconst h = y => {\n  const y = 2;\n};\nfunction k(a, a) {}\n",
       {"function g: x x2", "function h: y x2", "function k: a x2"}},
      {"m.ts", "class C {\n  constructor(@Inject() private readonly x: number, this: C) {\n    let x = 1;\n  }\n"
               "  m(a?: string, b: T = {}): void {\n    const b = 2;\n  }\n}\n",
       {"function constructor in class C: x x2", "function m in class C: b x2"}},
      {"m.py", "def f(a, b, *a, **kw):\n    pass\n", {"def f: a x2"}},
      {"m.py", "def f(a, z=None):\n    \"\"\"Doc.\"\"\"\n    global z\n    def g(y):\n        if y:\n            nonlocal y, a\n"
               "    return a\n",
       {"def f: z x2", "def f.g: y x2"}},
      // A block of statements nested in a body: in Go, the block of an
      // "if", an "else" or a loop as a function's body; in scripts, "let",
      // "const" and "class", a switch's clauses sharing one block. A
      // literal opened on a statement's line is a literal still.
      {"m.go", "package p\n\nfunc f(ok bool) {\n\tif ok {\n\t\tx := 1\n\t\tx := 2\n\t} else if y {\n\t\tvar n = 1\n"
               "\t\tconst n = 2\n\t} else {\n\t\terr := a()\n\t\terr := b()\n\t}\n\tfor _, v := range vs {\n"
               "\t\tw, v := 1, 2\n\t\tw, v := 3, 4\n\t}\n}\n",
       {"block if ok: x x2", "block else if y: n x2", "block else: err x2", "block for _ , v := range vs: w x2",
        "block for _ , v := range vs: v x2"}},
      {"m.ts", "function f(ok: boolean) {\n  if (ok) {\n    const a = 1;\n    let a = 2;\n  }\n  switch (k) {\n"
               "    case 1:\n      const b = 1;\n      break;\n    default:\n      const b = 2;\n  }\n"
               "  for (const i of xs) {\n    class C {}\n    class C {}\n  }\n  if (ok) return {\n    a: 1,\n    a: 2,\n  };\n}\n",
       {"block if ( ok ) in function f: a x2", "block switch ( k ) in function f: b x2",
        "block for ( const i of xs ) in function f: C x2", "literal ( ok ) return: a x2"}},
      {"m.rs", "fn f(a: u8, (b, a): (u8, u8), Point { x: c, y }: Point, mut y: u8) {}\n",
       {"fn f: a x2", "fn f: y x2"}},
      // Go's clauses and loops with a header of three parts: each clause
      // of a switch, type switch or select is a block of its own, with the
      // guard's name or what its case receives; a loop's or an "if"'s body
      // past the ";" of its header and past its label. Labels, however
      // deep, are the function's, apart from its variables.
      {"m.go", "package p\n\nfunc f(k string) {\n\tswitch k {\n\tcase \"a\":\n\t\tn := 1\n\t\tn := 2\n\tcase \"b\":\n"
               "\tdefault:\n\t\tvar m = 1\n\t\tm := 2\n\t}\n\tswitch v := x.(type) {\n\tcase int:\n\t\tv := 1\n\t}\n"
               "\tselect {\n\tcase r, ok := <-c:\n\t\tok := true\n\t}\n}\n",
       {"case \"a\" of switch k: n x2", "default of switch k: m x2", "case int of switch v := x . ( type ): v x2",
        "case r , ok := < - c of select: ok x2"}},
      {"m.go", "package p\n\nfunc f() {\n\tfor i := 0; i < 3; i++ {\n\t\tn := 1\n\t\tn := 2\n\t}\n"
               "\tif err := g(); err != nil {\n\t\tx := 1\n\t\tx := 2\n\t}\nouter:\n\tfor _, v := range vs {\n"
               "\t\tw := 1\n\t\tw := 2\n\t}\n}\n",
       {"block for i := 0 ; i < 3 ; i ++: n x2", "block if err := g ( ) ; err != nil: x x2",
        "block for _ , v := range vs: w x2"}},
      {"m.go", "package p\n\nfunc f() {\nretry:\n\tfor {\n\t\tswitch {\n\t\tcase ok:\n\t\tretry:\n\t\t\tg()\n\t\t}\n"
               "\t}\n\tgo func() {\n\tdone:\n\t\tif ok {\n\t\tdone:\n\t\t}\n\t}()\n}\n",
       {"func f: retry x2", "func: done x2"}},
      // A script's destructuring binds its targets beside the names its
      // body declares; a constructor's parameter property is a member of
      // the instance beside its fields, methods and accessors.
      {"m.js", "function f(obj, arr) {\n  const {\n    a,\n    b: c,\n    d = 1,\n    e: { g },\n    ...rest\n  } = obj;\n"
               "  const c = 1;\n  let d;\n  class g {}\n  const rest = 2;\n  const [h, , i = 2] = arr;\n  let i;\n"
               "  if (ok) {\n    let { j } = obj;\n    const j = 3;\n  }\n}\n",
       {"function f: c x2", "function f: d x2", "function f: g x2", "function f: rest x2", "function f: i x2",
        "block if ( ok ) in function f: j x2"}},
      {"m.ts", "class C {\n  constructor(\n    private readonly cache: Map<string, string>,\n    @Inject() public x: number,\n"
               "    override readonly v: number,\n  ) {}\n  cache = new Map();\n  x(): void {}\n  get v(): number {\n"
               "    return 1;\n  }\n}\n",
       {"class C: cache x2", "class C: x x2", "class C: get v x2"}},
      // Every value of a case list, every alternative of a pattern.
      {"m.go", "package p\n\nfunc f(x int) {\n\tswitch x {\n\tcase 1, 2:\n\tcase g(2, 3), 2:\n\t}\n}\n", {"switch x: case 2 x2"}},
      {"m.rs", "fn f(c: u8) -> u8 {\n    match c {\n        | 1 | 2 => 1,\n        Some(1 | 3) | 2 => 2,\n        _ => 0,\n    }\n}\n",
       {"match c: 2 x2"}},
      {"m.rs", "fn f(c: u8) -> u8 {\n    match c {\n        1 | 2 if x => 1,\n        2 if x => 2,\n        _ => 0,\n    }\n}\n",
       {"match c: 2 if x x2"}},
      {"m.py", "def k(c):\n    match c:\n        case 'a' | ('b' | 'c'):\n            pass\n        case 'c' | 'a':\n            pass\n",
       {"match c in k: 'a' x2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats(c.path, c.text), c.repeats) << c.text;
}

// A case value is its value: each language's case labels and match
// patterns bind one value twice where two literals read as one (another
// quote, an escape, a prefix that changes nothing, another base of an
// integer), beside one other value of the switch or match.
TEST(Bindings, OneValueTwiceInAnotherForm) {
  struct Case {
    std::string path, text;
    std::vector<std::string> repeats;
  };
  const std::string js = "switch (c) {\n  case 'go':\n    break;\n  case 'stop':\n    break;\n  case %s:\n    break;\n}\n";
  const std::string go = "package p\n\nfunc f(c string) {\n\tswitch c {\n\tcase \"go\", \"stop\":\n\tcase %s:\n\t}\n}\n";
  const std::string rs = "fn f(c: &str) -> u8 {\n    match c {\n        \"go\" | \"stop\" => 1,\n        %s => 2,\n"
                         "        _ => 0,\n    }\n}\n";
  const std::string py = "def f(c):\n    match c:\n        case 'go' | 'stop':\n            pass\n        case %s:\n"
                         "            pass\n";
  const auto with = [](std::string text, const std::string& value) { return text.replace(text.find("%s"), 2, value); };
  const Case cases[] = {
      {"m.ts", with(js, "\"stop\""), {"switch ( c ): case 'stop' x2"}},
      {"m.js", with(js, "`stop`"), {"switch ( c ): case 'stop' x2"}},
      {"m.js", with(js, "'st\\x6fp'"), {"switch ( c ): case 'stop' x2"}},
      {"m.go", with(go, "`stop`"), {"switch c: case \"stop\" x2"}},
      {"m.go", with(go, "\"\\u0073top\""), {"switch c: case \"stop\" x2"}},
      {"m.rs", with(rs, "r#\"stop\"#"), {"match c: \"stop\" x2"}},
      {"m.rs", with(rs, "\"\\x73top\""), {"match c: \"stop\" x2"}},
      {"m.py", with(py, "\"stop\""), {"match c in f: 'stop' x2"}},
      {"m.py", with(py, "u'stop' | 'halt'"), {"match c in f: 'stop' x2"}},
      {"m.go", "package p\n\nfunc f(n int) {\n\tswitch n {\n\tcase 8:\n\tcase 010, 0x9:\n\t}\n}\n", {"switch n: case 8 x2"}},
      {"m.rs", "fn f(n: u8) -> u8 {\n    match n {\n        3 => 1,\n        0x3u8 => 2,\n        _ => 0,\n    }\n}\n",
       {"match n: 3 x2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats(c.path, c.text), c.repeats) << c.text;
  // Values of another kind, or another value in any form, stand apart.
  const std::string apart[][2] = {
      {"m.ts", with(js, "\"Stop\"")},
      {"m.ts", with(js, "'stop '")},
      {"m.py", with(py, "b'stop'")},
      {"m.rs", with(rs, "b\"stop\"")},
      {"m.go", with(go, "'s'")},
      {"m.js", "switch (c) {\n  case 1:\n    break;\n  case 1n:\n    break;\n  case '1':\n    break;\n}\n"},
  };
  for (const auto& [path, text] : apart) EXPECT_EQ(repeats(path, text), std::vector<std::string>{}) << text;
}

// A value is its value whatever literal spells it: a character and the
// integer of its code point where both meet one known type (Rust's byte
// literal always; Go's rune where the switch's tag or the map's key type
// is known and no interface), a key in another base, a constant
// expression, a discriminant left implicit. Constants that cannot be
// evaluated compare as written, keys that are no constants not at all.
TEST(Bindings, ValuesAcrossLiteralKinds) {
  struct Case {
    std::string path, text;
    std::vector<std::string> repeats;
  };
  const Case cases[] = {
      // Go switches: on a parameter, a "var", a conversion, a type the
      // text declares; a switch on an interface, on a ":=" or on an
      // expression keeps runes apart.
      {"m.go", "package p\n\nfunc k(c byte) int {\n\tswitch c {\n\tcase 'a':\n\tcase 1, 97:\n\t}\n}\n",
       {"switch c: case 97 x2"}},
      {"m.go", "package p\n\nfunc k() {\n\tvar c, d rune = 1, 2\n\tswitch c {\n\tcase 'a':\n\tcase 0x61:\n\t}\n}\n",
       {"switch c: case 97 x2"}},
      {"m.go", "package p\n\nfunc k(x int) {\n\tswitch byte(x) {\n\tcase 'a':\n\tcase 97:\n\t}\n}\n",
       {"switch byte ( x ): case 97 x2"}},
      {"m.go", "package p\n\ntype (\n\tOp byte\n\tAny interface{}\n)\n\nfunc k(o Op, a Any) {\n\tswitch o {\n"
               "\tcase 'a', 97:\n\t}\n\tswitch a {\n\tcase 'a', 97:\n\t}\n}\n",
       {"switch o: case 97 x2"}},
      {"m.go", "package p\n\nfunc k(v interface{}, w any, s string) {\n\tswitch v {\n\tcase 'a', 97:\n\t}\n"
               "\tswitch w {\n\tcase 'a', 97:\n\t}\n\tc := s[0]\n\tswitch c {\n\tcase 'a', 97:\n\t}\n"
               "\tswitch s[1] {\n\tcase 'a', 97:\n\t}\n\tfor _, r := range s {\n\t\tswitch r {\n\t\tcase 'a', 97:\n\t\t}\n\t}\n}\n",
       {}},
      {"m.go", "package p\n\nfunc k(n int) {\n\tswitch n {\n\tcase 1 << 3:\n\tcase 8:\n\t}\n}\n", {"switch n: case 8 x2"}},
      // Go map literals: keys by value, runes beside integers where the
      // key type is known and no interface; struct literals by field.
      {"m.go", "package p\n\nvar m = map[int]string{\n\t0x0: \"x\",\n\t100: \"a\",\n\t0: \"y\",\n}\n",
       {"literal [ int ] string: 0 x2"}},
      {"m.go", "package p\n\nvar m = map[string]int{\n\t\"\\x7a\": 1,\n\t\"z\": 2,\n}\n", {"literal [ string ] int: \"z\" x2"}},
      {"m.go", "package p\n\nvar m = map[byte]map[any]int{\n\t'a': {'b': 1, 98: 2},\n\t97: nil,\n}\n",
       {"literal [ any ] int: 97 x2"}},
      {"m.go", "package p\n\nvar m = map[interface{}]int{\n\t'a': 1,\n\t97: 2,\n}\n", {}},
      {"m.go", "package p\n\nvar t = T{\n\tA: 1,\n\tB: f(x),\n\tA: 2,\n}\n", {"literal var t = T: A x2"}},
      // Python dicts: keys by value; a name and a string, two calls, one
      // key in two nested literals stand apart.
      {"m.py", "CODES = {\n    0x10: 'pause',\n    1: 'start',\n    16: 'resume',\n}\n", {"dict CODES: 16 x2"}},
      {"m.py", "D = {\n    '\\x7a': 1,\n    \"z\": 2,\n    -1: 3,\n    -0x1: 4,\n}\n", {"dict D: 'z' x2", "dict D: -1 x2"}},
      {"m.py", "D = {\n    z: 1,\n    'z': 2,\n    f(x): 3,\n    f(x): 4,\n    'n': {'n': 1},\n    b'z': 5,\n}\n", {}},
      // Rust: a byte literal is a u8; discriminants by value, written as
      // constant expressions or left implicit.
      {"m.rs", "fn f(b: u8) -> u8 {\n    match b {\n        b'a' => 8,\n        97 => 9,\n        _ => 0,\n    }\n}\n",
       {"match b: 97 x2"}},
      {"m.rs", "#[repr(u8)]\npub enum Flag {\n    A = 1,\n    X = 1 << 3,\n    Y = 8,\n}\n", {"enum Flag: = 8 x2"}},
      {"m.rs", "#[repr(u8)]\npub enum E {\n    A = 0,\n    X = 11,\n    B = 1,\n    C = 10,\n    Y,\n}\n",
       {"enum E: = 11 x2"}},
      {"m.rs", "enum E {\n    A,\n    B,\n    C = 1,\n}\n", {"enum E: = 1 x2"}},
      {"m.rs", "#[repr(i8)]\nenum E {\n    A = -2,\n    B,\n    C,\n    D = 0,\n}\n", {"enum E: = 0 x2"}},
      // Implied after a variant that may be left out, or after a
      // discriminant not evaluated: unknown.
      {"m.rs", "enum E {\n    A = 1,\n    #[cfg(unix)]\n    B = 5,\n    C,\n    D = 2,\n    E = 6,\n}\n", {}},
      {"m.rs", "enum E {\n    A = BASE,\n    B,\n    C = 1,\n}\n", {}},
      {"m.rs", "enum E {\n    A = 4,\n    #[cfg(unix)]\n    B,\n    #[cfg(unix)]\n    C = 5,\n    #[cfg(not(unix))]\n"
               "    D = 5,\n}\n",
       {"enum E: = 5 # [ cfg ( unix ) ] x2"}},
      // Scripts: a case's constant, an object's number keys.
      {"m.js", "switch (n) {\n  case 1 << 3:\n    break;\n  case 8:\n    break;\n}\n", {"switch ( n ): case 8 x2"}},
      {"m.ts", "const o = {\n  0x10: 'a',\n  16: 'b',\n  '17': 'c',\n  17: 'd',\n};\n", {"literal o: 16 x2", "literal o: 17 x2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats(c.path, c.text), c.repeats) << c.text;
}

// A name is the name the language reads: Python composes identifiers by
// compatibility, Rust canonically, scripts and Go read them as written;
// strings and keys are never composed.
TEST(Bindings, NamesAsTheLanguageReadsThem) {
  const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
  struct Case {
    std::string path, text;
    std::vector<std::string> repeats;
  };
  const Case cases[] = {
      {"m.py", "class A:\n    def " + nfc + "(self): pass\n    def " + nfd + "(self): pass\n", {"class A: " + nfc + " x2"}},
      {"m.py", "class A:\n    def \xEF\xAC\x81nd(self): pass\n    find = 1\n", {"class A: find x2"}},
      {"m.py", "def f(" + nfc + ", " + nfd + "):\n    pass\n", {"def f: " + nfc + " x2"}},
      {"m.py", "class " + nfc + ":\n    x = 1\nclass " + nfd + ":\n    x = 2\n", {"class " + nfc + ": x x2"}},
      {"m.rs", "impl S {\n    fn " + nfc + "() {}\n    fn " + nfd + "() {}\n}\n", {"impl S: " + nfc + " x2"}},
      {"m.rs", "enum E {\n    " + nfc + ",\n    " + nfd + ",\n}\n", {"enum E: " + nfc + " x2"}},
      {"m.ts", "class C {\n  " + nfc + "() {}\n  " + nfd + "() {}\n}\n", {}},
      {"m.py", "NAMES = {\n    \"" + nfc + "\": 2,\n    \"" + nfd + "\": 3,\n}\n", {}},
      {"m.rs", "fn f(s: &str) -> u8 {\n    match s {\n        \"" + nfc + "\" => 1,\n        \"" + nfd + "\" => 2,\n"
               "        _ => 0,\n    }\n}\n",
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats(c.path, c.text), c.repeats) << c.text;
}

// The attributes of one JSX element are the keys of one literal; an
// enum's explicit discriminants are one value each.
TEST(Bindings, AttributesAndDiscriminants) {
  struct Case {
    std::string path, text;
    std::vector<std::string> repeats;
  };
  const Case cases[] = {
      {"m.tsx", "const b = (\n  <button\n    type=\"submit\"\n    disabled={saving}\n    onClick={() => go({ a: 1 })}\n"
                "    disabled={!ready}\n  >\n    Send\n  </button>\n);\n",
       {"element button: disabled x2"}},
      {"m.jsx", "const a = <Foo.Bar aria-label=\"x\" {...rest} aria-label='y' hidden />;\n", {"element Foo.Bar: aria-label x2"}},
      {"m.tsx", "const s = (\n  <Select<Map<string, Opt>>\n    multi\n    value={v}\n    multi={false}\n  />\n);\n",
       {"element Select: multi x2"}},
      {"m.rs", "#[repr(u8)]\nenum Level {\n    Off = 0,\n    Warn = 2,\n    Info = 3,\n    Debug = 0x3,\n}\n",
       {"enum Level: = 3 x2"}},
      // Legitimately apart: two elements, a spread, type arguments, a
      // comparison; discriminants under cfg alternatives; a script enum's.
      {"m.tsx", "const a = (\n  <div className=\"a\">\n    <span className=\"b\" {...p} />\n  </div>\n);\n"
                "const m: Map<string, number> = new Map<string, number>();\nconst t = a < b && c > d;\n"
                "const u = f<A<B>>(x) + (a < b ? c : d > e ? 1 : 2);\n",
       {}},
      {"m.rs", "enum E {\n    #[cfg(unix)]\n    A = 1,\n    #[cfg(not(unix))]\n    B = 1,\n    C = 2,\n}\n", {}},
      {"m.ts", "enum E {\n  A = 1,\n  B = 1,\n}\n", {}},  // TypeScript lets two members share a value
  };
  for (const Case& c : cases) EXPECT_EQ(repeats(c.path, c.text), c.repeats) << c.text;
}

// Names that legitimately stand twice in one scope, and names of one
// spelling in different scopes.
TEST(Bindings, LegitimateRepeatsInNestedScopes) {
  const std::string legit[][2] = {
      {"m.py", "class A:\n    @property\n    def x(self): return 1\n    @x.setter\n    def x(self, v): pass\n"
               "    @x.deleter\n    def x(self): pass\n"},
      {"m.py", "class A:\n    @overload\n    def f(self, a: int) -> int: ...\n    @typing.overload\n"
               "    def f(self, a: str) -> str: ...\n    def f(self, a): return a\n"},
      {"m.py", "class A:\n    if X:\n        y = 1\n    else:\n        y = 2\n    try:\n        z = 1\n    except E:\n"
               "        z = 2\n"},
      {"m.py", "class A:\n    def f(self): pass\nclass B:\n    def f(self): pass\n"},
      {"m.py", "x = [{'a': 1}, {'a': 2}]\n"},
      {"m.go", "package p\n\ntype A struct {\n\t_ int\n\t_ int\n}\n\nfunc (A) String() string { return \"\" }\n\n"
               "func (*B) String() string { return \"\" }\n"},
      {"m.rs", "impl A {\n    #[cfg(unix)]\n    fn f() {}\n    #[cfg(not(unix))]\n    fn f() {}\n}\nimpl B {\n    fn f() {}\n}\n"
               "impl From<u8> for A {\n    fn from(x: u8) -> A { A }\n}\nimpl From<u16> for A {\n    fn from(x: u16) -> A { A }\n}\n"},
      {"m.rs", "fn f(c: char) -> u8 {\n    match c {\n        'a' if x => 1,\n        'a' => 2,\n        _ => match c {\n"
               "            'a' => 3,\n            _ => 4,\n        },\n    }\n}\n"},
      {"m.ts", "class C {\n  get v(): number { return 1; }\n  set v(x: number) {}\n  run(a: string): void;\n"
               "  run(a: number): void;\n  run(a: any) {}\n  static run() {}\n}\n"},
      {"m.ts", "interface I {\n  m(a: string): void;\n  m(a: number): void;\n}\ninterface I {\n  a: string;\n}\n"
               "interface I {\n  a: string;\n}\n"},
      {"m.ts", "export function f(a: string): void;\nexport function f(a: any) {}\nexport interface I {}\n"
               "export interface I {}\n"},
      {"m.js", "const o = { a: 1, b: { a: 2 }, ...rest };\nconst p = { a: 1 };\n"},
      // Sibling scopes, namespaces, alternatives and overloads in the scopes
      // of modules and function bodies; a statement's rebinding.
      {"m.rs", "mod a {\n    fn x() {}\n}\nmod b {\n    fn x() {}\n    struct x;\n    macro_rules! x { () => {} }\n}\n"
               "fn f() {\n    let y = 1;\n    let y = 2;\n    fn x() {}\n}\n"},
      {"m.rs", "mod m {\n    #[cfg(unix)]\n    fn run() {}\n    #[cfg(not(unix))]\n    fn run() {}\n    const _: u8 = 1;\n"
               "    const _: u8 = 2;\n}\n#[cfg(unix)]\nmod imp {\n    pub fn f() {}\n}\n#[cfg(windows)]\nmod imp {\n"
               "    pub fn f() {}\n}\n"},
      {"m.rs", "mod a {\n    impl S {\n        fn new() {}\n    }\n}\nmod b {\n    impl S {\n        fn new() {}\n    }\n}\n"},
      {"m.rs", "mod a {\n    use std::fmt;\n    use super::*;\n}\nmod b {\n    use std::fmt;\n    use super::*;\n    use std::io as fmt2;\n}\n"},
      {"m.rs", "fn f() -> impl Iterator<Item = u8> {\n    fn g() {}\n    std::iter::empty()\n}\n"
               "fn h() -> impl Iterator<Item = u8> {\n    fn g() {}\n    std::iter::empty()\n}\n"},
      {"m.ts", "namespace N {\n  export function f(a: string): void;\n  export function f(a: any) {}\n  interface I {}\n"
               "  interface I {}\n  export type S = 1;\n  export const S = 1;\n  namespace M {}\n  namespace M {}\n}\n"},
      {"m.js", "function a() {\n  function h() {}\n  if (x) {\n    var y = 1;\n  } else {\n    var z = 2;\n  }\n  y = 3;\n}\n"
               "function b() {\n  function h() {}\n}\nconst o = {\n  m() {\n    const k = 1;\n  },\n  n() {\n    const k = 2;\n  },\n};\n"},
      {"m.py", "def f():\n    x = 1\n    x = 2\n    if x:\n        def g(): pass\n    else:\n        def g(): pass\n"
               "    @overload\n    def h(a: int): ...\n    def h(a): pass\n    @h.register\n    def _(a: int): pass\n"
               "    @h.register\n    def _(a: str): pass\n"},
      {"m.py", "if X:\n    def f():\n        def g(): pass\nelse:\n    def f():\n        def g(): pass\n"},
      {"m.go", "package p\n\nfunc f() {\n\tselect {\n\tcase v, ok := <-a:\n\tcase v, ok := <-b:\n\t}\n}\n"},
      {"m.py", "def k(c):\n    match c:\n        case 'a' | 'b' if c:\n            pass\n        case 'a':\n            pass\n"},
      // A function's names: a ":=" that declares a new name beside one it
      // reuses, names of nested blocks and of sibling functions, lists of
      // types alone, blank names; a script's "var" and "function" that
      // declare a parameter again; Python and Rust bodies that rebind a
      // parameter's name; a parameter named in its type alone.
      {"m.go", "package p\n\nfunc f(cb func(a, b int) error) (int, error) {\n\ta, err := g()\n\tb, err := h()\n"
               "\tif err := k(); err != nil {\n\t\terr := 1\n\t}\n\tfor i := 0; i < 2; i++ {\n\t\ti := 3\n\t}\n}\n\n"
               "func g(x int) {\n\ty := x\n}\n\nfunc h(x int) {\n\ty := x\n}\n\nfunc k(_ int, _ string, int) {\n"
               "\tvar _ = 1\n\tvar _ = 2\n}\n"},
      {"m.go", "package p\n\nfunc (List[T]) Len(List[T], [2]int) int {\n\tswitch v := f(); w := v.(type) {\n"
               "\tcase int:\n\t\t_ = w\n\t}\n\tv, w := 1, 2\n\treturn v + w\n}\n"},
      {"m.ts", "const o = {\n  a: (x) => `${x}`,\n  b: (y): number => {\n    const x = 1;\n    return x;\n  },\n"
               "  c: ok ? f(x, x) : {\n    x: 1,\n  },\n};\n"},
      {"m.js", "function f(a, b) {\n  var a = 1;\n  function b() {}\n  if (a) {\n    let a = 2;\n  }\n}\n"
               "function g(a) {\n  const b = a;\n}\nconst h = (a) => {\n  const b = a;\n};\n"},
      {"m.ts", "function f(this: Window, a: (this: Window, b: number) => void) {\n  const b = 1;\n}\n"},
      // One name in sibling blocks, or again in a block nested in the one
      // that declares it (shadowing, legal in Go and scripts); a script's
      // "var" in a block, which belongs to the function; the names of a
      // loop's header, and of a switch's clauses in braces of their own.
      {"m.go", "package p\n\nfunc f(ok bool) {\n\tx := 0\n\tif ok {\n\t\tx := 1\n\t\tx, y := 2, 3\n\t} else {\n"
               "\t\tx := 4\n\t}\n\tfor x := range xs {\n\t\tx := x\n\t\tif x {\n\t\t\tx := 5\n\t\t}\n\t}\n}\n"},
      {"m.js", "function f(ok, n) {\n  const x = 0;\n  if (ok) {\n    let x = 1;\n    var y = 1;\n    var y = 2;\n"
               "  } else {\n    let x = 2;\n    let y = 3;\n  }\n  for (const x of xs) {\n    const x = 3;\n  }\n"
               "  switch (n) {\n    case 1: {\n      const v = 1;\n      break;\n    }\n    case 2: {\n      const v = 2;\n"
               "    }\n  }\n  try {\n    const r = 1;\n  } catch (e) {\n    const r = 2;\n  } finally {\n    const r = 3;\n  }\n}\n"},
      {"m.py", "def f(g, h=lambda a, b: a, *args, k, m=1, **kw):\n    def g():\n        pass\n    class h:\n        pass\n"},
      // "global" twice, beside a function of its name, in a class's body
      // beside the parameter of the function around it.
      {"m.py", "def f(a, z):\n    global g, b\n    global g\n    def g():\n        pass\n    class C:\n        global z\n"},
      // One name in two clauses of a switch and in a block nested in a
      // clause, a switch's own header beside a clause; a label in two
      // functions, in a function and its literal, and beside a variable of
      // its name.
      {"m.go", "package p\n\nfunc f(k int) {\n\tswitch x := k; x {\n\tcase 1:\n\t\tn := 1\n\t\tx := 2\n\t\tif ok {\n"
               "\t\t\tn := 3\n\t\t}\n\tcase 2:\n\t\tn := 4\n\t}\n\tswitch v := k.(type) {\n\tcase int:\n\t\t_ = v\n"
               "\tcase string:\n\t\t_ = v\n\t}\nretry:\n\tfor {\n\t\tretry := 1\n\t\t_ = retry\n\t}\n"
               "\tgo func() {\n\tretry:\n\t\tfor {\n\t\t}\n\t}()\n}\n\nfunc g() {\nretry:\n\tfor {\n\t}\n}\n"},
      // Composite literals in the headers of loops and "if"s: their keys are
      // no labels, their items no statements.
      {"m.go", "package p\n\nfunc f() {\n\tfor k := range map[Kind]string{\n\t\tA: \"a\",\n\t} {\n\t\tg(k)\n\t}\n"
               "\tfor k := range map[Kind]string{\n\t\tA: \"b\",\n\t} {\n\t\tg(k)\n\t}\n"
               "\tif err := run(Config{\n\t\tName: \"x\",\n\t}); err != nil {\n\t\treturn\n\t}\n"
               "\tif err := run(Config{\n\t\tName: \"y\",\n\t}); err != nil {\n\t\treturn\n\t}\n}\n"},
      // A destructuring's rename binds the new name, an object literal's
      // shorthand nothing; "var" may destructure a parameter's name again.
      // A static member beside a parameter property, and a plain parameter
      // beside a member of its name.
      {"m.js", "function f(obj, a) {\n  const {\n    x: c2,\n  } = obj;\n  const x = 3;\n  const o = { y, z };\n"
               "  const y = 1;\n  var { a } = obj;\n}\n"},
      {"m.ts", "class C {\n  constructor(private readonly url: string, plain: number) {}\n  static url = 1;\n"
               "  plain = 2;\n}\n"},
      {"m.rs", "fn f(x: u8, Some(y): Option<u8>, &self) {\n    let x = x + 1;\n    fn y() {}\n}\n"},
  };
  for (const auto& [path, text] : legit) EXPECT_EQ(repeats(path, text), std::vector<std::string>{}) << text;
}

// Text no reader parses still binds every name in a named scope: a block
// read as a function's body whose header reads as a statement's binds its
// labels to that function.
TEST(Bindings, BrokenTextBindsInNamedScopes) {
  const std::pair<std::string, std::string> texts[] = {
      {"m.go", "package p\n\nfunc\nswitch {\ncase 1:\nr:\n\tfor {\n\t}\n}\n"},
      {"m.go", "package p\n\nfunc\nselect {\ncase <-c:\nr:\n}\n"},
  };
  for (const auto& [path, text] : texts) {
    const ParsedText parsed(language_of_path(path), text);
    for (const ScopedBinding& binding : parsed.analyzer().scoped_bindings(parsed)) {
      EXPECT_FALSE(binding.scope.empty() || binding.name.empty()) << text << binding.scope << ": " << binding.name;
    }
  }
}

// The plain rebindings of a Python module name repeat only what a
// function, class or import binds (the verifier groups them so).
TEST(Bindings, PlainRebindings) {
  EXPECT_TRUE(plain_rebinding(binding_form::kForTarget));
  EXPECT_TRUE(plain_rebinding(binding_form::kGlobalAssignment));
  EXPECT_FALSE(plain_rebinding(binding_form::kAssignment));
  EXPECT_FALSE(plain_rebinding("import"));
}

}  // namespace
}  // namespace zelk::convergence::bindings
