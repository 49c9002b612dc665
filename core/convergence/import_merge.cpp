#include "core/convergence/import_merge.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/strings.hpp"

namespace zelk::convergence::import_merge {
namespace {

using std::string;
using std::string_view;
using strings::append_missing;
using strings::contains;
using strings::is_member;

bool starts_with_any(string_view t, std::initializer_list<string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](string_view p) { return t.starts_with(p); });
}

std::vector<string> sorted(std::vector<string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// An export that only passes names on: an export list or a re-export, with
// or without "type". Exporting a declaration is code, not an import.
bool is_export_list(string_view t) {
  string_view rest = text::trim_start(t.substr(6));
  if (rest.starts_with("type ")) rest = text::trim_start(rest.substr(5));
  return rest.starts_with("{") || rest.starts_with("*");
}

// A Rust module declaration without a body.
bool is_mod_declaration(string_view t) { return t.ends_with(";") && !contains(t, "{"); }

// A require that binds a module or loads it, not code that merely calls require.
bool is_require_statement(string_view t) {
  return contains(t, "require(") && starts_with_any(t, {"const ", "let ", "var ", "require("});
}

// Follows one trimmed line of an import block on the brackets open: "{"
// always opens, "(" only inside braces or on the line "import ("; a closer
// with nothing open closes nothing. False for a closer that does not match
// the bracket open, which no import statement writes.
bool follow_region_brackets(string_view t, string& open) {
  const bool opens_go_block = t == "import (";
  for (const char c : t) {
    if (c == '{' || (c == '(' && (!open.empty() || opens_go_block))) {
      open += c;
    } else if ((c == '}' || c == ')') && !open.empty()) {
      if (open.back() != (c == '}' ? '{' : '(')) return false;
      open.pop_back();
    }
  }
  return true;
}

void count_braces(string_view t, int& depth) {
  for (const char c : t) {
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      depth = std::max(depth - 1, 0);
    }
  }
}

// A statement put on one line: its span and its trimmed lines joined by spaces.
struct Joined {
  StatementSpan span;
  string text;
};

// Statements counted by braces alone; blank lines between them are dropped.
std::vector<Joined> brace_statements(LineViews lines) {
  std::vector<Joined> out;
  Joined current;
  int depth = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const string_view t = text::trim(lines[i]);
    if (depth == 0) {
      if (t.empty()) continue;
      current = Joined{{i, i}, string(t)};
    } else if (!t.empty()) {
      current.text += ' ';
      current.text += t;
    }
    count_braces(t, depth);
    current.span.end = i + 1;
    if (depth == 0) out.push_back(std::exchange(current, Joined{}));
  }
  if (!current.text.empty()) out.push_back(std::move(current));
  return out;
}

// The statements of an import block, or each line alone for any other block.
std::vector<StatementSpan> statements_or_lines(LineViews lines) {
  if (auto spans = import_statements(lines)) return std::move(*spans);
  std::vector<StatementSpan> spans;
  for (std::size_t i = 0; i < lines.size(); ++i) spans.push_back({i, i + 1});
  return spans;
}

// The span's lines joined with "\n", trimmed or as written.
string span_text(LineViews lines, StatementSpan span, bool trim) {
  string out;
  for (std::size_t i = span.first; i < span.end; ++i) {
    if (i > span.first) out += '\n';
    out += trim ? text::trim(lines[i]) : lines[i];
  }
  return out;
}

bool span_is_blank(LineViews lines, StatementSpan span) {
  for (std::size_t i = span.first; i < span.end; ++i) {
    if (!text::trim(lines[i]).empty()) return false;
  }
  return true;
}

void append_span(Lines& out, LineViews lines, StatementSpan span) {
  for (std::size_t i = span.first; i < span.end; ++i) out.emplace_back(lines[i]);
}

// ---- JavaScript and TypeScript ----

// A "//" or "/*" outside quotes, as the script reader finds it: a
// statement with a comment is kept as it stands, since rewriting it would
// carry the comment over the names after it.
bool has_comment(string_view s) { return tokens::holds_comment(s, Lang::JavaScript); }

// One string in single or double quotes: a module specifier, or a name
// an import list may quote.
bool is_quoted(string_view source) {
  return source.size() >= 2 && (source.front() == '\'' || source.front() == '"') && source.back() == source.front() &&
         source.find(source.front(), 1) == source.size() - 1;
}

// A binding's name: name bytes, the first no digit.
bool is_js_name(string_view word) {
  return !word.empty() && (word.front() < '0' || word.front() > '9') &&
         std::all_of(word.begin(), word.end(), strings::is_name_byte);
}

// One name of a braced list: "a", "a as b", either with "type " before it;
// a quoted name may stand on either side of "as".
bool is_specifier(string_view specifier) {
  std::vector<string_view> words = strings::split_whitespace(specifier);
  if (words.size() > 1 && words.front() == "type") words.erase(words.begin());
  const auto is_name = [](string_view word) { return is_js_name(word) || is_quoted(word); };
  if (words.size() == 1) return is_name(words[0]);
  return words.size() == 3 && is_name(words[0]) && words[1] == "as" && is_name(words[2]);
}

// Reads what a statement binds; false where it binds something other than
// names, which no rewrite of the statement may move about ("a, // why" or a
// quote left open would carry the names after it away).
bool read_clause(string_view clause, JsImport& import) {
  if (clause.empty()) return true;
  if (clause.starts_with("* as ")) {
    import.namespace_name = string(text::trim(clause.substr(5)));
    return is_js_name(*import.namespace_name);
  }
  const std::size_t open = clause.find('{');
  const std::size_t comma = clause.find(',');
  const string_view before = text::trim(clause.substr(0, std::min(open, comma)));
  if (!before.empty()) {
    import.default_name = string(before);
    if (before != "*" && !is_js_name(before)) return false;
  }
  if (open == string_view::npos) {
    if (comma == string_view::npos) return true;
    // "D, * as ns"
    const string_view rest = text::trim(clause.substr(comma + 1));
    return !before.empty() && rest.starts_with("* as ") && read_clause(rest, import);
  }
  // "{ a }", or "D, { a }": a default name, one comma, then the braces.
  const bool default_first = comma < open;
  if (default_first ? before.empty() || !text::trim(clause.substr(comma + 1, open - comma - 1)).empty()
                    : !before.empty()) {
    return false;
  }
  const auto list = import_syntax::braced(clause, import_syntax::Closer::Last);
  if (!list || !text::trim(clause.substr(list->close + 1)).empty()) return false;
  import.named = import_syntax::comma_names(list->inner);
  return std::all_of(import.named.begin(), import.named.end(), [](const string& n) { return is_specifier(n); });
}

// One joined statement read as an import or re-export; none for any other
// line, and for a statement whose source is not one quoted string.
std::optional<JsImport> parse_js_statement(string_view line) {
  const string_view s = text::trim(strings::strip_trailing(text::trim(line), ';'));
  if (contains(s, "require(") || has_comment(s)) return std::nullopt;
  JsImport import;
  if (s.starts_with("export ")) {
    import.is_export = true;
  } else if (!s.starts_with("import ")) {
    return std::nullopt;
  }
  string_view rest = text::trim(s.substr(7));
  if (rest.starts_with("type ")) {
    import.type_only = true;
    rest = text::trim(rest.substr(5));
  }
  const std::size_t from = rest.rfind(" from ");
  if (from == string_view::npos) {
    // "import type 'm'" names no type: written back as the bare import
    // "import 'm'" it would load a module the side never loaded.
    if (import.is_export || import.type_only || !is_quoted(rest)) return std::nullopt;
    import.source = string(rest);
    import.side_effect = true;
    return import;
  }
  import.source = string(text::trim(rest.substr(from + 6)));
  if (!is_quoted(import.source)) return std::nullopt;
  if (!read_clause(text::trim(rest.substr(0, from)), import)) return std::nullopt;
  return import;
}

// The shape of a statement. Statements of different shapes cannot share one
// statement ("* as n" beside "{ a }", "*" beside "{ a }"), and a bare import
// beside names would hide them, so only statements of one shape merge. A
// statement that binds nothing ("{ }") is a bare import.
enum class JsForm : std::uint8_t { Bindings, Namespace, Star, SideEffect };

JsForm form_of(const JsImport& import) {
  const bool binds = import.default_name || import.namespace_name || !import.named.empty();
  if (import.side_effect || !binds) return JsForm::SideEffect;
  if (import.namespace_name) return JsForm::Namespace;
  if (import.default_name == "*" && import.named.empty()) return JsForm::Star;
  return JsForm::Bindings;
}

using JsKey = std::tuple<string, bool, bool, JsForm>;

void merge_js_into(JsImport& entry, const JsImport& more) {
  if (!entry.default_name) entry.default_name = more.default_name;
  if (!entry.namespace_name) entry.namespace_name = more.namespace_name;
  append_missing(entry.named, more.named);
}

std::vector<JsImport> parsed_js(LineViews lines) {
  std::vector<JsImport> imports;
  for (const Joined& statement : brace_statements(lines)) {
    if (auto import = parse_js_statement(statement.text)) imports.push_back(std::move(*import));
  }
  return imports;
}

// Whether the statements of `merged` for the import's source and kind bind
// everything it binds (any of them runs the module for a bare import).
bool js_covered(const JsImport& import, const std::vector<JsImport>& merged) {
  std::vector<const JsImport*> same;
  for (const JsImport& m : merged) {
    if (m.source == import.source && m.type_only == import.type_only && m.is_export == import.is_export) {
      same.push_back(&m);
    }
  }
  const auto any = [&](auto&& holds) { return std::any_of(same.begin(), same.end(), holds); };
  if (same.empty()) return false;
  if (import.default_name && !any([&](const JsImport* m) { return m->default_name == import.default_name; })) {
    return false;
  }
  if (import.namespace_name && !any([&](const JsImport* m) { return m->namespace_name == import.namespace_name; })) {
    return false;
  }
  return std::all_of(import.named.begin(), import.named.end(), [&](const string& name) {
    return any([&](const JsImport* m) { return is_member(m->named, name); });
  });
}

// ---- Python ----

using PyKey = std::tuple<string, bool, bool>;

// A name as a "from" statement imports it: a word, or a word, "as" and a
// word. Anything else is not a name the statement can be rewritten around.
bool is_identifier(string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
  });
}

// A module a "from" statement names: words and dots ("a.b", ".", "..c").
bool is_module_path(string_view module) {
  return std::all_of(module.begin(), module.end(), [](char c) { return c == '.' || is_identifier({&c, 1}); }) &&
         !module.empty();
}

bool is_imported_name(const string& name) {
  const std::vector<string_view> words = strings::split_whitespace(name);
  if (words.size() == 1) return is_identifier(words[0]);
  return words.size() == 3 && is_identifier(words[0]) && words[1] == "as" && is_identifier(words[2]);
}

PyKey key_of(const PyImport& import) { return {import.module, import.is_plain, import.is_star}; }

constexpr std::array<string_view, 202> kPythonStdlib{
    "__future__", "abc", "aifc", "argparse", "array", "ast", "asynchat", "asyncio", "asyncore", "atexit",
    "audioop", "base64", "bdb", "binascii", "binhex", "bisect", "builtins", "bz2", "cProfile", "calendar", "cgi",
    "cgitb", "chunk", "cmath", "cmd", "code", "codecs", "codeop", "collections", "colorsys", "compileall",
    "concurrent", "configparser", "contextlib", "contextvars", "copy", "copyreg", "crypt", "csv", "ctypes",
    "curses", "dataclasses", "datetime", "dbm", "decimal", "difflib", "dis", "distutils", "doctest", "email",
    "encodings", "enum", "errno", "faulthandler", "fcntl", "filecmp", "fileinput", "fnmatch", "fractions",
    "ftplib", "functools", "gc", "getopt", "getpass", "gettext", "glob", "grp", "gzip", "hashlib", "heapq", "hmac",
    "html", "http", "idlelib", "imaplib", "imghdr", "imp", "importlib", "inspect", "io", "ipaddress", "itertools",
    "json", "keyword", "lib2to3", "linecache", "locale", "logging", "lzma", "mailbox", "mailcap", "marshal",
    "math", "mimetypes", "mmap", "modulefinder", "multiprocessing", "netrc", "nis", "nntplib", "numbers",
    "operator", "optparse", "os", "ossaudiodev", "pathlib", "pdb", "pickle", "pickletools", "pipes", "pkgutil",
    "platform", "plistlib", "poplib", "posix", "posixpath", "pprint", "profile", "pstats", "pty", "pwd",
    "py_compile", "pyclbr", "pydoc", "queue", "quopri", "random", "re", "readline", "reprlib", "resource",
    "rlcompleter", "runpy", "sched", "secrets", "select", "selectors", "shelve", "shlex", "shutil", "signal",
    "site", "smtpd", "smtplib", "sndhdr", "socket", "socketserver", "sqlite3", "ssl", "stat", "statistics",
    "string", "stringprep", "struct", "subprocess", "sunau", "symtable", "sys", "sysconfig", "syslog", "tabnanny",
    "tarfile", "telnetlib", "tempfile", "termios", "test", "textwrap", "threading", "time", "timeit", "tkinter",
    "token", "tokenize", "tomllib", "trace", "traceback", "tracemalloc", "tty", "turtle", "turtledemo", "types",
    "typing", "unicodedata", "unittest", "urllib", "uu", "uuid", "venv", "warnings", "wave", "weakref",
    "webbrowser", "winreg", "winsound", "wsgiref", "xdrlib", "xml", "xmlrpc", "zipapp", "zipfile", "zipimport",
    "zlib",
};

std::vector<PyImport> parsed_python(LineViews lines) {
  std::vector<PyImport> imports;
  for (string_view line : lines) {
    if (auto import = parse_python_import(line)) imports.push_back(std::move(*import));
  }
  return imports;
}

bool python_covered(const PyImport& import, const std::vector<PyImport>& merged) {
  std::vector<const PyImport*> same;
  for (const PyImport& m : merged) {
    if (key_of(m) == key_of(import)) same.push_back(&m);
  }
  if (same.empty()) return false;
  return std::all_of(import.names.begin(), import.names.end(), [&](const string& name) {
    return std::any_of(same.begin(), same.end(), [&](const PyImport* m) { return is_member(m->names, name); });
  });
}

// ---- Go ----

enum class GoLine : std::uint8_t { Open, Close, Spec, Other };

bool starts_with_quote(string_view t) { return !t.empty() && (t.front() == '"' || t.front() == '\'' || t.front() == '`'); }

// The spec of a single "import" line: a quoted path, possibly after an alias
// (a name, "_" or ".").
std::optional<string> single_import_spec(string_view t) {
  if (!t.starts_with("import ")) return std::nullopt;
  const string_view rest = import_syntax::without_semicolons(t.substr(7));
  if (starts_with_quote(rest)) return string(rest);
  const std::size_t gap = strings::find_whitespace(rest);
  const string_view alias = rest.substr(0, gap);
  const string_view path = text::trim_start(rest.substr(gap));
  const bool aliased = (alias == "." || is_identifier(alias)) && (path.starts_with('"') || path.starts_with('`'));
  if (!aliased) return std::nullopt;
  return string(rest);
}

// Calls visit(line index, kind, spec) for every line of a Go import text.
// A block's opening and closing lines are read without the semicolons after
// them, as its specs are: a spec read from ");" or "import (;" would be
// written back as the block's end or a new block's start.
template <class Visit>
void walk_go_lines(LineViews lines, Visit&& visit) {
  bool in_block = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const string_view t = text::trim(lines[i]);
    const string_view bare = import_syntax::without_semicolons(t);
    if (bare == "import (") {
      in_block = true;
      visit(i, GoLine::Open, string_view{});
    } else if (in_block && bare == ")") {
      in_block = false;
      visit(i, GoLine::Close, string_view{});
    } else if (in_block) {
      visit(i, bare.empty() ? GoLine::Other : GoLine::Spec, bare);
    } else if (const auto spec = single_import_spec(t)) {
      visit(i, GoLine::Spec, string_view(*spec));
    } else {
      visit(i, GoLine::Other, string_view{});
    }
  }
}

// ---- Lines of the same trimmed text ----

class TrimmedSet {
 public:
  explicit TrimmedSet(LineViews lines) {
    for (string_view line : lines) texts_.insert(text::trim(line));
  }
  // Whether `line` is blank or stands, trimmed, among the lines.
  bool holds(string_view line) const {
    const string_view t = text::trim(line);
    return t.empty() || texts_.contains(t);
  }

 private:
  std::unordered_set<string_view> texts_;
};

bool carries_js(LineViews side, LineViews merged) {
  const std::vector<JsImport> imports = parsed_js(merged);
  const TrimmedSet present(merged);
  for (const Joined& statement : brace_statements(side)) {
    if (auto import = parse_js_statement(statement.text)) {
      if (!js_covered(*import, imports)) return false;
      continue;
    }
    for (std::size_t i = statement.span.first; i < statement.span.end; ++i) {
      if (!present.holds(side[i])) return false;
    }
  }
  return true;
}

bool carries_python(LineViews side, LineViews merged) {
  const std::vector<PyImport> imports = parsed_python(merged);
  const TrimmedSet present(merged);
  return std::all_of(side.begin(), side.end(), [&](string_view line) {
    if (auto import = parse_python_import(line)) return python_covered(*import, imports);
    return present.holds(line);
  });
}

bool carries_go(LineViews side, LineViews merged) {
  const std::vector<string> specs = extract_go_imports(merged);
  const TrimmedSet present(merged);
  bool carried = true;
  walk_go_lines(side, [&](std::size_t i, GoLine kind, string_view spec) {
    if (kind == GoLine::Spec && !is_member(specs, spec)) carried = false;
    if (kind == GoLine::Other && !present.holds(side[i])) carried = false;
  });
  return carried;
}

}  // namespace

std::vector<string_view> views(const Lines& lines) { return {lines.begin(), lines.end()}; }

bool is_import_line(string_view line) {
  const string_view t = text::trim(line);
  if (t.empty()) return false;
  if (starts_with_any(t, {"import ", "import{", "use ", "pub use ", "#include ", "#include<"})) return true;
  if (t.starts_with("export ") || t.starts_with("export{")) return is_export_list(t);
  if (t.starts_with("mod ") || t.starts_with("pub mod ")) return is_mod_declaration(t);
  if (t.starts_with("from ") && contains(t, " import ")) return true;
  return is_require_statement(t);
}

std::optional<std::vector<StatementSpan>> import_statements(LineViews lines) {
  std::vector<StatementSpan> spans;
  string open;
  std::size_t start = 0;
  bool seen = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const string_view t = text::trim(lines[i]);
    if (t.empty()) {
      if (open.empty()) spans.push_back({i, i + 1});
      continue;
    }
    if (open.empty()) {
      if (!is_import_line(t)) return std::nullopt;
      seen = true;
      start = i;
    }
    if (!follow_region_brackets(t, open)) return std::nullopt;
    if (open.empty()) spans.push_back({start, i + 1});
  }
  if (!seen || !open.empty()) return std::nullopt;
  return spans;
}

bool is_import_region(LineViews lines) { return import_statements(lines).has_value(); }

Lang detect_import_language(LineViews lines) {
  for (string_view line : lines) {
    const string_view t = text::trim(line);
    if (t.empty()) continue;
    if (contains(t, " from '") || contains(t, " from \"") || contains(t, "require(")) return Lang::JavaScript;
    if (t.starts_with("from ") && contains(t, " import ")) return Lang::Python;
    if (t.starts_with("use ") || t.starts_with("pub use ")) return Lang::Rust;
    if (t.starts_with("import \"") || t == "import (") return Lang::Go;
    if (t.starts_with("#include")) return Lang::Generic;  // decided: no merger rewrites an include
  }
  return Lang::Generic;
}

Lang detect_import_language(const Language& language, LineViews lines) {
  return language.import_syntax != Lang::Generic ? language.import_syntax : detect_import_language(lines);
}

Lines join_multiline_imports(LineViews lines) {
  Lines out;
  for (Joined& statement : brace_statements(lines)) out.push_back(std::move(statement.text));
  return out;
}

Lines merge_js_imports(LineViews left, LineViews right) {
  std::map<JsKey, JsImport> entries;
  Lines others;
  std::unordered_set<string> seen_others;
  for (const LineViews side : {left, right}) {
    for (Joined& statement : brace_statements(side)) {
      if (auto import = parse_js_statement(statement.text)) {
        const JsKey key{import->source, import->type_only, import->is_export, form_of(*import)};
        const auto [entry, inserted] = entries.try_emplace(key, *import);
        if (!inserted) merge_js_into(entry->second, *import);
      } else if (seen_others.insert(string(text::trim(statement.text))).second) {
        // As written: joined onto one line, a comment in it would swallow
        // the lines after it.
        append_span(others, side, statement.span);
      }
    }
  }
  Lines out;
  for (const auto& entry : entries) out.push_back(render_js_import(entry.second));
  out.insert(out.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return out;
}

std::string render_js_import(const JsImport& import) {
  const string keyword = import.is_export ? "export " : "import ";
  std::vector<string> parts;
  if (import.default_name) parts.push_back(*import.default_name);
  if (import.namespace_name) parts.push_back("* as " + *import.namespace_name);
  if (!import.named.empty()) parts.push_back("{ " + strings::join(sorted(import.named), ", ") + " }");
  if (parts.empty()) return keyword + import.source + ";";
  const string type = import.type_only ? "type " : "";
  return keyword + type + strings::join(parts, ", ") + " from " + import.source + ";";
}

std::optional<PyImport> parse_python_import(string_view line) {
  const std::optional<import_syntax::PythonImport> read = import_syntax::read_python(line);
  if (!read || read->has_extra_syntax) return std::nullopt;
  PyImport import;
  if (read->form == import_syntax::PythonForm::Plain) {
    import.module = string(read->members.size() == 1 ? read->members.front().text : read->module);
    import.is_plain = true;
    return import;
  }
  import.module = string(read->module);
  if (!read->has_import || !is_module_path(import.module)) return std::nullopt;
  if (read->is_star()) {
    import.is_star = true;
  } else {
    import.names = import_syntax::member_texts(*read);
    if (import.names.empty() || !std::all_of(import.names.begin(), import.names.end(), is_imported_name)) {
      return std::nullopt;
    }
  }
  return import;
}

int python_import_group(string_view module) {
  if (module == "__future__") return 0;
  if (module.starts_with(".")) return 3;
  const string_view first = module.substr(0, module.find('.'));
  const bool stdlib = std::find(kPythonStdlib.begin(), kPythonStdlib.end(), first) != kPythonStdlib.end();
  return stdlib ? 1 : 2;
}

std::string render_python_import(const PyImport& import) {
  if (import.is_plain) return "import " + import.module;
  if (import.is_star) return "from " + import.module + " import *";
  return "from " + import.module + " import " + strings::join(sorted(import.names), ", ");
}

Lines merge_python_imports(LineViews left, LineViews right) {
  std::map<PyKey, PyImport> entries;
  for (const LineViews side : {left, right}) {
    for (PyImport& import : parsed_python(side)) {
      const auto [entry, inserted] = entries.try_emplace(key_of(import), import);
      if (!inserted) append_missing(entry->second.names, import.names);
    }
  }
  std::vector<std::pair<int, string>> ranked;
  for (const auto& entry : entries) {
    ranked.emplace_back(python_import_group(entry.second.module), render_python_import(entry.second));
  }
  std::sort(ranked.begin(), ranked.end());
  Lines out;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (i > 0 && ranked[i].first != ranked[i - 1].first) out.emplace_back();
    out.push_back(std::move(ranked[i].second));
  }
  return out;
}

std::vector<string> extract_go_imports(LineViews lines) {
  std::vector<string> specs;
  walk_go_lines(lines, [&](std::size_t, GoLine kind, string_view spec) {
    if (kind == GoLine::Spec) specs.emplace_back(spec);
  });
  return specs;
}

bool is_go_stdlib(string_view spec) {
  const string_view t = strings::strip_trailing(
      strings::strip_leading(strings::strip_trailing(strings::strip_leading(text::trim(spec), '"'), '"'), '\''), '\'');
  const std::size_t quote = t.rfind('"');
  const string_view path = quote == string_view::npos ? t : t.substr(quote + 1);
  return !contains(path, ".");
}

Lines merge_go_imports(LineViews left, LineViews right) {
  std::vector<string> stdlib;
  std::vector<string> others;
  std::unordered_set<string> seen;
  for (const LineViews side : {left, right}) {
    for (string& spec : extract_go_imports(side)) {
      if (!seen.insert(spec).second) continue;
      (is_go_stdlib(spec) ? stdlib : others).push_back(std::move(spec));
    }
  }
  std::sort(stdlib.begin(), stdlib.end());
  std::sort(others.begin(), others.end());
  return render_go_imports({stdlib, others});
}

Lines render_go_imports(const std::vector<std::vector<string>>& groups) {
  std::size_t count = 0;
  for (const std::vector<string>& group : groups) count += group.size();
  if (count == 1) {
    // One line only for a spec that reads back from it: a block line such as
    // ". \"x\"" would, but text without quotes would not.
    const auto group = std::find_if(groups.begin(), groups.end(), [](const auto& g) { return !g.empty(); });
    const string line = "import " + group->front();
    if (single_import_spec(line)) return {line};
  }
  Lines out{"import ("};
  bool written = false;
  for (const std::vector<string>& group : groups) {
    if (group.empty()) continue;
    if (written) out.emplace_back();
    for (const string& spec : group) out.push_back("\t" + spec);
    written = true;
  }
  out.emplace_back(")");
  return out;
}

Lines accumulate_statements(LineViews first, LineViews second) {
  Lines out;
  std::unordered_set<string> seen;
  for (const LineViews side : {first, second}) {
    for (const StatementSpan span : statements_or_lines(side)) {
      if (seen.insert(span_text(side, span, false)).second) append_span(out, side, span);
    }
  }
  return out;
}

Lines accumulate_sorted_statements(LineViews left, LineViews right) {
  struct Kept {
    string text;  // the lines as written, joined with "\n": the sort key
    Lines lines;
  };
  std::vector<Kept> kept;
  std::unordered_set<string> seen;
  for (const LineViews side : {left, right}) {
    for (const StatementSpan span : statements_or_lines(side)) {
      if (span_is_blank(side, span) || !seen.insert(span_text(side, span, true)).second) continue;
      Kept statement{span_text(side, span, false), {}};
      append_span(statement.lines, side, span);
      kept.push_back(std::move(statement));
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.text < b.text; });
  Lines out;
  for (Kept& statement : kept) {
    out.insert(out.end(), std::make_move_iterator(statement.lines.begin()),
               std::make_move_iterator(statement.lines.end()));
  }
  return out;
}

bool carries_all(Lang syntax, LineViews side, LineViews merged) {
  switch (syntax) {
    case Lang::JavaScript: return carries_js(side, merged);
    case Lang::Python: return carries_python(side, merged);
    case Lang::Go: return carries_go(side, merged);
    case Lang::Rust:
    case Lang::TypeScript:
    case Lang::Generic: break;
  }
  const TrimmedSet present(merged);
  return std::all_of(side.begin(), side.end(), [&](string_view line) { return present.holds(line); });
}

}  // namespace zelk::convergence::import_merge
