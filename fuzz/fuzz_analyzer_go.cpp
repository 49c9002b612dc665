// The Go analyzer on any text: see fuzz/analyzer.hpp for what it must keep.
#include "core/convergence/analyzers/go.hpp"
#include "fuzz/analyzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zelk::fuzz::AnalyzerRules rules{
      "go", {"function", "struct", "interface", "type_alias", "variable", "const"}, {"decorators"}, true};
  zelk::fuzz::check_analyzer(zelk::convergence::GoAnalyzer(), zelk::fuzz::as_text(data, size), rules);
  return 0;
}
