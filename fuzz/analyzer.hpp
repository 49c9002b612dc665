// The properties every language analyzer keeps on any text: its units
// cover the lines in order without gap or overlap, each holding exactly
// its lines, blank runs are maximal, only imports and definitions are
// named, metadata keys are those the language writes; a text read into
// tokens first cuts as one read anew; line ends and trailing white space
// change nothing (nor do line ends change the names
// bound outside definitions and imports, each named); the names bound in
// nested scopes and the parameters refused are named, on a line of the
// text; the extractions
// agree with the units; equivalence is reflexive and symmetric.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/language.hpp"
#include "fuzz/check.hpp"
#include "fuzz/lines.hpp"

namespace zelk::fuzz {

// What a language writes beside the common keys: its "import_lang", its
// definition kinds, and which of the optional definition keys it may set.
struct AnalyzerRules {
  std::string_view lang;
  std::set<std::string_view> def_kinds;
  std::set<std::string_view> definition_keys;  // beyond "def_kind"
  // Whether extract_imports reads exactly the import units (Python, Go,
  // Rust) rather than scanning every line.
  bool imports_are_units;
};

inline std::string joined(const Lines& lines, std::size_t start, std::size_t end, std::string_view separator) {
  std::string out;
  for (std::size_t i = start; i < end; ++i) out.append(i > start ? separator : "").append(lines[i]);
  return out;
}

inline bool blank(std::string_view line) { return text::trim(line).empty(); }

inline void check_metadata(const convergence::StructuralUnit& unit, const AnalyzerRules& rules) {
  using convergence::UnitKind;
  const auto has = [&](const char* key) { return unit.metadata.count(key) == 1; };
  if (unit.kind == UnitKind::Import) {
    check(unit.name.has_value(), "an import has no name", unit.content);
    check(has("import_lang") && unit.metadata.at("import_lang") == rules.lang, "wrong import language", unit.content);
    check(has("import_module"), "an import without its module", unit.content);
    check(!has("import_names") || !unit.metadata.at("import_names").empty(), "empty import names written",
          unit.content);
    check(unit.metadata.size() == 2u + (has("import_names") ? 1 : 0), "an import carries another key", unit.content);
    return;
  }
  if (unit.kind == UnitKind::Definition) {
    check(unit.name.has_value(), "a definition has no name", unit.content);
    check(has("def_kind") && rules.def_kinds.count(unit.metadata.at("def_kind")) == 1, "unknown definition kind",
          unit.content);
    for (const auto& [key, value] : unit.metadata) {
      check(key == "def_kind" || rules.definition_keys.count(key) == 1, "a definition carries another key", key);
      check(!value.empty(), "an empty metadata value", key);
    }
    if (has("visibility")) check(unit.metadata.at("visibility") == "export", "visibility other than export");
    if (has("async")) check(unit.metadata.at("async") == "true", "async other than true");
    return;
  }
  check(!unit.name.has_value() && unit.metadata.empty(), "a unit other than import or definition is named",
        unit.content);
}

inline void check_units(const std::vector<convergence::StructuralUnit>& units, std::string_view text,
                        const AnalyzerRules& rules) {
  using convergence::UnitKind;
  const Lines lines = diff_lines(text);
  std::size_t next = 0;
  for (const convergence::StructuralUnit& unit : units) {
    check(unit.start_line == next, "units leave a gap or overlap", unit.content);
    check(unit.start_line < unit.end_line && unit.end_line <= lines.size(), "a unit spans no line or too many");
    check(unit.content == joined(lines, unit.start_line, unit.end_line, "\n"), "a unit's content is not its lines",
          unit.content);
    check(unit.children.empty(), "a unit has children");
    check(unit.kind == UnitKind::Import || unit.kind == UnitKind::Definition || unit.kind == UnitKind::Statement ||
              unit.kind == UnitKind::Comment || unit.kind == UnitKind::Blank,
          "a kind no language analyzer builds");
    const bool all_blank = std::all_of(lines.begin() + unit.start_line, lines.begin() + unit.end_line, blank);
    check((unit.kind == UnitKind::Blank) == blank(lines[unit.start_line]), "a unit starts blank but is no blank run",
          unit.content);
    if (unit.kind == UnitKind::Blank) {
      check(all_blank && (unit.end_line == lines.size() || !blank(lines[unit.end_line])), "a blank run is not maximal");
    }
    check_metadata(unit, rules);
    next = unit.end_line;
  }
  check(next == lines.size(), "units do not reach the last line");
}

// The definitions extracted are the definition units; imports, when the
// analyzer reads its units, are the import units.
inline void check_extractions(const convergence::LanguageAnalyzer& analyzer,
                              const std::vector<convergence::StructuralUnit>& units, std::string_view text,
                              const AnalyzerRules& rules) {
  using convergence::UnitKind;
  std::vector<const convergence::StructuralUnit*> definitions;
  std::vector<const convergence::StructuralUnit*> imports;
  for (const auto& unit : units) {
    if (unit.kind == UnitKind::Definition) definitions.push_back(&unit);
    if (unit.kind == UnitKind::Import) imports.push_back(&unit);
  }
  const auto extracted = analyzer.extract_definitions(text);
  check(extracted.size() == definitions.size(), "definitions extracted differ from the definition units");
  for (std::size_t i = 0; i < extracted.size(); ++i) {
    const auto& unit = *definitions[i];
    check(extracted[i].name == *unit.name && extracted[i].kind == unit.metadata.at("def_kind") &&
              extracted[i].content == unit.content && extracted[i].span.first == unit.start_line &&
              extracted[i].span.second == unit.end_line,
          "a definition differs from its unit", unit.content);
  }
  const auto found = analyzer.extract_imports(text);
  if (rules.imports_are_units) {
    check(found.size() == imports.size(), "imports extracted differ from the import units");
    for (std::size_t i = 0; i < found.size(); ++i) {
      check(found[i].content == imports[i]->content, "an import differs from its unit", found[i].content);
    }
    return;
  }
  // A scan over every line: statements in order, each whole lines of the text.
  const std::string plain = joined(diff_lines(text), 0, diff_lines(text).size(), "\n");
  std::size_t from = 0;
  for (const auto& import : found) {
    const std::size_t at = plain.find(import.content, from);
    check(!import.content.empty() && at != std::string::npos, "an import is not a piece of the text", import.content);
    from = at + import.content.size();
  }
}

inline void check_analyzer(const convergence::LanguageAnalyzer& analyzer, std::string_view text,
                           const AnalyzerRules& rules) {
  const auto units = analyzer.parse_structure(text);
  check_units(units, text, rules);
  check_extractions(analyzer, units, text, rules);

  // Units depend on lines only: the text with every line ended by "\r\n"
  // cuts the same way, and it and the text with trailing spaces added to
  // every line are equivalent to it.
  std::string crlf;
  std::string spaced;
  for (const std::string_view line : diff_lines(text)) {
    crlf.append(line).append("\r\n");
    spaced.append(line).append(" \t\n");
  }
  check(analyzer.parse_structure(crlf) == units, "\"\\r\\n\" line ends cut differently", crlf);
  const convergence::Language& language = convergence::language_named(rules.lang);
  check(analyzer.units_of(convergence::ParsedText(language, analyzer, text)) == units,
        "a text read into tokens first cuts differently");
  const auto outer = analyzer.outer_bindings(convergence::ParsedText(language, analyzer, text));
  for (const convergence::OuterBinding& binding : outer) check(!binding.name.empty(), "a binding without a name");
  check(analyzer.outer_bindings(convergence::ParsedText(language, analyzer, crlf)) == outer,
        "\"\\r\\n\" line ends bind other names", crlf);
  const std::size_t line_count = diff_lines(text).size();
  for (const convergence::ScopedBinding& binding :
       analyzer.scoped_bindings(convergence::ParsedText(language, analyzer, text))) {
    check(!binding.scope.empty() && !binding.name.empty(), "a scoped binding without a scope or a name");
    check(binding.line < line_count, "a scoped binding past the last line", binding.name);
  }
  for (const convergence::RefusedParameter& refused :
       analyzer.refused_parameters(convergence::ParsedText(language, analyzer, text))) {
    check(!refused.function.empty() && !refused.name.empty(), "a refused parameter without a function or a name");
    check(refused.line < line_count, "a refused parameter past the last line", refused.name);
  }
  check(analyzer.are_semantically_equivalent(text, text), "a text is not equivalent to itself");
  check(analyzer.are_semantically_equivalent(text, crlf), "line ends change equivalence", crlf);
  check(analyzer.are_semantically_equivalent(spaced, text), "trailing white space changes equivalence", spaced);
  const std::string_view half = text.substr(0, text.size() / 2);
  const std::string_view rest = text.substr(text.size() / 2);
  check(analyzer.are_semantically_equivalent(half, rest) == analyzer.are_semantically_equivalent(rest, half),
        "equivalence is not symmetric");
}

}  // namespace zelk::fuzz
