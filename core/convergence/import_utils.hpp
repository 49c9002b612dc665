// Import statements of Python, Rust, Go, TypeScript and JavaScript read and
// rebuilt from their text, for the resolution patterns. Import units carry
// what their analyzer read ("import_lang", "import_module", "import_names");
// where that is missing the statement text is read here. Nothing fails: an
// unreadable statement has an empty module, no names or the language
// Generic, and a rebuild then falls back to the statement it was given. A
// statement's language is the one whose import syntax it is written in
// (language.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/language.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence::import_utils {

// One import statement, read. For Go the names are the imported paths.
struct ParsedImport {
  std::string module;  // empty when none is found
  std::vector<std::string> names;
  std::string content;  // exactly as read, untrimmed
  Lang lang = Lang::Generic;

  bool operator==(const ParsedImport&) const = default;
};

// A name supplied by two modules: the one it was first seen under and another.
struct NameConflict {
  std::string name;
  std::string first_module;
  std::string other_module;

  bool operator==(const NameConflict&) const = default;
};

// The unit's "import_lang" decides when present (a name no language has is
// Generic); otherwise the statement text.
Lang detect_lang(const StructuralUnit& unit);
// From the text alone; never JavaScript (such statements read as TypeScript).
Lang detect_lang_from_content(std::string_view text);

std::optional<std::string> parse_module_from_content(std::string_view text, Lang lang);
// Names in statement order; aliases are dropped for Python, TypeScript and
// JavaScript and kept whole for Rust.
std::vector<std::string> parse_names_from_content(std::string_view text, Lang lang);

// An Import unit read through its metadata where present, else its text.
ParsedImport parse_import(const StructuralUnit& unit);
ParsedImport parse_import_content(std::string_view text);

// Every name supplied by two different modules, against the module it was
// first seen under, in walk order.
std::vector<NameConflict> detect_name_conflicts(const std::vector<ParsedImport>& imports);

// One statement importing the union of the three versions' names from the
// module, written in the left version's style; none when a member of any
// version carries a comment, which a sorted list cannot keep in its place.
std::optional<std::string> merge_same_module(const ParsedImport& base, const ParsedImport& left,
                                             const ParsedImport& right);
// The statement for `names` (written sorted) from `module` in the style of
// `existing`; the trimmed existing statement when there are no names or the
// language is Generic. Python, Go and script statements are written as the
// line-level merge writes them (import_merge).
std::string reconstruct_import(Lang lang, std::string_view module, const std::vector<std::string>& names,
                               std::string_view existing);

// Whether the candidate still imports everything the base import did; a
// single-item Rust use is also kept by a grouped use of its parent path.
bool import_is_preserved(const ParsedImport& base, const ParsedImport& candidate);

}  // namespace zelk::convergence::import_utils
