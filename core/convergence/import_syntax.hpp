// How import statements are written, cut into their pieces once per
// language. The analyzers, the import utilities, the line-level import merge
// and the bindings each read an import differently (what counts as the
// module, whether an alias stays with its name, what makes a statement too
// odd to rewrite), but they all take those readings from the pieces here, so
// a language's import syntax is lexed in one place. Lexing judges nothing:
// each reader applies its own rules to the pieces. Pieces are views into the
// text given; nothing fails on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::convergence::import_syntax {

// ---- Pieces every import syntax is made of ----

// The pieces of `text` between the commas, each trimmed, empty ones left out.
std::vector<std::string_view> comma_list(std::string_view text);
// The same with the empty ones kept: a trailing comma gives an empty last
// piece.
std::vector<std::string_view> comma_pieces(std::string_view text);
// The same pieces as texts of their own.
std::vector<std::string> comma_names(std::string_view text);

// "item as alias" cut at the first `keyword`, both sides trimmed; without
// the keyword the alias is the item itself.
struct Aliased {
  std::string_view item;
  std::string_view alias;
};
Aliased alias_split(std::string_view part, std::string_view keyword = " as ");

// The items of a comma list, each without its " as " alias.
std::vector<std::string> comma_items(std::string_view text);

// A pair of delimiters found in a text: what stands between them and where
// each stands.
struct Enclosed {
  std::string_view inner;
  std::size_t open = 0;
  std::size_t close = 0;
};

// The first of the `quotes` characters at or after `from` and the next
// occurrence of that same character; none when either is missing.
std::optional<Enclosed> quoted(std::string_view text, std::string_view quotes, std::size_t from = 0);

// Which "}" ends a brace list: the first one after the first "{", or the
// last one of the text (a list holding nested braces).
enum class Closer : std::uint8_t { First, Last };
// The first "{" and its closer; none when either is missing or the last
// "}" stands before the first "{".
std::optional<Enclosed> braced(std::string_view text, Closer closer);

// The text without every leading "(" and then every trailing ")": a
// parenthesized name list on one line.
std::string_view unparenthesized(std::string_view text);

// The trimmed text without the ";" and white space that end it, however
// they mix.
std::string_view without_semicolons(std::string_view text);

// ---- Python ----

// "import <modules>" or "from <module> import <names>".
enum class PythonForm : std::uint8_t { Plain, From };

// One entry of a name or module list: as written, and cut at " as ".
struct PythonMember {
  std::string_view text;
  std::string_view item;
  std::string_view alias;  // the item itself when there is no alias
};

struct PythonImport {
  PythonForm form = PythonForm::Plain;
  // The text after "import " or "from ", as written.
  std::string_view after_keyword;
  // Plain: the trimmed text after "import " (every module it lists). From:
  // the trimmed text between "from " and the first " import " after it;
  // empty when there is no " import ".
  std::string_view module;
  // From: whether " import " follows "from ", and the trimmed text after it
  // (parentheses kept).
  bool has_import = false;
  std::string_view listed;
  // The entries of `listed` without its parentheses (From) or of `module`
  // (Plain); "*" is the one entry of a star import.
  std::vector<PythonMember> members;
  // A "#", ";" or "\" anywhere: a comment, a second statement or a
  // continuation stands beside the import.
  bool has_extra_syntax = false;

  bool is_star() const { return form == PythonForm::From && listed == "*"; }
};

// The trimmed statement read as a Python import; none unless it starts with
// "import " or "from ".
std::optional<PythonImport> read_python(std::string_view statement);

// The module named first: for From the first word after "from "; for Plain
// the text after "import " up to white space or "," (empty when a second
// space follows the keyword).
std::string_view first_module(const PythonImport& import);

// Each member as written.
std::vector<std::string> member_texts(const PythonImport& import);

// A "from" statement read by the plain text rules the checks of merged
// files keep (the quality report, the validation): the names are all that
// follows the first " import " of the statement, as written, parentheses
// included, and that may be the one right after "from " ("from import a"
// lists "a"); the module is the first word after "from " between spaces
// and tabs, empty when there is none.
struct PlainFrom {
  std::string_view module;
  std::string_view names;
};

// None unless the trimmed statement starts with "from " and holds
// " import ".
std::optional<PlainFrom> read_python_from_plainly(std::string_view statement);

// ---- Rust ----

// "use <tree>", "extern crate <name>" or "mod <name>".
enum class RustForm : std::uint8_t { Use, ExternCrate, Mod };

struct RustImport {
  RustForm form = RustForm::Use;
  // The text after the keyword, as written.
  std::string_view after_keyword;
  // The same without every trailing ";", then trimmed.
  std::string_view body;
};

// A declaration whose visibility the reader has already taken off, read as
// a Rust import; none unless it starts with one of the keywords.
std::optional<RustImport> read_rust(std::string_view declaration);

// The path a use body imports from: before a brace group without the "::"
// that leads into it, otherwise up to the first ";" or space (so an alias is
// left out).
std::string_view rust_use_module(std::string_view body);

}  // namespace zelk::convergence::import_syntax
