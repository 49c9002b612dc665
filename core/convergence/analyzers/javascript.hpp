// JavaScript sources cut with the TypeScript parse in JavaScript mode: no
// type-only definitions (interface, type, enum and namespace lines are
// statements); decorators go with the definition below them, as in
// TypeScript.
#pragma once

#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

class JavaScriptAnalyzer final : public DefinitionUnitsAnalyzer {
 public:
  std::string_view name() const override { return "javascript"; }
  Units parse_structure(std::string_view content) const override;
  Units units_of(const ParsedText& text) const override;
  std::vector<Import> extract_imports(std::string_view content) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  std::vector<OuterBinding> outer_bindings(const ParsedText& text) const override;
  // The members of each class, interface and enum, the keys of each object
  // literal, the attributes of each JSX element, the cases of each switch
  // (by value), what each namespace and function body declares (a
  // function's parameters with it), and the module's exports.
  std::vector<ScopedBinding> scoped_bindings(const ParsedText& text) const override;
};

}  // namespace zelk::convergence
