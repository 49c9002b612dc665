// Python sources cut line by line, without a tokenizer: top-level imports,
// top-level def and class blocks with their decorators and indented
// bodies, comment runs, blank runs and one-line statements. Equivalence
// ignores trailing white space and the length of blank runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

class PythonAnalyzer final : public DeclarativeAnalyzer {
 public:
  std::string_view name() const override { return "python"; }
  Units parse_structure(std::string_view content) const override;
  Units units_of(const ParsedText& text) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  // The statements in column 0 that assign one name ("NAME = ...", "NAME:
  // type = ..."; a comparison, an augmented assignment or an assignment to
  // an attribute, an item or several names binds none here), and the names
  // a column-0 block ("if", "try", "with", "for", ... with its "elif",
  // "else", "except" and "finally" clauses) binds by a definition, an
  // assignment or an import in its bodies' outermost statements: once per
  // block and name, as only one of its branches runs; and the plain
  // rebindings of module names: a column-0 block's "for" and "with ... as"
  // targets, ":=" targets in column-0 statements, and the names a column-0
  // function assigns after declaring them "global".
  std::vector<OuterBinding> outer_bindings(const ParsedText& text) const override;
  // The members of each class (methods, nested classes, fields), the
  // functions and classes each function's body defines (each key as
  // decorated_key gives it) and, apart from them, its parameters, each
  // alternative of each match's cases (by value), the keys of each dict
  // display.
  std::vector<ScopedBinding> scoped_bindings(const ParsedText& text) const override;
  // Each positional parameter without a default after one with a default
  // (before any "*" or "*args": keyword-only parameters may lack one).
  std::vector<RefusedParameter> refused_parameters(const ParsedText& text) const override;

  // The key a function of `name` is bound under given the (trimmed)
  // decorator lines above it: a property's setter, getter or deleter under
  // "name.setter" and so on; none for an overload's signature or for an
  // implementation registered as "_" ("@f.register"), which bind nothing.
  static std::optional<std::string> decorated_key(std::string_view name,
                                                  const std::vector<std::string_view>& decorators);

  // "from m import a, b as c" gives m and [a, b as c]; "from m import *"
  // gives [*]; a plain import gives its whole rest as the module, no names.
  static ImportDetails parse_import_details(std::string_view statement);

 protected:
  ImportDetails read_import(std::string_view statement) const override { return parse_import_details(statement); }
};

}  // namespace zelk::convergence
