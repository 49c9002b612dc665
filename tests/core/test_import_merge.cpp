/*
 * Tests the line-level import merge helpers: classifying lines as imports, cutting an import
 * region into statement spans, detecting the language from a path or the text, joining statements
 * spread over lines, and merging two sides with the JavaScript, Python and Go mergers plus
 * in-place and sorted accumulators. carries_all checks that a result still binds all that one side
 * bound, and the last test holds each merger to it for both sides. Helpers take LineViews over
 * lines owned elsewhere, so the on and merged wrappers keep the owning storage alive for each
 * call.
 */
#include "core/convergence/import_merge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

namespace im = convergence::import_merge;
using convergence::Lang;
using im::JsImport;
using im::PyImport;
using im::StatementSpan;
using Lines = std::vector<std::string>;

// The function on views of owned lines.
template <class F>
auto on(const Lines& lines, F&& f) {
  // v must outlive the call because LineViews only refers to it; this adapts any helper taking
  // LineViews to owned test lines.
  const std::vector<std::string_view> v = im::views(lines);
  return f(im::LineViews(v));
}

// Builds views of both sides so each merger can be passed as a plain function pointer; the Lines
// it returns are owned, so they outlive l and r.
Lines merged(Lines (*merge)(im::LineViews, im::LineViews), const Lines& left, const Lines& right) {
  const auto l = im::views(left);
  const auto r = im::views(right);
  return merge(l, r);
}

TEST(ImportMerge, IsImportLine) {
  struct Case {
    std::string line;
    bool import;
  };
  // The cases fix the edges: 'from a import' fails for want of the space after import, 'pub use'
  // is an import but 'pub(crate) use' is not, '#include' needs no space, and exports, mods and
  // requires count only when they pass names on rather than declare or run code.
  const Case cases[] = {
      {"import os", true},
      {"  import{a} from 'x'", true},
      {"from a import b", true},
      {"from a import", false},  // " import " needs the space after it
      {"from a.import_x", false},
      {"use std::io;", true},
      {"pub use a::b;", true},
      {"pub(crate) use a::b;", false},
      {"mod tests;", true},
      {"pub mod net;", true},
      {"#include <stdio.h>", true},
      {"#include<stdio.h>", true},
      {"const fs = require('fs');", true},
      {"require('./setup');", true},
      {"", false},
      {"   ", false},
      {"x = 1", false},
      // Re-exports and export lists pass names on; they are imports.
      {"export { a } from './a';", true},
      {"export{a};", true},
      {"export * from './b';", true},
      {"export type { T } from './t';", true},
      // An export of a declaration is code, and so is a mod with a body and
      // code that only calls require.
      {"export const x = 1;", false},
      {"export default function f() {", false},
      {"export type T = string;", false},
      {"mod tests {", false},
      {"pub mod inner { pub fn f() {} }", false},
      {"app.use(require('./routes'));", false},
  };
  for (const Case& c : cases) EXPECT_EQ(im::is_import_line(c.line), c.import) << c.line;
}

TEST(ImportMerge, ImportStatementsAndRegions) {
  using Spans = std::vector<StatementSpan>;
  struct Case {
    std::string label;
    Lines lines;
    std::optional<Spans> spans;
  };
  // Spans are half-open line ranges, one per statement, with a blank line as its own span; nullopt
  // comes when there is no import at all, a line is neither import nor blank, a brace is left open
  // or closed by the wrong kind of bracket, or Python continues names in parentheses. A closer
  // with nothing open is ignored.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"blank lines only", {"", "  "}, std::nullopt},
      {"single lines and a blank", {"import a", "", "import b"}, Spans{{0, 1}, {1, 2}, {2, 3}}},
      {"braces over four lines", {"import {", "  a,", "  b", "} from 'x';"}, Spans{{0, 4}}},
      {"a blank line inside braces belongs to the statement", {"use a::{", "", "b};"}, Spans{{0, 3}}},
      {"a Go block", {"import (", "\t\"fmt\"", ")", "import \"os\""}, Spans{{0, 3}, {3, 4}}},
      {"Python names continued in parentheses", {"from a import (", "    b,", ")"}, std::nullopt},
      {"a comment", {"import a", "// note"}, std::nullopt},
      {"a brace left open", {"import {", "  a,"}, std::nullopt},
      {"a brace closed by a parenthesis", {"import {", "  a)", "import b"}, std::nullopt},
      {"a closer with nothing open closes nothing", {"import a)", "import b}"}, Spans{{0, 1}, {1, 2}}},
      {"parentheses inside braces", {"use a::{", "  f(x),", "};"}, Spans{{0, 3}}},
      {"an export of a declaration", {"import a from 'a';", "export const b = 1;"}, std::nullopt},
      {"a mod with a body", {"mod tests {", "}"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(on(c.lines, im::import_statements), c.spans) << c.label;
    // is_import_region must agree exactly with whether spans were found.
    EXPECT_EQ(on(c.lines, im::is_import_region), c.spans.has_value()) << c.label;
  }
}

TEST(ImportMerge, DetectImportLanguage) {
  struct Case {
    Lines lines;
    Lang syntax;
  };
  // Without a path, the first line with a telling form decides: a quoted source after from or a
  // require is JavaScript, 'from X import' Python, 'use' Rust, and a double-quoted bare import or
  // 'import (' Go. A plain import, a single-quoted bare import and #include decide nothing, and
  // with nothing decided the answer is Generic.
  const Case cases[] = {
      {{}, Lang::Generic},
      {{"", "import a from 'a';"}, Lang::JavaScript},
      {{"import a from \"a\";"}, Lang::JavaScript},
      {{"const a = require('a');"}, Lang::JavaScript},
      {{"import os", "from a import b"}, Lang::Python},  // a plain import decides nothing
      {{"use a::b;"}, Lang::Rust},
      {{"pub use a::b;"}, Lang::Rust},
      {{"import \"fmt\""}, Lang::Go},
      {{"import ("}, Lang::Go},
      {{"#include <a.h>"}, Lang::Generic},
      // A bare import in single quotes decides nothing; in double quotes it
      // reads as Go, which is why a path's language comes first.
      {{"import './a';", "from a import b"}, Lang::Python},
      {{"import \"./a\";", "from a import b"}, Lang::Go},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(on(c.lines, [](im::LineViews v) { return im::detect_import_language(v); }), c.syntax)
        << ::testing::PrintToString(c.lines);
  }
}

TEST(ImportMerge, LanguageOfAPathComesBeforeTheText) {
  struct Case {
    std::string path;
    Lang syntax;
  };
  // A bare import in double quotes, which the text alone reads as Go.
  const Lines go_looking{"import \"./polyfill\";"};
  // Known extensions are matched case-sensitively, so 'app.JS' counts as unknown; a known language
  // wins over the Go-looking text, and .tsx and .mjs both use the JavaScript syntax.
  const Case cases[] = {
      {"src/app.js", Lang::JavaScript}, {"src/app.tsx", Lang::JavaScript},
      {"src/app.mjs", Lang::JavaScript}, {"pkg/mod.py", Lang::Python},
      {"pkg/mod.pyi", Lang::Python},    {"lib.rs", Lang::Rust},
      {"main.go", Lang::Go},
      // No extension the engine knows: the text decides.
      {"notes.txt", Lang::Go},          {"Makefile", Lang::Go},
      {"app.JS", Lang::Go},
  };
  for (const Case& c : cases) {
    // language_of_path gives a reference, bound here so the lambda can capture it.
    const convergence::Language& language = convergence::language_of_path(c.path);
    EXPECT_EQ(on(go_looking, [&](im::LineViews v) { return im::detect_import_language(language, v); }), c.syntax)
        << c.path;
  }
}

TEST(ImportMerge, JoinMultilineImports) {
  struct Case {
    Lines lines;
    Lines joined;
  };
  // Lines are trimmed and blank ones dropped, even inside a statement; a line that opens a brace
  // starts a statement and each later line is appended after one space until the depth is back to
  // zero, so 'import {', '  a,', '  b' and '} from' give 'import { a, b } from'. An unclosed
  // statement is still emitted.
  const Case cases[] = {
      {{"import {", "  a,", "  b", "} from 'x';"}, {"import { a, b } from 'x';"}},
      {{"", "  import a from 'a';  ", "", "import b from 'b';"}, {"import a from 'a';", "import b from 'b';"}},
      {{"use a::{", "b,", "c};", "use d;"}, {"use a::{ b, c};", "use d;"}},
      {{"import {", "  a,"}, {"import { a,"}},  // left open: still emitted
      {{"import {", "", "  a", "} from 'x';"}, {"import { a } from 'x';"}},
      {{"}", "import a"}, {"}", "import a"}},     // depth never goes below 0
  };
  for (const Case& c : cases) EXPECT_EQ(on(c.lines, im::join_multiline_imports), c.joined);
}

TEST(ImportMerge, MergeJsImports) {
  struct Case {
    std::string label;
    Lines left, right, merged;
  };
  // Entries are keyed by the source text with its quotes, so 'm' and "m" differ, and rebuilt lines
  // are ordered by that text. Names of one source are united and sorted by text, putting '$a as b'
  // before a quoted name, 'c' and 'type T'; a default joins them, the first default or namespace
  // alias wins, and namespace, bare, type-only and star entries get their own lines after the
  // plain one. Statements with a comment, an open quote, an unquoted source or unparsable names
  // are kept once, as written, after the rebuilt imports with the other lines.
  const Case cases[] = {
      {"names of one source united and sorted",
       {"import { b } from 'm';"},
       {"import { a } from 'm';"},
       {"import { a, b } from 'm';"}},
      {"a type import stays apart, after the plain one",
       {"import type { T } from 'm';"},
       {"import { a } from 'm';"},
       {"import { a } from 'm';", "import type { T } from 'm';"}},
      {"other quoting is another source",
       {"import { a } from 'm';"},
       {"import { b } from \"m\";"},
       {"import { b } from \"m\";", "import { a } from 'm';"}},
      {"default and names of one source join",
       {"import React from 'react';"},
       {"import { useState } from 'react';"},
       {"import React, { useState } from 'react';"}},
      {"a repeated default keeps the first name",
       {"import A from 'm';"},
       {"import B from 'm';"},
       {"import A from 'm';"}},
      {"a repeated namespace keeps the first name",
       {"import * as a from 'm';"},
       {"import * as b from 'm';"},
       {"import * as a from 'm';"}},
      {"a namespace and names cannot share a statement",
       {"import * as m from 'm';"},
       {"import { a } from 'm';"},
       {"import { a } from 'm';", "import * as m from 'm';"}},
      {"empty braces are a bare import",
       {"import {", "} from 'm';"},
       {"import 'm';"},
       {"import 'm';"}},
      {"a bare import does not swallow names",
       {"import 'm';"},
       {"import { a } from 'm';"},
       {"import { a } from 'm';", "import 'm';"}},
      {"a star re-export stays beside a list",
       {"export * from './a';"},
       {"export { b } from './a';"},
       {"export { b } from './a';", "export * from './a';"}},
      {"re-exports of one source united",
       {"export { b } from './a'"},
       {"export { a, b } from './a';;"},
       {"export { a, b } from './a';"}},
      {"statements over several lines are read whole",
       {"import {", "  c,", "  a as b,", "} from 'm';"},
       {"import { d } from 'm';"},
       {"import { a as b, c, d } from 'm';"}},
      {"other lines once each, after the imports",
       {"// first", "import { a } from 'm';", "const x = require('x');"},
       {"  // first", "import { b } from 'n';"},
       {"import { a } from 'm';", "import { b } from 'n';", "// first", "const x = require('x');"}},
      {"a statement with a comment is kept as joined",
       {"import { a } from 'm'; // why"},
       {"import { b } from 'm';"},
       {"import { b } from 'm';", "import { a } from 'm'; // why"}},
      {"a slash pair inside quotes is no comment",
       {"import { a } from 'https://x.test/m.js';"},
       {"import { b } from 'https://x.test/m.js';"},
       {"import { a, b } from 'https://x.test/m.js';"}},
      {"a source that is not one quoted string makes an other line",
       {"import { a } from m;", "import 'a' + 'b';"},
       {"import { b } from m;"},
       {"import { a } from m;", "import 'a' + 'b';", "import { b } from m;"}},
      {"a type-only statement naming nothing makes an other line, never a bare import",
       {"import { b as c } from './a';"},
       {"import type 'm';"},
       {"import { b as c } from './a';", "import type 'm';"}},
      {"a default and a namespace in one statement",
       {"import D, * as ns from 'm';"},
       {"import D, * as ns from 'm';", "import { a } from 'm';"},
       {"import { a } from 'm';", "import D, * as ns from 'm';"}},
      {"a statement with a comment inside stays line for line, the comment ending no other line",
       {"import {", "  a, // why", "  b,", "} from 'm';"},
       {"import { c } from 'm';"},
       {"import { c } from 'm';", "import {", "  a, // why", "  b,", "} from 'm';"}},
      {"a quote left open in the braces hides no comment: the statement stays as written",
       {"import {", "  x, it's", "  // note", "  a,", "} from 'm';"},
       {"import { a } from 'm';"},
       {"import { a } from 'm';", "import {", "  x, it's", "  // note", "  a,", "} from 'm';"}},
      {"names that are not names keep their statement as written",
       {"import { a b, c } from 'm';", "import D E from 'm';", "import * as n s from 'm';", "import D { e } from 'm';",
        "import , { f } from 'm';"},
       {"import { d } from 'm';"},
       {"import { d } from 'm';", "import { a b, c } from 'm';", "import D E from 'm';", "import * as n s from 'm';",
        "import D { e } from 'm';", "import , { f } from 'm';"}},
      {"type names, aliases, quoted names and dollar signs are names",
       {"import { type T, $a as b, 'x-y' as z } from 'm';"},
       {"import { c } from 'm';"},
       {"import { $a as b, 'x-y' as z, c, type T } from 'm';"}},
      {"nothing", {}, {""}, {}},
  };
  // A lone blank line on one side gives empty output, not an empty line.
  for (const Case& c : cases) EXPECT_EQ(merged(im::merge_js_imports, c.left, c.right), c.merged) << c.label;
}

TEST(ImportMerge, RenderJsImport) {
  struct Case {
    JsImport import;
    std::string line;
  };
  // Fields are positional: the names, the quoted source, a default, a namespace alias, then three
  // flags the cases show selecting 'import type', a bare import and 'export'. Names are sorted on
  // output, a type flag with nothing bound still renders a bare import, and names override the
  // bare flag.
  const Case cases[] = {
      {{{"b", "a"}, "'m'", std::nullopt, std::nullopt, false, false, false}, "import { a, b } from 'm';"},
      {{{}, "'m'", "D", std::nullopt, true, false, false}, "import type D from 'm';"},
      {{{}, "'m'", std::nullopt, "ns", false, false, true}, "export * as ns from 'm';"},
      {{{}, "'m'", std::nullopt, std::nullopt, false, true, false}, "import 'm';"},
      {{{}, "'m'", std::nullopt, std::nullopt, true, false, false}, "import 'm';"},
      // Every binding an entry holds is shown.
      {{{}, "'m'", "D", "ns", false, false, false}, "import D, * as ns from 'm';"},
      {{{"a"}, "'m'", std::nullopt, std::nullopt, false, true, false}, "import { a } from 'm';"},
  };
  for (const Case& c : cases) EXPECT_EQ(im::render_js_import(c.import), c.line);
}

TEST(ImportMerge, ParsePythonImport) {
  struct Case {
    std::string line;
    std::optional<PyImport> import;
  };
  // The module comes first, or for a plain import all text after 'import', aliases and commas
  // included; names keep their aliases and inner spacing with parentheses and a trailing comma
  // removed, then come the plain-import and star flags. A comment, semicolon, backslash, open
  // parenthesis, empty or space-separated name, keyword or spaced module gives nullopt.
  const Case cases[] = {
      {"from a.b import c", PyImport{"a.b", {"c"}, false, false}},
      {"  from  a  import  (x,  y as z,)  ", PyImport{"a", {"x", "y as z"}, false, false}},
      {"from . import *", PyImport{".", {}, false, true}},
      {"import os", PyImport{"os", {}, true, false}},
      {"import os, sys", PyImport{"os, sys", {}, true, false}},
      {"import os as o", PyImport{"os as o", {}, true, false}},
      {"from a import", std::nullopt},
      {"from", std::nullopt},
      {"import", std::nullopt},
      {"x = 1", std::nullopt},
      // A comment, a second statement or a continuation would be carried
      // along into the names and break any rewrite.
      {"from a import b  # noqa", std::nullopt},
      {"from a import b; import c", std::nullopt},
      {"from a import b, \\", std::nullopt},
      {"from a import (", std::nullopt},
      {"from a import ( , )", std::nullopt},
      {"from a import b c", std::nullopt},
      {"from a import (b, return c)", std::nullopt},
      {"from a b import c", std::nullopt},
      {"from ..a.b_2 import c", PyImport{"..a.b_2", {"c"}, false, false}},
      {"from a import b  as  c, é", PyImport{"a", {"b  as  c", "é"}, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(im::parse_python_import(c.line), c.import) << c.line;
}

TEST(ImportMerge, PythonImportGroup) {
  struct Case {
    std::string module;
    int group;
  };
  // Group 0 is __future__, 1 a standard library module judged by its top-level name, as os.path
  // and xml.dom show, and case-sensitively, so 'OS' is not; 2 is any other absolute module, the
  // empty string included, and 3 a relative module starting with a dot.
  const Case cases[] = {
      {"__future__", 0}, {"os", 1},        {"os.path", 1}, {"cProfile", 1}, {"zlib", 1},
      {"OS", 2},         {"requests", 2},  {"", 2},        {".", 3},        {"..pkg.mod", 3},
      {"xml.dom", 1},    {"typing_extensions", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(im::python_import_group(c.module), c.group) << c.module;
}

TEST(ImportMerge, MergePythonImports) {
  struct Case {
    std::string label;
    Lines left, right, merged;
  };
  // Output is one statement per module with names united and sorted, grouped in
  // python_import_group order with one blank line between groups; star imports stay apart from
  // named ones, and comments and blank lines of the input are dropped.
  const Case cases[] = {
      {"one statement per module, names united and sorted",
       {"from m import b"},
       {"from m import a, b"},
       {"from m import a, b"}},
      {"grouped: future, standard library, packages, relative",
       {"import os", "from .local import x"},
       {"import requests", "from __future__ import annotations"},
       {"from __future__ import annotations", "", "import os", "", "import requests", "", "from .local import x"}},
      {"star and names of one module stay apart",
       {"from m import *"},
       {"from m import a"},
       {"from m import *", "from m import a"}},
      {"comments and blank lines dropped", {"# header", "", "import os"}, {"import os"}, {"import os"}},
      {"nothing", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(merged(im::merge_python_imports, c.left, c.right), c.merged) << c.label;
}

TEST(ImportMerge, GoImports) {
  struct Case {
    Lines lines;
    std::vector<std::string> specs;
  };
  // Specs come trimmed, trailing semicolon removed, from single-line imports and from the lines of
  // an 'import (' block up to ')', skipping blanks. A spec is a quoted or back-quoted path with at
  // most one alias word before it, so a one-line parenthesised import, a script import and two
  // words before the path give nothing.
  const Case cases[] = {
      {{"import (", "\t\"fmt\"", "", "\tlog \"github.com/x/log\";", ")"}, {"\"fmt\"", "log \"github.com/x/log\""}},
      {{"import \"os\";", "import 'x'", "import  \"spaced\""}, {"\"os\"", "'x'", "\"spaced\""}},
      // An aliased single import and a raw string are imports too.
      {{"import f \"fmt\"", "import _ `embed`"}, {"f \"fmt\"", "_ `embed`"}},
      {{"import (\"fmt\")", "var x = 1", ")"}, {}},
      {{"import . \"fmt\"", "import { a } from \"./a\";", "import x y \"z\""}, {". \"fmt\""}},
      // Semicolons after a block's parentheses open and end it all the same.
      {{"import (;", "\t\"os\"", ");", "\t\"io\""}, {"\"os\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(on(c.lines, im::extract_go_imports), c.specs);

  struct Std {
    std::string spec;
    bool stdlib;
  };
  // An alias is looked past; the cases show a path whose first element holds a dot is not standard
  // library, while single quotes and the empty path still count.
  const Std stds[] = {
      {"\"fmt\"", true},   {"\"net/http\"", true},           {"'os'", true},
      {"\"\"", true},      {"\"github.com/a/b\"", false},    {"f \"fmt\"", true},
      {"x \"example.com/x\"", false},
  };
  for (const Std& s : stds) EXPECT_EQ(im::is_go_stdlib(s.spec), s.stdlib) << s.spec;
}

TEST(ImportMerge, MergeGoImports) {
  struct Case {
    std::string label;
    Lines left, right, merged;
  };
  // Specs from both sides are deduplicated after trimming and sorted within two groups, standard
  // library first, with one empty line between groups only when both have specs, each indented by
  // a tab. A lone quoted spec collapses to a single import line, and no specs at all give an empty
  // block.
  const Case cases[] = {
      {"standard library first, an empty line, then the others",
       {"import (", "\t\"os\"", ")"},
       {"import \"github.com/a/b\""},
       {"import (", "\t\"os\"", "", "\t\"github.com/a/b\"", ")"}},
      {"one spec in all", {"import \"fmt\""}, {"import \"fmt\""}, {"import \"fmt\""}},
      {"sorted, once each",
       {"import (", "\t\"strings\"", "\t\"fmt\"", ")"},
       {"import (", "\"fmt\"", "\t\"bytes\"", ")"},
       {"import (", "\t\"bytes\"", "\t\"fmt\"", "\t\"strings\"", ")"}},
      {"no spec at all", {}, {}, {"import (", ")"}},
      // A single line would not read back a spec without quotes.
      {"one spec without quotes stays in a block", {"import (", "\tfmt", ")"}, {}, {"import (", "\tfmt", ")"}},
  };
  for (const Case& c : cases) EXPECT_EQ(merged(im::merge_go_imports, c.left, c.right), c.merged) << c.label;
}

TEST(ImportMerge, AccumulateStatements) {
  struct Case {
    std::string label;
    Lines first, second, in_place, sorted;
  };
  // In place keeps the first side's order, appends the second side's statements and drops only
  // exact repeats, so a second '' goes but '  ' and '  use a;' beside 'use a;' stay. Sorted drops
  // blank lines and repeats by trimmed text, then orders by the text as written, which puts '  use
  // a;' before 'use 0;' because a space sorts before 'u'. Multi-line statements count and move as
  // one unit.
  const Case cases[] = {
      {"single lines: repeats dropped, order kept or sorted",
       {"use b;", "use a;"},
       {"use a;", "use c;"},
       {"use b;", "use a;", "use c;"},
       {"use a;", "use b;", "use c;"}},
      {"blank lines: repeated in place, dropped when sorted",
       {"use b;", ""},
       {"", "use a;", "  "},
       {"use b;", "", "use a;", "  "},
       {"use a;", "use b;"}},
      // A statement over several lines moves whole; its closing line is not
      // a repeat of another statement's closing line.
      {"statements over several lines stay whole",
       {"use z::{", "    x,", "};"},
       {"use a::{", "    y,", "};"},
       {"use z::{", "    x,", "};", "use a::{", "    y,", "};"},
       {"use a::{", "    y,", "};", "use z::{", "    x,", "};"}},
      {"sorting compares trimmed texts for repeats, keeps lines as written",
       {"  use a;"},
       {"use a;", "use 0;"},
       {"  use a;", "use a;", "use 0;"},
       {"  use a;", "use 0;"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merged(im::accumulate_statements, c.first, c.second), c.in_place) << c.label;
    EXPECT_EQ(merged(im::accumulate_sorted_statements, c.first, c.second), c.sorted) << c.label;
  }
}

TEST(ImportMerge, CarriesAll) {
  struct Case {
    std::string label;
    Lang syntax;
    Lines side, merged;
    bool carried;
  };
  // Each binding of the side must reappear in the merged lines read with the same syntax: names
  // may spread over several statements, a bare import is covered by any import of its source, a
  // type import needs a type import, and a renamed default or namespace counts as lost. Lines that
  // cannot be read as bindings, such as an import carrying a comment, must appear again with the
  // same trimmed text; for other syntaxes all non-blank lines compare trimmed.
  const Case cases[] = {
      {"js names carried by a wider statement", Lang::JavaScript, {"import { a } from 'm';"},
       {"import { a, b } from 'm';"}, true},
      {"js names spread over two statements", Lang::JavaScript, {"import { a, b } from 'm';"},
       {"import { a } from 'm';", "import { b } from 'm';"}, true},
      {"js default lost", Lang::JavaScript, {"import B from 'm';"}, {"import A from 'm';"}, false},
      {"js namespace lost", Lang::JavaScript, {"import * as b from 'm';"}, {"import * as a from 'm';"}, false},
      {"js type import is not carried by a value import", Lang::JavaScript, {"import type { T } from 'm';"},
       {"import { T } from 'm';"}, false},
      {"js bare import carried by any import of the source", Lang::JavaScript, {"import 'm';"},
       {"import { a } from 'm';"}, true},
      {"js statement over several lines joined into one", Lang::JavaScript,
       {"import {", "  a", "} from 'm';"}, {"import { a } from 'm';"}, true},
      {"js comment inside a statement: its lines must survive as written", Lang::JavaScript,
       {"import {", "  a, // why", "  b", "} from 'm';"}, {"import { a, // why b } from 'm';"}, false},
      {"js other line kept", Lang::JavaScript, {"// note"}, {"  // note"}, true},
      {"python names carried", Lang::Python, {"from m import a", "", "import os"},
       {"import os", "from m import a, b"}, true},
      {"python name lost", Lang::Python, {"from m import c"}, {"from m import a, b"}, false},
      {"python line with a comment must survive", Lang::Python, {"from m import a  # noqa"},
       {"from m import a"}, false},
      {"go specs carried", Lang::Go, {"import (", "\t\"fmt\"", ")"}, {"import \"fmt\""}, true},
      {"go spec lost", Lang::Go, {"import \"os\""}, {"import \"fmt\""}, false},
      {"go line that is no spec must survive", Lang::Go, {"import (\"fmt\")"}, {"import \"fmt\""}, false},
      {"other languages compare trimmed lines", Lang::Rust, {"  use a;", ""}, {"use a;"}, true},
      {"other languages lose a line", Lang::Generic, {"use a;", "use b;"}, {"use a;"}, false},
  };
  for (const Case& c : cases) {
    const auto side = im::views(c.side);
    const auto merged_lines = im::views(c.merged);
    EXPECT_EQ(im::carries_all(c.syntax, side, merged_lines), c.carried) << c.label;
  }
}

// Every merger keeps what both sides import.
TEST(ImportMerge, MergersCarryBothSides) {
  struct Case {
    Lang syntax;
    Lines (*merge)(im::LineViews, im::LineViews);
    Lines left, right;
  };
  // The sides mix forms the mergers keep apart, such as a default beside names, star and list
  // re-exports, side-effect and type imports, Python aliases and relative imports, and a Go alias.
  const Case cases[] = {
      {Lang::JavaScript, im::merge_js_imports,
       {"import A, { b } from 'm';", "export * from './x';", "import 'side';"},
       {"import { c } from 'm';", "export { y } from './x';", "import type { T } from 'm';"}},
      {Lang::Python, im::merge_python_imports, {"from m import a", "import os"},
       {"from m import b as c", "from . import d"}},
      {Lang::Go, im::merge_go_imports, {"import (", "\t\"fmt\"", "\tx \"a.b/x\"", ")"}, {"import \"os\""}},
  };
  for (const Case& c : cases) {
    const Lines out = merged(c.merge, c.left, c.right);
    const auto out_views = im::views(out);
    // The output is checked against each side separately with the merger's own syntax, so any
    // binding of either side that is dropped or renamed fails here.
    EXPECT_TRUE(on(c.left, [&](im::LineViews v) { return im::carries_all(c.syntax, v, out_views); }))
        << ::testing::PrintToString(out);
    EXPECT_TRUE(on(c.right, [&](im::LineViews v) { return im::carries_all(c.syntax, v, out_views); }))
        << ::testing::PrintToString(out);
  }
}

}  // namespace
}  // namespace zelk
