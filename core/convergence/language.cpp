/*
 * Describes each language in one table row: its file extensions, its analyzer, its comment and
 * trivial-line markers, its definition kinds, its name normalization, and which extensions the
 * checks of merged files read. The lookups answer by Lang id, path extension, analyzer name and
 * file name, and each one scans rows in table order, so the first matching row wins. Those given a
 * path or a name fall back to the Generic row, while the check lookups return none or false.
 * language() indexes the table by the numeric value of Lang, so kTable's rows must stay in the
 * enum's order.
 */
#include "core/convergence/language.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/generic.hpp"
#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/javascript.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"

namespace zelk::convergence {
namespace {

// Extensions are written without their dot, just as path_extension returns them.
constexpr std::string_view kPythonExtensions[] = {"py", "pyi"};
constexpr std::string_view kRustExtensions[] = {"rs"};
constexpr std::string_view kGoExtensions[] = {"go"};
constexpr std::string_view kTypeScriptExtensions[] = {"ts", "tsx"};
constexpr std::string_view kJavaScriptExtensions[] = {"js", "jsx", "mjs", "cjs"};

constexpr std::string_view kHashComment[] = {"#"};
// "* " matches the inner lines of a block comment.
constexpr std::string_view kCComments[] = {"//", "/*", "* "};

constexpr std::string_view kPythonTrivial[] = {"try:", "else:", "raise", "except:", "finally:"};
constexpr std::string_view kRustTrivial[] = {"*/", "None", "None;", "loop {", "Ok(())", "Ok(());", "unsafe {"};
constexpr std::string_view kGoTrivial[] = {"*/", "default:"};
constexpr std::string_view kScriptTrivial[] = {"*/", "default:", "default: {"};

constexpr std::string_view kPythonSpacedDefinitions[] = {"def ", "class "};

// Source code the engine has no analyzer for: an emptied file of these is
// still a loss.
constexpr std::string_view kOtherCodeExtensions[] = {"c", "h", "rb", "kt", "cpp", "hpp", "java", "swift"};

// What the checks of merged files read (Language::definitions_checked,
// imports_checked).
constexpr std::string_view kPythonChecked[] = {"py"};
// Rust and Go have no imports_checked list, so language_checked_for_imports gives none for their
// files.
constexpr std::string_view kRustChecked[] = {"rs"};
constexpr std::string_view kGoChecked[] = {"go"};
// TypeScript imports are checked only in "ts" files, while its definitions are checked in "ts" and
// "tsx" files.
constexpr std::string_view kTypeScriptImportsChecked[] = {"ts"};
constexpr std::string_view kTypeScriptDefinitionsChecked[] = {"ts", "tsx"};
constexpr std::string_view kJavaScriptImportsChecked[] = {"js"};
constexpr std::string_view kJavaScriptDefinitionsChecked[] = {"js", "jsx"};
// The Generic row checks definitions of "rb" files, so checked_for_definitions holds for Ruby even
// though no analyzer reads it.
constexpr std::string_view kRubyChecked[] = {"rb"};
constexpr std::string_view kRustTypeOnly[] = {"struct", "enum", "trait", "type_alias", "module", "macro"};
constexpr std::string_view kTypeScriptTypeOnly[] = {"interface", "type_alias", "namespace"};
constexpr std::string_view kTypeScriptMerging[] = {"interface", "namespace"};
constexpr std::string_view kTypeScriptTypes[] = {"interface", "type_alias", "class", "enum"};
constexpr std::string_view kTypeScriptLoneTypes[] = {"type_alias"};
// Rust uses this one list both as type_kinds and as lone_type_kinds.
constexpr std::string_view kRustTypes[] = {"struct", "enum", "trait", "type_alias", "module"};

// The analyzers hold no state, so one of each serves every file.
const PythonAnalyzer kPython{};
const RustAnalyzer kRust{};
const GoAnalyzer kGo{};
const TypeScriptAnalyzer kTypeScript{};
const JavaScriptAnalyzer kJavaScript{};
const GenericAnalyzer kGeneric{};

// One row per language, in the order of Lang.
const std::array<Language, 6> kTable{{
    {.id = Lang::Python,
     .extensions = kPythonExtensions,
     .analyzer = kPython,
     .import_syntax = Lang::Python,
     .comment_starts = kHashComment,
     .trivial_lines = kPythonTrivial,
     .indented_blocks = true,
     .names = NameForm::Nfkc,
     .package_exports_stem = "__init__",
     .spaced_definition_starts = kPythonSpacedDefinitions,
     .definitions_checked = kPythonChecked,
     .imports_checked = kPythonChecked},
    {.id = Lang::Rust,
     .extensions = kRustExtensions,
     .analyzer = kRust,
     .import_syntax = Lang::Rust,
     .comment_starts = kCComments,
     .trivial_lines = kRustTrivial,
     .repeatable_kind = "impl",
     .type_only_kinds = kRustTypeOnly,
     .type_kinds = kRustTypes,
     .lone_type_kinds = kRustTypes,
     .blank_underscore = true,
     .names = NameForm::Nfc,
     .definitions_checked = kRustChecked},
    {.id = Lang::Go,
     .extensions = kGoExtensions,
     .analyzer = kGo,
     .import_syntax = Lang::Go,
     .comment_starts = kCComments,
     .trivial_lines = kGoTrivial,
     .receiver_methods = true,
     .blank_underscore = true,
     .definitions_checked = kGoChecked},
    {.id = Lang::TypeScript,
     .extensions = kTypeScriptExtensions,
     .analyzer = kTypeScript,
     .import_syntax = Lang::JavaScript,
     .comment_starts = kCComments,
     .trivial_lines = kScriptTrivial,
     .type_only_kinds = kTypeScriptTypeOnly,
     .merging_kinds = kTypeScriptMerging,
     .type_kinds = kTypeScriptTypes,
     .lone_type_kinds = kTypeScriptLoneTypes,
     .definitions_checked = kTypeScriptDefinitionsChecked,
     .imports_checked = kTypeScriptImportsChecked},
    {.id = Lang::JavaScript,
     .extensions = kJavaScriptExtensions,
     .analyzer = kJavaScript,
     .import_syntax = Lang::JavaScript,
     .comment_starts = kCComments,
     .trivial_lines = kScriptTrivial,
     .definitions_checked = kJavaScriptDefinitionsChecked,
     .imports_checked = kJavaScriptImportsChecked},
    {.id = Lang::Generic,
     .extensions = {},
     .analyzer = kGeneric,
     .import_syntax = Lang::Generic,
     .comment_starts = {},
     .trivial_lines = {},
     .definitions_checked = kRubyChecked},
}};

bool holds(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The text after the last "." of the path's file name; none when the name
// has no ".".
std::optional<std::string_view> file_name_extension(std::string_view path) {
  // When there is no "/", rfind gives npos and npos + 1 wraps to 0, so the whole path is the file
  // name. Only a dot in the file name counts: "a.d/file" gives none.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

// A language is named by its analyzer, which is also what language_named matches.
std::string_view Language::name() const { return analyzer.name(); }

std::string Language::identifier(std::string_view name) const {
  switch (names) {
    // Rust names are normalized to NFC, Python names to NFKC, and the others are kept as written.
    case NameForm::Nfc: return text::to_nfc(name);
    case NameForm::Nfkc: return text::to_nfkc(name);
    case NameForm::AsWritten: break;
  }
  return std::string(name);
}

std::string_view path_extension(std::string_view path) {
  // The last dot of the whole path counts, even one in a directory: "src/main.rs" gives "rs",
  // while "a.d/file" gives "d/file". With no dot the whole path comes back, so "Makefile" matches
  // no row and lands on Generic.
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// The cast relies on the rows' order matching Lang.
const Language& language(Lang id) { return kTable[static_cast<std::size_t>(id)]; }

const Language& language_of_path(std::string_view path) {
  const std::string_view extension = path_extension(path);
  for (const Language& row : kTable) {
    if (holds(row.extensions, extension)) return row;
  }
  return language(Lang::Generic);
}

const Language& language_named(std::string_view name) {
  for (const Language& row : kTable) {
    if (row.name() == name) return row;
  }
  return language(Lang::Generic);
}

bool is_code_path(std::string_view path) { return is_code_path(path, language_of_path(path)); }

bool is_code_path(std::string_view path, const Language& language) {
  // Every file of an analyzed language is code; a Generic file is code only when its extension is
  // listed, such as "x.cpp".
  return !language.is_generic() || holds(kOtherCodeExtensions, path_extension(path));
}

const Language* language_checked_for_imports(std::string_view path) {
  const std::optional<std::string_view> extension = file_name_extension(path);
  if (!extension) return nullptr;
  for (const Language& row : kTable) {
    // "a.tsx" gives none, because "tsx" appears only in TypeScript's definitions list.
    if (holds(row.imports_checked, *extension)) return &row;
  }
  return nullptr;
}

bool checked_for_definitions(std::string_view path) {
  const std::optional<std::string_view> extension = file_name_extension(path);
  return extension && std::any_of(kTable.begin(), kTable.end(),
                                  [&](const Language& row) { return holds(row.definitions_checked, *extension); });
}

}  // namespace zelk::convergence
