/*
 * Checks how import units are read and rebuilt for a merge: guessing their language from unit
 * metadata or text, pulling module and imported names into a ParsedImport, then comparing, merging
 * and rewriting those. parse_import prefers the unit's import_lang, import_module and import_names
 * metadata and falls back to reading the content; parse_import_content reads the text alone. Their
 * ParsedImport values feed detect_name_conflicts, merge_same_module, reconstruct_import and
 * import_is_preserved, so a change in the reading rules reaches all of those.
 */
#include "core/convergence/import_utils.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using convergence::Lang;
using convergence::import_utils::NameConflict;
using convergence::import_utils::ParsedImport;
namespace iu = convergence::import_utils;
using convergence::UnitKind;
using Names = std::vector<std::string>;

TEST(ImportUtils, DetectLangFromContent) {
  struct Case {
    std::string text;
    Lang lang;
  };
  // Rust is chosen by a leading use, a visibility before use, or extern crate; Go by import
  // followed straight by a quote, backtick or "("; TypeScript by require or an import or export
  // whose module follows " from " with spaces on both sides; Python by a from statement with an
  // import part or an import without " from ". Anything else, such as "mod foo;" or empty text, is
  // Generic.
  const Case cases[] = {
      {"use std::io;", Lang::Rust},
      {"pub use a::b;", Lang::Rust},
      {"pub(crate) use a::b;", Lang::Rust},
      {"extern crate serde;", Lang::Rust},
      {"import \"fmt\"", Lang::Go},
      {"import `fmt`", Lang::Go},
      {"import (", Lang::Go},
      {"import(", Lang::Go},
      {"import { a } from 'x';", Lang::TypeScript},
      {"import a from \"y\";", Lang::TypeScript},
      {"import{a} from 'x'", Lang::TypeScript},
      {"import x = require('y');", Lang::TypeScript},
      {"const x = require('y');", Lang::TypeScript},
      {"var x = require('y');", Lang::TypeScript},
      {"export { a } from './b';", Lang::TypeScript},
      {"export * from './c';", Lang::TypeScript},
      {"from a import b", Lang::Python},
      {"  import os  ", Lang::Python},
      // A side-effect script import has no " from " and reads as Python.
      {"import './polyfill.js';", Lang::Python},
      {"export { a };", Lang::Generic},
      // An import to the analyzer, but read alone it names no module after " from ".
      {"export {a}from './b';", Lang::Generic},
      {"from a", Lang::Generic},
      {"mod foo;", Lang::Generic},
      {"", Lang::Generic},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::detect_lang_from_content(c.text), c.lang) << c.text;
}

TEST(ImportUtils, DetectLangPrefersTheUnitsMetadata) {
  using testing::unit;
  struct Case {
    convergence::StructuralUnit unit;
    Lang lang;
  };
  // A present import_lang decides even against the content, so "javascript" yields JavaScript
  // where the text alone gives TypeScript; only without the key is the content read.
  const Case cases[] = {
      {unit(UnitKind::Import, "import { a } from 'x';", {}, {{"import_lang", "javascript"}}), Lang::JavaScript},
      {unit(UnitKind::Import, "import os", {}, {{"import_lang", "go"}}), Lang::Go},
      // An unknown language word decides alone: the content is not consulted.
      {unit(UnitKind::Import, "import os", {}, {{"import_lang", "cobol"}}), Lang::Generic},
      {unit(UnitKind::Import, "use a::b;"), Lang::Rust},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::detect_lang(c.unit), c.lang) << c.unit.content;
}

TEST(ImportUtils, ParseModuleFromContent) {
  struct Case {
    std::string text;
    Lang lang;
    std::optional<std::string> module;
  };
  // Python needs "from" followed by a space, so a tab there gives nothing; the plain form gives
  // its first module up to a space or comma, and "import  os" gives "". Rust drops visibility and
  // semicolons and takes the path before braces or " as "; mod and extern crate give nothing. Go
  // gives its quoted path, nothing for an unclosed quote, or the marker "(grouped)" for a block.
  // TypeScript takes the first closed quote after " from " or "require(".
  const Case cases[] = {
      {"from a.b import c", Lang::Python, "a.b"},
      {"from . import x", Lang::Python, "."},
      {"from\ta import b", Lang::Python, std::nullopt},
      {"import os.path, sys", Lang::Python, "os.path"},
      {"import os.path sys", Lang::Python, "os.path"},
      {"import  os", Lang::Python, ""},
      {"x = 1", Lang::Python, std::nullopt},
      {"use std::collections::HashMap;", Lang::Rust, "std::collections::HashMap"},
      {"use std::{io, fs};", Lang::Rust, "std"},
      {"use std::io::{self, Read};", Lang::Rust, "std::io"},
      {"pub use a::b;;", Lang::Rust, "a::b"},
      {"pub(crate) use a::b as c;", Lang::Rust, "a::b"},
      {"use", Lang::Rust, std::nullopt},
      {"mod x;", Lang::Rust, std::nullopt},
      {"extern crate serde;", Lang::Rust, std::nullopt},
      {"import \"fmt\"", Lang::Go, "fmt"},
      {"import (\n\t\"a\"\n)", Lang::Go, "(grouped)"},
      {"import f \"fmt", Lang::Go, std::nullopt},
      {"import { a } from './x';", Lang::TypeScript, "./x"},
      {"import a from \"y\";", Lang::JavaScript, "y"},
      {"const a = require('z');", Lang::TypeScript, "z"},
      {"const a = require(\"q\");", Lang::TypeScript, "q"},
      // A needle without its closing quote passes on to the next needle.
      {"import a from 'x; const b = require(\"y\")", Lang::TypeScript, "y"},
      {"import './x';", Lang::TypeScript, std::nullopt},
      {"import os", Lang::Generic, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_module_from_content(c.text, c.lang), c.module) << c.text;
}

TEST(ImportUtils, ParseNamesFromContent) {
  struct Case {
    std::string text;
    Lang lang;
    Names names;
  };
  // Python lists names only in the from form, dropping parentheses, line breaks, empty pieces and
  // aliases, so "c as d" gives c. Rust takes the braced list, drops self and keeps an alias whole,
  // as "Write as W". Go collects every closed quoted path of either quote kind, past a local name,
  // and skips an unclosed one. TypeScript keeps the braced names in written order, without
  // aliases.
  const Case cases[] = {
      {"from a import b, c as d", Lang::Python, {"b", "c"}},
      {"from a.b import (\n    c,\n    d,\n)", Lang::Python, {"c", "d"}},
      {"import os, sys", Lang::Python, {}},
      {"use std::io::{self, Read, Write as W};", Lang::Rust, {"Read", "Write as W"}},
      {"use a::b;", Lang::Rust, {}},
      {"use a::}b{;", Lang::Rust, {}},
      {"import (\n\t\"fmt\"\n\tf \"os\"\n\t`raw`\n\t\"\n)", Lang::Go, {"fmt", "os", "raw"}},
      {"import \"fmt\"", Lang::Go, {"fmt"}},
      {"import `x`", Lang::Go, {"x"}},
      {"import f fmt", Lang::Go, {}},
      {"import { a, b as c, } from 'x';", Lang::TypeScript, {"a", "b"}},
      {"import { z, a } from 'x';", Lang::JavaScript, {"z", "a"}},
      {"import x from 'y';", Lang::TypeScript, {}},
      {"import } a { from 'x'", Lang::TypeScript, {}},
      // A stray closer before the list does not hide it.
      {"import } a { b } from 'x'", Lang::TypeScript, {"b"}},
      // "from" followed by the keyword import names no module to import from.
      {"from import x", Lang::Python, {}},
      {"import a import b", Lang::Python, {}},
      {"from a import b", Lang::Generic, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_names_from_content(c.text, c.lang), c.names) << c.text;
}

TEST(ImportUtils, ParseImportReadsMetadataFirst) {
  using testing::unit;
  struct Case {
    convergence::StructuralUnit unit;
    ParsedImport parsed;
  };
  // Each metadata key stands on its own and wins even when empty: import_names "a, b" sets the
  // order although the text lists b first, and empty values give an empty module and no names.
  // Language falls back to the content when import_lang is absent, and the content is kept
  // untrimmed. When nothing can be read, the unit's name becomes the module.
  const Case cases[] = {
      {unit(UnitKind::Import, "import { b, a } from './x';", {},
            {{"import_lang", "javascript"}, {"import_module", "./x"}, {"import_names", "a, b"}}),
       {"./x", {"a", "b"}, "import { b, a } from './x';", Lang::JavaScript}},
      // Empty metadata values stand: no names, an empty module.
      {unit(UnitKind::Import, "from m import a, b", {}, {{"import_module", ""}, {"import_names", ""}}),
       {"", {}, "from m import a, b", Lang::Python}},
      // Metadata names are split at ", " only; empty pieces are dropped.
      {unit(UnitKind::Import, "x", {}, {{"import_lang", "python"}, {"import_names", "a, , b as c"}}),
       {"", {"a", "b as c"}, "x", Lang::Python}},
      {unit(UnitKind::Import, "  from a import b  "), {"a", {"b"}, "  from a import b  ", Lang::Python}},
      // Unreadable text: the unit's name is the module.
      {unit(UnitKind::Import, "#include <vector>", "vector"), {"vector", {}, "#include <vector>", Lang::Generic}},
      {unit(UnitKind::Import, "#include <vector>"), {"", {}, "#include <vector>", Lang::Generic}},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_import(c.unit), c.parsed) << c.unit.content;
}

TEST(ImportUtils, ParseImportContent) {
  struct Case {
    std::string text;
    ParsedImport parsed;
  };
  // Without metadata the plain Python form yields its first module and no names, and unreadable
  // text yields an empty module.
  const Case cases[] = {
      {"import { a } from 'x';", {"x", {"a"}, "import { a } from 'x';", Lang::TypeScript}},
      {"use std::io::{Read, Write};", {"std::io", {"Read", "Write"}, "use std::io::{Read, Write};", Lang::Rust}},
      {"import os, sys", {"os", {}, "import os, sys", Lang::Python}},
      {"#include <x>", {"", {}, "#include <x>", Lang::Generic}},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::parse_import_content(c.text), c.parsed) << c.text;
}

TEST(ImportUtils, JavaScriptUnitAndTypeScriptTextReconstructAlike) {
  const std::string text = "import { b } from './m';";
  const ParsedImport from_unit =
      iu::parse_import(testing::unit(UnitKind::Import, text, {}, {{"import_lang", "javascript"}}));
  const ParsedImport from_text = iu::parse_import_content(text);
  EXPECT_EQ(from_unit.lang, Lang::JavaScript);
  EXPECT_EQ(from_text.lang, Lang::TypeScript);
  // A unit tagged javascript and the same text read as TypeScript rebuild to identical text for
  // the same module and names, so the two lang values do not change the rewritten import.
  EXPECT_EQ(iu::reconstruct_import(from_unit.lang, from_unit.module, {"a", "b"}, text),
            iu::reconstruct_import(from_text.lang, from_text.module, {"a", "b"}, text));
}

TEST(ImportUtils, DetectNameConflicts) {
  struct Case {
    std::string label;
    std::vector<ParsedImport> imports;
    std::vector<NameConflict> conflicts;
  };
  // Builds a Python ParsedImport with empty text from a module and its names.
  const auto py = [](std::string module, Names names) {
    return ParsedImport{std::move(module), std::move(names), "", Lang::Python};
  };
  // A conflict pairs the first module that brought a name with each later module that brings it
  // too, never two later ones: m, n and o give (m, n) and (m, o). The same name twice from one
  // module is no conflict, and the walk-order row yields a before b although m lists b first.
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
  // Names of all three sides are joined, deduplicated and sorted, and the statement's visibility,
  // "type" and quote character come from left. A single Rust path becomes a braced use of its
  // parent once more than one name remains, but one name with an unbraced left stays unbraced. Go
  // becomes a block with tab-indented lines in sorted order. Any member carrying a comment makes
  // the merge give nothing.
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
    Lang lang;
    std::string module;
    Names names;
    std::string existing, result;
  };
  // Generic text and a plain Python import with no names come back as the existing text trimmed.
  // Rust keeps the existing visibility and stays as written when it already holds its one name;
  // two names become "module::{b, c}". A Go "(grouped)" block with one name collapses to a single
  // import, while two names make a block. TypeScript keeps "type" and the existing quote
  // character, and a JavaScript require is rewritten as an ES import with single quotes.
  const Case cases[] = {
      {Lang::Generic, "m", {"a"}, "  #include <m>  ", "#include <m>"},
      {Lang::Python, "os", {}, "  import os, sys  ", "import os, sys"},
      {Lang::Python, "m", {"a", "b"}, " from m import a", "from m import a, b"},
      {Lang::Python, "os", {"os", "sys"}, "import os", "import os, sys"},
      {Lang::Rust, "a::b", {"C"}, "use a::b::C;", "use a::b::C;"},
      {Lang::Rust, "a::b", {"C"}, "use a::b::{C};", "use a::b::{C};"},
      {Lang::Rust, "a", {"b", "c"}, "pub(crate) use a::b;", "pub(crate) use a::{b, c};"},
      {Lang::Rust, "a", {"b", "c"}, "pub use a::b;", "pub use a::{b, c};"},
      {Lang::Go, "(grouped)", {"fmt"}, "import (\n\t\"fmt\"\n)", "import \"fmt\""},
      {Lang::Go, "x", {"a", "b"}, "import \"a\"", "import (\n\t\"a\"\n\t\"b\"\n)"},
      {Lang::TypeScript, "m", {"A", "B"}, "import type { A } from \"m\";", "import type { A, B } from \"m\";"},
      {Lang::JavaScript, "m", {"a"}, "const a = require('m');", "import { a } from 'm';"},
  };
  for (const Case& c : cases) EXPECT_EQ(iu::reconstruct_import(c.lang, c.module, c.names, c.existing), c.result) << c.existing;
}

TEST(ImportUtils, ImportIsPreserved) {
  struct Case {
    std::string base, candidate;
    bool preserved;
  };
  // The candidate keeps an import when its module matches and it still brings every base name;
  // extra names and surrounding spaces do not matter, but an added alias does. A single-path Rust
  // use counts as its parent module plus the last segment, so "use std::io::Read;" is kept by "use
  // std::io::{Read, Write};" but not under another parent.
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
