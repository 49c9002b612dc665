// The line-level import tools of the region resolver and the post-merge
// cleanup: whether a line or a block of lines holds import statements only,
// which language a block is written in, and the mergers that combine two
// blocks of JavaScript or TypeScript, Python and Go imports into one tidy
// block. They read raw lines, lexed by import_syntax; the patterns read the
// analyzers' units through import_utils, which writes the statements it
// rebuilds through the renderers here. Lines carry no line ends; "trimmed"
// strips Unicode white space; comparing and sorting is bytewise. Pure
// functions of their arguments; none fails.
//
// An import statement is an import, a re-export or export list, a Rust use
// or body-less mod declaration, an include, or a require declaration. An
// export of a declaration, a mod with a body and code that merely calls
// require are not: they are never merged, deduplicated or sorted as imports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/language.hpp"

namespace zelk::convergence::import_merge {

using LineViews = std::span<const std::string_view>;
using Lines = std::vector<std::string>;

// Views of `lines` (which must outlive them).
std::vector<std::string_view> views(const Lines& lines);

// One Python import statement: "import <module>" (is_plain), "from <module>
// import *" (is_star), or "from <module> import <names>" with each name as
// written, alias included, in source order.
struct PyImport {
  std::string module;
  std::vector<std::string> names;
  bool is_plain = false;
  bool is_star = false;

  bool operator==(const PyImport&) const = default;
};

// One JavaScript or TypeScript import or re-export. `source` is the module
// specifier as written, quotes included; `named` the names between braces
// (aliases kept), `namespace_name` the name after "* as ".
struct JsImport {
  std::vector<std::string> named;
  std::string source;
  std::optional<std::string> default_name;
  std::optional<std::string> namespace_name;
  bool type_only = false;
  bool side_effect = false;  // a quoted module imported for its effects alone
  bool is_export = false;

  bool operator==(const JsImport&) const = default;
};

// Lines [first, end) of a block that make one statement.
struct StatementSpan {
  std::size_t first = 0;
  std::size_t end = 0;

  bool operator==(const StatementSpan&) const = default;
};

// Whether the trimmed line begins an import statement (see above). Lines
// that continue a statement over several lines are not import lines.
bool is_import_line(std::string_view line);

// The statements of an import block: a non-blank line where no bracket is
// open must be an import line and starts a statement, which ends on the line
// that closes its brackets ("{" always opens, "(" once a brace is open or on
// a line that is exactly "import ("). A blank line between statements is a
// statement of its own. None when a statement does not start with an import
// line, a bracket is left open or closed by the wrong closer, or the block
// holds no import line at all.
std::optional<std::vector<StatementSpan>> import_statements(LineViews lines);

// Whether `lines` are import statements (and blank lines) only.
bool is_import_region(LineViews lines);

// The import syntax of a block from its first deciding line: JavaScript for
// a " from " followed by a quote or a require(, Python for "from ... import ",
// Rust for a use, Go for a double-quoted import or "import ("; Generic for an
// #include (which no merger rewrites) and when no line decides.
Lang detect_import_language(LineViews lines);

// The import syntax of the file's language where it has one, otherwise the
// block's: a path knows better than a guess from quotes.
Lang detect_import_language(const Language& language, LineViews lines);

// Puts each statement spanning several lines on one line: lines are trimmed,
// a statement's non-blank lines (counted by braces) are joined with single
// spaces and blank lines between statements are dropped.
Lines join_multiline_imports(LineViews lines);

// One block of the JavaScript or TypeScript imports of `left` then `right`:
// statements of one source, kind (type-only or not, import or export) and
// form (names and default, namespace, star re-export, bare import) become one
// statement naming the union of their names; entries in order of source,
// kind and form, then the other lines once each, as joined.
Lines merge_js_imports(LineViews left, LineViews right);

// The statement as one line, every binding shown: "import { a, b } from 'x';".
std::string render_js_import(const JsImport& import);

// The trimmed line read as a Python import; none for anything else, for a
// line that carries a comment, a ";" or a "\", and for a "from" statement
// whose module is not words and dots or whose names are not one or more,
// each a word or "word as word" (rewriting those would lose or break what
// stands beside the names).
std::optional<PyImport> parse_python_import(std::string_view line);

// 0 for __future__, 1 for the standard library, 2 for other packages, 3 for
// relative modules.
int python_import_group(std::string_view module);

// "import m", "from m import *" or "from m import <names sorted, joined by ", ">".
std::string render_python_import(const PyImport& import);

// One block of the Python imports of `left` then `right`, one statement per
// module and form, names united, sorted by group and text with an empty line
// between groups. Lines that are not imports are dropped.
Lines merge_python_imports(LineViews left, LineViews right);

// The import specs of Go lines (quotes and alias kept): each line of an
// "import (" block, and the rest of a single "import" line.
std::vector<std::string> extract_go_imports(LineViews lines);

// Whether the spec's path has no "." (the standard library's paths have none).
bool is_go_stdlib(std::string_view spec);

// One Go import: the specs of `left` then `right` once each, standard library
// first, each group sorted; a single quoted spec as one "import" line,
// otherwise one block with an empty line between the groups.
Lines merge_go_imports(LineViews left, LineViews right);

// The Go import of `groups` of specs (quotes and alias kept): a single spec
// that reads back from one "import" line as that line, otherwise one block
// of the groups in order, an empty line between two that hold specs.
Lines render_go_imports(const std::vector<std::vector<std::string>>& groups);

// The statements of `first` then `second` (import blocks), leaving out each
// statement whose lines repeat an earlier one's exactly; a blank line is a
// statement like any other.
Lines accumulate_statements(LineViews first, LineViews second);

// The statements of `left` then `right` (import blocks) without blank lines,
// each kept the first time its trimmed lines are met, sorted by their text;
// a statement's lines stay together and as written.
Lines accumulate_sorted_statements(LineViews left, LineViews right);

// Whether `merged` still carries every statement of `side`: an import read in
// `syntax` (JavaScript, Python, Go) through statements of `merged` for the
// same module and form that hold all its bindings, anything else as a line of
// the same trimmed text. Blank lines need not survive.
bool carries_all(Lang syntax, LineViews side, LineViews merged);

}  // namespace zelk::convergence::import_merge
