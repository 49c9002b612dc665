/*
 * Checks the text-cutting helpers that import readers build on: finding the first quoted or braced
 * span, splitting comma lists and "as" aliases, stripping parentheses and semicolons, and cutting
 * Python and Rust statements into form, module, body and members. The table-driven tests run every
 * Case row through one loop and stream the row's input as the failure message, so a failing row
 * names itself. Optional spans are copied into owned strings by inner_of before they are compared.
 */
#include "core/convergence/import_syntax.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

namespace is = convergence::import_syntax;
using Texts = std::vector<std::string>;

// Copies the inner view out so it compares with an expected std::optional<std::string>; a miss
// stays std::nullopt.
std::optional<std::string> inner_of(const std::optional<is::Enclosed>& found) {
  if (!found) return std::nullopt;
  return std::string(found->inner);
}

TEST(ImportSyntax, QuotedTakesTheFirstQuoteOfAnyGivenKind) {
  struct Case {
    std::string text;
    std::string quotes;
    std::optional<std::string> inner;
  };
  // The quotes string only lists the allowed kinds, and whichever allowed opener comes first in
  // the text wins. In "f `raw` \"x\"" both kinds allowed give raw, but with only the double quote
  // allowed the backtick is passed over and x is found. An opener with no closer of its own kind
  // gives nothing.
  const Case cases[] = {
      {"import x from 'a' \"b\"", "'\"`", "a"},
      {"f `raw` \"x\"", "\"`", "raw"},
      {"f `raw` \"x\"", "\"", "x"},
      {"import \"\"", "\"", ""},
      {"import \"open", "\"", std::nullopt},
      {"no quotes", "'\"", std::nullopt},
      // The closer is the opener's own kind, not any of the kinds.
      {"'a\" b'", "'\"", "a\" b"},
  };
  for (const Case& c : cases) EXPECT_EQ(inner_of(is::quoted(c.text, c.quotes)), c.inner) << c.text;
}

TEST(ImportSyntax, BracedEndsAtTheFirstOrTheLastCloser) {
  struct Case {
    std::string text;
    is::Closer closer;
    std::optional<std::string> inner;
  };
  // First closes at the first '}' after the first '{', Last at the text's last '}'. For "use
  // a::{b::{c, d}, e};" that gives "b::{c, d" and "b::{c, d}, e". With Last in "use a::}b{;" the
  // last closer lies before the opener, so nothing is found.
  const Case cases[] = {
      {"use a::{b::{c, d}, e};", is::Closer::First, "b::{c, d"},
      {"use a::{b::{c, d}, e};", is::Closer::Last, "b::{c, d}, e"},
      {"import { a } from 'x'", is::Closer::First, " a "},
      // A stray closer before the list does not hide it.
      {"import } a { b } from 'x'", is::Closer::First, " b "},
      {"use a::}b{;", is::Closer::Last, std::nullopt},
      {"import { a from 'x'", is::Closer::First, std::nullopt},
      {"import a from 'x'", is::Closer::Last, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(inner_of(is::braced(c.text, c.closer)), c.inner) << c.text;
}

TEST(ImportSyntax, ListsAliasesAndParentheses) {
  // comma_names trims each piece and drops empty ones, keeping an alias inside the name;
  // comma_items also cuts " as c" off, but "d as" with nothing after it stays whole.
  EXPECT_EQ(is::comma_names(" a , ,b as c,, "), (Texts{"a", "b as c"}));
  EXPECT_EQ(is::comma_items(" a , ,b  as c, d as"), (Texts{"a", "b", "d as"}));
  const is::Aliased aliased = is::alias_split("b  as  c");
  EXPECT_EQ(aliased.item, "b");
  EXPECT_EQ(aliased.alias, "c");
  const is::Aliased plain = is::alias_split("b");
  EXPECT_EQ(plain.item, "b");
  EXPECT_EQ(plain.alias, "b");
  EXPECT_EQ(is::alias_split("a: b", ":").alias, "b");
  // Parentheses come off while the text both starts with '(' and ends with ')', one from each end
  // at a time, so "(a, (b))" keeps "a, (b".
  EXPECT_EQ(is::unparenthesized("((a, b))"), "a, b");
  EXPECT_EQ(is::unparenthesized("(a, (b))"), "a, (b");
}

TEST(ImportSyntax, PythonStatementsCutIntoPieces) {
  struct Case {
    std::string statement;
    is::PythonForm form;
    bool has_import;
    std::string module;
    std::string first_module;
    Texts members;
    Texts aliases;
    bool star;
    bool extra;
  };
  using F = is::PythonForm;
  // module is the trimmed text after "from " up to " import ", or after "import " in the plain
  // form; first_module stops at the first space or comma, and with "import  os" it is empty while
  // module is "os". Without " import ", has_import is false and module empty, yet first_module
  // still gives the word after from. An unclosed "(" leaves no members, "*" sets is_star, and a
  // member holding more than a name, such as "# why" or "; x = 1", sets has_extra_syntax but stays
  // whole.
  const Case cases[] = {
      {"from a.b import (c, d as e)", F::From, true, "a.b", "a.b", {"c", "d as e"}, {"c", "e"}, false, false},
      {"from . import x", F::From, true, ".", ".", {"x"}, {"x"}, false, false},
      {"from m import *", F::From, true, "m", "m", {"*"}, {"*"}, true, false},
      {"from m import (", F::From, true, "m", "m", {}, {}, false, false},
      {"from a b import c", F::From, true, "a b", "a", {"c"}, {"c"}, false, false},
      {"from m import a  # why", F::From, true, "m", "m", {"a  # why"}, {"a  # why"}, false, true},
      {"from m", F::From, false, "", "m", {}, {}, false, false},
      // The keyword's own space does not begin " import ".
      {"from import x", F::From, false, "", "import", {}, {}, false, false},
      {"  import os.path, sys as s; x = 1", F::Plain, false, "os.path, sys as s; x = 1", "os.path",
       {"os.path", "sys as s; x = 1"}, {"os.path", "s; x = 1"}, false, true},
      {"import  os", F::Plain, false, "os", "", {"os"}, {"os"}, false, false},
  };
  for (const Case& c : cases) {
    const std::optional<is::PythonImport> read = is::read_python(c.statement);
    ASSERT_TRUE(read) << c.statement;
    EXPECT_EQ(read->form, c.form) << c.statement;
    EXPECT_EQ(read->has_import, c.has_import) << c.statement;
    EXPECT_EQ(read->module, c.module) << c.statement;
    EXPECT_EQ(is::first_module(*read), c.first_module) << c.statement;
    EXPECT_EQ(is::member_texts(*read), c.members) << c.statement;
    Texts aliases;
    for (const is::PythonMember& member : read->members) aliases.emplace_back(member.alias);
    EXPECT_EQ(aliases, c.aliases) << c.statement;
    EXPECT_EQ(read->is_star(), c.star) << c.statement;
    EXPECT_EQ(read->has_extra_syntax, c.extra) << c.statement;
  }
  // The keyword must stand as its own word at the start, so "importlib" and "fromage" are not
  // read, nor is empty text.
  for (const char* other : {"x = 1", "importlib.reload(m)", "fromage import x", ""}) {
    EXPECT_FALSE(is::read_python(other)) << other;
  }
}

// The checks of merged files read "from" statements by plain text rules
// of their own, which differ from read_python's where noted.
TEST(ImportSyntax, PythonFromStatementsReadPlainly) {
  struct Case {
    std::string statement;
    std::string module;
    std::string names;
  };
  // module is the first word after "from"; names is what follows the last "import" keyword,
  // trimmed, with parentheses and a trailing comma left in. In "from  m\timport x import y" a tab
  // serves as the separator and names is "y".
  const Case cases[] = {
      {"  from m import a, b,  ", "m", "a, b,"},
      {"from x import (a, b)", "x", "(a, b)"},
      {"from  m\timport x import y", "m", "y"},
      {"from .pkg.mod import a", ".pkg.mod", "a"},
      // Unlike read_python: the keyword's own space may begin " import ".
      {"from import a", "import", "a"},
  };
  for (const Case& c : cases) {
    const std::optional<is::PlainFrom> read = is::read_python_from_plainly(c.statement);
    ASSERT_TRUE(read) << c.statement;
    EXPECT_EQ(read->module, c.module) << c.statement;
    EXPECT_EQ(read->names, c.names) << c.statement;
  }
  // Refused: no import part, no leading "from", "from" glued to its module, and a "from" that does
  // not start the text.
  for (const char* other : {"from m", "import a", "fromx import a", "x = 1 from y import z", ""}) {
    EXPECT_FALSE(is::read_python_from_plainly(other)) << other;
  }
  // Unlike comma_names, comma_pieces keeps empty pieces: the inner ",," and the trailing comma
  // each give "".
  const std::vector<std::string_view> pieces = is::comma_pieces(" a , ,b as c,");
  EXPECT_EQ(Texts(pieces.begin(), pieces.end()), (Texts{"a", "", "b as c", ""}));
}

TEST(ImportSyntax, RustDeclarationsCutIntoPieces) {
  struct Case {
    std::string declaration;
    is::RustForm form;
    std::string body;
    std::string use_module;
  };
  using F = is::RustForm;
  // body is the text after the keyword with its final run of semicolons and then whitespace
  // removed, so "util;;" gives util but "a ; ;" keeps "a ;" because a space breaks the run.
  // rust_use_module takes the path before "::{" or " as ", and "::{a}" gives an empty path.
  const Case cases[] = {
      {"use std::io::{self, Read};", F::Use, "std::io::{self, Read}", "std::io"},
      {"use a::b as c;", F::Use, "a::b as c", "a::b"},
      {"use a::{b::{c}, d}", F::Use, "a::{b::{c}, d}", "a"},
      {"use  a ; ;", F::Use, "a ;", "a"},
      {"use ::{a}", F::Use, "::{a}", ""},
      {"extern crate serde as s;", F::ExternCrate, "serde as s", "serde"},
      {"mod util;;", F::Mod, "util", "util"},
  };
  for (const Case& c : cases) {
    const std::optional<is::RustImport> read = is::read_rust(c.declaration);
    ASSERT_TRUE(read) << c.declaration;
    EXPECT_EQ(read->form, c.form) << c.declaration;
    EXPECT_EQ(read->body, c.body) << c.declaration;
    EXPECT_EQ(is::rust_use_module(read->body), c.use_module) << c.declaration;
  }
  // The visibility is each reader's to take off first.
  for (const char* other : {"pub use a::b;", "fn f() {}", "use", "usea::b;"}) EXPECT_FALSE(is::read_rust(other)) << other;
  // Here whitespace comes off both ends and any mix of semicolons and whitespace off the end,
  // leaving just "a".
  EXPECT_EQ(is::without_semicolons(" a ; ;\t; "), "a");
}

}  // namespace
}  // namespace zelk
