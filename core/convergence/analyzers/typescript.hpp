// TypeScript sources cut line by line: imports (ES imports, re-exports
// from a module, require assignments), definitions (functions, classes,
// variables, and in TypeScript interfaces, type aliases, enums and
// namespaces, with the decorators above them), comments, blank runs and
// statements. A construct is told by the text its trimmed line begins with
// and ends where its brackets close; strings, template literals, regular
// expressions and comments inside code are not told apart. The parse is
// shared with JavaScript, which runs it with TypeScript mode off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence {

class TypeScriptAnalyzer final : public DefinitionUnitsAnalyzer {
 public:
  std::string_view name() const override { return "typescript"; }
  Units parse_structure(std::string_view content) const override;
  Units units_of(const ParsedText& text) const override;
  // Every import statement, wherever it stands (see ts::scan_imports).
  std::vector<Import> extract_imports(std::string_view content) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  std::vector<OuterBinding> outer_bindings(const ParsedText& text) const override;
  // The members of each class, interface and enum, the keys of each object
  // literal, the attributes of each JSX element, the cases of each switch
  // (by value), what each namespace and function body declares (a
  // function's parameters with it), and the module's exports.
  std::vector<ScopedBinding> scoped_bindings(const ParsedText& text) const override;
};

// The parse and the questions both script analyzers share.
namespace ts {

// How a trimmed line opens a script import, if it does: "import " or
// "import{"; "const ", "let " or "var " with a call of require(; a
// re-export ("export {" with "from ", or "export * from "). The one reading
// of where a script import starts: the analyzers cut statements there, and
// the import utilities tell a statement's language by it.
enum class ImportOpening : std::uint8_t { None, Import, Require, ReExport };
ImportOpening import_opening(std::string_view trimmed);

// The units of `content`; TypeScript mode groups decorators with their
// definition and knows interface, type, enum and namespace definitions.
Units parse_ts_structure(std::string_view content, bool typescript_mode);
// The same for a text read into tokens already.
Units parse_ts_structure(const ParsedText& text, bool typescript_mode);

// The import statements of every line, also those inside a function body
// or a block comment, with their names in statement order ("a as b" kept
// whole).
std::vector<Import> scan_imports(std::string_view content);

// The module between the quotes after "from " or "require(" (single quotes
// tried first); none when there is none. The one reading of a script
// import's module, for the analyzers and the import utilities alike.
std::optional<std::string> extract_ts_import_module(std::string_view statement);

// The names between the first "{" and the first "}" after it, each without
// its alias ("a as b" gives a); none without such a pair. The one reading of
// a script import's names, for the analyzers and the import utilities alike.
std::vector<std::string> imported_names(std::string_view statement);

// What the units standing in column 0 bind besides their definitions: a
// default export ("export default ...", named "default") and an assignment
// of the exports object ("module.exports = ...", named "module.exports")
// or of one export ("exports.f = ..." or "module.exports.f = ...", named
// "exports.f").
std::vector<OuterBinding> outer_bindings(const Units& units);

// What TypeScriptAnalyzer::scoped_bindings says of a script's tokens, in
// either mode.
std::vector<ScopedBinding> scoped_bindings(const ParsedText& text);

// Equal after trailing white space, trailing ";" and ",", commas before a
// closing brace and the length of blank runs are set aside.
bool ts_semantic_equivalent(std::string_view a, std::string_view b);

}  // namespace ts
}  // namespace zelk::convergence
