#include "core/convergence/import_bindings.hpp"

#include <unordered_map>

#include "core/base/text.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/language.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::import_bindings {
namespace {

using std::string;
using std::string_view;

// A script module specifier stands in any of these quotes.
constexpr string_view kScriptQuotes = "'\"`";

// The statement's lines, each cut at `comment` when given, joined with spaces.
string one_line(string_view statement, string_view comment) {
  string out;
  for (string_view line : diff::split_lines(statement)) {
    if (!comment.empty()) line = line.substr(0, line.find(comment));
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

// "from m import a as b" binds b to m.a; a star binds nothing it names.
void python_from_bindings(const import_syntax::PythonImport& import, std::vector<Binding>& out) {
  const string module(import.module);
  for (const import_syntax::PythonMember& member : import.members) {
    if (member.item != "*" && !member.alias.empty()) {
      out.push_back({string(member.alias), module + "." + string(member.item)});
    }
  }
}

// "import a.b as c" binds c to a.b; "import a.b" binds the package a.
void python_plain_bindings(const import_syntax::PythonImport& import, std::vector<Binding>& out) {
  for (const import_syntax::PythonMember& member : import.members) {
    const string_view name = member.alias != member.item ? member.alias : member.item.substr(0, member.item.find('.'));
    const string_view target = member.alias != member.item ? member.item : name;
    if (!name.empty()) out.push_back({string(name), string(target)});
  }
}

std::vector<Binding> python_bindings(string_view statement) {
  string flat = one_line(statement, "#");
  std::erase(flat, '\\');
  std::vector<Binding> out;
  const std::optional<import_syntax::PythonImport> import = import_syntax::read_python(flat);
  if (!import) return out;
  if (import->form == import_syntax::PythonForm::Plain) {
    python_plain_bindings(*import, out);
  } else if (import->has_import) {
    python_from_bindings(*import, out);
  }
  return out;
}

// The names of a brace list: "a", "b as c", "type d" (TypeScript) and, when
// destructuring, "e: f".
void script_brace_bindings(string_view inner, const string& module, bool destructuring, std::vector<Binding>& out) {
  for (string_view part : import_syntax::comma_list(inner)) {
    if (part.starts_with("type ")) part = text::trim(part.substr(5));
    const auto [item, alias] = import_syntax::alias_split(part, destructuring ? ":" : " as ");
    if (!alias.empty()) out.push_back({string(alias), module + ":" + string(item)});
  }
}

std::vector<Binding> script_import_bindings(string_view t) {
  std::vector<Binding> out;
  string_view clause = text::trim(t.substr(6));
  if (clause.starts_with("type ") || clause.starts_with("type{")) clause = text::trim(clause.substr(4));
  const auto quoted = import_syntax::quoted(clause, kScriptQuotes);
  if (!quoted) return out;
  const string module(quoted->inner);
  clause = text::trim(clause.substr(0, quoted->open));
  if (!clause.ends_with("from")) return out;  // a side-effect import binds nothing
  clause = text::trim(clause.substr(0, clause.size() - 4));
  string outside(clause);
  if (const auto list = import_syntax::braced(clause, import_syntax::Closer::First)) {
    script_brace_bindings(list->inner, module, false, out);
    outside = string(clause.substr(0, list->open)) + string(clause.substr(list->close + 1));
  }
  for (string_view part : import_syntax::comma_list(outside)) {
    if (part.starts_with("*")) {
      const auto [star, alias] = import_syntax::alias_split(part);
      if (alias != star) out.push_back({string(alias), module + ":*"});
    } else {
      out.push_back({string(part), module + ":default"});
    }
  }
  return out;
}

std::vector<Binding> script_require_bindings(string_view t) {
  std::vector<Binding> out;
  const std::size_t keyword_end = t.find(' ');
  const std::size_t equals = t.find('=');
  const std::size_t require = t.find("require(");
  if (equals == string_view::npos || require == string_view::npos || equals < keyword_end || require < equals) return out;
  const auto quoted = import_syntax::quoted(t.substr(require), kScriptQuotes);
  const string module = quoted ? string(quoted->inner) : string();
  const string_view target = text::trim(t.substr(keyword_end, equals - keyword_end));
  if (target.starts_with("{")) {
    const std::size_t close = target.find('}');
    script_brace_bindings(target.substr(1, close == string_view::npos ? string_view::npos : close - 1), module, true,
                          out);
  } else if (!target.empty()) {
    out.push_back({string(target), module + ":*"});
  }
  return out;
}

std::vector<Binding> script_bindings(string_view statement) {
  const string flat = one_line(statement, "");
  const string_view t = text::trim(flat);
  if (t.starts_with("import")) return script_import_bindings(t);
  if (t.starts_with("const ") || t.starts_with("let ") || t.starts_with("var ")) return script_require_bindings(t);
  return {};  // re-exports bind nothing here
}

// The package name Go gives an import path by default: its last element, or
// the one before a major-version element, cut before a ".v" style suffix.
string go_package_name(string_view path) {
  std::vector<string_view> elements = strings::split_trimmed(path, "/");
  if (elements.empty()) return {};
  string_view last = elements.back();
  const bool version = last.size() > 1 && last[0] == 'v' &&
                       last.find_first_not_of("0123456789", 1) == string_view::npos;
  if (version && elements.size() > 1) last = elements[elements.size() - 2];
  return string(last.substr(0, last.find('.')));
}

std::vector<Binding> go_bindings(string_view statement) {
  std::vector<Binding> out;
  for (string_view line : diff::split_lines(statement)) {
    string_view t = text::trim(line);
    if (t.starts_with("//")) continue;
    const auto quoted = import_syntax::quoted(t, "\"`");
    if (!quoted) continue;
    const string_view path = quoted->inner;
    string_view alias = text::trim(t.substr(0, quoted->open));
    if (alias.starts_with("import")) alias = text::trim(alias.substr(6));
    if (alias.starts_with("(")) alias = text::trim(alias.substr(1));
    if (alias == "_" || alias == ".") continue;
    const string name = alias.empty() ? go_package_name(path) : string(alias);
    if (!name.empty()) out.push_back({name, string(path)});
  }
  return out;
}

// The bindings of one use tree under `prefix` (a path ending in "::" or empty).
void rust_tree_bindings(string_view tree, const string& prefix, std::vector<Binding>& out) {
  tree = text::trim(tree);
  while (tree.starts_with("::")) tree = text::trim(tree.substr(2));
  const std::size_t open = tree.find('{');
  if (open != string_view::npos) {
    string_view path = text::trim(tree.substr(0, open));
    while (path.ends_with("::")) path.remove_suffix(2);
    const string inner_prefix = prefix + string(path) + (path.empty() ? "" : "::");
    // Split the group at commas outside nested braces.
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < tree.size(); ++i) {
      const char c = tree[i];
      if (c == '{') ++depth;
      if ((c == ',' && depth == 0) || (c == '}' && depth == 0)) {
        rust_tree_bindings(tree.substr(start, i - start), inner_prefix, out);
        start = i + 1;
        if (c == '}') break;
      } else if (c == '}') {
        --depth;
      }
    }
    return;
  }
  const auto [path, alias] = import_syntax::alias_split(tree);
  if (path.empty() || alias == "_") return;
  const std::size_t sep = path.rfind("::");
  const string_view last = sep == string_view::npos ? path : path.substr(sep + 2);
  if (last == "*") return;
  string name(alias == path ? last : alias);
  string target = prefix + string(path);
  if (last == "self") {
    // "self" in a group binds the group's own path.
    target = prefix.substr(0, prefix.size() >= 2 ? prefix.size() - 2 : 0);
    if (alias == path) name = target.substr(target.rfind("::") == string::npos ? 0 : target.rfind("::") + 2);
  }
  if (!name.empty()) out.push_back({name, target});
}

string_view strip_rust_visibility(string_view t) {
  if (t.starts_with("pub(")) {
    const std::size_t close = t.find(')');
    if (close != string_view::npos) return text::trim(t.substr(close + 1));
  }
  if (t.starts_with("pub ")) return text::trim(t.substr(4));
  return t;
}

std::vector<Binding> rust_bindings(string_view statement) {
  const string flat = one_line(statement, "//");
  std::vector<Binding> out;
  const auto import = import_syntax::read_rust(strip_rust_visibility(text::trim(flat)));
  if (!import) return out;
  const string_view body = import_syntax::without_semicolons(import->body);
  switch (import->form) {
    case import_syntax::RustForm::Use: rust_tree_bindings(body, "", out); break;
    case import_syntax::RustForm::ExternCrate: {
      const auto [crate, alias] = import_syntax::alias_split(body);
      if (!alias.empty() && alias != "_") out.push_back({string(alias), "crate " + string(crate)});
      break;
    }
    case import_syntax::RustForm::Mod:
      if (!body.empty()) out.push_back({string(body), "mod " + string(body)});
      break;
  }
  return out;
}

// The parts of an import statement that each bind on their own: every
// line of a Go import group is an import spec of its own (two of them
// binding one name clash as two single-line imports do); a statement of
// another language binds as one.
std::vector<string_view> import_specs(string_view statement, Lang lang) {
  if (lang != Lang::Go) return {statement};
  return diff::split_lines(statement);
}

}  // namespace

std::vector<Binding> bindings(string_view statement, Lang lang) {
  switch (lang) {
    case Lang::Python: return python_bindings(statement);
    case Lang::Rust: return rust_bindings(statement);
    case Lang::Go: return go_bindings(statement);
    case Lang::TypeScript:
    case Lang::JavaScript: return script_bindings(statement);
    case Lang::Generic: break;
  }
  return {};
}

std::vector<Rebinding> find_rebindings(const std::vector<ParsedImport>& statements) {
  struct FirstBinding {
    std::size_t number;  // of its spec, counted over all statements
    string_view spec;
    string target;
  };
  std::vector<Rebinding> found;
  std::unordered_map<string, FirstBinding> first;
  std::size_t number = 0;
  for (const ParsedImport& statement : statements) {
    for (const string_view spec : import_specs(statement.content, statement.lang)) {
      ++number;
      const Language& language = convergence::language(statement.lang);
      for (Binding& binding : bindings(spec, statement.lang)) {
        // Names and what they are bound to, as the language reads identifiers.
        binding.name = language.identifier(binding.name);
        binding.target = language.identifier(binding.target);
        const auto [seen, inserted] = first.try_emplace(binding.name, FirstBinding{number, spec, binding.target});
        if (inserted || seen->second.number == number) continue;
        const bool harmless = statement.lang == Lang::Python && seen->second.target == binding.target;
        if (harmless) continue;
        found.push_back({std::move(binding.name), string(text::trim(seen->second.spec)), string(text::trim(spec))});
      }
    }
  }
  return found;
}

}  // namespace zelk::convergence::import_bindings
