// The Python analyzer on any text: see fuzz/analyzer.hpp for what it must keep.
#include "core/convergence/analyzers/python.hpp"
#include "fuzz/analyzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zelk::fuzz::AnalyzerRules rules{"python", {"function", "async_function", "class"}, {"decorators"}, true};
  zelk::fuzz::check_analyzer(zelk::convergence::PythonAnalyzer(), zelk::fuzz::as_text(data, size), rules);
  return 0;
}
