// Rust sources cut line by line: use declarations, external crates and
// out-of-line module declarations (imports), items such as functions,
// structs, enums, traits, impls, aliases, constants, statics, inline
// modules, macros and extern blocks (definitions) with their attributes,
// nested block comments, line comment runs, blank runs and other
// statements. Equivalence ignores trailing white space, trailing commas
// and the length of blank runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

class RustAnalyzer final : public DeclarativeAnalyzer {
 public:
  std::string_view name() const override { return "rust"; }
  Units parse_structure(std::string_view content) const override;
  Units units_of(const ParsedText& text) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  // The items of each impl block (the inherent ones of a type across its
  // blocks together, a trait's impl apart) and trait, the fields of each
  // struct and union, the variants of each enum and their explicit
  // discriminants (by value), the keys of each struct literal, the arms of
  // each match (by value), the items of each module and function body and,
  // apart from them, a function's parameters; an item under "#[cfg(...)]"
  // carries it.
  std::vector<ScopedBinding> scoped_bindings(const ParsedText& text) const override;

  // `use a::b::{c, d};` gives a::b and [c, d] (a nested group is not
  // resolved); `use a::b as c;` gives a::b; `extern crate x;` gives x.
  static ImportDetails parse_use_details(std::string_view declaration);
  // "pub fn" and "pub(crate) fn" read as "fn".
  static std::string_view strip_visibility(std::string_view s);
  // The text after the generic parameter list that `text` starts with.
  static std::string_view skip_generics(std::string_view text);

 protected:
  // An import unit's lines, joined with "\n", read by parse_use_details.
  ImportDetails read_import(std::string_view statement) const override { return parse_use_details(statement); }
};

}  // namespace zelk::convergence
