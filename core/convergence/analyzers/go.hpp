// Go sources cut line by line: package clauses, single and grouped import
// declarations, func, type, var and const declarations with their brace or
// parenthesis blocks (found on the trimmed line, whatever its indentation)
// and the "//go:" directives directly above them, comment runs, blank runs
// and other statements. Equivalence ignores
// trailing white space and blank lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

class GoAnalyzer final : public DeclarativeAnalyzer {
 public:
  std::string_view name() const override { return "go"; }
  Units parse_structure(std::string_view content) const override;
  Units units_of(const ParsedText& text) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  // The fields and methods of each type (a method counted with its
  // receiver's type), the keys of each composite literal, the cases of
  // each switch (by value) and select, and what each function's body
  // binds: its receiver, parameters and named results, its "var", "const"
  // and ":=" declarations (a ":=" that declares no new name binds them all
  // again).
  std::vector<ScopedBinding> scoped_bindings(const ParsedText& text) const override;

  // `import "a/b"` gives a/b and no names; a grouped import gives
  // "(grouped)" and the double-quoted path of each of its lines, in order.
  static ImportDetails parse_go_import_details(std::string_view declaration);
  // The longest prefix of letters, digits and "_".
  static std::string_view extract_go_ident(std::string_view text);

 protected:
  ImportDetails read_import(std::string_view statement) const override { return parse_go_import_details(statement); }
};

}  // namespace zelk::convergence
