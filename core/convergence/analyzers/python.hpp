// Python sources cut line by line, without a tokenizer: top-level imports,
// top-level def and class blocks with their decorators and indented
// bodies, comment runs, blank runs and one-line statements. Equivalence
// ignores trailing white space and the length of blank runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

class PythonAnalyzer final : public DeclarativeAnalyzer {
 public:
  std::string_view name() const override { return "python"; }
  Units parse_structure(std::string_view content) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  // The names of the statements in column 0 that assign one name ("NAME =
  // ...", "NAME: type = ..."); a comparison, an augmented assignment or an
  // assignment to an attribute, an item or several names binds none here.
  std::vector<std::string> assigned_names(std::string_view content) const override;

  // "from m import a, b as c" gives m and [a, b as c]; "from m import *"
  // gives [*]; a plain import gives its whole rest as the module, no names.
  static ImportDetails parse_import_details(std::string_view statement);

 protected:
  ImportDetails read_import(std::string_view statement) const override { return parse_import_details(statement); }
};

}  // namespace zelk::convergence
