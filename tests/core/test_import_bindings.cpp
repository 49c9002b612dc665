/*
 * Tests how import statements become bindings, each a local name paired with where it comes from,
 * in Python, JavaScript and TypeScript, Go and Rust, and how find_rebindings reports a name bound
 * a second time in a way that breaks the file. Origins follow each language's spelling: module dot
 * name for Python, module colon name for scripts, the package path for Go and a '::' path for
 * Rust. Unrecognised text and the Generic language bind nothing.
 */
#include "core/convergence/import_bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

using convergence::import_bindings::Binding;
using convergence::import_bindings::Rebinding;
using convergence::Lang;
using convergence::import_utils::ParsedImport;
namespace ib = convergence::import_bindings;

TEST(ImportBindings, NamesAStatementBinds) {
  struct Case {
    std::string statement;
    Lang lang;
    std::vector<Binding> bound;
  };
  // Stars, side-effect imports, re-exports, '_' and '.' imports and commented lines bind nothing;
  // a script default comes after the braced names with origin ':default', and a namespace or a
  // whole require binds ':*'.
  const Case cases[] = {
      {"from m import a, b as c", Lang::Python, {{"a", "m.a"}, {"c", "m.b"}}},
      {"from m import (\n    a,  # first\n    b,\n)", Lang::Python, {{"a", "m.a"}, {"b", "m.b"}}},
      {"from m import *", Lang::Python, {}},
      {"import os.path", Lang::Python, {{"os", "os"}}},
      {"import numpy as np, sys", Lang::Python, {{"np", "numpy"}, {"sys", "sys"}}},
      {"x = 1", Lang::Python, {}},
      {"from import x", Lang::Python, {}},
      {"import D, { a, b as c, type T } from 'm';",
       Lang::TypeScript,
       {{"a", "m:a"}, {"c", "m:b"}, {"T", "m:T"}, {"D", "m:default"}}},
      {"import * as ns from \"m\";", Lang::JavaScript, {{"ns", "m:*"}}},
      {"import {a}from'm'", Lang::JavaScript, {{"a", "m:a"}}},
      {"import './side-effect';", Lang::JavaScript, {}},
      {"import type { A } from 'm';", Lang::TypeScript, {{"A", "m:A"}}},
      {"import {\n  a,\n  b,\n} from 'm';", Lang::TypeScript, {{"a", "m:a"}, {"b", "m:b"}}},
      {"export { a } from 'm';", Lang::TypeScript, {}},
      {"const { a, b: c } = require('m');", Lang::JavaScript, {{"a", "m:a"}, {"c", "m:b"}}},
      {"const x = require(\"m\");", Lang::JavaScript, {{"x", "m:*"}}},
      {"let a, b = re", Lang::JavaScript, {}},
      {"import \"math/rand\"", Lang::Go, {{"rand", "math/rand"}}},
      {"import (\n\tf \"fmt\"\n\t_ \"embed\"\n\t. \"strings\"\n\t\"github.com/a/b/v2\"\n\t\"gopkg.in/yaml.v3\"\n"
       "\t// \"nope\"\n)",
       Lang::Go,
       {{"f", "fmt"}, {"b", "github.com/a/b/v2"}, {"yaml", "gopkg.in/yaml.v3"}}},
      {"use std::collections::HashMap;", Lang::Rust, {{"HashMap", "std::collections::HashMap"}}},
      {"use std::io::{self, Read as R, prelude::*};", Lang::Rust, {{"io", "std::io"}, {"R", "std::io::Read"}}},
      {"pub use a::{b::{c, d}, e};", Lang::Rust, {{"c", "a::b::c"}, {"d", "a::b::d"}, {"e", "a::e"}}},
      {"use a::b as _;", Lang::Rust, {}},
      {"pub(crate) use a::b ; ;", Lang::Rust, {{"b", "a::b"}}},
      {"extern crate serde as s;", Lang::Rust, {{"s", "crate serde"}}},
      {"mod util;", Lang::Rust, {{"util", "mod util"}}},
      {"import os", Lang::Generic, {}},
  };
  // Python 'import os.path' binds only 'os'; a Go package is named by its last path element,
  // skipping a version element such as 'v2' and cutting a '.v3' suffix; Rust 'self' binds the
  // parent path and nested groups expand to full paths.
  for (const Case& c : cases) EXPECT_EQ(ib::bindings(c.statement, c.lang), c.bound) << c.statement;
}

// Each triple is the name, the statement that bound it first and the one that bound it again;
// within a Go group the specs themselves stand as statements, as the 'log' case shows.
TEST(ImportBindings, SecondBindingsThatBreakAFile) {
  struct Case {
    std::string label;
    std::vector<std::string> statements;
    Lang lang;
    std::vector<Rebinding> found;
  };
  // Scripts report even the same name from the same module again, and three copies give two
  // reports, while Python reports only a name whose origin changes; Rust reports one item taken
  // from two paths.
  const Case cases[] = {
      {"python: one name, two modules",
       {"import json", "  import simplejson as json"},
       Lang::Python,
       {{"json", "import json", "import simplejson as json"}}},
      {"python: the same item again is harmless", {"from x import a", "from x import a, b"}, Lang::Python, {}},
      {"python: a repeated statement is harmless", {"import os", "import os"}, Lang::Python, {}},
      {"python: one statement naming an item twice", {"from x import a, a"}, Lang::Python, {}},
      {"typescript: the same name from one module twice",
       {"import { a } from 'x';", "import { a, b } from 'x';"},
       Lang::TypeScript,
       {{"a", "import { a } from 'x';", "import { a, b } from 'x';"}}},
      {"javascript: a repeated statement",
       {"import { a } from 'x';", "import { a } from 'x';", "import { a } from 'x';"},
       Lang::JavaScript,
       {{"a", "import { a } from 'x';", "import { a } from 'x';"},
        {"a", "import { a } from 'x';", "import { a } from 'x';"}}},
      {"go: two packages of one name",
       {"import \"math/rand\"", "import \"crypto/rand\""},
       Lang::Go,
       {{"rand", "import \"math/rand\"", "import \"crypto/rand\""}}},
      {"go: two specs of one group",
       {"import (\n\t\"log\"\n\t// structured\n\tlog \"x/logrus\"\n)"},
       Lang::Go,
       {{"log", "\"log\"", "log \"x/logrus\""}}},
      {"rust: one item from two paths", {"use a::X;", "use b::X;"}, Lang::Rust, {{"X", "use a::X;", "use b::X;"}}},
      {"rust: different items", {"use a::X;", "use a::Y;"}, Lang::Rust, {}},
  };
  for (const Case& c : cases) {
    std::vector<ParsedImport> statements;
    // Only the text and language are filled, the leading fields left empty, so every binding here
    // comes from reparsing the statement text.
    for (const std::string& s : c.statements) statements.push_back({"", {}, s, c.lang});
    EXPECT_EQ(ib::find_rebindings(statements), c.found) << c.label;
  }
}

}  // namespace
}  // namespace zelk
