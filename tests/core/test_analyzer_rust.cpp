/*
 * Table tests for the Rust analyzer. They cover cutting text into units, import records from use,
 * extern crate and mod declarations, use-detail parsing, the visibility and generics helpers,
 * definition extraction, text equivalence, and its name and ordering flag. Expected units are
 * written as kind, half-open zero-based line range and key=value metadata. The analyzer_table
 * helpers compare each case against them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/analyzers/rust_lang.hpp"
#include "tests/core/analyzer_table.hpp"

namespace zelk {
namespace {

using convergence::Definition;
using convergence::Import;
using convergence::RustAnalyzer;
using testing::EquivalenceCase;
using testing::UnitCase;

// An attribute joins the definition below it, unless a blank line separates them. A doc comment
// above stays a comment unit of its own. An inner attribute "#![...]" and an attribute spread over
// several lines stay statements. A brace-group use keeps "std::" as its name but "std" as its
// module. "extern crate serde;" is an import, while "pub extern crate foo;" is a definition named
// extern. An impl with "for" takes the trait's name, so "impl<T: Into<u8>> From<T> for W" is named
// From.
TEST(AnalyzerRust, CutsTextsIntoUnits) {
  const UnitCase cases[] = {
      {"", {}},
      {"use std::collections::HashMap;\n\n#[derive(Debug)]\npub struct Point {\n    x: i32,\n    y: i32,\n}\n"
       "impl Point {\n    fn new() -> Self { Point { x: 0, y: 0 } }\n}\n",
       {"Import 0-1 | name=std::collections::HashMap | import_lang=rust | import_module=std::collections::HashMap",
        "Blank 1-2", "Definition 2-7 | name=Point | decorators=#[derive(Debug)] | def_kind=struct",
        "Definition 7-10 | name=Point | def_kind=impl"}},
      // A brace group over several lines: one import, details from its
      // lines joined by spaces.
      {"use std::{\n    io,\n    fs,\n};",
       {"Import 0-4 | name=std:: | import_lang=rust | import_module=std | import_names=fs, io"}},
      {"use a::{b, c::{d, e}};",
       {"Import 0-1 | name=a:: | import_lang=rust | import_module=a | import_names=b, c::{d, e"}},
      {"use a::b as c;", {"Import 0-1 | name=a::b | import_lang=rust | import_module=a::b"}},
      {"pub(crate) use crate::x::Y;\npub use z;",
       {"Import 0-1 | name=crate::x::Y | import_lang=rust | import_module=crate::x::Y",
        "Import 1-2 | name=z | import_lang=rust | import_module=z"}},
      {"use a::{\n    b", {"Import 0-2 | name=a:: | import_lang=rust | import_module=a | import_names=b"}},
      // Out-of-line modules are imports, inline ones definitions.
      {"mod network;", {"Import 0-1 | name=network | import_lang=rust | import_module=network"}},
      {"pub mod tests {\n    fn t() {}\n}", {"Definition 0-3 | name=tests | def_kind=module"}},
      {"extern crate serde;", {"Import 0-1 | name=serde | import_lang=rust | import_module=serde"}},
      {"pub extern crate foo;", {"Definition 0-1 | name=extern | def_kind=extern"}},
      {"extern \"C\" {\n    fn abs(x: i32) -> i32;\n}", {"Definition 0-3 | name=extern | def_kind=extern"}},
      {"static X: i32 = 1;\nconst fn f() -> u8 { 1 }\nstruct Unit;\nconst N: usize = 3;",
       {"Definition 0-1 | name=X | def_kind=const", "Definition 1-2 | name=f | def_kind=function",
        "Definition 2-3 | name=Unit | def_kind=struct", "Definition 3-4 | name=N | def_kind=const"}},
      {"async fn go() {\n}\nunsafe fn raw() {}\npub(crate) fn helper() {}",
       {"Definition 0-2 | name=go | def_kind=function", "Definition 2-3 | name=raw | def_kind=function",
        "Definition 3-4 | name=helper | def_kind=function"}},
      {"enum E {\n    A,\n    B,\n}\ntype Alias = u32;\ntrait Tr {}",
       {"Definition 0-4 | name=E | def_kind=enum", "Definition 4-5 | name=Alias | def_kind=type_alias",
        "Definition 5-6 | name=Tr | def_kind=trait"}},
      // Implementation blocks are named by the trait, or by the type.
      {"impl Display for A {\n}\nimpl<T: Into<u8>> From<T> for W {\n}\nimpl<T>",
       {"Definition 0-2 | name=Display | def_kind=impl", "Definition 2-4 | name=From | def_kind=impl",
        "Definition 4-5 | name= | def_kind=impl"}},
      {"macro_rules! my_macro {\n    () => {};\n}", {"Definition 0-3 | name=my_macro | def_kind=macro"}},
      {"macro_rules!m {}", {"Definition 0-1 | name= | def_kind=unknown"}},
      // A signature without body spread over two lines; a where clause
      // before the brace.
      {"fn f(&self,\n     x: u8);", {"Definition 0-2 | name=f | def_kind=function"}},
      {"fn f<T>()\nwhere T: X\n{\n}", {"Definition 0-4 | name=f | def_kind=function"}},
      {"fn f() {\n    let s = \"}\";\n}\nx",
       {"Definition 0-2 | name=f | def_kind=function", "Statement 2-3", "Statement 3-4"}},
      // Attributes: a doc comment stays apart, a blank line separates.
      {"/// Doc\n#[test]\nfn t() {\n}",
       {"Comment 0-1", "Definition 1-4 | name=t | decorators=#[test] | def_kind=function"}},
      {"#[test]\n\nfn t() {}", {"Statement 0-1", "Blank 1-2", "Definition 2-3 | name=t | def_kind=function"}},
      {"#![allow(dead_code)]", {"Statement 0-1"}},
      {"#[a]\n  #![b]\nlet x = 1;", {"Statement 0-2", "Statement 2-3"}},
      {"#[cfg(any(\n    unix\n))]\nfn f() {}",
       {"Statement 0-1", "Statement 1-2", "Statement 2-3", "Definition 3-4 | name=f | def_kind=function"}},
      // Block comments nest.
      {"/* a /* b\n c */\n d */\nx", {"Comment 0-3", "Statement 3-4"}},
      {"/* never closed\nfn f() {}", {"Comment 0-2"}},
      {"/**/ fn f() {}", {"Comment 0-1"}},
      {"// a\n//! b\n\n// c", {"Comment 0-2", "Blank 2-3", "Comment 3-4"}},
      // What "unsafe impl" opens is no definition; its functions are.
      {"unsafe impl Send for X {\n    fn f() {}\n}",
       {"Statement 0-1", "Definition 1-2 | name=f | def_kind=function", "Statement 2-3"}},
      {"}\nlet x = 1;\nfnord();", {"Statement 0-1", "Statement 1-2", "Statement 2-3"}},
      {"use std::io;\r\n\r\nfn main() {}\r\n",
       {"Import 0-1 | name=std::io | import_lang=rust | import_module=std::io", "Blank 1-2",
        "Definition 2-3 | name=main | def_kind=function"}},
  };
  const RustAnalyzer analyzer;
  for (const UnitCase& c : cases) testing::expect_units(analyzer, c);
}

// Import records keep names in source order (io, fs), where unit metadata sorts them. They drop an
// "as" alias from the module. "mod network;" gets an empty module here, though its unit metadata
// names network.
TEST(AnalyzerRust, ImportsKeepTheOrderOfTheirNames) {
  const std::vector<Import> cases = {
      {"std", {"io", "fs"}, "use std::{io, fs};"},
      {"std", {"io", "fs"}, "use std::{\n    io,\n    fs,\n};"},
      {"a::b", {}, "use a::b as c;"},
      {"serde", {}, "extern crate serde as s;"},
      {"", {}, "mod network;"},
  };
  testing::expect_single_imports(RustAnalyzer(), cases);
}

// parse_use_details accepts any declaration text, and "pub" and trailing semicolons do not disturb
// it. The "::" before a brace group is dropped, so "a::::{b}" gives module a. A bare brace group
// gives names without a module. A use with no semicolon still yields its path. A nameless extern
// crate and a mod declaration yield nothing here.
TEST(AnalyzerRust, UseDetailsOfAnyDeclaration) {
  const std::vector<Import> cases = {
      {"a::b", {"c"}, "pub use a::b::{c};;"},
      {"a", {"b"}, "use a::::{b}"},
      {"", {"a", "b"}, "use {a, b};"},
      {"x", {}, "use x"},
      {"", {}, "use"},
      {"", {}, "extern crate  "},
      {"", {}, "mod m;"},
  };
  testing::expect_details(RustAnalyzer::parse_use_details, cases);
}

// strip_visibility removes "pub" or "pub(...)" and the white space after it, but only when white
// space follows. So "pub(crate)fn f", an unclosed "pub(" and the word "public" come back
// unchanged.
TEST(AnalyzerRust, VisibilityAndGenericsAreSkipped) {
  const struct {
    std::string text;
    std::string stripped;
  } visibility[] = {{"pub fn f", "fn f"},
                    {"pub(crate) fn f", "fn f"},
                    {"pub(super)   fn f", "fn f"},
                    {"pub(crate)fn f", "pub(crate)fn f"},
                    {"pub(", "pub("},
                    {"public fn", "public fn"}};
  for (const auto& c : visibility) EXPECT_EQ(RustAnalyzer::strip_visibility(c.text), c.stripped) << c.text;
  const struct {
    std::string text;
    std::string rest;
  } generics[] = {{"<T> Foo", " Foo"}, {"<T: A<B>> X", " X"}, {"<T", "<T"}, {"", ""}};
  // skip_generics returns the text after the matching ">", counting nested angle brackets. An
  // unclosed or empty text comes back as it was.
  for (const auto& c : generics) EXPECT_EQ(RustAnalyzer::skip_generics(c.text), c.rest) << c.text;
}

TEST(AnalyzerRust, DefinitionsOfATextInOrder) {
  const std::string text =
      "use a;\n#[derive(Clone)]\nstruct S;\nimpl Clone for S {\n    fn clone(&self) -> S { S }\n}\n";
  const std::vector<Definition> expected = {
      {"S", "struct", "#[derive(Clone)]\nstruct S;", {1, 3}},
      {"Clone", "impl", "impl Clone for S {\n    fn clone(&self) -> S { S }\n}", {3, 6}},
  };
  EXPECT_EQ(RustAnalyzer().extract_definitions(text), expected);
}

// These parts are ignored: trailing commas and white space at line ends, a comma before "}" even
// with a space between, and blank lines at the start and end. An inner blank run counts as one
// blank line. A blank line's presence, leading spaces and semicolons still matter, and "f(a, )"
// keeps its comma.
TEST(AnalyzerRust, EquivalenceIgnoresTrailingCommasWhiteSpaceAndBlankRuns) {
  const EquivalenceCase cases[] = {
      {"", "", true},
      {"let p = Point { x: 1, y: 2, };", "let p = Point { x: 1, y: 2 };", true},
      {"Point {\n    x: 1,\n    y: 2,\n}", "Point {\n    x: 1\n    y: 2\n}", true},
      {"f(a,}", "f(a}", true},
      {"a,,  \n", "a", true},
      {"a\n\n\nb\n\n", "\na\n\nb", true},
      {"a\nb", "a\n\nb", false},
      {"  a", "a", false},
      {"a;", "a", false},
      {"f(a, )", "f(a )", false},
  };
  const RustAnalyzer analyzer;
  for (const EquivalenceCase& c : cases) testing::expect_equivalence(analyzer, c);
}

TEST(AnalyzerRust, NameAndOrdering) {
  const RustAnalyzer analyzer;
  EXPECT_EQ(analyzer.name(), "rust");
  // Rust expects the ordering flag false.
  testing::expect_ordering(analyzer, false);
}

}  // namespace
}  // namespace zelk
