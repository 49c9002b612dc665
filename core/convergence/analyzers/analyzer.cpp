/*
 * Supplies LanguageAnalyzer's default answers, ParsedText's cached views and the shared unit-based
 * extraction. Each ParsedText accessor fills a mutable optional on its first call and returns it
 * afterwards: line_counts and statements build on lines, blocks on tokens, and tokens on lines
 * when the text has "\r\n". DefinitionUnitsAnalyzer and DeclarativeAnalyzer read definitions and
 * imports from text.units(), so a text asked several questions is cut once, while the base
 * defaults cut it anew from text().
 */
#include "core/convergence/analyzers/analyzer.hpp"

#include "core/line/lines.hpp"

namespace zelk::convergence {

bool LanguageAnalyzer::ordering_matters(UnitKind kind) const {
  switch (kind) {
    case UnitKind::Import:
    case UnitKind::Comment:
    case UnitKind::Blank:
      return false;
    case UnitKind::Definition:
    case UnitKind::Statement:
    case UnitKind::Reserved:
    case UnitKind::Unparsed:
      return true;
  }
  // Reached only for a value outside the listed enumerators, which is treated as order-sensitive.
  return true;
}

std::vector<OuterBinding> LanguageAnalyzer::outer_bindings(const ParsedText& /*text*/) const { return {}; }

std::vector<ScopedBinding> LanguageAnalyzer::scoped_bindings(const ParsedText& /*text*/) const { return {}; }

std::vector<RefusedParameter> LanguageAnalyzer::refused_parameters(const ParsedText& /*text*/) const { return {}; }

std::vector<Import> LanguageAnalyzer::imports_in(const ParsedText& text) const { return extract_imports(text.text()); }

std::vector<Definition> LanguageAnalyzer::definitions_in(const ParsedText& text) const {
  return extract_definitions(text.text());
}

Units LanguageAnalyzer::units_of(const ParsedText& text) const { return parse_structure(text.text()); }

const Units& ParsedText::units() const {
  // units_of may itself ask this text for its tokens, which are cached the same way.
  if (!units_) units_ = analyzer_.units_of(*this);
  return *units_;
}

const std::vector<std::string_view>& ParsedText::lines() const {
  if (!lines_) lines_ = diff::split_lines(text_);
  return *lines_;
}

const std::unordered_map<std::string_view, ParsedText::LineCount>& ParsedText::line_counts() const {
  if (!counts_) {
    counts_.emplace();
    const std::vector<std::string_view>& all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // try_emplace stores the first index only on a line's first appearance; the count rises
      // every time. Lines "a", "b", "a" give a: {2, 0} and b: {1, 1}.
      ++counts_->try_emplace(all[i], LineCount{0, i}).first->second.count;
    }
  }
  return *counts_;
}

std::size_t ParsedText::count(std::string_view line) const {
  const auto it = line_counts().find(line);
  // line_counts() has filled counts_ by now, so comparing with its end is valid.
  return it == counts_->end() ? 0 : it->second.count;
}

const tokens::Tokens& ParsedText::tokens() const {
  if (!tokens_) {
    // Joining the lines only drops the carriage returns of "\r\n" (and a
    // last line feed, which starts no token).
    if (text_.find("\r\n") == std::string_view::npos) {
      tokens_ = tokens::tokenize(text_, language_.id);
    } else {
      // lines_text_ is set once, before the tokens that view it, and never changed after, since
      // tokens_ is then filled.
      lines_text_ = diff::join_lines(lines());
      tokens_ = tokens::tokenize(lines_text_, language_.id);
    }
  }
  return *tokens_;
}

const std::vector<tokens::Block>& ParsedText::blocks() const {
  if (!blocks_) blocks_ = tokens::blocks(tokens());
  return *blocks_;
}

const python_source::Structure& ParsedText::statements() const {
  // Built from both the lines and the tokens, so it reads the text the same way they do.
  if (!statements_) statements_.emplace(lines(), tokens());
  return *statements_;
}

std::vector<Definition> definitions_from_units(const Units& units) {
  std::vector<Definition> definitions;
  for (const StructuralUnit& unit : units) {
    if (unit.kind != UnitKind::Definition) continue;
    // meta gives a null pointer when the key is absent, which yields the kind "unknown".
    const std::string* kind = unit.meta(metadata::kDefKind);
    definitions.push_back(Definition{unit.name.value_or(std::string()), kind ? *kind : std::string("unknown"),
                                     unit.content, Range{unit.start_line, unit.end_line}});
  }
  return definitions;
}

std::vector<Import> imports_from_units(const Units& units, const ImportDetailParser& details) {
  std::vector<Import> imports;
  for (const StructuralUnit& unit : units) {
    if (unit.kind != UnitKind::Import) continue;
    ImportDetails found = details(unit.content);
    imports.push_back(Import{std::move(found.module), std::move(found.names), unit.content});
  }
  return imports;
}

std::vector<Definition> DefinitionUnitsAnalyzer::extract_definitions(std::string_view content) const {
  return definitions_from_units(parse_structure(content));
}

std::vector<Definition> DefinitionUnitsAnalyzer::definitions_in(const ParsedText& text) const {
  return definitions_from_units(text.units());
}

std::vector<Import> DeclarativeAnalyzer::extract_imports(std::string_view content) const {
  // The lambda calls the virtual read_import through this, so each derived language's own reader
  // parses the statement.
  return imports_from_units(parse_structure(content), [this](std::string_view s) { return read_import(s); });
}

std::vector<Import> DeclarativeAnalyzer::imports_in(const ParsedText& text) const {
  return imports_from_units(text.units(), [this](std::string_view s) { return read_import(s); });
}

// Unlike the base default, Definition also counts as reorderable here; Statement, Reserved and
// Unparsed, and any other kind, stay order-sensitive.
bool DeclarativeAnalyzer::ordering_matters(UnitKind kind) const {
  return kind != UnitKind::Import && kind != UnitKind::Definition && kind != UnitKind::Comment &&
         kind != UnitKind::Blank;
}

}  // namespace zelk::convergence
