// The JavaScript analyzer on any text: see fuzz/analyzer.hpp for what it must keep.
#include "core/convergence/analyzers/javascript.hpp"
#include "fuzz/analyzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zelk::fuzz::AnalyzerRules rules{
      "javascript", {"function", "class", "variable"}, {"decorators", "visibility", "async"}, false};
  zelk::fuzz::check_analyzer(zelk::convergence::JavaScriptAnalyzer(), zelk::fuzz::as_text(data, size), rules);
  return 0;
}
