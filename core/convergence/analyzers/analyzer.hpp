// The language analyzer: cuts the text of a file, or of one conflict region
// of it, into a flat list of structural units and answers a few language
// questions about such texts. Analyzers are stateless objects with no
// fields; the language table (language.hpp) holds one of each. They
// work on text in memory only and never fail: every text yields a result
// (a line no rule recognizes becomes a Statement unit, a block whose end is
// never found runs to the last line, a name that cannot be read is empty).
//
// Rules every analyzer keeps for parse_structure:
// - lines are cut with diff::split_lines (core/line/lines.hpp);
// - units cover the lines in order, each line in exactly one unit, with
//   0-based spans [start_line, end_line); content is the unit's lines,
//   untrimmed, joined with "\n"; an empty text gives no units;
// - only Import units (the module) and Definition units (the defined name)
//   carry a name; children stay empty; Unparsed is the generic analyzer's
//   alone and UnitKind::Reserved is built by none;
// - metadata keys (types.hpp) are written only where they have something
//   to say: "import_lang" and "import_module" on every Import unit,
//   "import_names" (byte-sorted, joined with ", ") when it names items,
//   "def_kind" on every Definition unit, "decorators" where a definition
//   carries decorators or attributes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/language.hpp"
#include "core/convergence/python_source.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

// One named definition found in a text: `kind` is the unit's "def_kind"
// ("unknown" when absent), `name` empty when the unit has none, `span` the
// unit's [start_line, end_line).
struct Definition {
  std::string name;
  std::string kind;
  std::string content;
  Range span{0, 0};

  bool operator==(const Definition&) const = default;
};

// One import statement: the module and the names as the language's import
// reader finds them (names in statement order, not sorted) and the import
// unit's content.
struct Import {
  std::string module;
  std::vector<std::string> names;
  std::string content;

  bool operator==(const Import&) const = default;
};

// A name a text binds at its outermost level other than by a definition
// unit or an import statement, and the form that binds it (binding_form).
struct OuterBinding {
  std::string name;
  std::string_view form;

  bool operator==(const OuterBinding&) const = default;
};

// A name bound inside one of a text's nested scopes: a member of one type
// (a class, struct, interface, enum, or the inherent methods of one type
// across its impl blocks; a trait impl is a scope of its own), an item
// declared in a module or namespace block or in a function's body (its
// nested functions and types), a key of one object or dict literal or
// one JSX element's attribute, a value one case of a match or switch
// matches (as the language reads it: literal_values.hpp), an enum's
// explicit discriminant ("= 3", by value), an export of a script module.
struct ScopedBinding {
  // Names the scope alike in every text that holds it ("class Queue",
  // "impl Stack", "match c"), so that a side's own repeat is known as one;
  // a scope nested in another is named "<own> in <the other's>" ("impl
  // Stack in mod a", "match c in kind").
  std::string scope;
  // Tells apart two scopes of one name (two literals, two matches); the
  // blocks of one type share theirs.
  std::size_t instance = 0;
  // The name, with what makes a legitimate repeat another name: a guard, a
  // "#[cfg(...)]", an accessor ("x.setter", "get x"), "static".
  std::string name;
  // False for a binding that repeats only a definition: a script's export
  // of a declaration, beside which only another export of the name repeats.
  bool definition = true;
  std::size_t line = 0;  // 0-based, where it is bound
  // The namespace the name is bound in, where a language keeps several
  // (Rust's types, values and macros; TypeScript's types and values): names
  // of two spaces never clash. Empty for the one space most scopes have.
  std::string_view space = {};

  bool operator==(const ScopedBinding&) const = default;
};

// A parameter that stands in a function's signature where the language
// refuses it (a Python parameter without a default after one with a
// default); `function` names the function as the scope of its body is
// named (ScopedBinding).
struct RefusedParameter {
  std::string function;
  std::string name;
  std::string reason;
  std::size_t line = 0;  // 0-based

  bool operator==(const RefusedParameter&) const = default;
};

namespace binding_form {
inline constexpr std::string_view kAssignment = "assignment";         // Python's "NAME = ..."
inline constexpr std::string_view kBlock = "block";                   // the branches of one "if", "try", ... block
inline constexpr std::string_view kDefaultExport = "default export";  // a script's "export default ..."
inline constexpr std::string_view kModuleExports = "module exports";  // "module.exports = ...", "exports.f = ..."
// Python's plain rebindings of a module name, which repeat only a name a
// function, class or import defines: a "for" target, a "with ... as"
// target, an assignment expression (":="), an assignment inside a function
// that declares the name "global".
inline constexpr std::string_view kForTarget = "for target";
inline constexpr std::string_view kWithTarget = "with target";
inline constexpr std::string_view kAssignmentExpression = "assignment expression";
inline constexpr std::string_view kGlobalAssignment = "global assignment";
}  // namespace binding_form

class ParsedText;

class LanguageAnalyzer {
 public:
  virtual ~LanguageAnalyzer() = default;

  // The constant name: "python", "go", "rust", "javascript", "typescript"
  // or "generic".
  virtual std::string_view name() const = 0;
  // The units of `content`, by the language's rules (see above).
  virtual Units parse_structure(std::string_view content) const = 0;
  // The units of a text that may be read into tokens already: those of
  // parse_structure, where the literals run as its tokens say. By default
  // the text is cut anew.
  virtual Units units_of(const ParsedText& text) const;
  virtual std::vector<Import> extract_imports(std::string_view content) const = 0;
  virtual std::vector<Definition> extract_definitions(std::string_view content) const = 0;
  // The same answers for a text that may already be cut into units: an
  // analyzer that reads them from the units takes `text.units()`, so a text
  // asked several questions is cut once. By default the text is read anew.
  virtual std::vector<Import> imports_in(const ParsedText& text) const;
  virtual std::vector<Definition> definitions_in(const ParsedText& text) const;
  // The names `text` binds at its outermost level outside its definition
  // units and import statements, in order, repeats kept: a Python module's
  // assignments and the names a block binds in its branches, a script's
  // default export and exports object. By default none: where a language's
  // assignments are declarations, they are its definitions.
  virtual std::vector<OuterBinding> outer_bindings(const ParsedText& text) const;
  // The names `text` binds inside its nested scopes (ScopedBinding), in
  // order. By default none.
  virtual std::vector<ScopedBinding> scoped_bindings(const ParsedText& text) const;
  // The parameters of `text`'s signatures that its language refuses where
  // they stand, in order. By default none.
  virtual std::vector<RefusedParameter> refused_parameters(const ParsedText& text) const;
  // True when both texts, each normalized by the language's rule, are equal
  // byte for byte.
  virtual bool are_semantically_equivalent(std::string_view a, std::string_view b) const = 0;
  // Whether the order of units of this kind matters. By default: false for
  // Import, Comment and Blank, true for the others; an analyzer for which
  // definitions can be reordered answers false for Definition too.
  virtual bool ordering_matters(UnitKind kind) const;
};

// A text and the language that reads it, cut into lines, units, tokens and
// blocks on the first ask and never again, however many questions the
// checks of a merge ask of it. The tokens read the text as its lines do
// (each line break one "\n", whatever the line ends), as every reader of
// the engine reads lines. Not copied: its tokens may view a text of its
// own. The language's own analyzer reads it unless another is given (a
// test's stand-in). Holds views of all three: they must outlive it.
class ParsedText {
 public:
  ParsedText(const Language& language, std::string_view text)
      : language_(language), analyzer_(language.analyzer), text_(text) {}
  ParsedText(const Language& language, const LanguageAnalyzer& analyzer, std::string_view text)
      : language_(language), analyzer_(analyzer), text_(text) {}
  ParsedText(const ParsedText&) = delete;
  ParsedText& operator=(const ParsedText&) = delete;
  const Language& language() const { return language_; }
  const LanguageAnalyzer& analyzer() const { return analyzer_; }
  std::string_view text() const { return text_; }
  // The text's lines as diff::split_lines cuts them.
  const std::vector<std::string_view>& lines() const;
  // How many of the text's lines are one line, and the first of them.
  struct LineCount {
    std::size_t count = 0;
    std::size_t first = 0;  // 0-based
  };
  // Each distinct line of the text, how many of its lines it is and where
  // it first stands.
  const std::unordered_map<std::string_view, LineCount>& line_counts() const;
  // How many of its lines are `line`.
  std::size_t count(std::string_view line) const;
  // The analyzer's parse_structure of the text.
  const Units& units() const;
  // The text read by its language's reader (tokens.hpp).
  const tokens::Tokens& tokens() const;
  // The pairs of braces of its tokens (tokens::blocks).
  const std::vector<tokens::Block>& blocks() const;
  // Its statements and the blocks they open, read as a language of
  // indented blocks reads them (python_source.hpp).
  const python_source::Structure& statements() const;
  std::vector<Import> imports() const { return analyzer_.imports_in(*this); }
  std::vector<Definition> definitions() const { return analyzer_.definitions_in(*this); }

 private:
  const Language& language_;
  const LanguageAnalyzer& analyzer_;
  std::string_view text_;
  mutable std::optional<std::vector<std::string_view>> lines_;
  mutable std::optional<std::unordered_map<std::string_view, LineCount>> counts_;
  mutable std::optional<Units> units_;
  // The text's lines joined by "\n", which the tokens view where a line of
  // the text ends in "\r\n"; the tokens view the text itself otherwise.
  mutable std::string lines_text_;
  mutable std::optional<tokens::Tokens> tokens_;
  mutable std::optional<std::vector<tokens::Block>> blocks_;
  mutable std::optional<python_source::Structure> statements_;
};

// The shared definition extraction: the Definition units of `units` in
// order, each as a Definition.
std::vector<Definition> definitions_from_units(const Units& units);

// What a language's import reader finds in one import statement.
struct ImportDetails {
  std::string module;
  std::vector<std::string> names;
};
using ImportDetailParser = std::function<ImportDetails(std::string_view statement)>;

// The shared import extraction: the Import units of `units` in order, each
// read by `details` (module and names come from the reader only, never from
// the unit's metadata).
std::vector<Import> imports_from_units(const Units& units, const ImportDetailParser& details);

// A language whose definitions are its Definition units.
class DefinitionUnitsAnalyzer : public LanguageAnalyzer {
 public:
  std::vector<Definition> extract_definitions(std::string_view content) const final;
  std::vector<Definition> definitions_in(const ParsedText& text) const final;
};

// A language of declarations (Python, Go, Rust): its imports are its Import
// units, each read by the language's import reader, and imports and
// definitions may be reordered while statements may not.
class DeclarativeAnalyzer : public DefinitionUnitsAnalyzer {
 public:
  std::vector<Import> extract_imports(std::string_view content) const final;
  std::vector<Import> imports_in(const ParsedText& text) const final;
  bool ordering_matters(UnitKind kind) const final;

 protected:
  // Module and names of one import statement (an Import unit's content).
  virtual ImportDetails read_import(std::string_view statement) const = 0;
};

}  // namespace zelk::convergence
