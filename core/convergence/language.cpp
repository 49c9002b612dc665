#include "core/convergence/language.hpp"

#include <algorithm>
#include <array>

#include "core/convergence/analyzers/generic.hpp"
#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/javascript.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"

namespace zelk::convergence {
namespace {

constexpr std::string_view kPythonExtensions[] = {"py", "pyi"};
constexpr std::string_view kRustExtensions[] = {"rs"};
constexpr std::string_view kGoExtensions[] = {"go"};
constexpr std::string_view kTypeScriptExtensions[] = {"ts", "tsx"};
constexpr std::string_view kJavaScriptExtensions[] = {"js", "jsx", "mjs", "cjs"};

constexpr std::string_view kHashComment[] = {"#"};
constexpr std::string_view kCComments[] = {"//", "/*", "* "};

constexpr std::string_view kPythonTrivial[] = {"try:", "else:", "raise", "except:", "finally:"};
constexpr std::string_view kRustTrivial[] = {"*/", "None", "None;", "loop {", "Ok(())", "Ok(());", "unsafe {"};
constexpr std::string_view kGoTrivial[] = {"*/", "default:"};
constexpr std::string_view kScriptTrivial[] = {"*/", "default:", "default: {"};

// Source code the engine has no analyzer for: an emptied file of these is
// still a loss.
constexpr std::string_view kOtherCodeExtensions[] = {"c", "h", "rb", "kt", "cpp", "hpp", "java", "swift"};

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
     .package_exports_stem = "__init__"},
    {.id = Lang::Rust,
     .extensions = kRustExtensions,
     .analyzer = kRust,
     .import_syntax = Lang::Rust,
     .comment_starts = kCComments,
     .trivial_lines = kRustTrivial,
     .quote_opens_lifetime = true,
     .repeatable_kind = "impl"},
    {.id = Lang::Go,
     .extensions = kGoExtensions,
     .analyzer = kGo,
     .import_syntax = Lang::Go,
     .comment_starts = kCComments,
     .trivial_lines = kGoTrivial,
     .receiver_methods = true},
    {.id = Lang::TypeScript,
     .extensions = kTypeScriptExtensions,
     .analyzer = kTypeScript,
     .import_syntax = Lang::JavaScript,
     .comment_starts = kCComments,
     .trivial_lines = kScriptTrivial},
    {.id = Lang::JavaScript,
     .extensions = kJavaScriptExtensions,
     .analyzer = kJavaScript,
     .import_syntax = Lang::JavaScript,
     .comment_starts = kCComments,
     .trivial_lines = kScriptTrivial},
    {.id = Lang::Generic,
     .extensions = {},
     .analyzer = kGeneric,
     .import_syntax = Lang::Generic,
     .comment_starts = {},
     .trivial_lines = {}},
}};

bool holds(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::string_view Language::name() const { return analyzer.name(); }

std::string_view path_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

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

bool is_code_path(std::string_view path) {
  return !language_of_path(path).is_generic() || holds(kOtherCodeExtensions, path_extension(path));
}

}  // namespace zelk::convergence
