/*
 * Reads import statements of each language into a module and a list of names, and writes
 * statements back from those. A StatementReader pairs a module reader with a names reader for one
 * language; reader_of picks it, and the public parse functions trim the text before calling
 * through it. parse_import prefers an Import unit's metadata over its text for the language, the
 * module and the names. merge_same_module unions three versions' names and passes them to
 * reconstruct_import, which writes them sorted in the left statement's style, while
 * import_is_preserved and detect_name_conflicts only compare statements already read.
 */
#include "core/convergence/import_utils.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
#include "core/convergence/analyzers/typescript.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::import_utils {
namespace {

using std::string;
using std::string_view;
using strings::contains;
using strings::find_whitespace;
using strings::is_member;
using strings::join;
using strings::split_whitespace;

// The visibility a rebuilt use keeps, which is also the only one a use read
// from its text may carry.
string_view crate_visibility(string_view t) {
  // "pub(crate) " and "pub " cannot both match, so their order is free; any other visibility, such
  // as "pub(super) ", gives the empty string.
  if (t.starts_with("pub(crate) ")) return "pub(crate) ";
  return t.starts_with("pub ") ? "pub " : "";
}

std::optional<string> python_module(string_view t) {
  const auto import = import_syntax::read_python(t);
  if (!import) return std::nullopt;
  // Only the first module counts, so "import a, b" gives "a".
  return string(import_syntax::first_module(*import));
}

std::optional<string> rust_module(string_view t) {
  // The visibility comes off first because read_rust expects it gone; a visibility
  // crate_visibility does not know stays on, and the declaration then reads as none.
  const auto import = import_syntax::read_rust(t.substr(crate_visibility(t).size()));
  // extern crate and mod declarations have no module here; only a use has one.
  if (!import || import->form != import_syntax::RustForm::Use) return std::nullopt;
  return string(import_syntax::rust_use_module(import->body));
}

// The module of a Go import read alone: "(grouped)" for a group, else the
// path of a declaration (`import log "x/log"`) or of one spec of a group
// (`log "x/log"`, `_ "x"`). A statement of code that merely holds a
// parenthesis or a string (`return check()`, `log.Print("x")`) is none.
std::optional<string> go_module(string_view t) {
  string_view spec = t;
  // "import" must end the text or be followed by a space, tab, "(", quote or backtick, so an
  // identifier such as "importer" is not read as a declaration.
  if (t.starts_with("import") && (t.size() == 6 || string_view(" \t(\"`").find(t[6]) != string_view::npos)) {
    spec = text::trim(t.substr(6));
    // A group is marked with the fixed "(grouped)" instead of any one of its paths.
    if (spec.starts_with("(")) return string("(grouped)");
  }
  const auto path = import_syntax::quoted(spec, "\"`");
  if (!path) return std::nullopt;
  const string_view name = text::trim(spec.substr(0, path->open));
  const string_view rest = text::trim(spec.substr(path->close + 1));
  // Before the path there may be nothing, "_", "." or one whole identifier; after it only nothing,
  // ";" or a line comment. For example, `log "x/log"` gives "x/log", but in `log.Print("x")` the
  // text before the quote is "log.Print(", which is not an identifier, so the result is none.
  const bool named = name.empty() || name == "_" || name == "." || lexical::identifier_prefix(name) == name;
  if (!named || !(rest.empty() || rest == ";" || rest.starts_with("//"))) return std::nullopt;
  return string(path->inner);
}

std::vector<string> python_names(string_view t) {
  const auto import = import_syntax::read_python(t);
  // Each member's item is taken without its alias, so "from m import a as b" gives "a"; a
  // statement without " import " gives no names.
  if (!import || !import->has_import) return {};
  std::vector<string> names;
  for (const import_syntax::PythonMember& member : import->members) names.emplace_back(member.item);
  return names;
}

std::vector<string> rust_names(string_view t) {
  const auto list = import_syntax::braced(t, import_syntax::Closer::Last);
  if (!list) return {};
  std::vector<string> names = import_syntax::comma_names(list->inner);
  // "self" names the module itself rather than an item, so "use a::{self, B as C}" gives only "B
  // as C", alias kept.
  std::erase(names, "self");
  return names;
}

// The quoted text of one Go import line: the whole trimmed line without its
// quotes when it is quoted end to end, else the first quoted piece.
std::optional<string> go_line_name(string_view line) {
  const string_view t = text::trim(line);
  // A line quoted end to end, such as `"fmt"`, gives fmt.
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '`' && t.back() == '`'))) {
    return string(t.substr(1, t.size() - 2));
  }
  // Otherwise the first piece quoted with double quotes is taken when the line holds any double
  // quote, else the first one quoted with backticks, as in `log "x/log"`.
  const auto piece = import_syntax::quoted(t, contains(t, "\"") ? "\"" : "`");
  if (!piece) return std::nullopt;
  return string(piece->inner);
}

std::vector<string> go_names(string_view t) {
  std::vector<string> names;
  // Without "(" the statement is one import. With it, each line is read on its own, and lines with
  // no quoted piece, such as "import (" and ")", add nothing.
  if (!contains(t, "(")) {
    if (auto name = go_line_name(t)) names.push_back(std::move(*name));
    return names;
  }
  for (string_view line : diff::split_lines(t)) {
    if (auto name = go_line_name(line)) names.push_back(std::move(*name));
  }
  return names;
}

// How a language's trimmed statement is read: its module and its names.
struct StatementReader {
  std::optional<string> (*module)(string_view);
  std::vector<string> (*names)(string_view);
};

// None for Generic, whose statements are not read.
const StatementReader* reader_of(Lang lang) {
  // The static rows give reader_of pointers that stay valid for the whole program.
  static constexpr StatementReader kPython{python_module, python_names};
  static constexpr StatementReader kRust{rust_module, rust_names};
  static constexpr StatementReader kGo{go_module, go_names};
  static constexpr StatementReader kScript{ts::extract_ts_import_module, ts::imported_names};
  switch (lang) {
    case Lang::Python: return &kPython;
    case Lang::Rust: return &kRust;
    case Lang::Go: return &kGo;
    case Lang::TypeScript:
    case Lang::JavaScript: return &kScript;
    case Lang::Generic: break;
  }
  return nullptr;
}

// Metadata names are joined with ", " and kept untrimmed.
std::vector<string> split_metadata_names(string_view value) {
  std::vector<string> names;
  std::size_t pos = 0;
  // pos jumps past each ", ", and after the last piece it ends up beyond the size, which ends the
  // loop. Empty pieces are skipped: "a, , b" gives "a" and "b", and an empty value gives no names.
  while (pos <= value.size()) {
    std::size_t sep = value.find(", ", pos);
    if (sep == string_view::npos) sep = value.size();
    if (sep > pos) names.emplace_back(value.substr(pos, sep - pos));
    pos = sep + 2;
  }
  return names;
}

// Whether an import member carries a comment of any of the languages.
bool holds_comment(std::string_view name) {
  // Any "#" or C-style comment marker inside a member counts.
  return contains(name, "//") || contains(name, "/*") || contains(name, "*/") || contains(name, "#");
}

}  // namespace

Lang detect_lang(const StructuralUnit& unit) {
  // The metadata's language wins even when the text reads otherwise, and a name no table row has
  // becomes Generic.
  if (const string* lang = unit.meta(metadata::kImportLang)) return language_named(*lang).id;
  return detect_lang_from_content(unit.content);
}

Lang detect_lang_from_content(string_view text) {
  const string_view t = text::trim(text);
  // The Rust and Go openings are tested before the script and Python ones, because `import "x"`
  // would otherwise fall through to Python's plain "import " test.
  if (t.starts_with("use ")) return Lang::Rust;
  if (t.starts_with("pub use ") || t.starts_with("pub(crate) use ") || t.starts_with("extern crate ")) {
    return Lang::Rust;
  }
  if (t.starts_with("import \"") || t.starts_with("import `") || t.starts_with("import (") || t == "import(") {
    return Lang::Go;
  }
  // Read alone, a script import must name its module in quotes (or call
  // require) to be told from Python's "import x".
  switch (ts::import_opening(t)) {
    case ts::ImportOpening::Import:
      // `import x from 'y'` is a script import, while `import os` falls through to Python below.
      if (contains(t, " from '") || contains(t, " from \"") || contains(t, "require(")) return Lang::TypeScript;
      break;
    case ts::ImportOpening::Require: return Lang::TypeScript;
    case ts::ImportOpening::ReExport:
      if (contains(t, " from ")) return Lang::TypeScript;
      break;
    case ts::ImportOpening::None: break;
  }
  // A "from" statement without " import " is Generic.
  if (t.starts_with("from ") && contains(t, " import ")) return Lang::Python;
  if (t.starts_with("import ")) return Lang::Python;
  return Lang::Generic;
}

std::optional<string> parse_module_from_content(string_view text, Lang lang) {
  const StatementReader* reader = reader_of(lang);
  // Generic has no reader and so gives none.
  return reader != nullptr ? reader->module(text::trim(text)) : std::nullopt;
}

std::vector<string> parse_names_from_content(string_view text, Lang lang) {
  const StatementReader* reader = reader_of(lang);
  return reader != nullptr ? reader->names(text::trim(text)) : std::vector<string>{};
}

ParsedImport parse_import(const StructuralUnit& unit) {
  ParsedImport parsed;
  parsed.lang = detect_lang(unit);
  // The module comes from the metadata first, then the text, then the unit's name; when none of
  // these gives one, it stays empty.
  if (const string* module = unit.meta(metadata::kImportModule)) {
    parsed.module = *module;
  } else if (auto module_text = parse_module_from_content(unit.content, parsed.lang)) {
    parsed.module = std::move(*module_text);
  } else if (unit.name) {
    parsed.module = *unit.name;
  }
  if (const string* names = unit.meta(metadata::kImportNames)) {
    parsed.names = split_metadata_names(*names);
  } else {
    parsed.names = parse_names_from_content(unit.content, parsed.lang);
  }
  parsed.content = unit.content;
  return parsed;
}

ParsedImport parse_import_content(string_view text) {
  ParsedImport parsed;
  parsed.lang = detect_lang_from_content(text);
  // An unreadable statement gets an empty module rather than none.
  parsed.module = parse_module_from_content(text, parsed.lang).value_or("");
  parsed.names = parse_names_from_content(text, parsed.lang);
  parsed.content = string(text);
  return parsed;
}

std::vector<NameConflict> detect_name_conflicts(const std::vector<ParsedImport>& imports) {
  std::vector<NameConflict> conflicts;
  std::unordered_map<string, string> first_module;
  for (const ParsedImport& import : imports) {
    for (const string& name : import.names) {
      // try_emplace keeps the first module a name was seen under. A repeat under that same module
      // is no conflict, and each later differing module adds one: x from a, then b, then c gives
      // (x, a, b) and (x, a, c).
      const auto [seen, inserted] = first_module.try_emplace(name, import.module);
      if (!inserted && seen->second != import.module) conflicts.push_back({name, seen->second, import.module});
    }
  }
  return conflicts;
}

std::optional<std::string> merge_same_module(const ParsedImport& base, const ParsedImport& left,
                                             const ParsedImport& right) {
  // A comment among the members belongs to the member beside it; written
  // into a sorted list it would stand beside another one, or alone.
  for (const ParsedImport* statement : {&base, &left, &right}) {
    // Any version holding a commented member stops the merge.
    if (std::any_of(statement->names.begin(), statement->names.end(), holds_comment)) return std::nullopt;
  }
  std::set<string> names;
  // A single-item Rust use such as "use a::b::C;" reads with no names and module "a::b::C", so its
  // last segment "C" stands in as its one name.
  if (base.names.empty() && base.lang == Lang::Rust) {
    const std::size_t sep = base.module.rfind("::");
    if (sep != string::npos) names.insert(base.module.substr(sep + 2));
  } else {
    names.insert(base.names.begin(), base.names.end());
  }
  names.insert(left.names.begin(), left.names.end());
  names.insert(right.names.begin(), right.names.end());
  // The module comes from the first version that has names, in the order left, right, base. For
  // example, base "use a::b::C;" with right "use a::b::{C, D};" and a nameless left gives "a::b"
  // with C and D.
  const string& module = !left.names.empty() ? left.module : !right.names.empty() ? right.module : base.module;
  return reconstruct_import(left.lang, module, std::vector<string>(names.begin(), names.end()), left.content);
}

std::string reconstruct_import(Lang lang, string_view module, const std::vector<string>& names,
                               string_view existing) {
  const string_view t = text::trim(existing);
  // With no names, or in Generic, the module is ignored and the trimmed existing statement comes
  // back.
  if (names.empty() || lang == Lang::Generic) return string(t);
  std::vector<string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  switch (lang) {
    case Lang::Python:
      // A plain Python import is rebuilt as "import " with the names, and the module is not used.
      if (!t.starts_with("from ")) return "import " + join(sorted, ", ");
      return import_merge::render_python_import({.module = string(module), .names = sorted});
    case Lang::Rust: {
      const string_view visibility = crate_visibility(t);
      // One name in a statement written without braces stays ungrouped ("pub use m::N;");
      // otherwise the names are grouped ("use m::{A, B};").
      if (sorted.size() == 1 && !contains(existing, "{")) {
        return string(visibility) + "use " + string(module) + "::" + sorted.front() + ";";
      }
      return string(visibility) + "use " + string(module) + "::{" + join(sorted, ", ") + "};";
    }
    case Lang::Go: {
      std::vector<string> specs;
      // Each name becomes one quoted spec for the line-level merge's Go renderer.
      for (const string& name : sorted) specs.push_back("\"" + name + "\"");
      return diff::join_lines(import_merge::render_go_imports({specs}));
    }
    case Lang::TypeScript:
    case Lang::JavaScript: {
      // Single quotes are used when the existing statement holds any "'"; otherwise double quotes.
      const string quote = contains(existing, "'") ? "'" : "\"";
      return import_merge::render_js_import(
          {.named = sorted, .source = quote + string(module) + quote, .type_only = t.starts_with("import type ")});
    }
    case Lang::Generic: break;
  }
  return string(t);
}

bool import_is_preserved(const ParsedImport& base, const ParsedImport& candidate) {
  if (base.module == candidate.module) {
    // For a statement without names, the trimmed texts must match exactly. Otherwise every base
    // name must appear among the candidate's names, and extra names are allowed.
    if (base.names.empty()) return text::trim(base.content) == text::trim(candidate.content);
    return std::all_of(base.names.begin(), base.names.end(),
                       [&](const string& name) { return is_member(candidate.names, name); });
  }
  // Only a nameless Rust base may match another module: "a::b::C" is preserved by a candidate with
  // module "a::b" that lists "C".
  if (base.lang != Lang::Rust || !base.names.empty() || candidate.names.empty()) return false;
  const std::size_t sep = base.module.rfind("::");
  if (sep == string::npos) return false;
  return candidate.module == string_view(base.module).substr(0, sep) &&
         is_member(candidate.names, string_view(base.module).substr(sep + 2));
}

}  // namespace zelk::convergence::import_utils
