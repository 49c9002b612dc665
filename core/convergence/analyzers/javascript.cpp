/*
 * Each method forwards to a helper in ts::, so JavaScript uses the same code as TypeScript to cut
 * units, scan imports, list bindings and compare texts. The two structure parses pass false as
 * their second argument.
 */
#include "core/convergence/analyzers/javascript.hpp"

#include "core/convergence/analyzers/typescript.hpp"

namespace zelk::convergence {

Units JavaScriptAnalyzer::parse_structure(std::string_view content) const {
  return ts::parse_ts_structure(content, false);
}

Units JavaScriptAnalyzer::units_of(const ParsedText& text) const { return ts::parse_ts_structure(text, false); }

std::vector<Import> JavaScriptAnalyzer::extract_imports(std::string_view content) const {
  return ts::scan_imports(content);
}

std::vector<OuterBinding> JavaScriptAnalyzer::outer_bindings(const ParsedText& text) const {
  // The outer bindings are read from the units the parsed text already holds, not from its raw
  // text.
  return ts::outer_bindings(text.units());
}

std::vector<ScopedBinding> JavaScriptAnalyzer::scoped_bindings(const ParsedText& text) const {
  return ts::scoped_bindings(text);
}

bool JavaScriptAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return ts::ts_semantic_equivalent(a, b);
}

}  // namespace zelk::convergence
