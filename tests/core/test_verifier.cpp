/*
 * Tests HardenedVerifier's checks of merged text: conflict markers, empty code files, delimiter
 * balance, duplicate definitions and imports, signatures Python refuses, and Python block
 * structure, each following the rules of the file's language. Each check yields a CheckResult, and
 * combine_checks folds them in order into one VerificationResult. verify judges a single text.
 * verify_merge also parses both sides with the path's language, fails only for faults the sides
 * did not already have, and reports the faults the sides brought as warnings.
 */
#include "core/convergence/verifier.hpp"

#include "core/convergence/language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

using convergence::CheckResult;
using convergence::HardenedVerifier;
using convergence::LanguageAnalyzer;
using convergence::ParsedText;
using convergence::VerificationResult;
using convergence::VerificationStatus;
using Messages = std::vector<std::string>;

// The path chooses the language, and messages are compared exactly and in order.
struct Case {
  std::string path;
  std::string merged;
  VerificationStatus status;
  Messages messages;
};

// Runs every case through one verifier. passed is expected to be false only for Failed, so a
// result with warnings still passes.
void expect_verdicts(const std::vector<Case>& cases) {
  const HardenedVerifier verifier(0.9, true);
  for (const Case& c : cases) {
    const VerificationResult result = verifier.verify(c.merged, c.path);
    EXPECT_EQ(result.status, c.status) << c.path << ": " << c.merged;
    EXPECT_EQ(result.passed, c.status != VerificationStatus::Failed) << c.path << ": " << c.merged;
    EXPECT_EQ(result.messages, c.messages) << c.path << ": " << c.merged;
  }
}

// A marker counts at the start of a line after leading spaces and is reported with its 1-based
// line. A run of eight = is reported as =======, a trailing \r does not hide >>>>>>>, and a marker
// inside a line is ignored. Empty or blank output fails for .py and .go files but not for
// Markdown, a Makefile or src.PY, so the suffix is matched with its case.
TEST(HardenedVerifier, MarkersAndEmptyFiles) {
  expect_verdicts({
      {"a.py", "x = 1\ny = 2\n   <<<<<<< HEAD\n", VerificationStatus::Failed,
       {"Conflict marker '<<<<<<<' found at line 3"}},
      {"notes.md", "a\n========\n>>>>>>> theirs\r\n", VerificationStatus::Failed,
       {"Conflict marker '=======' found at line 2", "Conflict marker '>>>>>>>' found at line 3"}},
      {"notes.md", "a ======= b\n", VerificationStatus::Passed, {}},
      {"a.py", "", VerificationStatus::Failed,
       {"Merged output is empty for code file 'a.py' — possible content loss"}},
      {"main.go", "\n  \n\t\n", VerificationStatus::Failed,
       {"Merged output is empty for code file 'main.go' — possible content loss"}},
      {"notes.md", "", VerificationStatus::Passed, {}},
      {"Makefile", "\n\n", VerificationStatus::Passed, {}},
      {"src.PY", "", VerificationStatus::Passed, {}},
      // The generic analyzer runs no language checks.
      {"notes.md", "foo(\nbar]\n", VerificationStatus::Passed, {}},
  });
}

// Passes alone give Passed with no messages, and warnings give PassedWithWarnings with their
// messages. The first failure ends the fold: earlier warnings and its own message are kept, and
// later results are dropped.
TEST(HardenedVerifier, CombiningChecks) {
  using convergence::combine_checks;
  const CheckResult warn = CheckResult::warn({"Analyzer only covers 50% of merged output lines"});
  const CheckResult fail = CheckResult::fail({"Duplicate function definition 'f' found (2 occurrences)"});
  EXPECT_EQ(combine_checks({CheckResult::pass(), CheckResult::pass()}),
            (VerificationResult{{}, true, VerificationStatus::Passed}));
  EXPECT_EQ(combine_checks({warn, CheckResult::pass()}),
            (VerificationResult{warn.messages, true, VerificationStatus::PassedWithWarnings}));
  EXPECT_EQ(combine_checks({warn, fail, CheckResult::warn({"later"}), CheckResult::fail({"later still"})}),
            (VerificationResult{{warn.messages[0], fail.messages[0]}, false, VerificationStatus::Failed}));
}


// Three messages cover the faults: a closer that does not match names both brackets and their
// lines, a closer with no opener is unexpected, and openers still open at the end are listed in
// the order they opened. Comment signs follow the language, # for Python and // for Go. Escaped
// quotes, triple-quoted strings, regular expressions, character literals and the text of template
// literals hide brackets.
TEST(HardenedVerifier, DelimiterBalance) {
  expect_verdicts({
      {"a.py", "print(\")\")\n", VerificationStatus::Passed, {}},
      {"a.py", "s = \"a \\\" ( b\"\n", VerificationStatus::Passed, {}},
      {"a.py", "x = 1  # note (\n", VerificationStatus::Passed, {}},
      // "#" is no comment sign in Go: the bracket after it counts.
      {"a.go", "x := 1 # (\n", VerificationStatus::Failed, {"Unbalanced delimiters — unclosed: '(' opened at line 1"}},
      {"a.go", "x := a / b // half (\n", VerificationStatus::Passed, {}},
      // "//" inside a string starts no comment.
      {"a.go", "s := \"http://x\" + f(\n", VerificationStatus::Failed,
       {"Unbalanced delimiters — unclosed: '(' opened at line 1"}},
      // Brackets inside strings, across lines too, inside template literals
      // and regular expressions count for nothing; those of a template's
      // code do.
      {"a.py", "s = \"\"\"\n(\n\"\"\"\n", VerificationStatus::Passed, {}},
      {"a.js", "const o = {\n  re: /}/,\n  t: `${f({\n})}}`,\n  k: this.#k.get({ a: '(' }),\n};\n",
       VerificationStatus::Passed, {}},
      {"a.ts", "const s = `${f(}`;\n", VerificationStatus::Failed,
       {"Unbalanced delimiters — unclosed: '(' opened at line 1"}},
      {"a.py", "foo(\nbar]\n", VerificationStatus::Failed,
       {"Unbalanced delimiter: found ']' at line 2 but expected closing for '(' opened at line 1"}},
      {"a.py", "x = 1\n)\n", VerificationStatus::Failed,
       {"Unbalanced delimiter: unexpected ')' at line 2 with no matching opener"}},
      {"a.py", "a = 1\nb = 2\nc = (\nd = 3\ne = {\n", VerificationStatus::Failed,
       {"Unbalanced delimiters — unclosed: '(' opened at line 3, '{' opened at line 5"}},
      // Rust lifetimes and labels open no character literal.
      {"a.rs", "fn f<'a>(x: &'a str) -> &'static str {\n    'outer: loop { break 'outer; }\n    x\n}\n",
       VerificationStatus::Passed, {}},
      {"a.rs", "fn g() -> char {\n    let c = '(';\n    let d = '\\'';\n    '}'\n}\n", VerificationStatus::Passed, {}},
  });
}

// The same name and kind twice fails with the count, while the same name with different kinds only
// warns and lists the kinds. Go methods are named by receiver type, by value or by pointer alike,
// so A.String twice fails, while String on A and on B does not. A Python name assigned twice at
// the outermost level fails too. Messages give the name in its read form, so the fi ligature
// followed by find is reported as find.
TEST(HardenedVerifier, DuplicateDefinitions) {
  expect_verdicts({
      {"a.py", "def f():\n    pass\n\ndef f():\n    return 1\n", VerificationStatus::Failed,
       {"Duplicate function definition 'f' found (2 occurrences)"}},
      {"a.py", "class A:\n    pass\n\ndef A():\n    pass\n", VerificationStatus::PassedWithWarnings,
       {"Multiple definitions named 'A' with different kinds: class, function"}},
      {"a.py", "def f():\n    pass\n\ndef g():\n    pass\n", VerificationStatus::Passed, {}},
      // One trait implemented for two types, methods of one name on two
      // receivers, and several init functions are all legitimate.
      {"a.rs", "impl Display for A {\n}\n\nimpl Display for B {\n}\n", VerificationStatus::Passed, {}},
      {"a.go",
       "package p\n\nfunc (a A) String() string {\n\treturn \"a\"\n}\n\nfunc (b *B) String() string {\n\treturn "
       "\"b\"\n}\n\nfunc init() {\n}\n\nfunc init() {\n}\n",
       VerificationStatus::Passed, {}},
      {"a.go", "package p\n\nfunc (a A) String() string {\n}\n\nfunc (a *A) String() string {\n}\n",
       VerificationStatus::Failed, {"Duplicate function definition 'A.String' found (2 occurrences)"}},
      {"a.go", "package p\n\nfunc f() {\n}\n\nfunc f() {\n}\n", VerificationStatus::Failed,
       {"Duplicate function definition 'f' found (2 occurrences)"}},
      // Names as the language reads them: Python composes identifiers by
      // compatibility, Rust canonically; scripts read them as written.
      {"a.py", "def caf\xC3\xA9():\n    return 2\n\n\ndef cafe\xCC\x81():\n    return 3\n", VerificationStatus::Failed,
       {"Duplicate function definition 'caf\xC3\xA9' found (2 occurrences)"}},
      {"a.py", "def \xEF\xAC\x81nd():\n    pass\n\n\ndef find():\n    pass\n", VerificationStatus::Failed,
       {"Duplicate function definition 'find' found (2 occurrences)"}},
      {"a.py", "caf\xC3\xA9 = 1\ncafe\xCC\x81 = 2\n", VerificationStatus::Failed,
       {"Name 'caf\xC3\xA9' assigned 2 times at the outermost level"}},
      {"a.rs", "pub fn caf\xC3\xA9() -> u8 {\n    2\n}\n\npub fn cafe\xCC\x81() -> u8 {\n    3\n}\n",
       VerificationStatus::Failed, {"Duplicate function definition 'caf\xC3\xA9' found (2 occurrences)"}},
      {"a.rs", "pub fn \xEF\xAC\x81nd() {}\n\npub fn find() {}\n", VerificationStatus::Passed, {}},
      {"a.js", "function caf\xC3\xA9() {}\nfunction cafe\xCC\x81() {}\n", VerificationStatus::Passed, {}},
  });
}

// A Python import line repeated word for word warns once per repeat, so three lines give two
// warnings, whereas in scripts the same repeat fails as a second binding. Two different imports
// binding one name fail and quote both. In Go the bound name is the last path segment unless
// aliased, so math/rand and crypto/rand clash, fmt aliased as f does not, and blank _ imports may
// repeat.
TEST(HardenedVerifier, DuplicateImports) {
  expect_verdicts({
      {"a.py", "import os\nimport os\nimport os\n", VerificationStatus::PassedWithWarnings,
       {"Duplicate import: 'import os'", "Duplicate import: 'import os'"}},
      {"a.py", "import json\nimport simplejson as json\n", VerificationStatus::Failed,
       {"Name 'json' bound by two imports: 'import json' and 'import simplejson as json'"}},
      // Imports inside blocks are not module-level bindings.
      {"a.py", "try:\n    import json\nexcept ImportError:\n    import simplejson as json\n",
       VerificationStatus::Passed, {}},
      {"a.js", "import { a } from 'x';\nimport { a } from 'x';\n", VerificationStatus::Failed,
       {"Name 'a' bound by two imports: 'import { a } from 'x';' and 'import { a } from 'x';'"}},
      {"a.ts", "import { a } from 'x';\nimport { a, b } from 'x';\n", VerificationStatus::Failed,
       {"Name 'a' bound by two imports: 'import { a } from 'x';' and 'import { a, b } from 'x';'"}},
      {"a.go", "package p\n\nimport \"math/rand\"\nimport \"crypto/rand\"\n", VerificationStatus::Failed,
       {"Name 'rand' bound by two imports: 'import \"math/rand\"' and 'import \"crypto/rand\"'"}},
      {"a.rs", "use a::X;\nuse b::X;\n", VerificationStatus::Failed,
       {"Name 'X' bound by two imports: 'use a::X;' and 'use b::X;'"}},
      // A Python name composed and decomposed is one name, of one thing
      // where both import it from one module.
      {"a.py", "from a import caf\xC3\xA9\nfrom b import cafe\xCC\x81\n", VerificationStatus::Failed,
       {"Name 'caf\xC3\xA9' bound by two imports: 'from a import caf\xC3\xA9' and 'from b import cafe\xCC\x81'"}},
      {"a.py", "from a import caf\xC3\xA9\nfrom a import cafe\xCC\x81\n", VerificationStatus::Passed, {}},
      // Each line of a Go group is an import of its own.
      {"a.go", "package p\n\nimport (\n\t\"os\"\n\t\"strings\"\n\t\"os\"\n)\n", VerificationStatus::Failed,
       {"Name 'os' bound by two imports: '\"os\"' and '\"os\"'"}},
      {"a.go", "package p\n\nimport (\n\t\"fmt\"\n\tf \"fmt\"\n\t_ \"embed\"\n\t_ \"embed\"\n)\n",
       VerificationStatus::Passed, {}},
  });
}

// A parameter without a default after one with a default is refused unless a bare * stands between
// them; the message names the parameter, the function and the line.
TEST(HardenedVerifier, RefusedSignatures) {
  expect_verdicts({
      {"a.py", "def poll(check, interval=0.5, limit):\n    pass\n", VerificationStatus::Failed,
       {"Parameter 'limit' of def poll refused where it stands (line 1): no default after a parameter with one"}},
      {"a.py", "def poll(check, interval=0.5, *, limit):\n    pass\n", VerificationStatus::Passed, {}},
      // Scripts take a parameter without a default after one with it.
      {"a.js", "function poll(check, interval = 0.5, limit) {}\n", VerificationStatus::Passed, {}},
  });
}

// A header without a body is reported at the header's line, an indented line after a plain
// statement is an unexpected indent, and a decorator must stand over a def, an async def or a
// class.
TEST(HardenedVerifier, PythonBlocks) {
  expect_verdicts({
      {"a.py", "def a():\n    pass\n\ndef b():\n\ndef c():\n    pass\n", VerificationStatus::Failed,
       {"Indentation error: expected an indented block after line 4"}},
      {"a.py", "import os\n    X\n", VerificationStatus::Failed, {"Indentation error: unexpected indent at line 2"}},
      {"a.py", "import functools\n\n@functools.cache\nX = 1\n", VerificationStatus::Failed,
       {"Syntax error: the decorator at line 3 stands over no def, async def or class"}},
      // Only Python reads indentation.
      {"a.go", "package p\n    var x = 1\n", VerificationStatus::Passed, {}},
  });
}

// A merge is failed for what it broke, not for what a side brought: the
// same fault in a side only warns, a new one fails, even where the check
// alone would only warn (a repeated import).
TEST(HardenedVerifier, MergeJudgedAgainstItsSides) {
  // A merged text, the left and right texts it came from, and the status expected for it.
  struct MergeCase {
    std::string label, path, merged, left, right;
    VerificationStatus status;
  };
  // sound is one function with its body; headless leaves def a without one, the indentation fault
  // the cases move between the merge and the sides.
  const std::string sound = "def a():\n    pass\n";
  const std::string headless = "def a():\n\ndef b():\n    pass\n";
  // A fault counts as new even when it grows from parts neither side had wrong: in the signature
  // case the left has the default and the right has the later parameter, and only their merge
  // refuses. In the nested Rust cases a repeat both sides already had only warns, though the merge
  // nests it deeper, while a repeat only the merge wrote fails.
  const MergeCase cases[] = {
      {"sound", "a.py", sound, sound, sound, VerificationStatus::Passed},
      {"an indentation fault the merge made", "a.py", headless, sound, "def b():\n    pass\n",
       VerificationStatus::Failed},
      {"an indentation fault a side had", "a.py", headless, headless, sound, VerificationStatus::PassedWithWarnings},
      {"brackets the merge unbalanced", "a.rs", "fn a() {\n", "fn a() {}\n", "fn b() {}\n",
       VerificationStatus::Failed},
      {"brackets a side left open", "a.rs", "fn a() {\nfn b() {}\n", "fn a() {\n", "fn b() {}\n",
       VerificationStatus::PassedWithWarnings},
      {"a Go import the merge wrote twice", "a.go", "package p\n\nimport \"io\"\nimport \"io\"\n",
       "package p\n\nimport \"io\"\n", "package p\n\nimport \"io\"\n", VerificationStatus::Failed},
      {"a repeated import a side had", "a.py", "import os\nimport os\nx = 1\n", "import os\nimport os\n",
       "import os\nx = 1\n", VerificationStatus::PassedWithWarnings},
      {"a decorator the merge left over no definition", "a.py", "@cache\nX = 1\n", "X = 1\n",
       "@cache\ndef f():\n    pass\nX = 1\n", VerificationStatus::Failed},
      {"a stray decorator a side had", "a.py", "@cache\nX = 1\n", "@cache\nX = 1\n", "X = 1\n",
       VerificationStatus::PassedWithWarnings},
      {"a definition the merge wrote twice", "a.py", "def f():\n    pass\n\ndef f():\n    pass\n", sound,
       "def f():\n    pass\n", VerificationStatus::Failed},
      // The sides' repeat stands where neither side put it: each left a
      // brace open before it, and the merge nested it in both.
      {"a side's repeat in a scope the merge nested", "a.rs",
       "mod o1 {\nmod o2 {\nmod a {\n    fn f() {}\n    fn f() {}\n}\n",
       "mod o1 {\nmod o2 {\n}\nmod a {\n    fn f() {}\n    fn f() {}\n}\n",
       "mod o1 {\n}\nmod o2 {\nmod a {\n    fn f() {}\n    fn f() {}\n}\n", VerificationStatus::PassedWithWarnings},
      {"a parameter the merge left without a default after one with a default", "a.py",
       "def poll(\n    check,\n    interval=0.5,\n    limit,\n):\n    pass\n",
       "def poll(\n    check,\n    interval=0.5,\n):\n    pass\n", "def poll(\n    check,\n    interval,\n    limit,\n):\n    pass\n",
       VerificationStatus::Failed},
      {"a signature a side had refused", "a.py", "def poll(check=1, limit):\n    return 1\n",
       "def poll(check=1, limit):\n    pass\n", "def poll(check, limit):\n    return 1\n",
       VerificationStatus::PassedWithWarnings},
      {"a Go import group the merge made bind one name twice", "a.go",
       "package p\n\nimport (\n\t\"log\"\n\tlog \"x/logrus\"\n)\n", "package p\n\nimport (\n\t\"log\"\n)\n",
       "package p\n\nimport (\n\tlog \"x/logrus\"\n)\n", VerificationStatus::Failed},
      {"a repeat the merge made in a nested scope", "a.rs", "mod outer {\nmod a {\n    fn f() {}\n    fn f() {}\n}\n}\n",
       "mod outer {\nmod a {\n    fn f() {}\n}\n}\n", "mod outer {\nmod a {\n    fn f() {}\n}\n}\n",
       VerificationStatus::Failed},
  };
  const HardenedVerifier verifier(0.9, true);
  for (const MergeCase& c : cases) {
    // The language comes from the path, and all three texts are parsed with it before verify_merge
    // compares them.
    const convergence::Language& language = convergence::language_of_path(c.path);
    const ParsedText merged(language, c.merged), left(language, c.left), right(language, c.right);
    const VerificationResult result = verifier.verify_merge(merged, left, right, c.path);
    EXPECT_EQ(result.status, c.status) << c.label;
    EXPECT_EQ(result.passed, c.status != VerificationStatus::Failed) << c.label;
  }
}

// A warning from one check is kept when a later check fails.
TEST(HardenedVerifier, WarningsBeforeAFailure) {
  // Definitions are checked before imports here, so the class and function warning comes first and
  // the import failure second.
  expect_verdicts({
      {"a.py", "class A:\n    pass\n\ndef A():\n    pass\n\nimport json\nimport simplejson as json\n",
       VerificationStatus::Failed,
       {"Multiple definitions named 'A' with different kinds: class, function",
        "Name 'json' bound by two imports: 'import json' and 'import simplejson as json'"}},
  });
}
}  // namespace
}  // namespace zelk
