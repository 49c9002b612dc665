// The fallback analyzer for every file no language analyzer claims: one
// unit per line, Blank for an empty or whitespace-only line (Unicode white
// space), Unparsed otherwise, never joined; no imports, no definitions;
// texts are equivalent only when equal byte for byte.
#pragma once

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

class GenericAnalyzer final : public LanguageAnalyzer {
 public:
  std::string_view name() const override { return "generic"; }
  Units parse_structure(std::string_view content) const override;
  std::vector<Import> extract_imports(std::string_view) const override { return {}; }
  std::vector<Definition> extract_definitions(std::string_view) const override { return {}; }
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override { return a == b; }
};

}  // namespace zelk::convergence
