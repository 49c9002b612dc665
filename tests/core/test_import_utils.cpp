#include "core/convergence/import_utils.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using convergence::import_utils::ImportLang;
using convergence::import_utils::NameConflict;
using convergence::import_utils::ParsedImport;
namespace iu = convergence::import_utils;
using convergence::UnitKind;
using Names = std::vector<std::string>;

TEST(ImportUtils, DetectLangFromContent) {
  struct Case {
    std::string text;
    ImportLang lang;
  };
  const Case cases[] = {
      {"use std::io;", ImportLang::Rust},
      {"pub use a::b;", ImportLang::Rust},
      {"pub(crate) use a::b;", ImportLang::Rust},
      {"extern crate serde;", ImportLang::Rust},
      {"import \"fmt\"", ImportLang::Go},
      {"import `fmt`", ImportLang::Go},
      {"import (", ImportLang::Go},
      {"import(", ImportLang::Go},
      {"import { a } from 'x';", ImportLang::TypeScript},
      {"import a from \"y\";", ImportLang::TypeScript},
      {"import{a} from 'x'", ImportLang::TypeScript},
      {"import x = require('y');", ImportLang::TypeScript},
      {"const x = require('y');", ImportLang::TypeScript},
      {"var x = require('y');", ImportLang::TypeScript},
      {"export { a } from './b';", ImportLang::TypeScript},
      {"export * from './c';", ImportLang::TypeScript},
      {"from a import b", ImportLang::Python},
      {"  import os  ", ImportLang::Python},
      // A side-effect script import has no " from " and reads as Python.
      {"import './polyfill.js';", ImportLang::Python},
      {"export { a };", ImportLang::Other},
      {"from a", ImportLang::Other},
      {"mod foo;", ImportLang::Other},
      {"", ImportLang::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::detect_lang_from_content(c.text), c.lang) << c.text;
}

TEST(ImportUtils, DetectLangPrefersTheUnitsMetadata) {
  using testing::unit;
  struct Case {
    convergence::StructuralUnit unit;
    ImportLang lang;
  };
  const Case cases[] = {
      {unit(UnitKind::Import, "import { a } from 'x';", {}, {{"import_lang", "javascript"}}), ImportLang::JavaScript},
      {unit(UnitKind::Import, "import os", {}, {{"import_lang", "go"}}), ImportLang::Go},
      // An unknown language word decides alone: the content is not consulted.
      {unit(UnitKind::Import, "import os", {}, {{"import_lang", "cobol"}}), ImportLang::Other},
      {unit(UnitKind::Import, "use a::b;"), ImportLang::Rust},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::detect_lang(c.unit), c.lang) << c.unit.content;
}

TEST(ImportUtils, ParseModuleFromContent) {
  struct Case {
    std::string text;
    ImportLang lang;
    std::optional<std::string> module;
  };
  const Case cases[] = {
      {"from a.b import c", ImportLang::Python, "a.b"},
      {"from . import x", ImportLang::Python, "."},
      {"from\ta import b", ImportLang::Python, std::nullopt},
      {"import os.path, sys", ImportLang::Python, "os.path"},
      {"import os.path sys", ImportLang::Python, "os.path"},
      {"import  os", ImportLang::Python, ""},
      {"x = 1", ImportLang::Python, std::nullopt},
      {"use std::collections::HashMap;", ImportLang::Rust, "std::collections::HashMap"},
      {"use std::{io, fs};", ImportLang::Rust, "std"},
      {"use std::io::{self, Read};", ImportLang::Rust, "std::io"},
      {"pub use a::b;;", ImportLang::Rust, "a::b"},
      {"pub(crate) use a::b as c;", ImportLang::Rust, "a::b"},
      {"use", ImportLang::Rust, std::nullopt},
      {"mod x;", ImportLang::Rust, std::nullopt},
      {"extern crate serde;", ImportLang::Rust, std::nullopt},
      {"import \"fmt\"", ImportLang::Go, "fmt"},
      {"import (\n\t\"a\"\n)", ImportLang::Go, "(grouped)"},
      {"import f \"fmt", ImportLang::Go, std::nullopt},
      {"import { a } from './x';", ImportLang::TypeScript, "./x"},
      {"import a from \"y\";", ImportLang::JavaScript, "y"},
      {"const a = require('z');", ImportLang::TypeScript, "z"},
      {"const a = require(\"q\");", ImportLang::TypeScript, "q"},
      // A needle without its closing quote passes on to the next needle.
      {"import a from 'x; const b = require(\"y\")", ImportLang::TypeScript, "y"},
      {"import './x';", ImportLang::TypeScript, std::nullopt},
      {"import os", ImportLang::Other, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_module_from_content(c.text, c.lang), c.module) << c.text;
}

TEST(ImportUtils, ParseNamesFromContent) {
  struct Case {
    std::string text;
    ImportLang lang;
    Names names;
  };
  const Case cases[] = {
      {"from a import b, c as d", ImportLang::Python, {"b", "c"}},
      {"from a.b import (\n    c,\n    d,\n)", ImportLang::Python, {"c", "d"}},
      {"import os, sys", ImportLang::Python, {}},
      {"use std::io::{self, Read, Write as W};", ImportLang::Rust, {"Read", "Write as W"}},
      {"use a::b;", ImportLang::Rust, {}},
      {"use a::}b{;", ImportLang::Rust, {}},
      {"import (\n\t\"fmt\"\n\tf \"os\"\n\t`raw`\n\t\"\n)", ImportLang::Go, {"fmt", "os", "raw"}},
      {"import \"fmt\"", ImportLang::Go, {"fmt"}},
      {"import `x`", ImportLang::Go, {"x"}},
      {"import f fmt", ImportLang::Go, {}},
      {"import { a, b as c, } from 'x';", ImportLang::TypeScript, {"a", "b"}},
      {"import { z, a } from 'x';", ImportLang::JavaScript, {"z", "a"}},
      {"import x from 'y';", ImportLang::TypeScript, {}},
      {"import } a { from 'x'", ImportLang::TypeScript, {}},
      {"from a import b", ImportLang::Other, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_names_from_content(c.text, c.lang), c.names) << c.text;
}

TEST(ImportUtils, ParseImportReadsMetadataFirst) {
  using testing::unit;
  struct Case {
    convergence::StructuralUnit unit;
    ParsedImport parsed;
  };
  const Case cases[] = {
      {unit(UnitKind::Import, "import { b, a } from './x';", {},
            {{"import_lang", "javascript"}, {"import_module", "./x"}, {"import_names", "a, b"}}),
       {"./x", {"a", "b"}, "import { b, a } from './x';", ImportLang::JavaScript}},
      // Empty metadata values stand: no names, an empty module.
      {unit(UnitKind::Import, "from m import a, b", {}, {{"import_module", ""}, {"import_names", ""}}),
       {"", {}, "from m import a, b", ImportLang::Python}},
      // Metadata names are split at ", " only; empty pieces are dropped.
      {unit(UnitKind::Import, "x", {}, {{"import_lang", "python"}, {"import_names", "a, , b as c"}}),
       {"", {"a", "b as c"}, "x", ImportLang::Python}},
      {unit(UnitKind::Import, "  from a import b  "), {"a", {"b"}, "  from a import b  ", ImportLang::Python}},
      // Unreadable text: the unit's name is the module.
      {unit(UnitKind::Import, "#include <vector>", "vector"), {"vector", {}, "#include <vector>", ImportLang::Other}},
      {unit(UnitKind::Import, "#include <vector>"), {"", {}, "#include <vector>", ImportLang::Other}},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_import(c.unit), c.parsed) << c.unit.content;
}

TEST(ImportUtils, ParseImportContent) {
  struct Case {
    std::string text;
    ParsedImport parsed;
  };
  const Case cases[] = {
      {"import { a } from 'x';", {"x", {"a"}, "import { a } from 'x';", ImportLang::TypeScript}},
      {"use std::io::{Read, Write};", {"std::io", {"Read", "Write"}, "use std::io::{Read, Write};", ImportLang::Rust}},
      {"import os, sys", {"os", {}, "import os, sys", ImportLang::Python}},
      {"#include <x>", {"", {}, "#include <x>", ImportLang::Other}},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_import_content(c.text), c.parsed) << c.text;
}

TEST(ImportUtils, JavaScriptUnitAndTypeScriptTextReconstructAlike) {
  const std::string text = "import { b } from './m';";
  const ParsedImport from_unit =
      iu::parse_import(testing::unit(UnitKind::Import, text, {}, {{"import_lang", "javascript"}}));
  const ParsedImport from_text = iu::parse_import_content(text);
  EXPECT_EQ(from_unit.lang, ImportLang::JavaScript);
  EXPECT_EQ(from_text.lang, ImportLang::TypeScript);
  EXPECT_EQ(iu::reconstruct_import(from_unit.lang, from_unit.module, {"a", "b"}, text),
            iu::reconstruct_import(from_text.lang, from_text.module, {"a", "b"}, text));
}

TEST(ImportUtils, DetectNameConflicts) {
  struct Case {
    std::string label;
    std::vector<ParsedImport> imports;
    std::vector<NameConflict> conflicts;
  };
  const auto py = [](std::string module, Names names) {
    return ParsedImport{std::move(module), std::move(names), "", ImportLang::Python};
  };
  const Case cases[] = {
      {"same name, same module", {py("m", {"a"}), py("m", {"a", "b"})}, {}},
      {"two modules", {py("m", {"a"}), py("n", {"b", "a"})}, {{"a", "m", "n"}}},
      {"three modules, each against the first",
       {py("m", {"a"}), py("n", {"a"}), py("o", {"a"})},
       {{"a", "m", "n"}, {"a", "m", "o"}}},
      {"walk order", {py("m", {"b", "a"}), py("n", {"a", "b"})}, {{"a", "m", "n"}, {"b", "m", "n"}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::detect_name_conflicts(c.imports), c.conflicts) << c.label;
}

TEST(ImportUtils, MergeSameModule) {
  struct Case {
    std::string base, left, right;
    std::optional<std::string> merged;
  };
  const Case cases[] = {
      {"from a import b", "from a import b, c", "from a import b, d", "from a import b, c, d"},
      // A single-path Rust use is widened by a grouped use of its parent.
      {"use std::io::Read;", "pub use std::io::{Write, Read};", "use std::io::Read;", "pub use std::io::{Read, Write};"},
      {"use a::b::C;", "use a::b::C;", "use a::b::{D, C};", "use a::b::{C, D};"},
      // One merged name and a left statement without braces: no braces.
      {"use a::b::{C};", "use a::b::C;", "use a::b::{C};", "use a::b::C;"},
      {"import \"fmt\"", "import (\n\t\"os\"\n\t\"fmt\"\n)", "import \"fmt\"", "import (\n\t\"fmt\"\n\t\"os\"\n)"},
      {"import \"fmt\"", "import \"fmt\"", "import (\n\t\"io\"\n)", "import (\n\t\"fmt\"\n\t\"io\"\n)"},
      {"import type { A } from 'x';", "import type { A, C } from 'x';", "import { A, B } from 'x';",
       "import type { A, B, C } from 'x';"},
      {"import { A } from 'x';", "import { A, C } from \"x\";", "import { A, B } from 'x';",
       "import { A, B, C } from \"x\";"},
      // A member's comment cannot follow it through a sorted list.
      {"use crate::{foo};", "use crate::{foo, /* bar */};", "use crate::{foo, /* baz */};", std::nullopt},
      {"use crate::{foo};", "use crate::{foo, /* bar */ bar};", "use crate::{foo, baz};", std::nullopt},
      {"import { A } from 'x';", "import { A, B // b\n} from 'x';", "import { A } from 'x';", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iu::merge_same_module(iu::parse_import_content(c.base), iu::parse_import_content(c.left),
                                    iu::parse_import_content(c.right)),
              c.merged)
        << c.left;
  }
}

TEST(ImportUtils, ReconstructImport) {
  struct Case {
    ImportLang lang;
    std::string module;
    Names names;
    std::string existing, result;
  };
  const Case cases[] = {
      {ImportLang::Other, "m", {"a"}, "  #include <m>  ", "#include <m>"},
      {ImportLang::Python, "os", {}, "  import os, sys  ", "import os, sys"},
      {ImportLang::Python, "m", {"a", "b"}, " from m import a", "from m import a, b"},
      {ImportLang::Python, "os", {"os", "sys"}, "import os", "import os, sys"},
      {ImportLang::Rust, "a::b", {"C"}, "use a::b::C;", "use a::b::C;"},
      {ImportLang::Rust, "a::b", {"C"}, "use a::b::{C};", "use a::b::{C};"},
      {ImportLang::Rust, "a", {"b", "c"}, "pub(crate) use a::b;", "pub(crate) use a::{b, c};"},
      {ImportLang::Rust, "a", {"b", "c"}, "pub use a::b;", "pub use a::{b, c};"},
      {ImportLang::Go, "(grouped)", {"fmt"}, "import (\n\t\"fmt\"\n)", "import \"fmt\""},
      {ImportLang::Go, "x", {"a", "b"}, "import \"a\"", "import (\n\t\"a\"\n\t\"b\"\n)"},
      {ImportLang::TypeScript, "m", {"A", "B"}, "import type { A } from \"m\";", "import type { A, B } from \"m\";"},
      {ImportLang::JavaScript, "m", {"a"}, "const a = require('m');", "import { a } from 'm';"},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::reconstruct_import(c.lang, c.module, c.names, c.existing), c.result) << c.existing;
}

TEST(ImportUtils, ImportIsPreserved) {
  struct Case {
    std::string base, candidate;
    bool preserved;
  };
  const Case cases[] = {
      {"from a import b", "from a import c, b", true},
      {"from a import b, d", "from a import b", false},
      {"import os", "  import os ", true},
      {"import os", "import os as o", false},
      {"from a import b", "from z import b", false},
      {"import { a } from 'x';", "import { a } from 'y';", false},
      {"use std::io::Read;", "use std::io::{Read, Write};", true},
      {"use std::io::Read;", "use std::fs::{Read};", false},
      {"use std::io::Read;", "use std::io::{Write};", false},
      {"use foo;", "use bar::{foo};", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iu::import_is_preserved(iu::parse_import_content(c.base), iu::parse_import_content(c.candidate)),
              c.preserved)
        << c.base << " / " << c.candidate;
  }
}

}  // namespace
}  // namespace zelk
