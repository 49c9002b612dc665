#include "core/convergence/analyzers/typescript.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
#include "core/convergence/analyzers/literal_values.hpp"
#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace ts {
namespace {

using lexical::Lines;

bool is_ts_import(std::string_view t) { return import_opening(t) != ImportOpening::None; }

// At most one export prefix, then at most one "declare ".
std::string_view strip_ts_prefix(std::string_view text) {
  if (text.starts_with("export default ")) {
    text.remove_prefix(15);
  } else if (text.starts_with("export ")) {
    text.remove_prefix(7);
  }
  if (text.starts_with("declare ")) text.remove_prefix(8);
  return text;
}

bool is_ts_def_start(std::string_view t, bool typescript_mode) {
  const std::string_view rest = strip_ts_prefix(t);
  return lexical::starts_with_any(rest, {"function ", "function*(", "async function ", "class ", "abstract class ",
                                         "const ", "let ", "var "}) ||
         (typescript_mode && lexical::starts_with_any(rest, {"interface ", "type ", "enum ", "namespace "}));
}

std::string_view extract_js_ident(std::string_view text) { return lexical::identifier_prefix(text, "$"); }

struct Header {
  std::string_view kind;
  std::string_view name;
};

Header parse_ts_def_header(std::string_view t, bool typescript_mode) {
  struct Row {
    std::string_view prefix;
    std::string_view kind;
    bool typescript_only;
  };
  static constexpr std::array<Row, 11> kRows{{{"async function ", "function", false},
                                              {"function ", "function", false},
                                              {"abstract class ", "class", false},
                                              {"class ", "class", false},
                                              {"interface ", "interface", true},
                                              {"type ", "type_alias", true},
                                              {"enum ", "enum", true},
                                              {"namespace ", "namespace", true},
                                              {"const ", "variable", false},
                                              {"let ", "variable", false},
                                              {"var ", "variable", false}}};
  const std::string_view rest = strip_ts_prefix(t);
  // A generator: its name is read past the "*" and any spaces and "(".
  if (rest.starts_with("function*")) {
    const std::string_view after = rest.substr(9);
    return {"function", extract_js_ident(after.substr(std::min(after.find_first_not_of(" ("), after.size())))};
  }
  for (const Row& row : kRows) {
    if ((typescript_mode || !row.typescript_only) && rest.starts_with(row.prefix)) {
      return {row.kind, extract_js_ident(rest.substr(row.prefix.size()))};
    }
  }
  return {"unknown", {}};
}

// One past the last line of an import statement starting at line s: the
// line of a ";" outside brackets, or the first later line that leaves no
// bracket open (so an import without ";" takes at least the next line).
std::size_t import_end(const Lines& lines, std::size_t s) {
  std::size_t depth = 0;
  for (std::size_t k = s; k < lines.size(); ++k) {
    for (const char c : lines[k]) {
      if (c == '(' || c == '{') {
        ++depth;
      } else if ((c == ')' || c == '}') && depth > 0) {
        --depth;
      } else if (c == ';' && depth == 0) {
        return k + 1;
      }
    }
    if (k > s && depth == 0) return k + 1;
  }
  return lines.size();
}

StructuralUnit import_unit(const Lines& lines, std::size_t i, bool typescript_mode) {
  StructuralUnit unit = lexical::unit_of(UnitKind::Import, std::nullopt, lines, i, import_end(lines, i));
  const std::string module = extract_ts_import_module(unit.content).value_or("");
  unit.name = module;
  lexical::set_import_metadata(unit, typescript_mode ? "typescript" : "javascript", module,
                               imported_names(unit.content));
  return unit;
}

// A definition from line `first` whose header is line k; decorated ones
// carry their decorators instead of "visibility" and "async".
StructuralUnit definition_unit(const Lines& lines, std::size_t first, std::size_t k, bool typescript_mode,
                               const std::vector<std::string>& decorators) {
  const std::string_view t = text::trim(lines[k]);
  const Header header = parse_ts_def_header(t, typescript_mode);
  StructuralUnit unit = lexical::unit_of(UnitKind::Definition, std::string(header.name), lines, first,
                                         lexical::brace_item_end(lines, k, true));
  lexical::put(unit, metadata::kDefKind, header.kind);
  if (!decorators.empty()) {
    lexical::put(unit, metadata::kDecorators, lexical::join_comma(decorators));
    return unit;
  }
  if (t.starts_with("export ")) lexical::put(unit, metadata::kVisibility, "export");
  if (lexical::contains(t, "async ")) lexical::put(unit, metadata::kAsync, "true");
  return unit;
}

StructuralUnit decorated_unit(const Lines& lines, std::size_t i, bool typescript_mode) {
  const std::vector<std::string> decorators = lexical::leading_run(lines, i, {"@"});
  const std::size_t k = i + decorators.size();
  if (k < lines.size() && is_ts_def_start(text::trim(lines[k]), typescript_mode)) {
    return definition_unit(lines, i, k, typescript_mode, decorators);
  }
  return lexical::unit_of(UnitKind::Statement, std::nullopt, lines, i, k);
}

// The unit that starts at line i; every rule takes at least that line.
StructuralUnit unit_at(const Lines& lines, std::size_t i, bool typescript_mode) {
  const std::string_view t = text::trim(lines[i]);
  if (t.empty()) return lexical::blank_run(lines, i);
  if (t.starts_with("/*")) return lexical::flat_block_comment(lines, i);
  if (t.starts_with("//")) return lexical::line_comment_run(lines, i);
  if (t.starts_with("@")) return decorated_unit(lines, i, typescript_mode);
  if (is_ts_import(t)) return import_unit(lines, i, typescript_mode);
  if (is_ts_def_start(t, typescript_mode)) return definition_unit(lines, i, i, typescript_mode, {});
  return lexical::unit_of(UnitKind::Statement, std::nullopt, lines, i, i + 1);
}

// What a statement that begins "module.exports" or "exports." assigns:
// the whole exports object, or one export by name; none when it assigns
// nothing ("module.exports.f(...)", a comparison).
std::optional<std::string> exports_assigned(std::string_view t) {
  std::string name;
  if (t.starts_with("module.exports")) {
    t.remove_prefix(14);
    name = "module.exports";
  } else if (t.starts_with("exports.")) {
    t.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  if (t.starts_with('.')) {
    const std::string_view member = extract_js_ident(t.substr(1));
    if (member.empty()) return std::nullopt;
    name = "exports." + std::string(member);
    t.remove_prefix(1 + member.size());
  }
  t = text::trim_start(t);
  if (!t.starts_with('=') || t.starts_with("==")) return std::nullopt;
  return name;
}

std::string without_trailing_punctuation(std::string_view line) {
  const std::string_view bare = lexical::strip_all_suffix(lexical::strip_all_suffix(line, ";"), ",");
  return lexical::replace_all(lexical::replace_all(bare, ", }", " }"), ",}", "}");
}

// ---- Nested scopes ----

using tokens::Token;

bool is_name(const Token& t) { return t.kind == Token::Kind::Name; }

// The key a member or property is bound under: its name as written, a
// string's text, a number's value, a private "#name"; none for a computed
// one ("[k]").
std::optional<std::string> member_key(const tokens::Tokens& toks, std::size_t i, std::size_t end) {
  if (i >= end) return std::nullopt;
  const Token& t = toks[i];
  if (t.is("#") && i + 1 < end && is_name(toks[i + 1])) return "#" + std::string(toks[i + 1].text);
  if (t.kind == Token::Kind::Literal) return std::string(tokens::literal_key(t.text));
  // A number keys the property its value names: 0x10 and 16 are one.
  if (t.kind == Token::Kind::Number) return literal_values::value_of(t, Lang::JavaScript).value_or(std::string(t.text));
  if (t.kind == Token::Kind::Name) return std::string(t.text);
  return std::nullopt;
}

bool holds(std::initializer_list<std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A script keeps values and types apart: a type alias or an interface
// beside a function or a variable of its name replaces nothing.
constexpr std::string_view kTypeSpace = "type";

// Words that open a block of statements, never a function's body.
bool opens_statement_block(std::string_view word) {
  return holds({"if", "for", "while", "switch", "catch", "with", "do", "else", "try", "finally"}, word);
}

// The header of a block read as what it opens: a class, a namespace (or
// an ambient module), a function's body, or something else; and the name
// it gives ("class Queue", "namespace N", "function createStore",
// "function" for an anonymous one).
struct Opened {
  enum class Kind { Class, Namespace, Function, Other } kind = Kind::Other;
  std::string label;
};

struct BlockHeader {
  const tokens::Tokens& toks;
  std::size_t start;  // the statement's first token
  std::size_t open;   // its "{"

  std::span<const Token> words() const { return std::span<const Token>(toks).subspan(start, open - start); }

  // The first word past the modifiers a declaration may carry.
  std::size_t declaration_start() const {
    std::size_t i = start;
    while (i < open && holds({"export", "default", "declare", "async", "abstract"}, toks[i].text)) ++i;
    return i;
  }

  // The name a function is known by: a method's before its parameters;
  // else the one after "function", else the name it is assigned to or
  // keyed by ("f = (x) => {", "f: function () {").
  std::string function_name(bool method) const {
    const std::span<const Token> w = words();
    const std::size_t paren = tokens::find_at_depth(w, "(");
    if (method) return std::string(tokens::literal_key(w[paren - 1].text));
    const std::size_t function = tokens::find_at_depth(w, "function");
    if (function < w.size()) {
      std::size_t name = function + 1;
      if (name < w.size() && w[name].is("*")) ++name;
      if (name < w.size() && is_name(w[name])) return std::string(w[name].text);
    }
    for (const std::string_view assigns : {"=", ":"}) {
      const std::size_t at = tokens::find_at_depth(w, assigns);
      if (at > 0 && at < w.size() && (is_name(w[at - 1]) || w[at - 1].kind == Token::Kind::Literal)) {
        return std::string(tokens::literal_key(w[at - 1].text));
      }
    }
    return {};
  }

  // A method's body: a name (or a string, a "]" or a ">" of its type
  // parameters) before its parameters, and after them its "{" or its
  // return type (a ":" with nothing after it is a conditional's, "c ?
  // f(x) : {").
  bool method_body() const {
    const std::span<const Token> w = words();
    const std::size_t paren = tokens::find_at_depth(w, "(");
    if (paren == 0 || paren >= w.size()) return false;
    const Token& before = w[paren - 1];
    if (opens_statement_block(before.text)) return false;  // "case 1: if (x) {"
    if (!is_name(before) && before.kind != Token::Kind::Literal && !before.is("]") && !before.is(">")) return false;
    const std::size_t after = paren + tokens::find_at_depth(w.subspan(paren + 1), ")") + 2;
    return after == w.size() || (after + 1 < w.size() && w[after].is(":"));
  }

  // The tokens a function's parameters stand in: inside the first
  // parentheses after "function" or of a method's header ("m(a) {"); of an
  // arrow function, inside the parentheses before its "=>" and its return
  // type ("(a, b) => {", "(a): T => {"), or the one name of "a => {".
  std::span<const Token> parameters() const {
    const std::span<const Token> w = words();
    if (!w.empty() && w.back().is("=>")) return arrow_parameters();
    const std::size_t function = tokens::find_at_depth(w, "function");
    const std::size_t from = function < w.size() ? function : 0;
    const std::size_t paren = from + tokens::find_at_depth(w.subspan(from), "(");
    if (paren >= w.size()) return {};
    const std::size_t close = paren + 1 + tokens::find_at_depth(w.subspan(paren + 1), ")");
    return w.subspan(paren + 1, std::min(close, w.size()) - paren - 1);
  }

  std::span<const Token> arrow_parameters() const {
    const std::size_t arrow = open - 1;
    if (arrow > start && is_name(toks[arrow - 1]) && (arrow - 1 == start || !toks[arrow - 2].is(":"))) {
      return std::span<const Token>(toks).subspan(arrow - 1, 1);
    }
    // Back over the return type to the ")" it follows.
    for (std::size_t i = arrow; i-- > start;) {
      const bool closer = toks[i].is(")") || toks[i].is("]") || toks[i].is("}");
      if (toks[i].is(")") && (i + 1 == arrow || toks[i + 1].is(":"))) {
        const std::size_t paren = tokens::find_opener(toks, start, i);
        return paren == i ? std::span<const Token>() : std::span<const Token>(toks).subspan(paren + 1, i - paren - 1);
      }
      if (closer) i = tokens::find_opener(toks, start, i);
    }
    return {};
  }

  Opened opened() const {
    const std::span<const Token> w = words();
    const std::size_t first = declaration_start();
    if (first < open) {
      const Token& word = toks[first];
      if (word.is("class")) {
        const bool named = first + 1 < open && is_name(toks[first + 1]) && !toks[first + 1].is("extends") &&
                           !toks[first + 1].is("implements");
        return {Opened::Kind::Class, named ? "class " + std::string(toks[first + 1].text) : "class"};
      }
      if ((word.is("namespace") || word.is("module")) && first + 1 < open &&
          (is_name(toks[first + 1]) || toks[first + 1].kind == Token::Kind::Literal)) {
        return {Opened::Kind::Namespace, std::string(word.text) + " " + tokens::joined(toks, first + 1, open)};
      }
      if (opens_statement_block(word.text)) return {};
    }
    const bool arrow = open > start && toks[open - 1].is("=>");
    const bool function = tokens::find_at_depth(w, "function") < w.size();
    if (!arrow && !function && !method_body()) return {};
    const std::string name = function_name(!arrow && !function);
    return {Opened::Kind::Function, name.empty() ? "function" : "function " + name};
  }
};

// The names a binding pattern binds: a name ("a", "a = 1", "a: T"), each
// name of an object or array pattern ("{ a, b: c, ...d }", "[e, , f = 1]").
void pattern_names(std::span<const Token> pattern, std::vector<const Token*>& out) {
  if (pattern.empty()) return;
  if (pattern[0].is("...")) return pattern_names(pattern.subspan(1), out);
  if (is_name(pattern[0])) {
    out.push_back(&pattern[0]);
    return;
  }
  const bool object = pattern[0].is("{");
  if (!object && !pattern[0].is("[")) return;
  const std::span<const Token> rest = pattern.subspan(1);
  const std::span<const Token> inner = rest.subspan(0, tokens::find_at_depth(rest, object ? "}" : "]"));
  for (const std::span<const Token> element : tokens::split_at_depth(inner, ",")) {
    const std::size_t colon = object && !element[0].is("...") ? tokens::find_at_depth(element, ":") : element.size();
    pattern_names(colon < element.size() ? element.subspan(colon + 1) : element, out);
  }
}

// Whether `parameter` reads as one: a name or a pattern, then nothing, its
// type, its default or the "?" of an optional one ("a", "...b: T[]", "{ c
// } = {}", "d?: T"); an argument of a call a header was taken for ("f(a.b,
// 1)") is none.
bool reads_as_parameter(std::span<const Token> parameter) {
  if (!parameter.empty() && parameter[0].is("...")) parameter = parameter.subspan(1);
  if (parameter.empty()) return false;
  std::size_t after = 1;
  if (parameter[0].is("{") || parameter[0].is("[")) {
    after = 1 + tokens::find_at_depth(parameter.subspan(1), parameter[0].is("{") ? "}" : "]") + 1;
  } else if (!is_name(parameter[0])) {
    return false;
  }
  return after >= parameter.size() || parameter[after].is(":") || parameter[after].is("=") || parameter[after].is("?");
}

// A parameter past its decorators ("@Inject() x").
std::span<const Token> past_decorators(std::span<const Token> parameter) {
  while (parameter.size() >= 2 && parameter[0].is("@")) {
    std::size_t next = 2;
    while (next < parameter.size() && (parameter[next].is(".") || is_name(parameter[next]))) ++next;
    if (next < parameter.size() && parameter[next].is("(")) {
      next += tokens::find_at_depth(parameter.subspan(next + 1), ")") + 2;
    }
    parameter = parameter.subspan(std::min(next, parameter.size()));
  }
  return parameter;
}

// The modifiers that make a constructor's parameter a property of the
// instance ("private readonly x: T") at the start of `parameter`, a name
// after them: how many.
std::size_t property_modifiers(std::span<const Token> parameter) {
  std::size_t n = 0;
  while (n + 1 < parameter.size() && is_name(parameter[n + 1]) &&
         holds({"public", "private", "protected", "readonly", "override"}, parameter[n].text)) {
    ++n;
  }
  return n;
}

// The names a function's parameters bind, past their decorators and the
// modifiers of a constructor's parameter properties; TypeScript's "this"
// parameter binds nothing. A list that does not read as parameters binds
// nothing.
std::vector<const Token*> parameter_names(std::span<const Token> list) {
  std::vector<const Token*> names;
  for (std::span<const Token> parameter : tokens::split_at_depth(list, ",")) {
    parameter = past_decorators(parameter);
    parameter = parameter.subspan(property_modifiers(parameter));
    if (!reads_as_parameter(parameter)) return {};
    if (!parameter[0].is("this")) pattern_names(parameter, names);
  }
  return names;
}

struct Scopes {
  const tokens::Tokens& toks;
  const std::vector<tokens::Block>& blocks;
  std::vector<ScopedBinding>& out;
  // What each block opens, and the class, namespace or function it stands
  // in ("function f", "class Q in namespace N"); empty at the outermost
  // level. Scopes of one name in two of them are two scopes.
  std::vector<Opened> opened;
  std::vector<std::string> within;
  std::vector<std::size_t> starts;  // where each block's statement starts

  Scopes(const tokens::Tokens& t, const std::vector<tokens::Block>& b, std::vector<ScopedBinding>& o)
      : toks(t), blocks(b), out(o), within(b.size()) {
    opened.reserve(blocks.size());
    starts.reserve(blocks.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      starts.push_back(tokens::line_statement_start(toks, blocks[k]));
      opened.push_back(BlockHeader{toks, starts[k], blocks[k].open}.opened());
      if (const std::optional<std::size_t> parent = blocks[k].parent) {
        const bool names = opened[*parent].kind != Opened::Kind::Other;
        within[k] = names ? qualified(opened[*parent].label, *parent) : within[*parent];
      }
    }
  }

  // `label` as it reads in the class, namespace or function block `k`
  // stands in.
  std::string qualified(const std::string& label, std::size_t k) const {
    return within[k].empty() ? label : label + " in " + within[k];
  }

  void add(const std::string& scope, std::size_t instance, std::string name, std::size_t at, bool definition = true,
           std::string_view space = {}) {
    out.push_back({scope, instance, std::move(name), definition, toks[at].line, space});
  }

  std::size_t index_of(const Token* token) const { return static_cast<std::size_t>(token - toks.data()); }

  // Whether the declaration at `keyword` ("let", "const" or "var") binds a
  // destructuring pattern ("const { a, b } = o", "let [x, y] = p").
  bool destructures(std::size_t keyword, std::size_t end) const {
    return keyword + 1 < end && holds({"let", "const", "var"}, toks[keyword].text) &&
           (toks[keyword + 1].is("{") || toks[keyword + 1].is("["));
  }

  // The names a pattern from `first` binds: its targets ("a: c" binds c,
  // "b = d" binds b, nested and rest patterns theirs).
  std::vector<const Token*> targets(std::size_t first, std::size_t end) const {
    std::vector<const Token*> names;
    pattern_names(std::span<const Token>(toks).subspan(first, end - first), names);
    return names;
  }

  // What a namespace or a function's body declares: functions (not an
  // overload's signature), classes, enums and variables as values, type
  // aliases as types, and interfaces, which merge with one another, as
  // types beside which only another type of the name repeats. Namespaces
  // merge with every kind and are left out. A function's parameters are
  // bound in its body beside what it declares, where "var" and "function"
  // may declare a parameter's name again (they rebind it).
  void declarations(const std::string& scope, std::size_t instance, std::size_t k,
                    std::span<const Token* const> parameters = {}) {
    const auto parameter = [&](std::string_view name) {
      return std::any_of(parameters.begin(), parameters.end(), [&](const Token* p) { return p->text == name; });
    };
    for (const Token* name : parameters) add(scope, instance, std::string(name->text), index_of(name));
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) {
      std::size_t i = item.first;
      while (i + 1 < item.end && holds({"export", "default", "declare", "async", "abstract"}, toks[i].text)) ++i;
      if (i + 1 < item.end && toks[i].is("const") && toks[i + 1].is("enum")) ++i;
      if (i + 1 >= item.end) continue;
      const Token& keyword = toks[i];
      std::size_t name = i + 1;
      if (destructures(i, item.end)) {
        for (const Token* target : targets(i + 1, item.end)) {
          if (!keyword.is("var") || !parameter(target->text)) add(scope, instance, std::string(target->text), index_of(target));
        }
        continue;
      }
      if (keyword.is("function") && toks[name].is("*")) ++name;
      if (name >= item.end || !is_name(toks[name])) continue;
      const std::string bound(toks[name].text);
      if ((keyword.is("function") || keyword.is("var")) && parameter(bound)) continue;
      if (keyword.is("function")) {
        if (tokens::find_at_depth(toks, name, item.end, "{") < item.end) add(scope, instance, bound, name);
      } else if (holds({"class", "enum", "const", "let", "var"}, keyword.text)) {
        add(scope, instance, bound, name);
      } else if (keyword.is("type") && name + 1 < item.end && (toks[name + 1].is("=") || toks[name + 1].is("<"))) {
        add(scope, instance, bound, name, true, kTypeSpace);
      } else if (keyword.is("interface")) {
        add(scope, instance, bound, name, false, kTypeSpace);
      }
    }
  }

  // What a block of statements declares for itself: "let", "const" and
  // "class" bind in the block, a switch's cases all in one (a clause's
  // label read past); "var" and "function" belong to the function around it.
  void lexical_declarations(const std::string& scope, std::size_t instance, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) {
      std::size_t i = item.first;
      while (i < item.end && (toks[i].is("case") || toks[i].is("default"))) {
        i = tokens::find_at_depth(toks, i, item.end, ":") + 1;
      }
      if (i + 1 < item.end && holds({"let", "const"}, toks[i].text) && destructures(i, item.end)) {
        for (const Token* target : targets(i + 1, item.end)) add(scope, instance, std::string(target->text), index_of(target));
      } else if (i + 1 < item.end && holds({"let", "const", "class"}, toks[i].text) && is_name(toks[i + 1])) {
        add(scope, instance, std::string(toks[i + 1].text), i + 1);
      }
    }
  }

  // A class member: decorators and modifiers read past; "static" and an
  // accessor's "get"/"set" kept in its key; a method without a body (an
  // overload's signature) binds nothing.
  void class_members(const std::string& scope, std::size_t instance, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) {
      std::size_t i = item.first;
      std::string prefix;
      while (i < item.end) {
        const Token& t = toks[i];
        const bool more = i + 1 < item.end && !toks[i + 1].is("(") && !toks[i + 1].is(":") && !toks[i + 1].is("=") &&
                          !toks[i + 1].is(";") && !toks[i + 1].is("?") && !toks[i + 1].is("<") && !toks[i + 1].is("!");
        if (t.is("@") && i + 1 < item.end) {
          i += 2;
          while (i < item.end && (toks[i].is(".") || is_name(toks[i]))) ++i;
          if (i < item.end && toks[i].is("(")) i = tokens::find_at_depth(toks, i + 1, item.end, ")") + 1;
        } else if (more && holds({"public", "private", "protected", "readonly", "abstract", "override", "declare",
                                  "async", "accessor", "*"}, t.text)) {
          ++i;
        } else if (more && (t.is("static") || t.is("get") || t.is("set"))) {
          prefix += std::string(t.text) + " ";
          ++i;
        } else {
          break;
        }
      }
      const std::optional<std::string> key = member_key(toks, i, item.end);
      if (!key) continue;
      const std::size_t after = i + (toks[i].is("#") ? 2 : 1);
      const bool method = after < item.end && (toks[after].is("(") || toks[after].is("<"));
      if (method && tokens::find_at_depth(toks, after, item.end, "{") == item.end) continue;
      add(scope, instance, prefix + *key, i);
      if (method && prefix.empty() && *key == "constructor" && toks[after].is("(")) {
        parameter_properties(scope, instance, after, item.end);
      }
    }
  }

  // A constructor's parameter with "public", "private", "protected",
  // "readonly" or "override" is a member of the instance beside its
  // fields, methods and accessors (of either kind: each clashes with it).
  void parameter_properties(const std::string& scope, std::size_t instance, std::size_t paren, std::size_t end) {
    const std::size_t close = tokens::find_at_depth(toks, paren + 1, end, ")");
    const std::span<const Token> list = std::span<const Token>(toks).subspan(paren + 1, close - paren - 1);
    for (std::span<const Token> parameter : tokens::split_at_depth(list, ",")) {
      parameter = past_decorators(parameter);
      const std::size_t modifiers = property_modifiers(parameter);
      if (modifiers == 0) continue;
      const std::size_t name = index_of(&parameter[modifiers]);
      for (const char* prefix : {"", "get ", "set "}) add(scope, instance, prefix + std::string(toks[name].text), name);
    }
  }

  // An interface's properties; its method signatures are overloads.
  void interface_members(const std::string& scope, std::size_t instance, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, true, true)) {
      std::size_t i = item.first;
      if (i + 1 < item.end && toks[i].is("readonly")) ++i;
      const std::optional<std::string> key = member_key(toks, i, item.end);
      if (!key || i + 1 >= item.end) continue;
      const bool property = toks[i + 1].is(":") || (toks[i + 1].is("?") && i + 2 < item.end && toks[i + 2].is(":"));
      if (property) add(scope, instance, *key, i);
    }
  }

  void enum_members(const std::string& scope, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, true, false)) {
      if (const std::optional<std::string> key = member_key(toks, item.first, item.end)) add(scope, 0, *key, item.first);
    }
  }

  // Each clause's label, its value as the language reads it ('a' and "a"
  // are one value, and so are 1 << 3 and 8).
  void cases(const std::string& scope, std::size_t instance, const tokens::Block& block) {
    for (const tokens::Clause& clause : tokens::case_clauses(toks, block)) {
      const std::span<const Token> value = std::span<const Token>(toks).subspan(clause.at + 1, clause.end - clause.at - 1);
      const std::string label = toks[clause.at].is("case") ? "case " + literal_values::value_text(value, Lang::JavaScript)
                                                           : std::string(toks[clause.at].text);
      add(scope, instance, label, clause.at);
    }
  }

  // An object literal's keys: "key: value", a shorthand "key", a method
  // "key() {...}", an accessor "get key() {...}"; spreads and computed keys
  // bind nothing known.
  void keys(const std::string& scope, std::size_t instance, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, true, false)) {
      std::size_t i = item.first;
      std::string prefix;
      if (i + 1 < item.end && (toks[i].is("get") || toks[i].is("set")) && !toks[i + 1].is("(") &&
          !toks[i + 1].is(":")) {
        prefix = std::string(toks[i].text) + " ";
        ++i;
      } else if (i + 1 < item.end && (toks[i].is("async") || toks[i].is("*")) && !toks[i + 1].is("(") &&
                 !toks[i + 1].is(":")) {
        ++i;
      }
      const std::optional<std::string> key = member_key(toks, i, item.end);
      if (!key) continue;
      const bool bound = i + 1 == item.end || toks[i + 1].is(":") || toks[i + 1].is("(");
      if (bound) add(scope, instance, prefix + *key, i);
    }
  }

  void block(std::size_t k) {
    const tokens::Block& b = blocks[k];
    const std::size_t index = k + 1;
    const std::size_t start = starts[k];
    const std::span<const Token> header = std::span<const Token>(toks).subspan(start, b.open - start);
    // A named type's label, and whether it has a name: an anonymous class
    // is a scope of its own.
    bool named = false;
    const auto named_after = [&](std::string_view keyword) -> std::optional<std::string> {
      const auto at = std::find_if(header.begin(), header.end(), [&](const Token& t) { return t.is(keyword); });
      if (at == header.end()) return std::nullopt;
      named = at + 1 < header.end() && !(at + 1)->is("extends") && !(at + 1)->is("implements");
      return qualified(std::string(keyword) + (named ? " " + std::string((at + 1)->text) : std::string()), k);
    };
    if (opened[k].kind == Opened::Kind::Function) {
      const std::vector<const Token*> parameters = parameter_names(BlockHeader{toks, start, b.open}.parameters());
      return declarations(qualified(opened[k].label, k), index, k, parameters);
    }
    if (opened[k].kind == Opened::Kind::Namespace) return declarations(qualified(opened[k].label, k), index, k);
    if (const auto cls = named_after("class")) return class_members(*cls, named ? 0 : index, k);
    if (const auto interface = named_after("interface")) return interface_members(*interface, index, k);
    if (const auto enumeration = named_after("enum")) return enum_members(*enumeration, k);
    if (b.open == 0) return;
    const Token& before = toks[b.open - 1];
    const bool opens_value = holds({"=", "(", ",", ":", "[", "return", "?", "||", "&&", "??", "default", "yield"},
                                   before.text) &&
                             before.kind != Token::Kind::Literal;
    // "if (x) return {" opens a literal, on the line of a statement's header.
    if (!header.empty() && opens_statement_block(header[0].text) && !opens_value) {
      const std::string label = qualified("block " + tokens::joined(toks, start, b.open), k);
      if (header[0].is("switch")) cases(tokens::joined(toks, start, b.open), index, b);
      return lexical_declarations(label, index, k);
    }
    if (opens_value && !(before.is(":") && !header.empty() && (header[0].is("case") || header[0].is("default")))) {
      keys("literal " + tokens::literal_label(toks, b), index, k);
    }
  }

  // The attributes of each JSX element's opening tag, the keys of one
  // literal: "<button type=\"submit\" disabled={x}>" binds type and
  // disabled. A "<" opens a tag where a name follows it (with a generic
  // component's type arguments: "<Select<Option> value={v} />") and
  // attributes up to its ">" or "/>" (a name, with "-" or ":" parts, then
  // "=" and a string or a braced expression, or nothing; a braced spread):
  // anything else (a comparison, type arguments with a ",") is no tag, and
  // type arguments read as one ("Array<string>") bind nothing.
  void jsx_elements() {
    for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
      if (!toks[i].is("<") || !is_name(toks[i + 1])) continue;
      std::size_t at = i + 1;
      std::string tag = tag_name(at);
      at = past_type_arguments(at);
      std::vector<std::pair<std::string, std::size_t>> attributes;
      bool closed = false;
      while (at < toks.size() && !closed) {
        const Token& t = toks[at];
        if (t.is(">") || (t.is("/") && at + 1 < toks.size() && toks[at + 1].is(">"))) {
          closed = true;
        } else if (t.is("{")) {  // a spread
          at = tokens::find_at_depth(toks, at + 1, toks.size(), "}") + 1;
        } else if (is_name(t)) {
          const std::size_t name = at;
          std::string attribute = tag_name(at);
          if (at < toks.size() && toks[at].is("=")) {
            if (at + 1 >= toks.size()) break;
            if (toks[at + 1].kind == Token::Kind::Literal) {
              at += 2;
            } else if (toks[at + 1].is("{")) {
              at = tokens::find_at_depth(toks, at + 2, toks.size(), "}") + 1;
            } else {
              break;
            }
          }
          attributes.emplace_back(std::move(attribute), name);
        } else {
          break;
        }
      }
      if (!closed) continue;
      for (auto& [attribute, name] : attributes) add("element " + tag, i + 1, std::move(attribute), name);
    }
  }

  // Past the type arguments at `at` ("<Option>", "<Map<K, V>>"): one past
  // their closing ">", read as names, literals and the punctuation of
  // types; `at` itself where none stand there.
  std::size_t past_type_arguments(std::size_t at) const {
    if (at >= toks.size() || !toks[at].is("<")) return at;
    std::size_t depth = 0;
    for (std::size_t k = at; k < toks.size(); ++k) {
      const Token& t = toks[k];
      if (t.is("<")) {
        ++depth;
      } else if (t.is(">")) {
        if (--depth == 0) return k + 1;
      } else if (!is_name(t) && t.kind != Token::Kind::Literal && !t.is(",") && !t.is(".") && !t.is("[") &&
                 !t.is("]") && !t.is("|") && !t.is("&")) {
        return at;
      }
    }
    return at;
  }

  // A JSX name from `at` ("button", "Foo.Bar", "aria-label", "xlink:href"),
  // `at` moved past it.
  std::string tag_name(std::size_t& at) const {
    std::string name(toks[at++].text);
    while (at + 1 < toks.size() && (toks[at].is("-") || toks[at].is(":") || toks[at].is(".")) &&
           is_name(toks[at + 1]) && toks[at + 1].line == toks[at].line) {
      name += std::string(toks[at].text) + std::string(toks[at + 1].text);
      at += 2;
    }
    return name;
  }

  // What the module exports: an export list's names (each as it is
  // exported, "a as b" as b), "export * as ns", beside the names its
  // exported declarations and default export give, which repeat only a
  // list's (two declarations of one name are the module scope's concern).
  void exports() {
    int depth = 0;
    for (std::size_t i = 0; i < toks.size(); ++i) {
      const Token& t = toks[i];
      if (t.is("(") || t.is("[") || t.is("{")) ++depth;
      if ((t.is(")") || t.is("]") || t.is("}")) && depth > 0) --depth;
      if (depth != 0 || !t.is("export") || i + 1 >= toks.size()) continue;
      const Token& next = toks[i + 1];
      if (next.is("{")) {
        export_list(i + 1);
      } else if (next.is("*") && i + 3 < toks.size() && toks[i + 2].is("as")) {
        add("exports", 0, std::string(toks[i + 3].text), i + 3);
      } else if (next.is("default")) {
        add("exports", 0, "default", i + 1, false);
      } else if (std::optional<std::string> name = declared_name(i + 1)) {
        add("exports", 0, std::move(*name), i + 1, false);
      }
    }
  }

  void export_list(std::size_t open) {
    const std::size_t close = tokens::find_at_depth(toks, open + 1, toks.size(), "}");
    std::size_t first = open + 1;
    for (std::size_t k = open + 1; k <= close && k < toks.size(); ++k) {
      if (k != close && !toks[k].is(",")) continue;
      std::size_t name = k - 1;  // "a", "a as b", "type a": the last token names the export
      if (k > first && member_key(toks, name, k)) add("exports", 0, *member_key(toks, name, k), name);
      first = k + 1;
    }
  }

  // The name an exported declaration gives ("export function f", "export
  // const x", ...); none for an overload's signature or a destructuring.
  std::optional<std::string> declared_name(std::size_t i) const {
    while (i + 1 < toks.size() && holds({"declare", "async", "abstract"}, toks[i].text)) ++i;
    if (i + 1 < toks.size() && toks[i].is("const") && toks[i + 1].is("enum")) ++i;
    if (i + 1 >= toks.size() ||
        !holds({"function", "class", "const", "let", "var", "enum", "interface", "type", "namespace"}, toks[i].text)) {
      return std::nullopt;
    }
    std::size_t name = i + 1;
    if (toks[i].is("function") && toks[name].is("*")) ++name;
    if (name >= toks.size() || !is_name(toks[name])) return std::nullopt;
    return std::string(toks[name].text);
  }
};

}  // namespace

std::vector<ScopedBinding> scoped_bindings(const ParsedText& text) {
  const tokens::Tokens& toks = text.tokens();
  const std::vector<tokens::Block>& blocks = text.blocks();
  std::vector<ScopedBinding> out;
  Scopes scopes(toks, blocks, out);
  for (std::size_t k = 0; k < blocks.size(); ++k) scopes.block(k);
  scopes.exports();
  scopes.jsx_elements();
  return out;
}

ImportOpening import_opening(std::string_view t) {
  if (t.starts_with("import ") || t.starts_with("import{")) return ImportOpening::Import;
  if (lexical::contains(t, "require(") && lexical::starts_with_any(t, {"const ", "let ", "var "})) {
    return ImportOpening::Require;
  }
  if ((t.starts_with("export {") && lexical::contains(t, "from ")) || t.starts_with("export * from ")) {
    return ImportOpening::ReExport;
  }
  return ImportOpening::None;
}

namespace {

lexical::UnitAt unit_at_in(bool typescript_mode) {
  return [typescript_mode](const Lines& lines, std::size_t i, const lexical::InLiteral&) {
    return unit_at(lines, i, typescript_mode);
  };
}

}  // namespace

Units parse_ts_structure(std::string_view content, bool typescript_mode) {
  return lexical::cut_units(content, typescript_mode ? Lang::TypeScript : Lang::JavaScript, unit_at_in(typescript_mode));
}

Units parse_ts_structure(const ParsedText& text, bool typescript_mode) {
  return lexical::cut_units(text, unit_at_in(typescript_mode));
}

std::vector<Import> scan_imports(std::string_view content) {
  const Lines lines = diff::split_lines(content);
  std::vector<Import> imports;
  for (std::size_t i = 0; i < lines.size();) {
    if (!is_ts_import(text::trim(lines[i]))) {
      ++i;
      continue;
    }
    const std::size_t end = import_end(lines, i);
    std::string statement = diff::join_lines(std::span(lines).subspan(i, end - i));
    const auto list = import_syntax::braced(statement, import_syntax::Closer::First);
    std::vector<std::string> names = list ? import_syntax::comma_names(list->inner) : std::vector<std::string>{};
    imports.push_back(Import{extract_ts_import_module(statement).value_or(""), std::move(names), std::move(statement)});
    i = end;
  }
  return imports;
}

std::optional<std::string> extract_ts_import_module(std::string_view statement) {
  struct Needle {
    std::string_view text;
    char quote;
  };
  static constexpr std::array<Needle, 4> kNeedles{
      {{"from '", '\''}, {"from \"", '"'}, {"require('", '\''}, {"require(\"", '"'}}};
  for (const Needle& needle : kNeedles) {
    const std::size_t at = statement.find(needle.text);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + needle.text.size();
    const std::size_t close = statement.find(needle.quote, start);
    if (close != std::string_view::npos) return std::string(statement.substr(start, close - start));
  }
  return {};
}

std::vector<std::string> imported_names(std::string_view statement) {
  const auto list = import_syntax::braced(statement, import_syntax::Closer::First);
  return list ? import_syntax::comma_items(list->inner) : std::vector<std::string>{};
}

std::vector<OuterBinding> outer_bindings(const Units& units) {
  std::vector<OuterBinding> bindings;
  for (const StructuralUnit& unit : units) {
    const std::string_view first = std::string_view(unit.content).substr(0, unit.content.find('\n'));
    if (first.empty() || text::trim_start(first).size() != first.size()) continue;  // not at the outermost level
    const std::string_view t = text::trim(first);
    if (t == "export default" || t.starts_with("export default ") || t.starts_with("export default{")) {
      bindings.push_back({"default", binding_form::kDefaultExport});
    } else if (std::optional<std::string> name = exports_assigned(t)) {
      bindings.push_back({std::move(*name), binding_form::kModuleExports});
    }
  }
  return bindings;
}

bool ts_semantic_equivalent(std::string_view a, std::string_view b) {
  return lexical::collapsed_normal_form(a, without_trailing_punctuation) ==
         lexical::collapsed_normal_form(b, without_trailing_punctuation);
}

}  // namespace ts

Units TypeScriptAnalyzer::parse_structure(std::string_view content) const {
  return ts::parse_ts_structure(content, true);
}

Units TypeScriptAnalyzer::units_of(const ParsedText& text) const { return ts::parse_ts_structure(text, true); }

std::vector<Import> TypeScriptAnalyzer::extract_imports(std::string_view content) const {
  return ts::scan_imports(content);
}

std::vector<OuterBinding> TypeScriptAnalyzer::outer_bindings(const ParsedText& text) const {
  return ts::outer_bindings(text.units());
}

std::vector<ScopedBinding> TypeScriptAnalyzer::scoped_bindings(const ParsedText& text) const {
  return ts::scoped_bindings(text);
}

bool TypeScriptAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return ts::ts_semantic_equivalent(a, b);
}

}  // namespace zelk::convergence
