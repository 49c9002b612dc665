/*
 * Tests the language table: each row is reached by its id, by its name and by every one of its
 * extensions. Extensions are read as the text after the last dot. Paths map to analyzers, and
 * unmatched paths fall to Generic. The tests also fix which paths count as code and which are
 * checked for imports and definitions in merged files. Lookups are compared by address, so the
 * tests also require that every lookup hands back the table's own row object.
 */
#include "core/convergence/language.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {
namespace {

// A round trip for each row: id to row, row name to the same row, and "f." plus each extension to
// the same row.
TEST(Language, EveryRowStandsAtItsOwnPlace) {
  for (const Lang id : {Lang::Python, Lang::Rust, Lang::Go, Lang::TypeScript, Lang::JavaScript, Lang::Generic}) {
    const Language& row = language(id);
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(&language_named(row.name()), &row) << row.name();
    for (const std::string_view extension : row.extensions) {
      EXPECT_EQ(&language_of_path(std::string("f.") + std::string(extension)), &row) << extension;
    }
  }
  // An unknown name does not fail; it lands on the Generic row.
  EXPECT_EQ(language_named("toy").id, Lang::Generic);
}

// The cases fix the edges: a dotless name is its own extension, a dot in a directory counts
// ("pkg.py/README" gives "py/README"), a trailing dot gives "" and a leading dot gives "hidden".
TEST(Language, ExtensionIsTheTextAfterTheLastDot) {
  const struct {
    std::string_view path;
    std::string_view extension;
  } cases[] = {
      {"a/b.py", "py"},     {"x.d.ts", "ts"},         {"Makefile", "Makefile"}, {"go", "go"},
      {"archive.tar.gz", "gz"}, {"pkg.py/README", "py/README"}, {"trailing.", ""}, {".hidden", "hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

// Dotless "go" and "py" still reach their languages, because the whole name is taken as the
// extension.
TEST(Language, LanguagePathsGetTheirAnalyzer) {
  const struct {
    std::string_view path;
    std::string_view analyzer;
  } cases[] = {
      {"a.py", "python"},          {"stubs/a.pyi", "python"}, {"src/lib.rs", "rust"},      {"app.ts", "typescript"},
      {"App.tsx", "typescript"},   {"x.d.ts", "typescript"},  {"a.js", "javascript"},     {"A.jsx", "javascript"},
      {"m.mjs", "javascript"},     {"c.cjs", "javascript"},   {"cmd/main.go", "go"},      {"go", "go"},
      {"py", "python"},
  };
  for (const auto& c : cases) {
    const Language& language = language_of_path(c.path);
    EXPECT_EQ(language.analyzer.name(), c.analyzer) << c.path;
    // The analyzer's name is also its row's name, so looking it up by name must give the same row.
    EXPECT_EQ(&language_named(c.analyzer), &language) << c.path;
  }
}

TEST(Language, UnclaimedPathsGetTheGenericAnalyzer) {
  // Matching is case-sensitive ("x.PY") and uses only the last extension ("a.tar.gz"); the empty
  // path is Generic too.
  for (const std::string_view path : {"x.PY", "main.Go", "a.tar.gz", "Makefile", "README", "pkg.py/README", ""}) {
    EXPECT_EQ(language_of_path(path).id, Lang::Generic) << path;
    EXPECT_EQ(language_of_path(path).analyzer.name(), "generic") << path;
  }
}

// is_code_path reaches past the table's rows (C, C++ headers, Java, Swift) but stays
// case-sensitive.
TEST(Language, CodePathsAreTheLanguagesAndOtherSourceCode) {
  const struct {
    std::string_view path;
    bool code;
  } cases[] = {
      {"a.py", true},  {"a.tsx", true},   {"main.go", true}, {"x.c", true},       {"x.hpp", true},
      {"A.java", true}, {"a.swift", true}, {"a.txt", false}, {"Makefile", false}, {"a.PY", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_code_path(c.path), c.code) << c.path;
}

// The checks of merged files read by the file name's own suffix, narrower
// than the rows' extensions and never a whole dotless name.
TEST(Language, ChecksOfMergedFilesReadTheirOwnSuffixes) {
  // Examples of the narrower reading: ".pyi" and ".mjs" get neither check, ".tsx" and ".jsx" get
  // definitions but no imports, "a/.py" counts, and "dir.py/" has no file name to read.
  const struct {
    std::string_view path;
    std::optional<Lang> imports;
    bool definitions;
  } cases[] = {
      {"a/b.py", Lang::Python, true},    {"a.pyi", std::nullopt, false}, {"x.ts", Lang::TypeScript, true},
      {"x.d.ts", Lang::TypeScript, true}, {"X.tsx", std::nullopt, true},  {"x.js", Lang::JavaScript, true},
      {"X.jsx", std::nullopt, true},     {"m.mjs", std::nullopt, false}, {"lib.rs", std::nullopt, true},
      {"main.go", std::nullopt, true},   {"app.rb", std::nullopt, true}, {"x.c", std::nullopt, false},
      {"py", std::nullopt, false},       {"go", std::nullopt, false},    {"pkg.py/README", std::nullopt, false},
      {"a/.py", Lang::Python, true},     {"x.PY", std::nullopt, false},  {"dir.py/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const Language* imports = language_checked_for_imports(c.path);
    // The pointer is turned into an optional id so that "not checked" and a wrong language both
    // show up in one comparison.
    EXPECT_EQ(imports ? std::optional<Lang>(imports->id) : std::nullopt, c.imports) << c.path;
    EXPECT_EQ(checked_for_definitions(c.path), c.definitions) << c.path;
  }
}

}  // namespace
}  // namespace zelk::convergence
