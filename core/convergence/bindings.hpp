// The names a text binds at its outermost level, in every form its
// language has: definitions, imports, and what the analyzer finds besides
// (assignments, blocks whose branches define a name, default exports,
// exports objects, Python's plain rebindings); and the names it binds in
// its nested scopes (the members of a type, the keys of a literal, the
// patterns of a match). Two bindings of one name in one scope mean the
// later one silently replaces the earlier, or the file does not load; the
// verifier and the region resolver read them from here. Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence::bindings {

// The name a definition is grouped under when definitions are checked for
// repeats, or none when definitions of its kind legitimately repeat:
// implementation blocks are named after the trait or type they implement
// (one trait is implemented for many types); methods are told apart by their
// receiver's type ("T.name"), and a file may hold several init functions;
// an overload's signature adds no definition; "_" names nothing where it is
// the blank name; an item under "#[cfg(...)]" is an alternative, grouped
// with the attribute.
std::optional<std::string> definition_key(const Definition& def, const Language& language);

// Whether a definition of `kind` binds a value in `language`: false for its
// type-only kinds (language.hpp).
bool binds_value(std::string_view kind, const Language& language);

// Whether an import statement stands at the outermost level (not indented).
bool module_level(const Import& import);

// One binding: the name (a definition's key), the form that binds it (a
// definition's kind, "import", or a binding_form of the analyzer), whether
// it is a definition unit, and whether it binds a value: a definition of a
// type-only kind of the language (language.hpp) does not, and two bindings
// of one name replace each other only where both do.
struct Binding {
  std::string name;
  std::string form;
  bool definition = false;
  bool value = true;

  bool operator==(const Binding&) const = default;
};

// Every binding of `text` in order of kind: its definitions (those with a
// key), the analyzer's outer bindings, and, when `with_imports`, each name
// its module-level imports bind, once however many imports bind it (two
// imports of one name are the import check's concern).
std::vector<Binding> top_level(const ParsedText& text, bool with_imports);

// Whether a binding of `form` is a plain rebinding (binding_form), which
// repeats only a name a definition or an import binds.
bool plain_rebinding(std::string_view form);

// One name bound more than once in one nested scope where that replaces or
// breaks something: twice by definitions, or by a definition and a binding
// that repeats only definitions (analyzer.hpp, ScopedBinding).
struct ScopedRepeat {
  std::string scope;
  std::string name;
  std::size_t times = 0;
  std::size_t line = 0;         // 0-based, of its second binding
  std::string_view space = {};  // the namespace it is bound in (ScopedBinding)

  bool operator==(const ScopedRepeat&) const = default;
};

// Every such repeat of `text`, in order of the scopes' first bindings.
std::vector<ScopedRepeat> scoped_repeats(const ParsedText& text);

// A nested scope's own label, without the scopes it stands in ("impl S" of
// "impl S in mod a"): a repeat a side had is known by it, as a side's edits
// elsewhere may move the scope into another (an unmatched brace before it).
std::string_view own_scope(std::string_view scope);

}  // namespace zelk::convergence::bindings
