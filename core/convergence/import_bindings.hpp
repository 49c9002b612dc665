// The names import statements bind, and the second bindings that break a
// file. Two imports that bind one name are a syntax error in JavaScript and
// TypeScript and a compile error in Go and Rust; in Python the later one
// silently shadows the earlier unless both bind the same thing. The import
// patterns and the verifier use this to never let such a file through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/import_utils.hpp"

namespace zelk::convergence::import_bindings {

using import_utils::ParsedImport;

// One name bound in the scope the statement stands in, and what it is bound
// to (the module and the imported item).
struct Binding {
  std::string name;
  std::string target;

  bool operator==(const Binding&) const = default;
};

// A name bound a second time where that breaks the file; the statements are
// given trimmed, the earlier one first.
struct Rebinding {
  std::string name;
  std::string first_statement;
  std::string second_statement;

  bool operator==(const Rebinding&) const = default;
};

// The names a statement binds: aliases where given; nothing for side-effect,
// star and re-export statements, blank and dot imports, or the language Generic.
std::vector<Binding> bindings(std::string_view statement, Lang lang);

// Every later binding of a name an earlier statement of the list already
// bound, where that breaks the file: in Python a name bound to something
// else (one statement repeated is only redundant); in the other languages any
// second binding. Each statement is read in its own `lang`; each import spec
// of a Go group (one of its lines) counts as a statement of its own and is
// the one named.
std::vector<Rebinding> find_rebindings(const std::vector<ParsedImport>& statements);

}  // namespace zelk::convergence::import_bindings
