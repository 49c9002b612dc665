// A small made-up language for the engine's tests, so that they need no
// real language analyzer: "use m: a, b" is an import of module m naming a
// and b, "fn x" a definition named x ("pub fn x" also has the kind
// "function"), a line starting with "#" a comment, a whitespace-only line a
// blank, anything else a statement; one unit per line. Two texts are
// equivalent when they are equal once every space is removed.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {

class ToyAnalyzer : public LanguageAnalyzer {
 public:
  std::string_view name() const override { return "toy"; }

  Units parse_structure(std::string_view content) const override {
    Units units;
    const std::vector<std::string_view> lines = diff::split_lines(content);
    for (std::size_t i = 0; i < lines.size(); ++i) units.push_back(unit_of(std::string(lines[i]), i));
    return units;
  }
  std::vector<Import> extract_imports(std::string_view content) const override {
    return imports_from_units(parse_structure(content), &details);
  }
  std::vector<Definition> extract_definitions(std::string_view content) const override {
    return definitions_from_units(parse_structure(content));
  }
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override {
    return without_spaces(a) == without_spaces(b);
  }

  static ImportDetails details(std::string_view statement) {
    const std::size_t colon = std::min(statement.find(':'), statement.size());
    ImportDetails found{std::string(statement.substr(4, colon - 4)), {}};
    std::string_view rest = statement.substr(std::min(colon + 1, statement.size()));
    while (!rest.empty()) {
      const std::size_t comma = std::min(rest.find(','), rest.size());
      std::string_view name = rest.substr(0, comma);
      while (name.starts_with(' ')) name.remove_prefix(1);
      if (!name.empty()) found.names.emplace_back(name);
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return found;
  }

 private:
  static StructuralUnit unit_of(const std::string& line, std::size_t i) {
    if (line.starts_with("use ")) {
      StructuralUnit unit(UnitKind::Import, details(line).module, i, i + 1, line);
      unit.metadata.emplace(metadata::kImportLang, "toy");
      return unit;
    }
    if (line.starts_with("fn ") || line.starts_with("pub fn ")) {
      const std::size_t space = line.rfind(' ');
      std::optional<std::string> name;
      if (space + 1 < line.size()) name = line.substr(space + 1);
      StructuralUnit unit(UnitKind::Definition, name, i, i + 1, line);
      if (line.starts_with("pub ")) unit.metadata.emplace(metadata::kDefKind, "function");
      return unit;
    }
    if (line.starts_with("#")) return StructuralUnit(UnitKind::Comment, std::nullopt, i, i + 1, line);
    if (line.find_first_not_of(" \t") == std::string::npos) {
      return StructuralUnit(UnitKind::Blank, std::nullopt, i, i + 1, line);
    }
    return StructuralUnit(UnitKind::Statement, std::nullopt, i, i + 1, line);
  }

  static std::string without_spaces(std::string_view text) {
    std::string out(text);
    out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
    return out;
  }
};

}  // namespace zelk::convergence
