// The Rust analyzer on any text: see fuzz/analyzer.hpp for what it must keep.
#include "core/convergence/analyzers/rust_lang.hpp"
#include "fuzz/analyzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zelk::fuzz::AnalyzerRules rules{
      "rust",
      {"function", "struct", "enum", "trait", "type_alias", "const", "impl", "module", "macro", "extern", "unknown"},
      {"decorators"},
      true};
  zelk::fuzz::check_analyzer(zelk::convergence::RustAnalyzer(), zelk::fuzz::as_text(data, size), rules);
  return 0;
}
