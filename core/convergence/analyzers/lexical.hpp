// The pieces every line-oriented language analyzer is built from: a text
// cut into lines, units made from a span of them, identifiers and
// normal forms. Plain functions of their arguments; none fails on any
// input, valid UTF-8 or not.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zelk::convergence::lexical {

using Lines = std::vector<std::string_view>;

// A unit of `kind` over lines [start, end), its content those lines joined
// with "\n".
StructuralUnit unit_of(UnitKind kind, std::optional<std::string> name, const Lines& lines, std::size_t start,
                       std::size_t end);

// Whether the line's trimmed text is empty (Unicode white space only).
bool is_blank(std::string_view line);

// One past the last line of the run that starts at line `start` (which it
// always takes) and goes on while the next line passes `belongs`.
std::size_t run_end(const Lines& lines, std::size_t start, bool (*belongs)(std::string_view));

// The run of lines from `start` whose trimmed text starts with "//"; any
// other line, a blank one included, ends it.
StructuralUnit line_comment_run(const Lines& lines, std::size_t start);

// A block comment that does not nest: from `start` through the first line,
// `start` included, that holds "*/"; to the last line when none does.
StructuralUnit flat_block_comment(const Lines& lines, std::size_t start);

// The blank run that starts at line `start`.
StructuralUnit blank_run(const Lines& lines, std::size_t start);

// For each line, whether it begins inside a string literal an earlier line
// opened (literals.hpp).
using InLiteral = std::vector<bool>;

// Cuts `content` into lines and walks them from line 0: `unit_at` builds
// the unit that starts at a line (taking at least that line), and the walk
// goes on after it until no line is left. A unit that would end inside a
// string literal of `lang` running across lines takes every line up to the
// one that closes it, so a literal always stands whole inside one unit.
using UnitAt = std::function<StructuralUnit(const Lines&, std::size_t, const InLiteral&)>;
Units cut_units(std::string_view content, Lang lang, const UnitAt& unit_at);
// The same for a text read already: where its literals run comes from its
// tokens.
Units cut_units(const ParsedText& text, const UnitAt& unit_at);

// Sets the metadata entry `key` (one of the keys of types.hpp).
void put(StructuralUnit& unit, std::string_view key, std::string_view value);

// Writes "import_lang", "import_module" and, when there is at least one
// name, "import_names" (the names sorted by bytes and joined with ", ").
void set_import_metadata(StructuralUnit& unit, std::string_view lang, std::string_view module,
                         std::vector<std::string> names);

// Texts joined with ", " (decorator and attribute lines).
std::string join_comma(const std::vector<std::string>& texts);

// The trimmed text of every line at and after `start` that begins with one
// of `prefixes`, up to the first that does not: the decorator or
// attribute lines over a definition.
std::vector<std::string> leading_run(const Lines& lines, std::size_t start,
                                     std::initializer_list<std::string_view> prefixes);

bool contains(std::string_view text, std::string_view needle);
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes);

// The longest prefix of Unicode alphabetic or numeric characters, "_",
// the characters of `extra` (ASCII) and, after the first, combining marks;
// empty when the text starts otherwise.
std::string_view identifier_prefix(std::string_view text, std::string_view extra = {});

// The piece of `text` before the first character that is Unicode white
// space or one of `stops` (ASCII); the whole text when there is none.
std::string_view up_to_space_or(std::string_view text, std::string_view stops);

// `text` without every trailing occurrence of `suffix`.
std::string_view strip_all_suffix(std::string_view text, std::string_view suffix);
// Every occurrence of `from` replaced by `to`, left to right, once.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The depth of one kind of bracket over lines fed in order, counted
// wherever the brackets stand (strings and comments included).
class BracketDepth {
 public:
  BracketDepth(char open, char close) : open_(open), close_(close) {}
  // Counts the brackets of `line`; true when one of its closing brackets
  // brings the depth from 1 back to 0 (the rest of the line then no longer
  // counts).
  bool closes_in(std::string_view line);
  // Whether an opening bracket has been counted yet.
  bool opened() const { return opened_; }

 private:
  char open_;
  char close_;
  long long depth_ = 0;
  bool opened_ = false;
};

// One past the first line at or after `start` in which the bracket opened
// on or after `start` closes back to depth 0; the number of lines when it
// never does.
std::size_t bracket_block_end(const Lines& lines, std::size_t start, char open, char close);

// One past the last line of an item that starts at line `start` and ends
// with its first brace block: a first line that ends with ";" (or with ","
// when `comma_ends_first_line`) and holds no "{" is the whole item;
// otherwise the item runs to the line where that block closes, or, while
// no "{" has been met, to the first later line that ends with ";"; to the
// last line when neither comes.
std::size_t brace_item_end(const Lines& lines, std::size_t start, bool comma_ends_first_line);

// The normal form that equivalence compares: lines without trailing white
// space; a line empty after that is one empty entry unless the line before
// it was empty too (a run of blank lines counts once), any other line is
// passed through `rewrite`; empty entries at either end are dropped and the
// rest joined with "\n".
std::string collapsed_normal_form(std::string_view text, const std::function<std::string(std::string_view)>& rewrite);

}  // namespace zelk::convergence::lexical
