#include <gtest/gtest.h>

#include "core/convergence/analyzers/javascript.hpp"
#include "tests/core/analyzer_table.hpp"

// JavaScript runs the TypeScript parse with TypeScript mode off; the cases
// both modes share are in test_analyzer_typescript.cpp.
namespace zelk {
namespace {

using convergence::JavaScriptAnalyzer;
using testing::UnitCase;

// Decorators go with the class below them, as in TypeScript; type-only
// declarations are statements.
TEST(AnalyzerJavaScript, DecoratorsButNoTypes) {
  const UnitCase cases[] = {
      {"@deco\nclass A {}", {"Definition 0-2 | name=A | decorators=@deco | def_kind=class"}},
      {"interface I {\n}", {"Statement 0-1", "Statement 1-2"}},
      {"type A = string;\nenum E {}\nnamespace N {}", {"Statement 0-1", "Statement 1-2", "Statement 2-3"}},
      {"export type { A } from 'm';", {"Statement 0-1"}},
  };
  const JavaScriptAnalyzer analyzer;
  for (const UnitCase& c : cases) testing::expect_units(analyzer, c);
}

TEST(AnalyzerJavaScript, ImportsAreJavaScript) {
  const UnitCase c{"import { b, a } from './m';",
                   {"Import 0-1 | name=./m | import_lang=javascript | import_module=./m | import_names=a, b"}};
  testing::expect_units(JavaScriptAnalyzer(), c);
}

TEST(AnalyzerJavaScript, NameAndOrdering) {
  const JavaScriptAnalyzer analyzer;
  EXPECT_EQ(analyzer.name(), "javascript");
  testing::expect_ordering(analyzer, true);
}

}  // namespace
}  // namespace zelk
