#include "core/convergence/analyzers/typescript.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/lexical.hpp"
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

}  // namespace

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

Units parse_ts_structure(std::string_view content, bool typescript_mode) {
  return lexical::cut_units(content, typescript_mode ? Lang::TypeScript : Lang::JavaScript,
                            [typescript_mode](const Lines& lines, std::size_t i, const lexical::InLiteral&) {
                              return unit_at(lines, i, typescript_mode);
                            });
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

std::vector<Import> TypeScriptAnalyzer::extract_imports(std::string_view content) const {
  return ts::scan_imports(content);
}

std::vector<OuterBinding> TypeScriptAnalyzer::outer_bindings(const ParsedText& text) const {
  return ts::outer_bindings(text.units());
}

bool TypeScriptAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return ts::ts_semantic_equivalent(a, b);
}

}  // namespace zelk::convergence
