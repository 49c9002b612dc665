/*
 * Maps a path to a newly made analyzer. path_extension cuts off the extension, and
 * analyzer_for_path walks a constant table of extension and factory pairs, building the analyzer
 * of the row that matches or else the generic one.
 */
#include "core/convergence/analyzers/selection.hpp"

#include <array>

#include "core/convergence/analyzers/generic.hpp"
#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/javascript.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"

namespace zelk::convergence {
namespace {

using Factory = std::unique_ptr<LanguageAnalyzer> (*)();

// A plain function pointer rather than a callable object, so the table can be constexpr.
struct Choice {
  std::string_view extension;
  Factory make;
};

// Each instantiation is an ordinary function, so its address fits Factory.
template <class Analyzer>
std::unique_ptr<LanguageAnalyzer> make() {
  return std::make_unique<Analyzer>();
}

// One row per extension a language analyzer claims; every other extension
// gets the generic analyzer.
constexpr std::array<Choice, 10> kChoices{{
    {"py", make<PythonAnalyzer>},
    {"pyi", make<PythonAnalyzer>},
    {"rs", make<RustAnalyzer>},
    {"ts", make<TypeScriptAnalyzer>},
    {"tsx", make<TypeScriptAnalyzer>},
    {"js", make<JavaScriptAnalyzer>},
    {"jsx", make<JavaScriptAnalyzer>},
    {"mjs", make<JavaScriptAnalyzer>},
    {"cjs", make<JavaScriptAnalyzer>},
    {"go", make<GoAnalyzer>},
}};

}  // namespace

std::string_view path_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // A path ending in "." gives an empty extension, which no row matches.
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

std::unique_ptr<LanguageAnalyzer> analyzer_for_path(std::string_view path) {
  const std::string_view extension = path_extension(path);
  for (const Choice& choice : kChoices) {
    // Each extension appears in exactly one row, so the order of the rows does not change the
    // result.
    if (choice.extension == extension) return choice.make();
  }
  return std::make_unique<GenericAnalyzer>();
}

}  // namespace zelk::convergence
