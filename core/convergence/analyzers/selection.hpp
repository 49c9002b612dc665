// The one way the engine picks a file's analyzer: from the path alone, by
// the text after its last "." (the whole path when it has none), compared
// case-sensitively as a whole: "py"/"pyi" Python, "rs" Rust, "ts"/"tsx"
// TypeScript, "js"/"jsx"/"mjs"/"cjs" JavaScript, "go" Go, anything else the
// generic analyzer. So "x.PY", "Makefile" and "pkg.py/README" are generic
// while "x.d.ts" is TypeScript and a file named "go" is Go.
#pragma once

#include <memory>
#include <string_view>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

// The text after the last "." of `path`, or the whole path without one.
std::string_view path_extension(std::string_view path);

// A new analyzer for `path`; never fails, never null.
std::unique_ptr<LanguageAnalyzer> analyzer_for_path(std::string_view path);

}  // namespace zelk::convergence
