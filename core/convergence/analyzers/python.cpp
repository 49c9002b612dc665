#include "core/convergence/analyzers/python.hpp"

#include <algorithm>
#include <optional>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
#include "core/convergence/import_bindings.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/python_source.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using lexical::Lines;

// Judged on the raw line: only a space or a tab indents a block body.
bool is_indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

bool is_import(std::string_view t) {
  return t.starts_with("import ") || (t.starts_with("from ") && lexical::contains(t, " import "));
}

struct Header {
  const char* kind;
  std::string_view name;
};

// A definition starts at a line in column 0 that opens a def, async def or
// class; its name runs to the first white space, "(" or ":".
std::optional<Header> definition_header(std::string_view line) {
  if (is_indented(line)) return std::nullopt;
  const std::string_view t = text::trim(line);
  const auto name_after = [&](std::size_t skip) { return lexical::up_to_space_or(t.substr(skip), "(:"); };
  if (t.starts_with("class ")) return Header{"class", name_after(6)};
  if (t.starts_with("async def ")) return Header{"async_function", name_after(10)};
  if (t.starts_with("def ")) return Header{"function", name_after(4)};
  return std::nullopt;
}

// One past the last line of the body that starts below `header`: the
// following blank or indented lines, and the lines inside a string that
// runs across lines, without the blank ones at its end.
std::size_t body_end(const Lines& lines, std::size_t header, const lexical::InLiteral& in_literal) {
  std::size_t end = header + 1;
  while (end < lines.size() && (lexical::is_blank(lines[end]) || is_indented(lines[end]) || in_literal[end])) ++end;
  while (end > header + 1 && lexical::is_blank(lines[end - 1])) --end;
  return end;
}

StructuralUnit definition_unit(const Lines& lines, std::size_t first, std::size_t header_line, const Header& header,
                               const std::vector<std::string>& decorators, const lexical::InLiteral& in_literal) {
  StructuralUnit unit = lexical::unit_of(UnitKind::Definition, std::string(header.name), lines, first,
                                         body_end(lines, header_line, in_literal));
  lexical::put(unit, metadata::kDefKind, header.kind);
  if (!decorators.empty()) lexical::put(unit, metadata::kDecorators, lexical::join_comma(decorators));
  return unit;
}

// The module an import reads from and, after "from", its names as written;
// nothing for a "from" without " import ".
ImportDetails details_of(const import_syntax::PythonImport& import) {
  if (import.form == import_syntax::PythonForm::Plain) return {std::string(import.module), {}};
  if (!import.has_import) return {};
  return {std::string(import.module), import_syntax::member_texts(import)};
}

// Named by the module its first line names, with the names its details
// list; the line is read once for both.
StructuralUnit import_unit(const Lines& lines, std::size_t i, std::string_view t) {
  const std::optional<import_syntax::PythonImport> import = import_syntax::read_python(t);
  const std::string module(import ? import_syntax::first_module(*import) : std::string_view{});
  StructuralUnit unit = lexical::unit_of(UnitKind::Import, module, lines, i, i + 1);
  lexical::set_import_metadata(unit, "python", module, import ? details_of(*import).names : std::vector<std::string>{});
  return unit;
}

bool is_comment(std::string_view line) { return text::trim(line).starts_with("#"); }

// The unit that starts at line i; every rule takes at least that line.
StructuralUnit unit_at(const Lines& lines, std::size_t i, const lexical::InLiteral& in_literal) {
  const std::string_view t = text::trim(lines[i]);
  if (t.empty()) return lexical::blank_run(lines, i);
  if (t.starts_with("#")) {
    return lexical::unit_of(UnitKind::Comment, std::nullopt, lines, i, lexical::run_end(lines, i, is_comment));
  }
  if (is_import(t)) return import_unit(lines, i, t);
  if (t.starts_with("@")) {
    const std::vector<std::string> decorators = lexical::leading_run(lines, i, {"@"});
    const std::size_t k = i + decorators.size();
    const std::optional<Header> header = k < lines.size() ? definition_header(lines[k]) : std::nullopt;
    if (!header) return lexical::unit_of(UnitKind::Statement, std::nullopt, lines, i, k);
    return definition_unit(lines, i, k, *header, decorators, in_literal);
  }
  if (const std::optional<Header> header = definition_header(lines[i])) {
    return definition_unit(lines, i, i, *header, {}, in_literal);
  }
  return lexical::unit_of(UnitKind::Statement, std::nullopt, lines, i, i + 1);
}

// The name a column-0 statement assigns, when it assigns exactly one.
std::optional<std::string_view> assigned_name(std::string_view line) {
  if (line.empty() || is_indented(line)) return std::nullopt;
  const std::string_view name = lexical::identifier_prefix(line);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return std::nullopt;
  std::string_view rest = text::trim_start(line.substr(name.size()));
  if (rest.starts_with(':')) {  // an annotation: the assignment follows it, if any
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    rest = rest.substr(equals);
  }
  if (!rest.starts_with('=') || rest.starts_with("==")) return std::nullopt;
  return name;
}

// A block header that opens no definition: "if ...:", "try:", "with
// ...:", "for ...:" (python_source::block_headers tells headers); and a
// clause that goes on with the block above it ("elif", "else", "except",
// "finally").
bool opens_plain_block(std::string_view t) {
  return !t.starts_with("@") && !definition_header(t);
}

bool continues_block(std::string_view t) {
  return lexical::starts_with_any(t, {"elif ", "elif(", "else:", "else :", "except", "finally:", "finally :"});
}

// The leading white space of a line.
std::string_view indent_of(std::string_view line) {
  return line.substr(0, line.size() - text::trim_start(line).size());
}

// The names one statement of a block's body binds at the outermost level: a
// definition, an assignment of one name, an import.
void names_bound_in_block(std::string_view statement, std::vector<std::string>& names) {
  const auto add = [&names](std::string_view name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  if (const std::optional<Header> header = definition_header(statement)) {
    add(header->name);
  } else if (const std::optional<std::string_view> name = assigned_name(statement)) {
    add(*name);
  } else if (is_import(text::trim(statement))) {
    for (const import_bindings::Binding& binding : import_bindings::bindings(statement, Lang::Python)) {
      add(binding.name);
    }
  }
}

// One past the last line of the block whose header is line `header`, its
// continuing clauses included; each name the statements of its bodies bind
// goes into `names` once, whichever branches bind it: only one branch runs.
std::size_t block_end(const Lines& lines, const std::vector<bool>& starts, std::size_t header,
                      std::vector<std::string>& names) {
  std::optional<std::string_view> body_indent;
  std::size_t end = header + 1;
  for (; end < lines.size(); ++end) {
    const std::string_view line = lines[end];
    if (!starts[end] || is_comment(line) || lexical::is_blank(line)) continue;
    if (!is_indented(line)) {
      if (continues_block(text::trim(line))) continue;
      break;
    }
    if (!body_indent) body_indent = indent_of(line);
    if (indent_of(line) == *body_indent) names_bound_in_block(line.substr(body_indent->size()), names);
  }
  return end;
}

std::string normal_form(std::string_view text) {
  return lexical::collapsed_normal_form(text, [](std::string_view line) { return std::string(line); });
}

}  // namespace

Units PythonAnalyzer::parse_structure(std::string_view content) const {
  return lexical::cut_units(content, Lang::Python, unit_at);
}

std::vector<OuterBinding> PythonAnalyzer::outer_bindings(const ParsedText& parsed) const {
  const Lines lines = diff::split_lines(parsed.text());
  const std::vector<bool> starts = python_source::statement_starts(lines);
  const std::vector<bool> headers = python_source::block_headers(lines);
  std::vector<OuterBinding> bindings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!starts[i] || is_indented(lines[i])) continue;
    if (const std::optional<std::string_view> name = assigned_name(lines[i])) {
      bindings.push_back({std::string(*name), binding_form::kAssignment});
    } else if (headers[i] && opens_plain_block(lines[i])) {
      std::vector<std::string> names;
      const std::size_t end = block_end(lines, starts, i, names);
      for (std::string& bound : names) bindings.push_back({std::move(bound), binding_form::kBlock});
      i = end - 1;
    }
  }
  return bindings;
}

bool PythonAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return normal_form(a) == normal_form(b);
}

ImportDetails PythonAnalyzer::parse_import_details(std::string_view statement) {
  const std::optional<import_syntax::PythonImport> import = import_syntax::read_python(statement);
  return import ? details_of(*import) : ImportDetails{};
}

}  // namespace zelk::convergence
