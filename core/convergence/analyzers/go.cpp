#include "core/convergence/analyzers/go.hpp"

#include <optional>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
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

}  // namespace

Units GoAnalyzer::parse_structure(std::string_view content) const { return lexical::cut_units(content, Lang::Go,
                            [](const Lines& lines, std::size_t i, const lexical::InLiteral&) { return unit_at(lines, i); });
}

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
