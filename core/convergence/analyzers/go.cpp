#include "core/convergence/analyzers/go.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
#include "core/convergence/analyzers/literal_values.hpp"
#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using lexical::Lines;

constexpr std::string_view kGrouped = "(grouped)";

bool quote_or_backtick(char c) { return c == '"' || c == '`'; }

// `text` without spaces, double quotes and backticks at either end.
std::string_view strip_quotes(std::string_view text, bool spaces) {
  const auto strip = [&](char c) { return quote_or_backtick(c) || (spaces && c == ' '); };
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

// The module read from an import's first line: the path of a single
// import, "(grouped)" for a group, empty for an aliased, dot or blank import.
std::string_view first_line_module(std::string_view t) {
  if (t.size() > 7 && t.starts_with("import ") && quote_or_backtick(t[7])) return strip_quotes(t.substr(7), true);
  if (t.starts_with("import (") || t == "import(") return kGrouped;
  return {};
}

StructuralUnit import_unit(const Lines& lines, std::size_t i, std::string_view t) {
  const std::size_t end = lexical::contains(t, "(") ? lexical::bracket_block_end(lines, i, '(', ')') : i + 1;
  const std::string name(first_line_module(t));
  StructuralUnit unit = lexical::unit_of(UnitKind::Import, name, lines, i, end);
  ImportDetails details = GoAnalyzer::parse_go_import_details(unit.content);
  lexical::set_import_metadata(unit, "go", details.module.empty() ? name : details.module, std::move(details.names));
  return unit;
}

bool is_declaration(std::string_view t) {
  return lexical::starts_with_any(t, {"func ", "type ", "var ", "const "}) || t == "var(" || t == "const(";
}

struct Header {
  const char* kind;
  std::string_view name;
};

// The name of a func: after a receiver in parentheses, the identifier
// after the first ") " (none when there is no such pair).
std::string_view func_name(std::string_view rest) {
  if (!rest.starts_with("(")) return GoAnalyzer::extract_go_ident(rest);
  const std::size_t close = rest.find(") ");
  return close == std::string_view::npos ? std::string_view{} : GoAnalyzer::extract_go_ident(rest.substr(close + 2));
}

Header declaration_header(std::string_view t) {
  if (t == "var(") return {"variable", "var_block"};
  if (t == "const(") return {"const", "const_block"};
  if (t.starts_with("func ")) return {"function", func_name(t.substr(5))};
  if (t.starts_with("var ")) return {"variable", GoAnalyzer::extract_go_ident(t.substr(4))};
  if (t.starts_with("const ")) return {"const", GoAnalyzer::extract_go_ident(t.substr(6))};
  const std::string_view rest = t.substr(5);  // after "type "
  const char* kind = lexical::contains(rest, "struct")      ? "struct"
                     : lexical::contains(rest, "interface") ? "interface"
                                                            : "type_alias";
  return {kind, GoAnalyzer::extract_go_ident(rest)};
}

// A declaration without a bracket is one line; a grouped var or const runs
// to its closing parenthesis; anything else to the close of its first brace
// block (a parenthesis alone on the first line included).
std::size_t declaration_end(const Lines& lines, std::size_t i, std::string_view t) {
  if (!lexical::contains(t, "{") && !lexical::contains(t, "(")) return i + 1;
  if (t == "var(" || t == "var (" || t == "const(" || t == "const (") {
    return lexical::bracket_block_end(lines, i, '(', ')');
  }
  return lexical::bracket_block_end(lines, i, '{', '}');
}

// A declaration from line `first` whose header is line k; `directives` are
// the "//go:" lines above it, which belong to it.
StructuralUnit declaration_unit(const Lines& lines, std::size_t first, std::size_t k,
                                const std::vector<std::string>& directives) {
  const std::string_view t = text::trim(lines[k]);
  const Header header = declaration_header(t);
  StructuralUnit unit =
      lexical::unit_of(UnitKind::Definition, std::string(header.name), lines, first, declaration_end(lines, k, t));
  lexical::put(unit, metadata::kDefKind, header.kind);
  if (!directives.empty()) lexical::put(unit, metadata::kDecorators, lexical::join_comma(directives));
  return unit;
}

// Compiler directives directly above a declaration are part of it; others
// are comments.
StructuralUnit directive_unit(const Lines& lines, std::size_t i) {
  const std::vector<std::string> directives = lexical::leading_run(lines, i, {"//go:"});
  const std::size_t k = i + directives.size();
  if (k < lines.size() && is_declaration(text::trim(lines[k]))) return declaration_unit(lines, i, k, directives);
  return lexical::line_comment_run(lines, i);
}

// The unit that starts at line i; every rule takes at least that line.
StructuralUnit unit_at(const Lines& lines, std::size_t i) {
  const std::string_view t = text::trim(lines[i]);
  const auto single = [&](UnitKind kind) { return lexical::unit_of(kind, std::nullopt, lines, i, i + 1); };
  if (t.size() == 1) return single(UnitKind::Statement);
  if (t.empty()) return lexical::blank_run(lines, i);
  if (t.starts_with("/*")) return lexical::flat_block_comment(lines, i);
  if (t.starts_with("//go:")) return directive_unit(lines, i);
  if (t.starts_with("//")) return lexical::line_comment_run(lines, i);
  if (t.starts_with("package ")) return single(UnitKind::Statement);
  if (t.starts_with("import ") || t == "import(") return import_unit(lines, i, t);
  if (is_declaration(t)) return declaration_unit(lines, i, i, {});
  return single(UnitKind::Statement);
}

// The same, as the cut of units calls it: no rule of this language asks
// where literals run (the cut carries a unit past one itself).
StructuralUnit unit_at_line(const Lines& lines, std::size_t i, const lexical::InLiteral& /*in_literal*/) {
  return unit_at(lines, i);
}

// Lines without trailing white space, blank ones left out.
std::string normal_form(std::string_view text) {
  std::string out;
  for (const std::string_view line : diff::split_lines(text)) {
    const std::string_view kept = text::trim_end(line);
    if (kept.empty()) continue;
    if (!out.empty()) out += '\n';
    out += kept;
  }
  return out;
}

// ---- Nested scopes ----

using tokens::Token;
using literal_values::Characters;

bool is_name(const Token& t) { return t.kind == Token::Kind::Name; }

// The names one field line of a struct declares: the names before its type
// ("A, B int"), or the type's own name for an embedded field ("io.Reader",
// "*Base"). The blank name declares nothing.
std::vector<std::string_view> field_names(const tokens::Tokens& toks, const tokens::Item& item) {
  std::vector<std::string_view> names;
  std::size_t i = item.first;
  while (i < item.end && is_name(toks[i])) {
    names.push_back(toks[i].text);
    if (i + 1 < item.end && toks[i + 1].is(",")) {
      i += 2;
      continue;
    }
    break;
  }
  // One name alone, followed by nothing, a tag or a "." (pkg.T): an
  // embedded type, whose field is named by the type's last name. A name
  // followed by a comma is a field however the line goes on.
  const bool embedded = names.size() == 1 && i == item.first &&
                        (i + 1 == item.end || toks[i + 1].kind == Token::Kind::Literal || toks[i + 1].is("."));
  if (embedded || names.empty()) {
    names.clear();
    std::size_t last = item.end;
    for (std::size_t k = item.first; k < item.end && toks[k].kind != Token::Kind::Literal; ++k) {
      if (is_name(toks[k])) last = k;
    }
    if (last != item.end) names.push_back(toks[last].text);
  }
  std::erase(names, "_");
  return names;
}

// The type a struct or interface block declares: "type T struct {", or "T
// struct {" inside a grouped type declaration; none for other blocks.
std::optional<std::string_view> declared_type(const std::vector<std::string_view>& header) {
  if (header.size() < 2 || (header.back() != "struct" && header.back() != "interface")) return std::nullopt;
  const std::size_t name = header[0] == "type" ? 1 : 0;
  if (name + 1 >= header.size()) return std::nullopt;
  return header[name];
}

bool opens_code(std::string_view first_word) {
  static constexpr std::string_view kCode[] = {"if", "for", "func", "else", "go", "defer", "package", "import"};
  return std::find(std::begin(kCode), std::end(kCode), first_word) != std::end(kCode);
}

// The "func" a block's "{" opens the body of: read back from the "{" over
// names, dots, stars, channel arrows and bracketed groups (the results and
// parameter lists, a receiver) to the keyword; none when something else
// stands on the way (an "=", ":=" or an operator of an "if" or "for"
// header, a composite literal's type), or where the keyword names the
// type of a composite literal's elements ("[]func() error{", "map[string]
// func(){").
std::optional<std::size_t> func_of_body(const tokens::Tokens& toks, const tokens::Block& b) {
  for (std::size_t i = b.open; i-- > b.header;) {
    const Token& t = toks[i];
    if (t.is("func")) {
      const bool element_type = i > b.header && (toks[i - 1].is("]") || toks[i - 1].is("chan") || toks[i - 1].is("*"));
      return element_type ? std::nullopt : std::optional<std::size_t>(i);
    }
    if (t.is(")") || t.is("]")) {
      i = tokens::find_opener(toks, b.header, i);
      if (!toks[i].is("(") && !toks[i].is("[")) return std::nullopt;
      continue;
    }
    const bool in_signature = is_name(t) || t.is(".") || t.is("*") || t.is("<") || t.is("-") || t.is("...");
    if (!in_signature) return std::nullopt;
  }
  return std::nullopt;
}

// The names a parameter or result list declares ("a, b int, c string");
// none when it lists types alone ("int, error", "List[T]"), as Go names
// all or none. The blank name declares nothing.
std::vector<const Token*> declared_parameters(std::span<const Token> list) {
  static constexpr std::string_view kTypeWords[] = {"chan", "func", "map", "struct", "interface"};
  const std::vector<std::span<const Token>> parts = tokens::split_at_depth(list, ",");
  const auto names_one = [&](std::span<const Token> part) {
    if (part.size() < 2 || !is_name(part[0]) || part[1].is(".") ||
        std::find(std::begin(kTypeWords), std::end(kTypeWords), part[0].text) != std::end(kTypeWords)) {
      return false;
    }
    // "a [4]int" names a; "List[T]" is a generic type, nothing after its "]".
    return !part[1].is("[") || tokens::find_at_depth(part.subspan(2), "]") + 3 < part.size();
  };
  std::vector<const Token*> names;
  if (std::none_of(parts.begin(), parts.end(), names_one)) return names;
  for (const std::span<const Token> part : parts) {
    if (is_name(part[0]) && part[0].text != "_") names.push_back(&part[0]);
  }
  return names;
}

// The name of a receiver's type ("T" of "(s *T)", "(s *Stack[T])")
// between tokens [first, close).
std::optional<std::string_view> receiver_type(const tokens::Tokens& toks, std::size_t first, std::size_t close) {
  std::optional<std::string_view> type;
  for (std::size_t k = first; k < close; ++k) {
    if (toks[k].is("[")) k = tokens::find_at_depth(toks, k + 1, close, "]");
    if (k < close && is_name(toks[k])) type = toks[k].text;
  }
  return type;
}

// What a func's signature declares in its body's scope, in order: the
// receiver's name, the parameters, the named results; and the scope's
// label ("func Store.Put", "func Put", "func" for a literal).
struct Signature {
  std::string label = "func";
  std::vector<const Token*> names;
};

Signature signature_of(const tokens::Tokens& toks, std::size_t func, std::size_t open) {
  Signature signature;
  // The names of the list in the parentheses opened at `at`; where they close.
  const auto take = [&](std::size_t at) {
    const std::size_t close = tokens::find_at_depth(toks, at + 1, open, ")");
    const std::vector<const Token*> names =
        declared_parameters(std::span<const Token>(toks).subspan(at + 1, close - at - 1));
    signature.names.insert(signature.names.end(), names.begin(), names.end());
    return close;
  };
  std::size_t at = func + 1;
  std::string receiver;
  if (at < open && toks[at].is("(")) {
    const std::size_t close = tokens::find_at_depth(toks, at + 1, open, ")");
    if (close + 2 < open && is_name(toks[close + 1]) && (toks[close + 2].is("(") || toks[close + 2].is("["))) {
      receiver = std::string(receiver_type(toks, at + 1, close).value_or("")) + ".";
      at = take(at) + 1;
    }
  }
  if (at < open && is_name(toks[at])) {
    signature.label = "func " + receiver + std::string(toks[at].text);
    ++at;
    if (at < open && toks[at].is("[")) at = tokens::find_at_depth(toks, at + 1, open, "]") + 1;  // type parameters
  }
  if (at >= open || !toks[at].is("(")) return signature;
  at = take(at) + 1;
  if (at < open && toks[at].is("(")) take(at);
  return signature;
}

// Whether a line that ends with `t` ends its statement there, as Go puts a
// semicolon after a name, a literal, a number, a closing bracket, "++" or
// "--" at the end of a line.
bool ends_statement(const Token& t) {
  return t.kind != Token::Kind::Punct || t.is(")") || t.is("]") || t.is("}") || t.is("++") || t.is("--");
}

// The names listed from token `i` on ("a, b" of "a, b int = 1, 2"), up to
// the first token that is neither a name nor the comma after one; the
// blank name lists nothing.
std::vector<const Token*> listed_names(const tokens::Tokens& toks, std::size_t i, std::size_t end) {
  std::vector<const Token*> names;
  for (; i < end && is_name(toks[i]); i += 2) {
    if (toks[i].text != "_") names.push_back(&toks[i]);
    if (i + 1 >= end || !toks[i + 1].is(",")) break;
  }
  return names;
}

// The names a "var" or "const" declaration [first, end) declares: those
// of its one spec, or of each spec of its group ("var (", one a line).
std::vector<const Token*> declared_names(const tokens::Tokens& toks, const tokens::Item& item) {
  const std::size_t i = item.first + 1;
  if (i >= item.end || !toks[i].is("(")) return listed_names(toks, i, item.end);
  const std::size_t close = tokens::find_at_depth(toks, i + 1, item.end, ")");
  std::vector<const Token*> names;
  int depth = 0;
  for (std::size_t k = i + 1; k < close; ++k) {
    const Token& before = toks[k - 1];
    const bool spec_start =
        depth == 0 && (k == i + 1 || before.is(";") || (toks[k].starts_line && ends_statement(before)));
    if (spec_start) {
      const std::vector<const Token*> spec = listed_names(toks, k, close);
      names.insert(names.end(), spec.begin(), spec.end());
    }
    if (toks[k].is("(") || toks[k].is("[") || toks[k].is("{")) ++depth;
    if ((toks[k].is(")") || toks[k].is("]") || toks[k].is("}")) && depth > 0) --depth;
  }
  return names;
}

// The names on the left of the ":=" of a short variable declaration ("a,
// err := f()"); none for another statement.
std::vector<const Token*> short_declared(const tokens::Tokens& toks, const tokens::Item& item) {
  const std::size_t op = tokens::find_at_depth(toks, item.first, item.end, ":=");
  if (op == item.end) return {};
  for (std::size_t i = item.first; i < op; ++i) {
    const bool listed = (i - item.first) % 2 == 0 ? is_name(toks[i]) : toks[i].is(",");
    if (!listed) return {};
  }
  return listed_names(toks, item.first, op);
}

// Labels are bound apart from variables: a label and a variable of one
// name never clash.
constexpr std::string_view kLabelSpace = "label";

bool opens_clause(const Token& t) { return t.is("case") || t.is("default"); }

// Whether tokens [i, end) begin with a label ("retry:").
bool is_label(const tokens::Tokens& toks, std::size_t i, std::size_t end) {
  return i + 1 < end && is_name(toks[i]) && toks[i + 1].is(":") && !opens_clause(toks[i]);
}

// Where the statement a block's "{" belongs to starts: a header of "if",
// "for" or "switch" may hold a ";" ("for i := 0; i < n; i++ {", "if err
// := f(); err != nil {"), after which the token reader's header starts
// anew; a statement's labels and the "case ...:" of the clause it opens
// stand before it.
std::size_t statement_start(const tokens::Tokens& toks, const tokens::Block& b) {
  std::size_t start = tokens::line_statement_start(toks, b);
  if (start > 0 && start < b.open && toks[start - 1].is(";")) {
    std::size_t first = start;
    for (std::size_t i = start; i-- > 0 && toks[i].line == toks[start].line && toks[i].depth >= toks[start].depth;) {
      if (toks[i].depth != toks[start].depth) continue;
      if (toks[i].is("}")) break;
      first = i;
    }
    static constexpr std::string_view kHeaders[] = {"if", "for", "switch", "select", "else"};
    if (std::find(std::begin(kHeaders), std::end(kHeaders), toks[first].text) != std::end(kHeaders)) start = first;
  }
  while (start < b.open) {
    if (is_label(toks, start, b.open)) {
      start += 2;
      continue;
    }
    const std::size_t colon = opens_clause(toks[start]) ? tokens::find_at_depth(toks, start, b.open, ":") : b.open;
    if (colon == b.open) break;
    start = colon + 1;
  }
  return start;
}

// Whether a block whose header opens a statement ("if", "for", "switch",
// ...) is that statement's body rather than a composite literal in its
// header ("for k := range map[K]V{...} {", "if ok(T{...}) {"): its "{"
// stands at the statement's depth of brackets, and nothing but an "else"
// follows its "}" on that line.
bool statement_body(const tokens::Tokens& toks, const tokens::Block& b, std::size_t start) {
  if (toks[b.open].depth != toks[start].depth + 1) return false;  // an opener counts itself
  const std::size_t after = b.close + 1;
  return after >= toks.size() || toks[after].line != toks[b.close].line || toks[after].is("else");
}

// The name a type switch's guard declares in each of its clauses: v of
// "switch v := x.(type) {" (after the header's simple statement, if any).
std::vector<const Token*> guard_names(const tokens::Tokens& toks, std::size_t start, std::size_t open) {
  const bool type_switch = open >= start + 5 && toks[open - 1].is(")") && toks[open - 2].is("type") &&
                           toks[open - 3].is("(") && toks[open - 4].is(".");
  if (!type_switch) return {};
  std::size_t guard = start + 1;  // past "switch"
  for (std::size_t at = tokens::find_at_depth(toks, guard, open, ";"); at < open;
       at = tokens::find_at_depth(toks, guard, open, ";")) {
    guard = at + 1;
  }
  return short_declared(toks, {guard, open});
}

// ---- The type a switch's cases or a literal's keys meet ----

// A rune literal is an untyped constant: beside integers it is the integer
// of its code point where the values meet a known type that is no
// interface (literal_values::Characters). What follows reads that type.

bool predeclared_concrete(std::string_view name) {
  static constexpr std::string_view kTypes[] = {"bool",    "string",  "int",        "int8",    "int16",
                                                "int32",   "int64",   "uint",       "uint8",   "uint16",
                                                "uint32",  "uint64",  "uintptr",    "byte",    "rune",
                                                "float32", "float64", "complex64",  "complex128"};
  return std::find(std::begin(kTypes), std::end(kTypes), name) != std::end(kTypes);
}

// A predeclared type of that kind, or the word that starts a composite type.
bool concrete_word(std::string_view word) {
  static constexpr std::string_view kComposite[] = {"struct", "[", "*", "map", "chan", "func"};
  return predeclared_concrete(word) ||
         std::find(std::begin(kComposite), std::end(kComposite), word) != std::end(kComposite);
}

// Whether the text declares the type `name` as no interface ("type Op
// byte", or "Op byte" in a grouped "type ("), read from the first token of
// its definition, so that a chain of names ends.
bool declared_concrete(const tokens::Tokens& toks, std::string_view name) {
  const auto defined = [&](std::size_t at) {
    if (at < toks.size() && toks[at].is("=")) ++at;  // an alias
    return at < toks.size() && concrete_word(toks[at].text);
  };
  for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
    if (!toks[i].is("type")) continue;
    if (toks[i + 1].is(name)) return defined(i + 2);
    if (!toks[i + 1].is("(")) continue;
    const std::size_t close = tokens::find_at_depth(toks, i + 2, toks.size(), ")");
    for (std::size_t k = i + 2; k + 1 < close; ++k) {
      if (toks[k].is(name) && toks[k].starts_line && toks[k].depth == toks[i + 2].depth) return defined(k + 1);
    }
  }
  return false;
}

// Whether the type that starts at token `first` is known to be no
// interface: a predeclared type of that kind, a composite type, or a name
// the text declares as such; a type of another package is not known.
bool concrete_at(const tokens::Tokens& toks, std::size_t first) {
  if (first >= toks.size()) return false;
  const Token& t = toks[first];
  if (concrete_word(t.text)) return true;
  if (!is_name(t) || (first + 1 < toks.size() && toks[first + 1].is("."))) return false;
  return declared_concrete(toks, t.text);
}

// Where the type of a declaration starts, from the token of one of the
// names it declares ("n T", "a, n T", "n, m T"); none where it gives no
// type ("n = 1", "n := 1").
std::optional<std::size_t> type_after(const tokens::Tokens& toks, std::size_t name) {
  std::size_t j = name + 1;
  while (j + 1 < toks.size() && toks[j].is(",") && is_name(toks[j + 1])) j += 2;
  if (j >= toks.size() || toks[j].starts_line || toks[j].is("=") || toks[j].is(":=") || toks[j].is(",") ||
      toks[j].is(")") || toks[j].is(";")) {
    return std::nullopt;
  }
  return j;
}

struct Scopes {
  const tokens::Tokens& toks;
  const std::vector<tokens::Block>& blocks;
  std::vector<ScopedBinding>& out;
  // For each block: the "func" whose body it is, the body of the function
  // it stands in (its own where it is one), and that function's label,
  // known once its body is read (a block is read after those it stands in).
  std::vector<std::optional<std::size_t>> funcs;
  std::vector<std::optional<std::size_t>> bodies;
  std::vector<std::string> function_labels;

  Scopes(const tokens::Tokens& t, const std::vector<tokens::Block>& b, std::vector<ScopedBinding>& o)
      : toks(t), blocks(b), out(o), function_labels(b.size()) {
    funcs.reserve(blocks.size());
    bodies.reserve(blocks.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      funcs.push_back(func_of_body(toks, blocks[k]));
      const std::optional<std::size_t> parent = blocks[k].parent;
      bodies.push_back(funcs[k] ? std::optional<std::size_t>(k) : parent ? bodies[*parent] : std::nullopt);
    }
  }

  void add(std::string scope, std::size_t instance, std::string name, std::size_t line,
           std::string_view space = {}) {
    out.push_back({std::move(scope), instance, std::move(name), true, line, space});
  }

  void type_members(std::string_view type, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) {
      const bool method = item.end - item.first >= 2 && is_name(toks[item.first]) && toks[item.first + 1].is("(");
      if (method) {
        add("type " + std::string(type), 0, std::string(toks[item.first].text), toks[item.first].line);
        continue;
      }
      for (const std::string_view name : field_names(toks, item)) {
        add("type " + std::string(type), 0, std::string(name), toks[item.first].line);
      }
    }
  }

  // Each value of a switch's case list is matched on its own: "case a, b"
  // binds "case a" and "case b". A select's case receives or sends, and
  // its comma lists targets ("case v, ok := <-c"), so it stays whole.
  void cases(const std::string& scope, std::size_t instance, std::size_t k, bool values) {
    std::optional<Characters> characters;  // read where a value holds a rune
    for (tokens::Clause& clause : tokens::case_clauses(toks, blocks[k])) {
      const std::size_t line = toks[clause.at].line;
      if (!values || !toks[clause.at].is("case")) {
        add(scope, instance, std::move(clause.label), line);
        continue;
      }
      const std::span<const Token> list = std::span<const Token>(toks).subspan(clause.at + 1, clause.end - clause.at - 1);
      for (const std::span<const Token> value : tokens::split_at_depth(list, ",")) {
        if (!characters && holds_rune(value)) characters = concrete_tag(k) ? Characters::Integers : Characters::Apart;
        add(scope, instance, "case " + literal_values::value_text(value, Lang::Go, characters.value_or(Characters::Apart)),
            line);
      }
    }
  }

  // A literal's keys, by value ("0x0" and "0" key one entry of a map).
  void keys(const std::string& scope, std::size_t instance, std::size_t k) {
    std::optional<Characters> characters;  // read where a key holds a rune
    for (const tokens::Item& item : tokens::items(toks, blocks, k, true, false)) {
      const std::size_t colon = tokens::find_at_depth(toks, item.first, item.end, ":");
      if (colon == item.end) continue;
      const std::span<const Token> key = std::span<const Token>(toks).subspan(item.first, colon - item.first);
      if (!characters && holds_rune(key)) characters = concrete_keys(k) ? Characters::Integers : Characters::Apart;
      if (std::optional<std::string> text = literal_values::key_text(key, Lang::Go, characters.value_or(Characters::Apart))) {
        add(scope, instance, std::move(*text), toks[item.first].line);
      }
    }
  }

  static bool holds_rune(std::span<const Token> part) {
    return std::any_of(part.begin(), part.end(),
                       [](const Token& t) { return t.kind == Token::Kind::Literal && t.text.starts_with('\''); });
  }

  // Whether the tag of switch block `k` has a known type that is no
  // interface: a conversion to one ("switch byte(x)"), or a name declared
  // with one. A switch without a tag, or on another expression, is not
  // known.
  bool concrete_tag(std::size_t k) const {
    const tokens::Block& b = blocks[k];
    std::size_t tag = statement_start(toks, b) + 1;  // past "switch"
    while (tag < b.open) {  // past a statement before the tag ("switch c := s[i]; c {")
      const std::size_t semicolon = tokens::find_at_depth(toks, tag, b.open, ";");
      if (semicolon == b.open) break;
      tag = semicolon + 1;
    }
    if (tag >= b.open) return false;
    if (b.open - tag == 1) return is_name(toks[tag]) && concrete_name(k, tag);
    const bool conversion = toks[tag + 1].is("(") && tokens::find_at_depth(toks, tag + 2, b.open, ")") == b.open - 1;
    return conversion && predeclared_concrete(toks[tag].text);
  }

  // Whether the keys of literal block `k` meet a known type that is no
  // interface: the key type of the map it is ("map[byte]string{"), the
  // outermost where maps nest.
  bool concrete_keys(std::size_t k) const {
    const tokens::Block& b = blocks[k];
    for (std::size_t i = b.header; i + 1 < b.open; ++i) {
      if (!toks[i].is("map") || !toks[i + 1].is("[")) continue;
      const std::size_t close = tokens::find_at_depth(toks, i + 2, b.open, "]");
      const bool literal_type = std::none_of(toks.begin() + static_cast<std::ptrdiff_t>(close),
                                             toks.begin() + static_cast<std::ptrdiff_t>(b.open), [](const Token& t) {
                                               return t.is("=") || t.is(":=") || t.is(",") || t.is(":") || t.is("return");
                                             });
      if (literal_type) return close < b.open && concrete_at(toks, i + 2);
    }
    return false;
  }

  // Whether the name at token `at`, read in block `k`, has a known type
  // that is no interface: the type of its nearest declaration in the
  // blocks around (its items before `at`, the ":=" of a block's header, a
  // parameter or result of a function whose body it is). A ":=" gives the
  // type of a value, which is not read here.
  bool concrete_name(std::size_t k, std::size_t at) const {
    const std::string_view name = toks[at].text;
    for (std::optional<std::size_t> b = k; b; b = blocks[*b].parent) {
      if (const std::optional<std::optional<std::size_t>> type = declared_in(*b, name, at)) {
        return *type && concrete_at(toks, **type);
      }
    }
    return false;
  }

  // The last declaration of `name` block `k` makes before token `before`:
  // none where it makes none, else where the type it gives starts (none
  // where it gives no type).
  std::optional<std::optional<std::size_t>> declared_in(std::size_t k, std::string_view name, std::size_t before) const {
    std::optional<std::optional<std::size_t>> found;
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) {
      if (item.first >= before) break;
      if (toks[item.first].is("var")) {
        for (const Token* declared : declared_names(toks, item)) {
          if (declared->text == name) found.emplace(type_after(toks, static_cast<std::size_t>(declared - toks.data())));
        }
        continue;
      }
      const std::vector<const Token*> names = short_declared(toks, item);
      if (std::any_of(names.begin(), names.end(), [&](const Token* n) { return n->text == name; })) found.emplace();
    }
    if (found) return found;
    const tokens::Block& b = blocks[k];
    const std::size_t start = statement_start(toks, b);
    const std::size_t op = tokens::find_at_depth(toks, start, b.open, ":=");
    for (std::size_t i = start; op < b.open && i < op; ++i) {
      if (toks[i].is(name)) return std::optional<std::size_t>();
    }
    if (funcs[k]) {
      for (const Token* parameter : signature_of(toks, *funcs[k], b.open).names) {
        if (parameter->text == name) return type_after(toks, static_cast<std::size_t>(parameter - toks.data()));
      }
    }
    return std::nullopt;
  }

  void block(std::size_t k) {
    const tokens::Block& b = blocks[k];
    const std::size_t index = k + 1;
    const std::size_t start = statement_start(toks, b);
    const std::vector<std::string_view> header = tokens::header_words(toks, b, start);
    if (const std::optional<std::string_view> type = declared_type(header)) return type_members(*type, k);
    if (header.empty()) return;
    // A block read as a function's body is read as one whatever its header
    // starts with: the labels of the blocks in it are bound to its label.
    if (funcs[k]) return function_body(k, *funcs[k]);
    const bool body = statement_body(toks, b, start);
    if (body && (header[0] == "switch" || header[0] == "select")) {
      const std::string label = tokens::joined(toks, start, b.open);
      cases(label, index, k, header[0] == "switch");
      return clauses(label, k, guard_names(toks, start, b.open));
    }
    if (body && (header[0] == "if" || header[0] == "for" || header[0] == "else")) {
      Code code(*this, "block " + tokens::joined(toks, start, b.open), index, bodies[k]);
      for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) code.statement(item.first, item.end);
      return;
    }
    const Token& last = toks[b.open - 1];
    if (!opens_code(header[0]) && (is_name(last) || last.is("]")) && header.back() != "struct" &&
        header.back() != "interface") {
      keys("literal " + tokens::literal_label(toks, b), index, k);
    }
  }

  // A function's body binds what its signature declares and its own
  // declarations; the labels of its statements, however deep, are its own
  // (a function literal in it has its own).
  void function_body(std::size_t k, std::size_t func) {
    const Signature signature = signature_of(toks, func, blocks[k].open);
    function_labels[k] = signature.label;
    Code code(*this, signature.label, k + 1, k);
    for (const Token* name : signature.names) code.declare(*name);
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) code.statement(item.first, item.end);
  }

  // Each clause of a switch or select is a block of its own, binding a
  // type switch's guard (`guard`) or what its "case" receives ("case v,
  // ok := <-c:").
  void clauses(const std::string& label, std::size_t k, std::span<const Token* const> guard) {
    std::optional<Code> clause;
    for (const tokens::Item& item : tokens::items(toks, blocks, k, false, true)) {
      std::size_t first = item.first;
      while (first < item.end && opens_clause(toks[first])) {
        const std::size_t colon = tokens::find_at_depth(toks, first, item.end, ":");
        clause.emplace(*this, tokens::joined(toks, first, colon) + " of " + label, first + 1, bodies[k]);
        for (const Token* name : guard) clause->declare(*name);
        if (toks[first].is("case")) {
          for (const Token* name : short_declared(toks, {first + 1, colon})) clause->declare(*name);
        }
        first = colon + 1;
      }
      if (clause) clause->statement(first, item.end);
    }
  }

  // A block of code being read: the names it declares, in order: "var"
  // and "const", and ":=", which declares the names on its left not
  // declared yet, and all of them again where none is new (the compiler
  // refuses that); and the labels of its statements, which the function it
  // stands in binds. The blocks nested in it (an "if" with its header, a
  // loop, each clause of a switch) are scopes of their own.
  class Code {
   public:
    Code(Scopes& scopes, std::string label, std::size_t instance, std::optional<std::size_t> body)
        : scopes_(scopes), label_(std::move(label)), instance_(instance), body_(body) {}

    void declare(const Token& name) {
      declared_.insert(name.text);
      scopes_.add(label_, instance_, std::string(name.text), name.line);
    }

    // The statement of tokens [first, end), one item of the block.
    void statement(std::size_t first, std::size_t end) {
      const tokens::Tokens& toks = scopes_.toks;
      for (; is_label(toks, first, end); first += 2) label(toks[first]);
      if (first >= end) return;
      const Token& word = toks[first];
      // A header of "if", "for", "switch" or "select" is cut at its ";"s
      // into items, up to the one its block ends.
      if (word.is("if") || word.is("for") || word.is("switch") || word.is("select") || word.is("else")) {
        in_header_ = true;
      }
      if (in_header_) {
        in_header_ = !toks[end - 1].is("}");
        return;
      }
      if (word.is("var") || word.is("const")) {
        for (const Token* name : declared_names(toks, {first, end})) declare(*name);
        return;
      }
      const std::vector<const Token*> names = short_declared(toks, {first, end});
      const bool any_new =
          std::any_of(names.begin(), names.end(), [&](const Token* name) { return !declared_.contains(name->text); });
      for (const Token* name : names) {
        if (!any_new || !declared_.contains(name->text)) declare(*name);
      }
    }

   private:
    void label(const Token& name) {
      if (!body_) return;
      scopes_.add(scopes_.function_labels[*body_], *body_ + 1, std::string(name.text), name.line, kLabelSpace);
    }

    Scopes& scopes_;
    std::string label_;
    std::size_t instance_;
    std::optional<std::size_t> body_;  // the body of the function it stands in
    std::unordered_set<std::string_view> declared_;
    bool in_header_ = false;
  };

  // "func (r *T) M(": M is a member of T, beside T's fields.
  void methods() {
    for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
      if (!toks[i].is("func") || !toks[i].starts_line || !toks[i + 1].is("(")) continue;
      const std::size_t close = tokens::find_at_depth(toks, i + 2, toks.size(), ")");
      const std::optional<std::string_view> type = receiver_type(toks, i + 2, close);
      if (type && close + 1 < toks.size() && is_name(toks[close + 1]) && toks[close + 1].text != "_") {
        add("type " + std::string(*type), 0, std::string(toks[close + 1].text), toks[close + 1].line);
      }
    }
  }
};

}  // namespace

std::vector<ScopedBinding> GoAnalyzer::scoped_bindings(const ParsedText& text) const {
  const tokens::Tokens& toks = text.tokens();
  std::vector<ScopedBinding> out;
  const std::vector<tokens::Block>& blocks = text.blocks();
  Scopes scopes(toks, blocks, out);
  for (std::size_t k = 0; k < blocks.size(); ++k) scopes.block(k);
  scopes.methods();
  return out;
}

Units GoAnalyzer::parse_structure(std::string_view content) const {
  return lexical::cut_units(content, Lang::Go, unit_at_line);
}

Units GoAnalyzer::units_of(const ParsedText& text) const { return lexical::cut_units(text, unit_at_line); }

bool GoAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return normal_form(a) == normal_form(b);
}

ImportDetails GoAnalyzer::parse_go_import_details(std::string_view declaration) {
  const std::string_view t = text::trim(declaration);
  if (t.size() > 7 && t.starts_with("import ") && quote_or_backtick(t[7])) {
    return {std::string(strip_quotes(text::trim_end(t.substr(7)), false)), {}};
  }
  if (t.size() >= 6 && t.starts_with("import") && lexical::contains(t, "(")) {
    ImportDetails details{std::string(kGrouped), {}};
    for (const std::string_view line : diff::split_lines(t)) {
      const auto path = import_syntax::quoted(text::trim(line), "\"");
      if (path && !path->inner.empty()) details.names.emplace_back(path->inner);
    }
    return details;
  }
  return {};
}

std::string_view GoAnalyzer::extract_go_ident(std::string_view text) { return lexical::identifier_prefix(text); }

}  // namespace zelk::convergence
