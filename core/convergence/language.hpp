// The languages the engine reads, one row each: what a path names it by,
// the analyzer that cuts its texts into units, whose import statements it
// writes, which lines carry nothing of their own, and the rules its checks
// need. Every part of the engine that treats languages differently reads
// this table; adding a language is one row here and one analyzer file.
// A file's language is chosen once, from its path, and passed on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelk::convergence {

class LanguageAnalyzer;

// The languages, in table order. Generic is every file no row claims: read
// line by line, no imports, no language checks.
enum class Lang : std::uint8_t { Python, Rust, Go, TypeScript, JavaScript, Generic };

// How a language reads the characters of an identifier: two spellings of
// one normal form are one name.
enum class NameForm : std::uint8_t { AsWritten, Nfc, Nfkc };

struct Language {
  Lang id;
  // The text after a path's last "." (compared whole, case-sensitively)
  // that names the language.
  std::span<const std::string_view> extensions;
  const LanguageAnalyzer& analyzer;
  // The language whose import statements it writes: TypeScript writes
  // JavaScript's. Generic for a language without imports.
  Lang import_syntax;
  // A trimmed line that starts with one of these is a comment.
  std::span<const std::string_view> comment_starts;
  // Trimmed lines that are punctuation or flow only in this language
  // (besides those of every language, traceability.hpp).
  std::span<const std::string_view> trivial_lines;
  // Blocks are made by indentation, which must be sound for the file to
  // load, and decorators stand over definitions.
  bool indented_blocks = false;
  // Definitions of one kind that legitimately share a name: implementation
  // blocks (one trait for many types).
  std::string_view repeatable_kind = {};
  // Definitions of these kinds name a type (or a module or a macro) only,
  // beside which a value of the same name stands without replacing it:
  // TypeScript's interface and the variable of its name, Rust's struct and
  // a function of its name.
  std::span<const std::string_view> type_only_kinds = {};
  // Definitions of these kinds that share a name merge into one (TypeScript's
  // interfaces and namespaces): repeating one is no second definition.
  std::span<const std::string_view> merging_kinds = {};
  // The kinds that name a type, and those of them that share their name
  // with no other type (TypeScript's type alias; every Rust type): two type
  // definitions of one name, one of them of a lone kind, clash.
  std::span<const std::string_view> type_kinds = {};
  std::span<const std::string_view> lone_type_kinds = {};
  // Functions with a receiver are methods of its type; several "init"
  // functions may stand in one file.
  bool receiver_methods = false;
  // "_" binds nothing: any number of definitions may use it.
  bool blank_underscore = false;
  // Python reads identifiers in normal form KC, Rust in form C ("café"
  // composed and decomposed is one name); the others compare them as
  // written. Never a string's or a key's form.
  NameForm names = NameForm::AsWritten;
  // The name, before its extension, of the file whose imports are its
  // package's exports: none of them is unused however little the file uses.
  std::string_view package_exports_stem = {};
  // An unindented line that starts with one of these opens a top-level
  // definition, which the language's style sets apart from the code above
  // it by two blank lines.
  std::span<const std::string_view> spaced_definition_starts = {};
  // The extensions of the files that the checks of merged files after an
  // applied run (the quality report, the validation) read for repeated
  // definitions, and for repeated or orphaned imports. They were set apart
  // from `extensions` and stay so: stubs, JSX and TSX files are not read
  // for imports, and Ruby, which no row reads, is read for definitions
  // through the Generic row.
  std::span<const std::string_view> definitions_checked = {};
  std::span<const std::string_view> imports_checked = {};

  // The analyzer's constant name ("python", ..., "generic"), which is also
  // the value of an import unit's "import_lang".
  std::string_view name() const;
  bool is_generic() const { return id == Lang::Generic; }
  // The identifier `name` as the language reads it (`names`).
  std::string identifier(std::string_view name) const;
};

// The text after the last "." of `path`, or the whole path without one.
std::string_view path_extension(std::string_view path);

// The row of `id`.
const Language& language(Lang id);

// The language `path` names by its extension ("x.PY", "Makefile" and
// "pkg.py/README" are Generic, "x.d.ts" TypeScript, a file named "go" Go).
const Language& language_of_path(std::string_view path);

// The language an analyzer's name (an "import_lang" value) stands for;
// Generic for a name no row has.
const Language& language_named(std::string_view name);

// Whether the path's extension is that of source code: a language of the
// table, or one the engine has no analyzer for (C, C++, Java, ...).
bool is_code_path(std::string_view path);
// The same for a path whose language was chosen already.
bool is_code_path(std::string_view path, const Language& language);

// The row whose `imports_checked` holds the extension of the path's file
// name (the text after its last "."; a name without one has none), or
// null; whether some row's `definitions_checked` holds it. Unlike
// language_of_path, a file named "go" or "py" is checked for nothing.
const Language* language_checked_for_imports(std::string_view path);
bool checked_for_definitions(std::string_view path);

}  // namespace zelk::convergence
