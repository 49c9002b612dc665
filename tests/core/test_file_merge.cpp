// One file merged as stored bytes: deletions and non-text bytes are never
// merged as text, and a side equal to the base yields to the other whole;
// what the bytes decide alone comes first. Then the two roads of the door:
// whatever either joins is a merge only when the clean gate passes it as it
// would be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/convergence/types.hpp"
#include "core/ops/file_merge.hpp"

namespace zelk {
namespace {

using file_merge::FileMergeOutcome;
using file_merge::Road;
using file_merge::Verdict;
using Kind = FileMergeOutcome::Kind;
using Version = std::optional<std::string>;

TEST(FileMerge, Outcomes) {
  const std::string base = "a\nb\nc\n";
  const std::string binary = std::string("\x89PNG\0\xff", 6);
  const std::string other_binary = std::string("\x89PNG\0\xfe", 6);
  struct Case {
    const char* name;
    Version base, left, right;
    Verdict verdict;
    Kind kind;
    std::string merged;
    std::size_t regions;
  };
  const Case cases[] = {
      {"both sides equal", base, "x\n", "x\n", Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"both deleted", base, std::nullopt, std::nullopt, Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"left deleted, right as the base", base, std::nullopt, base, Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"right deleted, left as the base", base, base, std::nullopt, Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"binary changed on the right only", binary, binary, other_binary, Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"created on the right only", std::nullopt, std::nullopt, "new\n", Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"deleted against changed", base, std::nullopt, "a\nB\nc\n", Verdict::Deleted, Kind::Conflict, "", 0},
      {"changed against deleted", base, "A\nb\nc\n", std::nullopt, Verdict::Deleted, Kind::Conflict, "", 0},
      {"binary changed on both sides", binary, other_binary, "text\n", Verdict::NotText, Kind::Conflict, "", 0},
      // Bytes that are not text are told first, even where no base says
      // the sides were created apart.
      {"binary created on both sides", std::nullopt, binary, other_binary, Verdict::NotText, Kind::Conflict, "", 0},
      {"binary base, text sides", binary, "l\n", "r\n", Verdict::NotText, Kind::Conflict, "", 0},
      {"changes on different lines", base, "A\nb\nc\n", "a\nb\nC\n", Verdict::Texts, Kind::Merged, "A\nb\nC\n", 0},
      {"created by both alike but for one line", std::nullopt, "x\ny\n", "x\nz\n", Verdict::CreatedApart,
       Kind::Conflict, "", 1},
      // The line merge takes the side that changed the empty text: with no
      // base, which one was there first is not known.
      {"created by both, one empty", std::nullopt, "", "x\n", Verdict::CreatedApart, Kind::Conflict, "", 0},
      {"the same line changed apart", base, "a\nL\nc\n", "a\nR\nc\n", Verdict::Texts, Kind::Conflict, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_merge::decide({c.base, c.left, c.right}), c.verdict) << c.name;
    const FileMergeOutcome outcome = file_merge::merge_file({c.base, c.left, c.right}, file_merge::by_line_merge("f.txt"));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.merged, c.merged) << c.name;
    EXPECT_EQ(outcome.regions.size(), c.regions) << c.name;
  }
}

// Why the text a road joined was refused: the door's gate, or the
// pipeline's own over the line merge it checked; empty when nothing was.
std::string refusal(const FileMergeOutcome& outcome) {
  if (!outcome.refusal.empty() || !outcome.pipeline) return outcome.refusal;
  for (const convergence::EscalationRecord& record : outcome.pipeline->escalations) {
    if (record.reason.kind() == convergence::EscalationReason::Kind::VerificationFailed) {
      return record.recommended_action;
    }
  }
  return {};
}

TEST(FileMerge, RoadsJoinOnlyWhatTheCleanGatePasses) {
  const std::string defs = "def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 26\n";
  const std::string b_before_m = "def a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef m():\n    return 13\n\n\n"
                                 "def z():\n    return 26\n";
  const std::string b_before_z = "def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef b():\n    return 3\n\n\n"
                                 "def z():\n    return 26\n";
  const std::string a_changed = "def a():\n    return 10\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 26\n";
  const std::string z_changed = "def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 260\n";
  const std::string both_changed = "def a():\n    return 10\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 260\n";
  const auto py = [](const std::string& imports, const std::string& first, const std::string& second) {
    return imports + "\n\ndef first():\n    return " + first + "\n\n\ndef second():\n    return " + second + "\n";
  };
  const std::string imports = "import os\n\ndef f():\n    return 1\n";
  const std::string with_sys = "import os\nimport sys\n\ndef f():\n    return 1\n";
  const std::string with_json = "import os\nimport json\n\ndef f():\n    return 1\n";
  const std::optional<TrustLevel> full = TrustLevel::Full;
  struct Case {
    const char* name;
    Road road;
    Version base, left, right;
    std::optional<TrustLevel> left_trust;
    Kind kind;
    Verdict verdict;
    std::string merged;
    const char* refused;  // a word the refusal names; empty: none
    std::size_t regions;
    bool by_resolver;
  };
  const Case cases[] = {
      // Each side adds its own b, in two places: the line merge joins them
      // and the gate refuses the name bound twice, on either road.
      {"one name defined twice, line merge", Road::LineMerge, defs, b_before_m, b_before_z, full, Kind::Conflict,
       Verdict::Texts, "", "'b'", 0, false},
      {"one name defined twice, pipeline", Road::Pipeline, defs, b_before_m, b_before_z, full, Kind::Conflict,
       Verdict::Texts, "", "'b'", 0, false},
      {"changes apart, line merge", Road::LineMerge, defs, a_changed, z_changed, full, Kind::Merged, Verdict::Texts, both_changed, "", 0, false},
      {"changes apart, pipeline", Road::Pipeline, defs, a_changed, z_changed, full, Kind::Merged, Verdict::Texts, both_changed, "", 0, false},
      // Two imports added at one place: the line merge alone cannot join
      // them, the pipeline's pattern does, and an untrusted side leaves
      // them to the region resolver.
      {"imports at one place, line merge", Road::LineMerge, imports, with_sys, with_json, full, Kind::Conflict,
       Verdict::Texts, "", "", 1, false},
      {"imports at one place, pipeline", Road::Pipeline, imports, with_sys, with_json, full, Kind::Merged,
       Verdict::Texts, "import os\nimport sys\nimport json\n\ndef f():\n    return 1\n", "", 0, false},
      {"imports at one place, an untrusted side", Road::Pipeline, imports, with_sys, with_json, TrustLevel::Untrusted,
       Kind::Merged, Verdict::Texts, "import os\nimport json\nimport sys\n\ndef f():\n    return 1\n", "", 1, true},
      // What the pipeline composed is tidied: each side removed one use of
      // `a`, the merge removed both, and its import goes.
      {"an import the merge left unused", Road::Pipeline, py("from m import a", "a(1)", "a(2)"),
       py("from m import a\nimport os", "os.sep", "a(2)"), py("from m import a\nimport re", "a(1)", "re.I"), full,
       Kind::Merged, Verdict::Texts, py("import os\nimport re", "os.sep", "re.I"), "", 0, false},
      {"created apart, pipeline", Road::Pipeline, std::nullopt, b_before_m, b_before_z, full, Kind::Conflict,
       Verdict::CreatedApart, "", "", 1, false},
      {"deleted against changed, pipeline", Road::Pipeline, defs, std::nullopt, both_changed, full, Kind::Conflict,
       Verdict::Deleted, "", "", 0, false},
      {"bytes that are not text, pipeline", Road::Pipeline, std::string("caf\xe9\n"), std::string("caf\xe9\nl\n"),
       std::string("r\ncaf\xe9\n"), full, Kind::Conflict, Verdict::NotText, "", "", 0, false},
      {"one side as the base, pipeline", Road::Pipeline, defs, defs, b_before_z, full, Kind::TakeRight,
       Verdict::TakeRight, "", "", 0, false},
  };
  for (const Case& c : cases) {
    const FileMergeOutcome outcome =
        file_merge::merge_file({c.base, c.left, c.right}, {"m.py", c.road, "left", "right", c.left_trust, full});
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
    EXPECT_EQ(outcome.merged, c.merged) << c.name;
    const std::string why = refusal(outcome);
    EXPECT_EQ(why.empty(), std::string_view(c.refused).empty()) << c.name << ": " << why;
    EXPECT_NE(why.find(c.refused), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(outcome.regions.size(), c.regions) << c.name;
    EXPECT_EQ(outcome.resolver.has_value(), c.by_resolver) << c.name;
    EXPECT_EQ(outcome.pipeline.has_value(), c.road == Road::Pipeline && c.verdict == Verdict::Texts) << c.name;
  }
}

// `text` inserted before the last `anchor` of `base`, or at its end for an
// empty anchor.
std::string inserted(const std::string& base, const std::string& anchor, const std::string& text) {
  const std::size_t at = anchor.empty() ? base.size() : base.rfind(anchor);
  EXPECT_NE(at, std::string::npos) << anchor;
  return base.substr(0, at) + text + base.substr(at);
}

// One change of a side: `text` inserted before the last `anchor` (at the
// end for an empty one).
struct Insertion {
  std::string anchor, text;
};

// A file whose sides each insert one text into the base.
struct Insertions {
  const char* name;
  const char* path;
  std::string base;
  Insertion left, right;

  std::string left_text() const { return inserted(base, left.anchor, left.text); }
  std::string right_text() const { return inserted(base, right.anchor, right.text); }
};

const Road kRoads[] = {Road::LineMerge, Road::Pipeline};
const char* road_name(Road road) { return road == Road::Pipeline ? "pipeline" : "line merge"; }

FileMergeOutcome merged_by(const Insertions& c, Road road) {
  return file_merge::merge_file({c.base, c.left_text(), c.right_text()},
                                {c.path, road, "left", "right", TrustLevel::Full, TrustLevel::Full});
}

// Each side adds a definition of one name to one scope: a member of one
// type, a key of one literal, a pattern of one match (a value of a case
// list counting on its own), one module name in two forms, or one name in
// a scope nested in a module or a function, however deep. No road writes
// such a text.
TEST(FileMerge, OneNameDefinedOncePerScope) {
  const std::string queue =
      "export class Queue {\n  items: number[] = [];\n\n  push(x: number): void {\n    this.items.push(x);\n  }\n}\n";
  const std::string defaults = "DEFAULTS = {\n    \"host\": \"localhost\",\n}\n";
  const std::string opts = "const opts = {\n  url: \"/api\",\n};\n";
  const std::string config = "package srv\n\ntype Config struct {\n\tAddr string\n}\n";
  const std::string kind = "fn kind(c: char) -> u8 {\n    match c {\n        'a' => 1,\n        _ => 0,\n    }\n}\n";
  const std::string py_kind =
      "def kind(c):\n    match c:\n        case 'a':\n            return 1\n        case _:\n            return 0\n";
  const std::string stack = "pub struct Stack {\n    items: Vec<i32>,\n}\n\nimpl Stack {\n    pub fn push(&mut self, x: i32) {\n"
                            "        self.items.push(x);\n    }\n}\n";
  const std::string box = "class Box:\n    def __init__(self):\n        self.items = []\n\n    def put(self, x):\n"
                          "        self.items.append(x)\n";
  const std::string ts = "export const a = 1;\n\nexport function f() {\n  return a;\n}\n";
  const std::string rs = "pub fn a() -> u8 {\n    1\n}\n";
  const std::string js = "function a() {\n  return 1;\n}\n";
  const std::string py = "import os\n\n\ndef base():\n    return os.sep\n";
  const std::string len = "\n    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n";
  const std::string tests = "pub fn add(a: u8, b: u8) -> u8 {\n    a + b\n}\n\n#[cfg(test)]\nmod tests {\n"
                            "    use super::*;\n\n    #[test]\n    fn adds() {\n        assert_eq!(add(1, 2), 3);\n    }\n}\n";
  const std::string ns = "namespace N {\n  export function a() {\n    return 1;\n  }\n\n  export function b() {\n"
                         "    return 2;\n  }\n}\n";
  const std::string py_nested = "class A:\n    class B:\n        def a(self):\n            return 1\n\n"
                                "        def b(self):\n            return 2\n";
  const std::string py_fn = "def outer():\n    def a():\n        return 1\n\n    def b():\n        return 2\n\n"
                            "    return a() + b()\n";
  const std::string js_fn = "function outer() {\n  function a() {\n    return 1;\n  }\n\n  function b() {\n"
                            "    return 2;\n  }\n\n  return a() + b();\n}\n";
  const std::string rs_fn = "fn outer() -> u8 {\n    fn a() -> u8 {\n        1\n    }\n\n    fn b() -> u8 {\n"
                            "        2\n    }\n\n    a() + b()\n}\n";
  const std::string deep = "export class S {\n  run(): number {\n    function level1() {\n      const level2 = () => {\n"
                           "        function a() {\n          return 1;\n        }\n\n        return a();\n      };\n"
                           "      return level2();\n    }\n    return level1();\n  }\n}\n";
  const std::string ts_class = "namespace N {\n  export class C {\n    a(): number {\n      return 1;\n    }\n  }\n}\n";
  const std::string go = "package p\n\nfunc f(s string) int {\n\tswitch s {\n\tcase \"a\":\n\t\treturn 1\n"
                         "\tcase \"b\":\n\t\treturn 2\n\t}\n\treturn 0\n}\n";
  const std::string go_types = "package p\n\nfunc f(v any) int {\n\tswitch v.(type) {\n\tcase bool:\n\t\treturn 1\n"
                               "\t}\n\treturn 0\n}\n";
  const std::string js_switch = "function f(s) {\n  switch (s) {\n    case \"a\":\n      return 1;\n    case \"b\":\n"
                                "      return 2;\n  }\n  return 0;\n}\n";
  const std::string rs_match = "fn f(s: &str) -> u8 {\n    match s {\n        \"a\" => 1,\n        \"b\" => 2,\n"
                               "        _ => 0,\n    }\n}\n";
  const std::string py_match = "def f(s):\n    match s:\n        case \"a\":\n            return 1\n"
                               "        case \"b\":\n            return 2\n    return 0\n";
  const Insertions cases[] = {
      {"a TypeScript class's method", "m.ts", queue,
       {"}\n", "\n  size(): number {\n    return this.items.length;\n  }\n"},
       {"}\n", "\n  size(): number {\n    return this.items.filter((x) => x > 0).length;\n  }\n"}},
      {"a Python dict's key", "m.py", defaults, {"}\n", "    \"timeout\": 5,\n"}, {"}\n", "    \"timeout\": 30,\n"}},
      {"a JavaScript object's key", "m.js", opts, {"};\n", "  retries: 3,\n"}, {"};\n", "  retries: 0,\n"}},
      {"a Go struct's field", "m.go", config, {"}\n", "\tLimit int\n"}, {"}\n", "\tLimit int64\n"}},
      {"a Rust match's arm", "m.rs", kind, {"        _ =>", "        'b' => 2,\n"}, {"        _ =>", "        'b' => 3,\n"}},
      {"a Python match's case", "m.py", py_kind, {"        case _:", "        case 'b':\n            return 2\n"},
       {"        case _:", "        case 'b':\n            return 3\n"}},
      {"a Rust type's method across impl blocks", "m.rs", stack, {"}\n", len},
       {"", "\nimpl Stack {" + len + "}\n"}},
      {"a Python method added at two places", "m.py", box, {"\n    def put", "\n    def size(self):\n        return len(self.items)\n"},
       {"", "\n    def size(self):\n        return 0\n"}},
      {"a Go field and a method of its type", "m.go", config, {"}\n", "\tLimit int\n"},
       {"", "\nfunc (c *Config) Limit() int {\n\treturn 10\n}\n"}},
      {"a TypeScript type alias and an interface", "m.ts", ts, {"\nexport function", "\nexport type Shape = { w: number };\n"},
       {"", "\nexport interface Shape {\n  h: number;\n}\n"}},
      {"a Rust struct and an enum", "m.rs", rs, {"pub fn", "pub struct Mode {\n    on: bool,\n}\n\n"},
       {"", "\npub enum Mode {\n    On,\n    Off,\n}\n"}},
      {"a Rust module declared and defined", "m.rs", rs, {"pub fn", "mod util;\n\n"}, {"", "\nmod util {\n    pub fn b() {}\n}\n"}},
      {"an export list's name and an exported function", "m.js", js,
       {"function a", "import { draw } from './draw';\n\nexport { draw as render };\n\n"},
       {"", "\nexport function render() {\n  return a();\n}\n"}},
      {"an export list's default and a default export", "m.js", js, {"", "\nexport { a as default };\n"},
       {"function a", "export default function main() {\n  return a();\n}\n\n"}},
      {"a Python function and a for target", "m.py", py, {"", "\n\ndef item():\n    return 1\n"},
       {"\n\ndef base", "\n\nfor item in range(3):\n    print(item)\n"}},
      {"a Python class and a with target", "m.py", py, {"", "\n\nclass Config:\n    pass\n"},
       {"\n\ndef base", "\n\nwith open('cfg') as Config:\n    print(Config.read())\n"}},
      {"a Python import and an assignment expression", "m.py", py, {"\n\ndef base", "from re import match\n"},
       {"", "\n\nif (match := os.environ.get('M')):\n    print(match)\n"}},
      {"a Python function and an assignment after global", "m.py", py, {"", "\n\ndef counter():\n    return 0\n"},
       {"\n\ndef base", "\n\ndef reset():\n    global counter\n    counter = 0\n"}},
      {"a Rust module's function", "f.rs", "mod m {\n    fn a() {}\n\n    fn b() {}\n}\n",
       {"    fn a", "    fn x() -> u8 { 1 }\n\n"}, {"}\n", "\n    fn x() -> u8 { 2 }\n"}},
      {"a Rust test module's test", "f.rs", tests,
       {"    #[test]\n    fn adds", "    #[test]\n    fn parses() {\n        assert!(true);\n    }\n\n"},
       {"}\n", "\n    #[test]\n    fn parses() {\n        assert!(false);\n    }\n"}},
      {"a Rust test module's import", "f.rs", tests, {"\n    #[test]", "    use std::fmt;\n"}, {"}\n", "\n    use std::fmt;\n"}},
      {"a TypeScript namespace's function", "f.ts", ns, {"  export function a", "  export function x() {\n    return 8;\n  }\n\n"},
       {"}\n", "\n  export function x() {\n    return 9;\n  }\n"}},
      {"a Python class's nested class's method", "f.py", py_nested,
       {"        def a", "        def x(self):\n            return 8\n\n"}, {"", "\n        def x(self):\n            return 9\n"}},
      {"a Python function's nested function", "f.py", py_fn, {"    def a", "    def x():\n        return 8\n\n"},
       {"\n    return a()", "\n    def x():\n        return 9\n"}},
      {"a JavaScript function's nested function", "f.js", js_fn, {"  function a", "  function x() {\n    return 8;\n  }\n\n"},
       {"\n  return a()", "\n  function x() {\n    return 9;\n  }\n"}},
      {"a Rust function's nested function", "f.rs", rs_fn, {"    fn a", "    fn x() -> u8 {\n        8\n    }\n\n"},
       {"\n    a() + b()", "\n    fn x() -> u8 {\n        9\n    }\n"}},
      {"a function four scopes deep", "f.ts", deep,
       {"        function a", "        function x() {\n          return 8;\n        }\n\n"},
       {"\n        return a();", "\n        function x() {\n          return 9;\n        }\n"}},
      {"a TypeScript namespace's class's method", "f.ts", ts_class, {"    a(): number", "    x(): number {\n      return 8;\n    }\n\n"},
       {"  }\n}\n", "\n    x(): number {\n      return 9;\n    }\n"}},
      {"a Go case list's value", "f.go", go, {"\tcase \"a\"", "\tcase \"x\", \"y\":\n\t\treturn 9\n"},
       {"\t}\n\treturn 0", "\tcase \"x\":\n\t\treturn 8\n"}},
      {"a Go type switch's type", "f.go", go_types, {"\tcase bool", "\tcase int, string:\n\t\treturn 9\n"},
       {"\t}\n\treturn 0", "\tcase string:\n\t\treturn 8\n"}},
      {"a JavaScript switch's case list", "f.js", js_switch, {"    case \"a\"", "    case \"x\":\n    case \"y\":\n      return 9;\n"},
       {"  }\n  return 0", "    case \"x\":\n      return 8;\n"}},
      {"a TypeScript switch's case list", "f.ts", js_switch, {"    case \"a\"", "    case \"x\":\n    case \"y\":\n      return 9;\n"},
       {"  }\n  return 0", "    case \"x\":\n      return 8;\n"}},
      {"a Rust arm's alternative", "f.rs", rs_match, {"        \"a\"", "        \"x\" | \"y\" => 9,\n"},
       {"        _ =>", "        \"x\" => 8,\n"}},
      {"a Python case's alternative", "f.py", py_match, {"        case \"a\"", "        case \"x\" | \"y\":\n            return 9\n"},
       {"    return 0", "        case \"x\":\n            return 8\n"}},
  };
  for (const Insertions& c : cases) {
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = merged_by(c, road);
      EXPECT_EQ(outcome.kind, Kind::Conflict) << c.name << ", " << road_name(road) << ":\n" << outcome.merged;
    }
  }
}

// A function's body with its parameters is one scope, and a signature is
// what its language accepts: each side adds one binding of a name to one
// function, a parameter or a declaration of its body (Go's ":=", "var" and
// "const"; a script's "let", "const" and "class"), or a parameter a Python
// signature refuses after the other side's. No road writes the merge.
TEST(FileMerge, OneNamePerFunctionBodyAndSignaturesTheLanguageAccepts) {
  struct Form {
    Insertions merge;
    const char* fault;
  };
  const char* const twice = " bound 2 times in ";
  const std::string go = "package p\n\nfunc f(\n\ta int,\n) int {\n\tb := a\n\treturn b\n}\n";
  const std::string js = "function f(\n  a,\n) {\n  const b = a;\n  return b;\n}\n";
  const std::string ts = "export const f = (\n  a: number,\n): number => {\n  const b = a;\n  return b;\n};\n";
  const std::string py = "def f(\n    a,\n    # options\n):\n    b = a\n    return b\n";
  const std::string rs = "fn f(\n    a: u8,\n) -> u8 {\n    let b = a;\n    b\n}\n";
  const Form forms[] = {
      {{"Go's := twice", "f.go", go, {"\tb := a", "\tx := 1\n"}, {"\treturn b", "\tx := 2\n"}}, twice},
      {{"Go's var twice", "f.go", go, {"\tb := a", "\tvar x = 1\n"}, {"\treturn b", "\tvar x = 2\n"}}, twice},
      {{"Go's const and var", "f.go", go, {"\tb := a", "\tconst x = 1\n"}, {"\treturn b", "\tvar x = 2\n"}}, twice},
      {{"a Go parameter and a var", "f.go", go, {") int", "\tx int,\n"}, {"\treturn b", "\tvar x = 2\n"}}, twice},
      {{"a Go parameter and a :=", "f.go", go, {") int", "\tx int,\n"}, {"\treturn b", "\tx := 2\n"}}, twice},
      {{"JavaScript's let and const", "f.js", js, {"  const b", "  let x = 1;\n"}, {"  return b", "  const x = 2;\n"}},
       twice},
      {{"a JavaScript parameter and a const", "f.js", js, {") {", "  x,\n"}, {"  return b", "  const x = 2;\n"}}, twice},
      {{"a JavaScript parameter and a let", "f.js", js, {") {", "  x,\n"}, {"  return b", "  let x = 2;\n"}}, twice},
      {{"a JavaScript parameter and a class", "f.js", js, {") {", "  x,\n"}, {"  return b", "  class x {}\n"}}, twice},
      {{"a TypeScript parameter and a const", "f.ts", ts, {"): number", "  x: string,\n"},
        {"  return b", "  const x = 2;\n"}},
       twice},
      {{"a Go parameter named twice", "f.go", go, {"\ta int", "\tx int,\n"}, {") int", "\tx string,\n"}}, twice},
      {{"a JavaScript parameter named twice", "f.js", js, {"  a,", "  x,\n"}, {") {", "  x = 1,\n"}}, twice},
      {{"a TypeScript parameter named twice", "f.ts", ts, {"  a: number", "  x: string,\n"}, {"): number", "  x: number,\n"}},
       twice},
      {{"a Python parameter named twice", "f.py", py, {"    a,", "    x,\n"}, {"):", "    x=1,\n"}}, twice},
      {{"a Rust parameter named twice", "f.rs", rs, {"    a: u8", "    x: u8,\n"}, {") -> u8", "    x: u16,\n"}}, twice},
      {{"a Python parameter without a default after one with it", "f.py", py, {"    # options", "    x=1,\n"},
        {"):", "    y,\n"}},
       "Parameter 'y' of def f refused where it stands"},
  };
  for (const Form& form : forms) {
    const Insertions& c = form.merge;
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = merged_by(c, road);
      EXPECT_EQ(outcome.kind, Kind::Conflict) << c.name << ", " << road_name(road) << ":\n" << outcome.merged;
      EXPECT_NE(refusal(outcome).find(form.fault), std::string::npos)
          << c.name << ", " << road_name(road) << ": " << refusal(outcome);
    }
  }
}

// The forms in which one name legitimately stands twice in one scope, one
// added by each side apart: every road writes both.
TEST(FileMerge, LegitimateRepeatsStayClean) {
  const std::string property = "class T:\n    @property\n    def x(self):\n        return self._x\n\n"
                               "    def m(self):\n        return 1\n";
  const std::string overloaded = "from typing import overload\n\n\n@overload\ndef f(x: int) -> int: ...\n"
                                 "def f(x):\n    return x\n";
  const std::string ts_overloaded = "export function f(a: string): string;\nexport function f(a: any) {\n  return a;\n}\n";
  const std::string opts = "export interface Opts {\n  a: string;\n}\n\nexport const x = 1;\n";
  const std::string run = "fn main() {\n    run();\n}\n";
  const std::string py = "import os\n\n\ndef main():\n    return 1\n";
  const std::string types = "package p\n\ntype A struct{}\n\ntype B struct{}\n";
  const std::string rust_types = "pub struct A;\n\npub struct B;\n";
  const std::string go = "package p\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println()\n}\n";
  const Insertions cases[] = {
      {"a property's setter and deleter", "m.py", property,
       {"\n    def m", "\n    @x.setter\n    def x(self, v):\n        self._x = v\n"},
       {"", "\n    @x.deleter\n    def x(self):\n        del self._x\n"}},
      {"Python overloads", "m.py", overloaded, {"@overload", "@overload\ndef f(x: str) -> str: ...\n"},
       {"def f(x):", "@overload\ndef f(x: bytes) -> bytes: ...\n"}},
      {"TypeScript overloads", "m.ts", ts_overloaded, {"export function f(a: string)", "export function f(a: number): number;\n"},
       {"export function f(a: any)", "export function f(a: boolean): boolean;\n"}},
      {"TypeScript interfaces merged", "m.ts", opts, {"export interface", "export interface Opts {\n  c: boolean;\n}\n\n"},
       {"", "\nexport interface Opts {\n  b: number;\n}\n"}},
      {"Rust alternatives under cfg", "m.rs", run, {"fn main", "#[cfg(unix)]\nfn run() {}\n\n"},
       {"", "\n#[cfg(not(unix))]\nfn run() {}\n"}},
      {"Python alternatives under if and try", "m.py", py,
       {"", "\n\nif os.name == 'nt':\n    def sep():\n        return 'nt'\nelse:\n    def sep():\n        return 'posix'\n"},
       {"\n\ndef main", "\ntry:\n    import json\nexcept ImportError:\n    json = None\n"}},
      {"Go methods of one name on two types", "m.go", types, {"\ntype B", "\nfunc (A) String() string { return \"a\" }\n"},
       {"", "\nfunc (B) String() string { return \"b\" }\n"}},
      {"Rust methods of one name on two types", "m.rs", rust_types,
       {"\npub struct B", "\nimpl A {\n    pub fn new() -> A {\n        A\n    }\n}\n"},
       {"", "\nimpl B {\n    pub fn new() -> B {\n        B\n    }\n}\n"}},
      {"Go init and the blank name", "m.go", go, {"\nfunc main", "\nvar _ = fmt.Sprint\n\nfunc init() {}\n"},
       {"", "\nvar _ = fmt.Sprintf\n\nfunc init() {}\n"}},
      // One name in two sibling scopes, nested ones included.
      {"Rust functions of one name in two modules", "m.rs", "mod a {\n    fn p() {}\n}\n\nmod b {\n    fn q() {}\n}\n",
       {"}\n\nmod b", "\n    fn x() {}\n"}, {"}\n", "\n    fn x() {}\n"}},
      {"Rust methods of one name on one type's name in two modules", "m.rs",
       "mod a {\n    pub struct S;\n}\n\nmod b {\n    pub struct S;\n}\n",
       {"}\n\nmod b", "\n    impl S {\n        pub fn new() -> S {\n            S\n        }\n    }\n"},
       {"}\n", "\n    impl S {\n        pub fn new() -> S {\n            S\n        }\n    }\n"}},
      {"Python helpers of one name in two functions", "m.py", "def one():\n    return 1\n\n\ndef two():\n    return 2\n",
       {"    return 1", "    def helper():\n        return 1\n\n"}, {"    return 2", "    def helper():\n        return 2\n\n"}},
      {"JavaScript helpers of one name in two functions", "m.js",
       "function one() {\n  return 1;\n}\n\nfunction two() {\n  return 2;\n}\n",
       {"  return 1", "  function helper() {\n    return 1;\n  }\n\n"},
       {"  return 2", "  function helper() {\n    return 2;\n  }\n\n"}},
      {"TypeScript constants of one name in two namespaces", "m.ts",
       "namespace A {\n  export const p = 1;\n}\n\nnamespace B {\n  export const q = 2;\n}\n",
       {"}\n\nnamespace B", "  export const x = 1;\n"}, {"}\n", "  export const x = 2;\n"}},
      {"Python functions of one name under if and else in a function", "m.py", "def build(fast):\n    return fast\n",
       {"    return fast", "    if fast:\n        def step():\n            return 1\n    else:\n        def step():\n"
                         "            return 2\n"},
       {"", "\n\ndef other():\n    return 3\n"}},
      // Overloads, alternatives and accessors in nested scopes.
      {"TypeScript overloads in a namespace", "m.ts",
       "namespace N {\n  export function f(a: string): string;\n  export function f(a: any) {\n    return a;\n  }\n}\n",
       {"  export function f(a: string)", "  export function f(a: number): number;\n"},
       {"  export function f(a: any)", "  export function f(a: boolean): boolean;\n"}},
      {"Rust alternatives under cfg in a module", "m.rs", "mod m {\n    fn main() {\n        run();\n    }\n}\n",
       {"    fn main", "    #[cfg(unix)]\n    fn run() {}\n\n"}, {"}\n", "\n    #[cfg(not(unix))]\n    fn run() {}\n"}},
      {"a Rust type and a function of one name in a module", "m.rs", "mod m {\n    pub fn a() {}\n}\n",
       {"    pub fn a", "    pub struct Mode {\n        on: bool,\n    }\n\n"}, {"}\n", "\n    pub fn Mode() {}\n"}},
      {"a TypeScript type and a value of one name in a namespace", "m.ts", "namespace N {\n  export const a = 1;\n}\n",
       {"  export const a", "  export type Shape = { w: number };\n"}, {"}\n", "  export const Shape = 1;\n"}},
      {"Python implementations registered as _", "m.py",
       "from functools import singledispatch\n\n\n@singledispatch\ndef f(x):\n    return x\n\n\ndef g():\n    return 1\n",
       {"\n\ndef g", "\n\n@f.register\ndef _(x: int):\n    return 1\n"}, {"", "\n\n@f.register\ndef _(x: str):\n    return 2\n"}},
      {"Python implementations registered as _ in a function", "m.py",
       "from functools import singledispatch\n\n\ndef build():\n    @singledispatch\n    def f(x):\n        return x\n\n"
       "    g = 1\n\n    return f\n",
       {"\n    g = 1", "\n    @f.register\n    def _(x: int):\n        return 1\n"},
       {"\n    return f", "\n    @f.register\n    def _(x: str):\n        return 2\n"}},
      {"Python overloads in a function", "m.py",
       "from typing import overload\n\n\ndef build():\n    @overload\n    def f(x: int) -> int: ...\n    def f(x):\n"
       "        return x\n\n    return f\n",
       {"    @overload", "    @overload\n    def f(x: str) -> str: ...\n"}, {"    def f(x):", "    @overload\n    def f(x: bytes) -> bytes: ...\n"}},
      {"a property's setter and deleter in a class in a function", "m.py",
       "def build():\n    class T:\n        @property\n        def x(self):\n            return self._x\n\n"
       "        def m(self):\n            return 1\n\n    return T\n",
       {"\n        def m", "\n        @x.setter\n        def x(self, v):\n            self._x = v\n"},
       {"\n    return T", "\n        @x.deleter\n        def x(self):\n            del self._x\n"}},
      // A function's names: a script's "var" and "function" declaring a
      // parameter again, a Go ":=" reusing a name beside a new one, a
      // parameter a signature takes where its language accepts it.
      {"a JavaScript var declaring a parameter again", "f.js", "function f(\n  a,\n) {\n  const b = a;\n  return b;\n}\n",
       {") {", "  x,\n"}, {"  return b", "  var x = 2;\n"}},
      {"a JavaScript function declaring a parameter again", "f.js",
       "function f(\n  a,\n) {\n  const b = a;\n  return b;\n}\n", {") {", "  x,\n"},
       {"  return b", "  function x() {}\n"}},
      {"Go's := reusing a name beside a new one", "f.go",
       "package p\n\nfunc f() error {\n\terr := g()\n\tuse(err)\n\treturn err\n}\n", {"\tuse(err)", "\tx, err := h(1)\n"},
       {"\treturn err", "\ty, err := h(2)\n"}},
      {"a Python keyword-only parameter without a default", "f.py", "def f(\n    a,\n    # options\n):\n    return a\n",
       {"    # options", "    x=1,\n"}, {"):", "    *,\n    y,\n"}},
      {"a JavaScript parameter without a default after one with it", "f.js",
       "function f(\n  a,\n) {\n  return a;\n}\n", {"  a,", "  x = 1,\n"}, {") {", "  y,\n"}},
      // A key in two different mappings, arrays of tables, documents apart.
      {"a JSON key in two objects", "f.json", "{\n  \"a\": {\n    \"k\": 1\n  },\n  \"b\": {\n    \"m\": 2\n  }\n}\n",
       {"    \"k\"", "    \"x\": 1,\n"}, {"    \"m\"", "    \"x\": 2,\n"}},
      {"a YAML key in two mappings", "f.yaml", "a:\n  k: 1\nb:\n  m: 2\n", {"  k: 1", "  x: 1\n"}, {"  m: 2", "  x: 2\n"}},
      {"a TOML key in two tables", "f.toml", "[a]\nk = 1\n\n[b]\nm = 2\n", {"k = 1", "x = 1\n"}, {"m = 2", "x = 2\n"}},
      {"TOML arrays of tables", "f.toml", "[[x]]\nk = 1\n\n[y]\nz = 1\n", {"\n[y]", "\n[[x]]\nk = 2\n"},
       {"", "\n[[x]]\nk = 3\n"}},
      {"a YAML key in two documents", "f.yaml", "a: 1\n---\nb: 2\n", {"a: 1", "x: 1\n"}, {"b: 2", "x: 2\n"}},
  };
  for (const Insertions& c : cases) {
    const std::string both = inserted(c.left_text(), c.right.anchor, c.right.text);
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = merged_by(c, road);
      EXPECT_EQ(outcome.kind, Kind::Merged) << c.name << ", " << road_name(road) << ": " << refusal(outcome);
      EXPECT_EQ(outcome.merged, both) << c.name << ", " << road_name(road);
    }
  }
}

// A side that holds the other's lines and more keeps no base line the
// other side deleted: the pipeline writes the deletion with the addition
// both made; the line merge alone leaves the region to a person.
TEST(FileMerge, ASupersetKeepsTheOtherSidesDeletion) {
  const std::string base = "function load(cfg) {\n  check(cfg);\n  return read(cfg);\n}\n";
  const std::string left = "function load(cfg) {\n  check(cfg);\n  trace(\"load\");\n  return read(cfg);\n}\n";
  const std::string right = "function load(cfg) {\n  trace(\"load\");\n  return read(cfg);\n}\n";
  const FileMergeOutcome piped =
      file_merge::merge_file({base, left, right}, {"m.js", Road::Pipeline, "left", "right", TrustLevel::Full, TrustLevel::Full});
  EXPECT_EQ(piped.kind, Kind::Merged);
  EXPECT_EQ(piped.merged, "function load(cfg) {\n  trace(\"load\");\n  return read(cfg);\n}\n");
  EXPECT_EQ(file_merge::merge_file({base, left, right}, file_merge::by_line_merge("m.js")).kind, Kind::Conflict);
}

// Every reason the roads gave for leaving a file unmerged: the gate's
// refusal, the pipeline's escalations and the region resolver's.
std::string reasons(const FileMergeOutcome& outcome) {
  std::string out = outcome.refusal;
  if (outcome.pipeline) {
    for (const convergence::EscalationRecord& record : outcome.pipeline->escalations) {
      out += "\n" + record.recommended_action;
    }
  }
  if (outcome.resolver) {
    for (const convergence::PipelineEscalation& escalation : outcome.resolver->escalations) {
      out += "\n" + escalation.reason;
    }
  }
  return out;
}

// A literal whose text holds a brace, read as the language reads it, ends
// no scope: each side adds one name to the scope the brace stands in, and
// no road writes the name twice. The pipeline composes the two additions
// and its gate refuses them; the line merge alone leaves the insertions at
// one place unjoined, or its gate refuses the text it joined.
TEST(FileMerge, BracesInsideLiteralsEndNoScope) {
  std::vector<Insertions> cases;
  for (const char* regex : {"/}/", "/\\}/", "/[}]/", "/[{]/", "/a}b/g"}) {
    cases.push_back({regex, "m.js", "const o = {\n  re: " + std::string(regex) + ",\n  a: 1,\n};\n",
                     {"};\n", "  t: 1,\n"}, {"};\n", "  t: 2,\n"}});
  }
  cases.push_back({"a TypeScript field holding a regular expression", "m.ts",
                   "export class Q {\n  re = /[{]/;\n\n  push(): void {}\n}\n",
                   {"}\n", "\n  size(): number {\n    return 1;\n  }\n"},
                   {"}\n", "\n  size(): number {\n    return 2;\n  }\n"}});
  const std::string len = "    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n";
  for (const char* literal : {"'{'", "'}'", "b'{'"}) {
    cases.push_back({literal, "m.rs",
                     "pub struct Stack {\n    items: Vec<char>,\n}\n\nimpl Stack {\n    pub fn open(&self) -> char {\n        " +
                         std::string(literal) + "\n    }\n}\n",
                     {"}\n", "\n" + len}, {"", "\nimpl Stack {\n" + len + "}\n"}});
  }
  for (const Insertions& c : cases) {
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = merged_by(c, road);
      EXPECT_EQ(outcome.kind, Kind::Conflict) << c.name << ", " << road_name(road) << ":\n" << outcome.merged;
      const bool joined = road == Road::Pipeline || outcome.regions.empty();
      if (joined) EXPECT_NE(reasons(outcome).find(" bound 2 times in "), std::string::npos) << c.name << ", " << road_name(road);
    }
  }
}

// Merges reported clean that broke what both sides held sound, each as it
// was found: a function defined twice in a Rust module, a value matched
// twice in a Go switch (one side's case list holds it), a key bound twice
// in a YAML, a JSON and a TOML file, and a function's return kept in both
// sides' versions (the first leaves the second, and the function it
// names, unreachable). No road writes any of them.
TEST(FileMerge, FindingsOfTwoAgentsEditsAreNoMerge) {
  struct Case {
    const char* name;
    const char* path;
    std::string base, left, right;
    const char* fault;  // in the reasons given on the pipeline road
  };
  const std::string go = "package p\n\nfunc f(s string) int {\n\tswitch s {\n\tcase \"a\":\n\t\treturn 1\n"
                         "\tcase \"b\":\n\t\treturn 2\n\t}\n\treturn 0\n}\n";
  const std::string store_head =
      "export function createStore(reducer, initial) {\n  let state = initial;\n  const listeners = new Set();\n\n"
      "  function getState() {\n    return state;\n  }\n\n  function subscribe(fn) {\n    listeners.add(fn);\n"
      "    return () => listeners.delete(fn);\n  }\n\n  function dispatch(action) {\n"
      "    state = reducer(state, action);\n    listeners.forEach((fn) => fn(state));\n  }\n\n";
  const Case cases[] = {
      {"a function twice in a module", "f.rs", "mod m {\n    fn a() {}\n\n    fn b() {}\n}\n",
       "mod m {\n    fn x() -> u8 { 1 }\n\n    fn a() {}\n\n    fn b() {}\n}\n",
       "mod m {\n    fn a() {}\n\n    fn b() {}\n\n    fn x() -> u8 { 2 }\n}\n", "Name 'x' bound 2 times in mod m"},
      {"a value twice in a switch", "f.go", go,
       inserted(go, "\tcase \"a\"", "\tcase \"x\", \"y\":\n\t\treturn 9\n"),
       inserted(go, "\t}\n\treturn 0", "\tcase \"x\":\n\t\treturn 8\n"), "Name 'case \"x\"' bound 2 times in switch s"},
      {"a YAML key twice", "f.yaml", "a: 1\nb: 2\nc: 3\n", "x: 1\na: 1\nb: 2\nc: 3\n", "a: 1\nb: 2\nc: 3\nx: 2\n",
       "Key 'x' bound 2 times in the top-level mapping"},
      {"a JSON key twice", "f.json", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n",
       "{\n  \"x\": 1,\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"x\": 2,\n  \"c\": 3\n}\n",
       "Key 'x' bound 2 times in the top-level mapping"},
      {"a TOML table twice", "f.toml", "[a]\nk = 1\n\n[b]\nk = 2\n", "[x]\nk = 1\n\n[a]\nk = 1\n\n[b]\nk = 2\n",
       "[a]\nk = 1\n\n[b]\nk = 2\n\n[x]\nk = 2\n", "Merged output does not read as TOML: "},
      {"a return kept in both versions", "store.js", store_head + "  return { getState, subscribe, dispatch };\n}\n",
       store_head + "  function clearListeners() {\n    listeners.clear();\n  }\n\n"
                    "  return { getState, subscribe, dispatch, clearListeners };\n}\n",
       store_head + "  function replaceReducer(next) {\n    reducer = next;\n    dispatch({ type: \"@@REPLACE\" });\n  }\n\n"
                    "  return { getState, subscribe, dispatch, replaceReducer };\n}\n",
       "no deterministic pattern matched"},
  };
  for (const Case& c : cases) {
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = file_merge::merge_file(
          {c.base, c.left, c.right}, {c.path, road, "left", "right", TrustLevel::Full, TrustLevel::Full});
      EXPECT_EQ(outcome.kind, Kind::Conflict) << c.name << ", " << road_name(road) << ":\n" << outcome.merged;
      if (road == Road::Pipeline) EXPECT_NE(reasons(outcome).find(c.fault), std::string::npos) << c.name << ": " << reasons(outcome);
    }
  }
}

// Where one of the three texts of a data file does not read as its format
// (JSON with comments, a templated YAML file), its keys cannot be told and
// the merge stands as the line merge makes it; two sides adding the same
// key by the same line at one place add it once.
TEST(FileMerge, DataFilesTheKeysOfWhichCannotBeToldMergeAsBefore) {
  struct Case {
    const char* name;
    const char* path;
    std::string base, left, right, merged;
  };
  const Case cases[] = {
      {"JSON with a comment", "f.json", "{\n  // settings\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n  // settings\n  \"x\": 1,\n  \"a\": 1,\n  \"b\": 2\n}\n", "{\n  // settings\n  \"a\": 1,\n  \"x\": 2,\n  \"b\": 2\n}\n",
       "{\n  // settings\n  \"x\": 1,\n  \"a\": 1,\n  \"x\": 2,\n  \"b\": 2\n}\n"},
      {"a YAML template", "f.yaml", "a: 1\n{{- if .Values.debug }}\nb: 2\n{{- end }}\nc: 3\n",
       "a: 1\nx: 1\n{{- if .Values.debug }}\nb: 2\n{{- end }}\nc: 3\n", "a: 1\n{{- if .Values.debug }}\nb: 2\n{{- end }}\nc: 3\nx: 2\n",
       "a: 1\nx: 1\n{{- if .Values.debug }}\nb: 2\n{{- end }}\nc: 3\nx: 2\n"},
      {"one key by one line at one place", "f.json", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n",
       "{\n  \"a\": 1,\n  \"x\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n", "{\n  \"a\": 1,\n  \"x\": 1,\n  \"b\": 2,\n  \"c\": 4\n}\n",
       "{\n  \"a\": 1,\n  \"x\": 1,\n  \"b\": 2,\n  \"c\": 4\n}\n"},
  };
  for (const Case& c : cases) {
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = file_merge::merge_file(
          {c.base, c.left, c.right}, {c.path, road, "left", "right", TrustLevel::Full, TrustLevel::Full});
      EXPECT_EQ(outcome.kind, Kind::Merged) << c.name << ", " << road_name(road) << ": " << refusal(outcome);
      EXPECT_EQ(outcome.merged, c.merged) << c.name << ", " << road_name(road);
    }
  }
}

// A merge found as two agents' edits gave it, with its exact inputs
// (tests/fixtures/merge_findings/<name>/): the three texts, named by the
// extension of its base, and every merged text that is right
// ("expected*").
struct Finding {
  std::string path;
  std::string base, left, right;
  std::vector<std::string> expected;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Finding finding(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(ZELK_MERGE_FINDINGS) / name;
  Finding found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("expected")) found.expected.push_back(file_text(entry.path()));
    if (file.starts_with("base.")) found.path = "m" + entry.path().extension().string();
  }
  const std::string extension = std::filesystem::path(found.path).extension().string();
  found.base = file_text(folder / ("base" + extension));
  found.left = file_text(folder / ("left" + extension));
  found.right = file_text(folder / ("right" + extension));
  return found;
}

// Merges reported clean that broke what both sides held sound, with their
// exact inputs: a Go import group binding one name twice, a local name a
// function body, or a block nested in it (a loop's body, a switch's
// clause), declares twice or beside a parameter of its name (a destructured
// name, a Python parameter declared "global" or "nonlocal"), one label
// twice in a function, a parameter property beside a field of its name, a
// Python parameter without a default after one with a default, a second
// "*" in a signature, one case value in two quote styles, one JSX attribute
// twice (a generic component's too), one enum discriminant twice, a line
// both sides replaced kept in both versions (two returns, two entry calls,
// a Go return beside a helper ending in the same line), a key twice in one
// item of a JSON array or a YAML sequence beside another item's own repeat
// (kept, or fixed by one side), a function's or a method's last line
// changed or replaced by each side beside a helper that ends with it (the
// only line of its body too), which the line merge reads as the helper's;
// one value in two kinds of literal (a rune or a byte literal and an
// integer, keys in two bases, a discriminant as an expression or left
// implicit), one name composed and decomposed, a line the other side put
// into the tail of a function that one side moved into a new function,
// reading a local the new function lacks. No road writes them; the
// controls beside them (one name in each of two functions, or in sibling
// blocks and again in a block nested in its own; a script's "var" twice in
// one block, which belongs to the function; a label in a function and in
// its function literal; "x, err :=" twice; a destructuring's rename beside
// a "const" of the old name; a static field beside a parameter property; a
// default changed beside a parameter added with one, two values in two
// quote styles, two attributes, one discriminant under two cfg
// alternatives, string keys composed and decomposed, a tail moved into a
// helper that takes what the other side's edit of it reads, a function
// renamed by one side and edited by the other) merge as they should.
TEST(FileMerge, MergesFoundToBreakWithTheirExactInputs) {
  struct Case {
    const char* name;
    const char* fault;  // in the reasons given on the pipeline road; none where the merge is clean
  };
  const Case cases[] = {
      {"go_import_alias_twice", "Name 'log' bound by two imports: '\"log\"' and 'log \"example.com/x/logrus\"'"},
      {"go_import_same_line_twice_in_group", "Name 'os' bound by two imports"},
      {"go_short_var_twice", "Name 'err' bound 2 times in func Store.Put"},
      {"go_var_twice_in_func", "Name 'n' bound 2 times in func Mean"},
      {"js_param_redeclared", "Name 'opts' bound 2 times in function formatPrice"},
      {"js_param_redeclared_default", "Name 'opts' bound 2 times in function postJson"},
      {"py_param_after_default", "Parameter 'limit' of def poll refused where it stands"},
      {"ts_case_value_quote_styles", "Name 'case 'stop'' bound 2 times in switch ( cmd )"},
      {"tsx_attribute_twice", "Name 'disabled' bound 2 times in element button"},
      {"rs_enum_discriminant_twice", "Name '= 3' bound 2 times in enum Level"},
      {"replaced_line_two_versions", "no deterministic pattern matched"},
      {"replaced_call_two_versions", "no deterministic pattern matched"},
      {"json_array_items_key_twice", "Key 'port' bound 2 times in mapping '[]'"},
      {"json_array_item_fixed_beside_new_repeat", "Key 'port' bound 2 times in mapping '[]'"},
      {"yaml_sequence_item_fixed_beside_new_repeat", "Key 'port' bound 2 times in mapping 'servers[]'"},
      {"go_return_nil_replaced_beside_helper", "no deterministic pattern matched"},
      {"js_return_null_changed_beside_helper", "Line out of place: '  return wrap(null);'"},
      {"py_return_none_helpers_both", "Line out of place: '    return wrap()'"},
      {"go_return_nil_helpers_both", "Line out of place: '\treturn wrap()'"},
      {"py_method_return_changed_beside_helper", "Line out of place: '        return self.wrap(None)'"},
      {"ts_method_return_changed_beside_helper", "Line out of place: '    return this.wrap(null);'"},
      {"tsx_generic_component_attribute_twice", "Name 'multi' bound 2 times in element Select"},
      {"js_lone_return_changed_beside_helper", "Line out of place: '  return wrap(null);'"},
      {"go_short_var_twice_in_if_block", "Name 'err' bound 2 times in block if force"},
      {"ts_const_twice_in_if_block", "Name 'opts' bound 2 times in block if ( ! cached ) in function fetchPage"},
      {"go_short_var_twice_in_one_case_clause", "Name 'n' bound 2 times in case \"a\" of switch k"},
      {"go_short_var_twice_in_for_body", "Name 'n' bound 2 times in block for i := 0 ; i < 3 ; i ++"},
      {"go_label_twice", "Name 'retry' bound 2 times in func f"},
      {"js_destructured_const_vs_const", "Name 'c' bound 2 times in function f"},
      {"ts_param_property_vs_class_field", "Name 'cache' bound 2 times in class Repo"},
      {"py_global_stmt_vs_new_param", "Name 'z' bound 2 times in def f"},
      {"py_closure_nonlocal_vs_new_param", "Name 'z' bound 2 times in def outer.f"},
      {"py_star_args_vs_bare_star", "Parameter '*' of def f refused where it stands"},
      {"go_switch_case_rune_escape_vs_int", "Name 'case 97' bound 2 times in switch c"},
      {"rs_match_byte_literal_vs_hex", "Name '97' bound 2 times in match b"},
      {"go_map_literal_key_hex_vs_decimal", "Name '0' bound 2 times in literal [ int ] string"},
      {"py_dict_key_hex_vs_decimal", "Name '16' bound 2 times in dict CODES"},
      {"rs_enum_implicit_discriminant_collision", "Name '= 11' bound 2 times in enum E"},
      {"rs_discriminant_shift_vs_literal", "Name '= 8' bound 2 times in enum Flag"},
      {"py_unicode_nfc_vs_nfd_same_def", "Duplicate function definition 'caf\xC3\xA9' found (2 occurrences)"},
      {"rs_unicode_nfc_vs_nfd_fn", "Duplicate function definition 'caf\xC3\xA9' found (2 occurrences)"},
      {"go_extract_tail_vs_insert_using_local",
       "Line out of its definition: '\tg(y + 1)' reads 'y' of 'A', which 'B' does not bind"},
      {"go_err_in_two_funcs_legit", nullptr},
      {"py_default_param_after_default_legit", nullptr},
      {"ts_case_two_values_quote_styles_legit", nullptr},
      {"tsx_two_attributes_legit", nullptr},
      {"go_name_in_sibling_and_nested_blocks_legit", nullptr},
      {"ts_name_in_sibling_and_nested_blocks_legit", nullptr},
      {"js_var_twice_in_block_legit", nullptr},
      {"go_label_in_func_literal_legit", nullptr},
      {"go_two_new_names_with_err_legit", nullptr},
      {"js_destructuring_rename_vs_const_legit", nullptr},
      {"ts_static_field_vs_param_property_legit", nullptr},
      {"rs_cfg_discriminant_twins_legit", nullptr},
      {"py_nfc_nfd_string_keys_legit", nullptr},
      {"py_extract_plus_edit_legit", nullptr},
      {"py_rename_plus_body_edit_legit", nullptr},
  };
  for (const Case& c : cases) {
    const Finding f = finding(c.name);
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = file_merge::merge_file(
          {f.base, f.left, f.right}, {f.path, road, "left", "right", TrustLevel::Full, TrustLevel::Full});
      if (!c.fault) {
        EXPECT_EQ(outcome.kind, Kind::Merged) << c.name << ", " << road_name(road) << ": " << reasons(outcome);
        EXPECT_NE(std::find(f.expected.begin(), f.expected.end(), outcome.merged), f.expected.end())
            << c.name << ", " << road_name(road) << ":\n" << outcome.merged;
        continue;
      }
      EXPECT_EQ(outcome.kind, Kind::Conflict) << c.name << ", " << road_name(road) << ":\n" << outcome.merged;
      if (road == Road::Pipeline) {
        EXPECT_NE(reasons(outcome).find(c.fault), std::string::npos) << c.name << ": " << reasons(outcome);
      }
    }
  }
}

// `text` with the first `from` in it replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// One side moves the tail of a function into a new one; the other puts a
// line between two lines of that tail, which the line merge lands in the
// new function. A line that reads a local of the function it was written
// in, which the new one lacks, is no merge on either road; one that reads
// only what the new function takes merges, as does an edit of a function
// the other side renamed; in every language.
TEST(FileMerge, ALineStaysInTheDefinitionItStoodIn) {
  struct Extraction {
    const char* path;
    std::string base, left;
    std::string anchor;      // a line of the tail, after which the right side inserts
    std::string local_line;  // reads a local of the function only
    std::string param_line;  // reads only what the new function takes as well
    std::string header, renamed;
    std::string edited, edit;
  };
  const Extraction cases[] = {
      {"m.py",
       "def total(rows):\n    count = len(rows)\n    scale = 2\n    show(count)\n    show(rows)\n    show(3)\n"
       "    return count\n",
       "def total(rows):\n    count = len(rows)\n    scale = 2\n    show(count)\n    return rest(rows)\n\n\n"
       "def rest(rows):\n    show(rows)\n    show(3)\n    return len(rows)\n",
       "    show(rows)\n", "    show(scale + 1)\n", "    show(rows[0])\n", "def total(", "def total_rows(",
       "    show(3)\n", "    show(count * scale)\n"},
      {"m.js",
       "function total(rows) {\n  const count = rows.length;\n  const scale = 2;\n  show(count);\n  show(rows);\n"
       "  show(3);\n  return count;\n}\n",
       "function total(rows) {\n  const count = rows.length;\n  const scale = 2;\n  show(count);\n  return rest(rows);\n"
       "}\n\nfunction rest(rows) {\n  show(rows);\n  show(3);\n  return rows.length;\n}\n",
       "  show(rows);\n", "  show(scale + 1);\n", "  show(rows[0]);\n", "function total(", "function totalRows(",
       "  show(3);\n", "  show(count * scale);\n"},
      {"m.ts",
       "function total(rows: number[]): number {\n  const count: number = rows.length;\n  const scale = 2;\n"
       "  show(count);\n  show(rows);\n  show(3);\n  return count;\n}\n",
       "function total(rows: number[]): number {\n  const count: number = rows.length;\n  const scale = 2;\n"
       "  show(count);\n  return rest(rows);\n}\n\nfunction rest(rows: number[]): number {\n  show(rows);\n  show(3);\n"
       "  return rows.length;\n}\n",
       "  show(rows);\n", "  show(scale + 1);\n", "  show(rows[0]);\n", "function total(", "function totalRows(",
       "  show(3);\n", "  show(count * scale);\n"},
      {"m.rs",
       "fn total(rows: &[u32]) -> usize {\n    let count = rows.len();\n    let scale = 2;\n    show(count);\n"
       "    show(rows.len());\n    show(3);\n    count\n}\n",
       "fn total(rows: &[u32]) -> usize {\n    let count = rows.len();\n    let scale = 2;\n    show(count);\n"
       "    rest(rows)\n}\n\nfn rest(rows: &[u32]) -> usize {\n    show(rows.len());\n    show(3);\n    rows.len()\n}\n",
       "    show(rows.len());\n", "    show(scale + 1);\n", "    show(rows[0] as usize);\n", "fn total(",
       "fn total_rows(", "    show(3);\n", "    show(count * scale);\n"},
      {"m.go",
       "package p\n\nfunc Total(rows []int) int {\n\tcount := len(rows)\n\tscale := 2\n\tshow(count)\n\tshow(rows)\n"
       "\tshow(3)\n\treturn count\n}\n",
       "package p\n\nfunc Total(rows []int) int {\n\tcount := len(rows)\n\tscale := 2\n\tshow(count)\n"
       "\treturn rest(rows)\n}\n\nfunc rest(rows []int) int {\n\tshow(rows)\n\tshow(3)\n\treturn len(rows)\n}\n",
       "\tshow(rows)\n", "\tshow(scale + 1)\n", "\tshow(rows[0])\n", "func Total(", "func TotalRows(", "\tshow(3)\n",
       "\tshow(count * scale)\n"},
  };
  for (const Extraction& c : cases) {
    const std::string into_tail = c.anchor + c.local_line, with_parameter = c.anchor + c.param_line;
    const std::string renamed = replaced(c.base, c.header, c.renamed);
    for (const Road road : kRoads) {
      const auto merge = [&](const std::string& left, const std::string& right) {
        return file_merge::merge_file({c.base, left, right},
                                      {c.path, road, "left", "right", TrustLevel::Full, TrustLevel::Full});
      };
      const std::string at = std::string(c.path) + ", " + road_name(road);
      const FileMergeOutcome local = merge(c.left, replaced(c.base, c.anchor, into_tail));
      EXPECT_EQ(local.kind, Kind::Conflict) << at << ":\n" << local.merged;
      if (road == Road::Pipeline) {
        EXPECT_NE(reasons(local).find("Line out of its definition: '" + c.local_line.substr(0, c.local_line.size() - 1)),
                  std::string::npos)
            << at << ": " << reasons(local);
      }
      const FileMergeOutcome parameter = merge(c.left, replaced(c.base, c.anchor, with_parameter));
      EXPECT_EQ(parameter.kind, Kind::Merged) << at << ": " << reasons(parameter);
      EXPECT_EQ(parameter.merged, replaced(c.left, c.anchor, with_parameter)) << at;
      const FileMergeOutcome edited = merge(renamed, replaced(c.base, c.edited, c.edit));
      EXPECT_EQ(edited.kind, Kind::Merged) << at << ": " << reasons(edited);
      EXPECT_EQ(edited.merged, replaced(renamed, c.edited, c.edit)) << at;
    }
  }
}

// A line both sides replaced stands in one version whatever its versions
// look like, and only a statement has versions: a placeholder comment both
// sides replaced with a definition of their own merges clean, as a call
// both replaced with a helper and a new call of their own does not.
TEST(FileMerge, OneVersionOfAReplacedStatement) {
  const std::string base = "import os\n\n# TODO: helpers\n\n\ndef main():\n    return os.sep\n";
  const std::string helpers = "import os\n\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef main():\n"
                              "    return os.sep\n";
  const FileMergeOutcome placeholder = file_merge::merge_file(
      {base, helpers.substr(0, helpers.find("def b")) + helpers.substr(helpers.find("def main")),
       helpers.substr(0, helpers.find("def a")) + helpers.substr(helpers.find("def b"))},
      {"m.py", Road::Pipeline, "left", "right", TrustLevel::Full, TrustLevel::Full});
  EXPECT_EQ(placeholder.kind, Kind::Merged) << reasons(placeholder);
  EXPECT_EQ(placeholder.merged, helpers);
  const std::string calls = "import os\n\nrun(2)\n";
  const FileMergeOutcome call = file_merge::merge_file(
      {calls, "import os\n\ndef a():\n    return 1\n\n\nstart(a())\n",
       "import os\n\ndef b():\n    return 2\n\n\nserve.forever(b())\n"},
      {"m.py", Road::Pipeline, "left", "right", TrustLevel::Full, TrustLevel::Full});
  EXPECT_EQ(call.kind, Kind::Conflict) << call.merged;
}

// A merged text that breaks a rule of structure every input keeps is no
// merge, on either road: a Python decorator over anything but a
// definition, a block header without its block, brackets that do not
// pair. The inputs hold what the reader must tell from code (a string or
// an f-string across lines, a regular expression, a template literal) so
// that each is sound as its language reads it.
TEST(FileMerge, StructureEveryInputKeepsStaysWhole) {
  struct Case {
    const char* name;
    const char* path;
    std::string base, left, right;
    const char* fault;
  };
  // Left deletes load_schema and adds an import; right decorates it.
  const std::string schema =
      "import functools\nimport json\nfrom pathlib import Path\n\nSCHEMA_DIR = Path(__file__).parent / \"schemas\"\n\n\n"
      "def load_schema(name: str) -> dict:\n    with open(SCHEMA_DIR / f\"{name}.json\", encoding=\"utf-8\") as fh:\n"
      "        return json.load(fh)\n\n\ndef validate(payload: dict, schema_name: str) -> list[str]:\n"
      "    schema = load_schema(schema_name)\n    errors = []\n    for field in schema.get(\"required\", []):\n"
      "        if field not in payload:\n            errors.append(f\"missing field: {field}\")\n    return errors\n\n\n"
      "def reset_caches() -> None:\n    pass\n";
  const std::string load = schema.substr(schema.find("def load_schema"), schema.find("def validate") - schema.find("def load_schema"));
  std::string left = schema;
  left.erase(left.find(load), load.size());
  left.insert(left.find("SCHEMA_DIR ="), "from .registry import SCHEMAS\n\n");
  left.replace(left.find("load_schema(schema_name)"), 24, "SCHEMAS[schema_name]");
  std::string right = schema;
  right.insert(right.find("def load_schema"), "@functools.lru_cache(maxsize=None)\n");

  const std::string label = "label = f\"{\n    name\n}\"\n";
  const std::string block = label + "if ready:\n    warm()\n    start()\nstop()\n";
  const auto without = [](std::string text, const std::string& line) { return text.erase(text.find(line), line.size()); };
  // Left moves register into setup's block; right replaces setup.
  const auto moved = [](const std::string& top, const std::string& open, const std::string& close, const std::string& init,
                        const std::string& call) {
    return std::array<std::string, 3>{top + open + close + call + "start()\n", top + open + call + close + "start()\n",
                                      top + init + call + "start()\n"};
  };
  const auto js = moved("const re = /[{]/;\n", "function setup() {\n", "}\n", "init();\n", "register(a);\n");
  const auto ts = moved("const t = `${a}\n}`;\n", "function setup() {\n", "}\n", "init();\n", "register(a);\n");
  const auto py = moved("def run():\n    \"\"\"Steps:\n    1) read\n    2) write\n    \"\"\"\n    return 1\n\n\n",
                        "setup = dict(\n", ")\n", "init()\n", "register(a)\n");
  const Case cases[] = {
      {"a decorator over the function the other side deleted", "schema.py", schema, left, right,
       "Syntax error: the decorator at line 7 stands over no def, async def or class"},
      {"a header whose body each side took one line of", "m.py", block, without(block, "    warm()\n"),
       without(block, "    start()\n"), "Indentation error: expected an indented block after line 4"},
      {"a closing brace, a regular expression in every input", "m.js", js[0], js[1], js[2],
       "Unbalanced delimiter: unexpected '}' at line 4"},
      {"a closing brace, a template literal in every input", "m.ts", ts[0], ts[1], ts[2],
       "Unbalanced delimiter: unexpected '}' at line 5"},
      {"a closing parenthesis, a docstring in every input", "m.py", py[0], py[1], py[2],
       "Unbalanced delimiter: unexpected ')' at line 11"},
  };
  for (const Case& c : cases) {
    for (const Road road : kRoads) {
      const FileMergeOutcome outcome = file_merge::merge_file(
          {c.base, c.left, c.right}, {c.path, road, "left", "right", TrustLevel::Full, TrustLevel::Full});
      EXPECT_EQ(outcome.kind, Kind::Conflict) << c.name << ", " << road_name(road) << ":\n" << outcome.merged;
      EXPECT_NE(reasons(outcome).find(c.fault), std::string::npos) << c.name << ", " << road_name(road) << ": "
                                                                     << reasons(outcome);
    }
  }
}

}  // namespace
}  // namespace zelk
