#include "core/convergence/analyzers/go.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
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

struct Scopes {
  const tokens::Tokens& toks;
  const std::vector<tokens::Block>& blocks;
  std::vector<ScopedBinding>& out;

  void add(std::string scope, std::size_t instance, std::string name, std::size_t line) {
    out.push_back({std::move(scope), instance, std::move(name), true, line});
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
  void cases(const std::string& scope, std::size_t instance, const tokens::Block& block, bool values) {
    for (tokens::Clause& clause : tokens::case_clauses(toks, block)) {
      const std::size_t line = toks[clause.at].line;
      if (!values || !toks[clause.at].is("case")) {
        add(scope, instance, std::move(clause.label), line);
        continue;
      }
      const std::span<const Token> list = std::span<const Token>(toks).subspan(clause.at + 1, clause.end - clause.at - 1);
      for (const std::span<const Token> value : tokens::split_at_depth(list, ",")) {
        add(scope, instance, "case " + tokens::joined(value), line);
      }
    }
  }

  void keys(const std::string& scope, std::size_t instance, std::size_t k) {
    for (const tokens::Item& item : tokens::items(toks, blocks, k, true, false)) {
      if (std::optional<std::string> key = tokens::colon_key(toks, item)) {
        add(scope, instance, std::move(*key), toks[item.first].line);
      }
    }
  }

  void block(std::size_t k) {
    const tokens::Block& b = blocks[k];
    const std::size_t index = k + 1;
    const std::size_t start = tokens::line_statement_start(toks, b);
    const std::vector<std::string_view> header = tokens::header_words(toks, b, start);
    if (const std::optional<std::string_view> type = declared_type(header)) return type_members(*type, k);
    if (header.empty()) return;
    if (header[0] == "switch" || header[0] == "select") {
      return cases(tokens::joined(toks, start, b.open), index, b, header[0] == "switch");
    }
    const Token& last = toks[b.open - 1];
    if (!opens_code(header[0]) && (is_name(last) || last.is("]")) && header.back() != "struct" &&
        header.back() != "interface") {
      keys("literal " + tokens::literal_label(toks, b), index, k);
    }
  }

  // "func (r *T) M(": M is a member of T, beside T's fields.
  void methods() {
    for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
      if (!toks[i].is("func") || !toks[i].starts_line || !toks[i + 1].is("(")) continue;
      const std::size_t close = tokens::find_at_depth(toks, i + 2, toks.size(), ")");
      std::optional<std::string_view> type;
      for (std::size_t k = i + 2; k < close; ++k) {
        if (toks[k].is("[")) k = tokens::find_at_depth(toks, k + 1, close, "]");
        if (k < close && is_name(toks[k])) type = toks[k].text;
      }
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
  const std::vector<tokens::Block> blocks = tokens::blocks(toks);
  Scopes scopes{toks, blocks, out};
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
