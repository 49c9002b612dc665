// The TypeScript analyzer on any text: see fuzz/analyzer.hpp for what it must keep.
#include "core/convergence/analyzers/typescript.hpp"
#include "fuzz/analyzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zelk::fuzz::AnalyzerRules rules{
      "typescript",
      {"function", "class", "interface", "type_alias", "enum", "namespace", "variable"},
      {"decorators", "visibility", "async"},
      false};
  zelk::fuzz::check_analyzer(zelk::convergence::TypeScriptAnalyzer(), zelk::fuzz::as_text(data, size), rules);
  return 0;
}
