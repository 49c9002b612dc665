#include "core/convergence/import_bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

using convergence::import_bindings::Binding;
using convergence::import_bindings::Rebinding;
using convergence::import_utils::ImportLang;
using convergence::import_utils::ParsedImport;
namespace ib = convergence::import_bindings;

TEST(ImportBindings, NamesAStatementBinds) {
  struct Case {
    std::string statement;
    ImportLang lang;
    std::vector<Binding> bound;
  };
  const Case cases[] = {
      {"from m import a, b as c", ImportLang::Python, {{"a", "m.a"}, {"c", "m.b"}}},
      {"from m import (\n    a,  # first\n    b,\n)", ImportLang::Python, {{"a", "m.a"}, {"b", "m.b"}}},
      {"from m import *", ImportLang::Python, {}},
      {"import os.path", ImportLang::Python, {{"os", "os"}}},
      {"import numpy as np, sys", ImportLang::Python, {{"np", "numpy"}, {"sys", "sys"}}},
      {"x = 1", ImportLang::Python, {}},
      {"import D, { a, b as c, type T } from 'm';",
       ImportLang::TypeScript,
       {{"a", "m:a"}, {"c", "m:b"}, {"T", "m:T"}, {"D", "m:default"}}},
      {"import * as ns from \"m\";", ImportLang::JavaScript, {{"ns", "m:*"}}},
      {"import {a}from'm'", ImportLang::JavaScript, {{"a", "m:a"}}},
      {"import './side-effect';", ImportLang::JavaScript, {}},
      {"import type { A } from 'm';", ImportLang::TypeScript, {{"A", "m:A"}}},
      {"import {\n  a,\n  b,\n} from 'm';", ImportLang::TypeScript, {{"a", "m:a"}, {"b", "m:b"}}},
      {"export { a } from 'm';", ImportLang::TypeScript, {}},
      {"const { a, b: c } = require('m');", ImportLang::JavaScript, {{"a", "m:a"}, {"c", "m:b"}}},
      {"const x = require(\"m\");", ImportLang::JavaScript, {{"x", "m:*"}}},
      {"let a, b = re", ImportLang::JavaScript, {}},
      {"import \"math/rand\"", ImportLang::Go, {{"rand", "math/rand"}}},
      {"import (\n\tf \"fmt\"\n\t_ \"embed\"\n\t. \"strings\"\n\t\"github.com/a/b/v2\"\n\t\"gopkg.in/yaml.v3\"\n"
       "\t// \"nope\"\n)",
       ImportLang::Go,
       {{"f", "fmt"}, {"b", "github.com/a/b/v2"}, {"yaml", "gopkg.in/yaml.v3"}}},
      {"use std::collections::HashMap;", ImportLang::Rust, {{"HashMap", "std::collections::HashMap"}}},
      {"use std::io::{self, Read as R, prelude::*};", ImportLang::Rust, {{"io", "std::io"}, {"R", "std::io::Read"}}},
      {"pub use a::{b::{c, d}, e};", ImportLang::Rust, {{"c", "a::b::c"}, {"d", "a::b::d"}, {"e", "a::e"}}},
      {"use a::b as _;", ImportLang::Rust, {}},
      {"extern crate serde as s;", ImportLang::Rust, {{"s", "crate serde"}}},
      {"mod util;", ImportLang::Rust, {{"util", "mod util"}}},
      {"import os", ImportLang::Other, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ib::bindings(c.statement, c.lang), c.bound) << c.statement;
}

TEST(ImportBindings, SecondBindingsThatBreakAFile) {
  struct Case {
    std::string label;
    std::vector<std::string> statements;
    ImportLang lang;
    std::vector<Rebinding> found;
  };
  const Case cases[] = {
      {"python: one name, two modules",
       {"import json", "  import simplejson as json"},
       ImportLang::Python,
       {{"json", "import json", "import simplejson as json"}}},
      {"python: the same item again is harmless", {"from x import a", "from x import a, b"}, ImportLang::Python, {}},
      {"python: a repeated statement is harmless", {"import os", "import os"}, ImportLang::Python, {}},
      {"python: one statement naming an item twice", {"from x import a, a"}, ImportLang::Python, {}},
      {"typescript: the same name from one module twice",
       {"import { a } from 'x';", "import { a, b } from 'x';"},
       ImportLang::TypeScript,
       {{"a", "import { a } from 'x';", "import { a, b } from 'x';"}}},
      {"javascript: a repeated statement",
       {"import { a } from 'x';", "import { a } from 'x';", "import { a } from 'x';"},
       ImportLang::JavaScript,
       {{"a", "import { a } from 'x';", "import { a } from 'x';"},
        {"a", "import { a } from 'x';", "import { a } from 'x';"}}},
      {"go: two packages of one name",
       {"import \"math/rand\"", "import \"crypto/rand\""},
       ImportLang::Go,
       {{"rand", "import \"math/rand\"", "import \"crypto/rand\""}}},
      {"rust: one item from two paths", {"use a::X;", "use b::X;"}, ImportLang::Rust, {{"X", "use a::X;", "use b::X;"}}},
      {"rust: different items", {"use a::X;", "use a::Y;"}, ImportLang::Rust, {}},
  };
  for (const Case& c : cases) {
    std::vector<ParsedImport> statements;
    for (const std::string& s : c.statements) statements.push_back({"", {}, s, c.lang});
    EXPECT_EQ(ib::find_rebindings(statements), c.found) << c.label;
  }
}

}  // namespace
}  // namespace zelk
