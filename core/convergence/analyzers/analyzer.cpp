#include "core/convergence/analyzers/analyzer.hpp"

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
  return true;
}

std::vector<Definition> extract_definitions_from_units(const LanguageAnalyzer& analyzer, std::string_view content) {
  std::vector<Definition> definitions;
  for (StructuralUnit& unit : analyzer.parse_structure(content)) {
    if (unit.kind != UnitKind::Definition) continue;
    const std::string* kind = unit.meta(metadata::kDefKind);
    definitions.push_back(Definition{unit.name.value_or(std::string()), kind ? *kind : std::string("unknown"),
                                     std::move(unit.content), Range{unit.start_line, unit.end_line}});
  }
  return definitions;
}

std::vector<Import> extract_imports_from_units(const LanguageAnalyzer& analyzer, std::string_view content,
                                               ImportDetailParser details) {
  std::vector<Import> imports;
  for (StructuralUnit& unit : analyzer.parse_structure(content)) {
    if (unit.kind != UnitKind::Import) continue;
    ImportDetails found = details(unit.content);
    imports.push_back(Import{std::move(found.module), std::move(found.names), std::move(unit.content)});
  }
  return imports;
}

}  // namespace zelk::convergence
