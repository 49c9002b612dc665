// Where a language's string literals run across lines: Python's
// triple-quoted strings, Go's raw strings, JavaScript's and TypeScript's
// template literals, Rust's strings (raw or not, which may hold line
// breaks), and any string whose line break is escaped. Every byte between
// such a literal's delimiters is the literal's value, so no unit boundary
// may fall inside one and no composition may put a line between its lines;
// the code of a template literal's "${...}" or an f-string's "{...}" is no
// part of its text. The literals are those the language's reader
// (analyzers/tokens.hpp) finds. Pure functions of the lines; nothing fails,
// whatever the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/language.hpp"

namespace zelk::convergence::literals {

using Lines = std::vector<std::string_view>;

// For each line, whether it begins inside a string literal that an earlier
// line opened. All false for a language without such literals, and for a
// text with no byte that could open one.
std::vector<bool> continuations(const Lines& lines, Lang lang);
// The same from the tokens of `line_count` lines joined by "\n", read
// already (ParsedText::tokens).
std::vector<bool> continuations(const tokens::Tokens& toks, std::size_t line_count);

// One literal that spans lines: its first and last line (inclusive).
struct Span {
  std::size_t first = 0;
  std::size_t last = 0;

  bool operator==(const Span&) const = default;
};

// The literals of `lines` that span more than one line, in order, read from
// `continuations` (a literal left open at the end runs to the last line).
std::vector<Span> multi_line_spans(const std::vector<bool>& continuations);

// A literal's lines as one key: joined by "\n", each without the carriage
// returns it ends with (a line's ending is no part of what it says).
std::string literal_key(const Lines& lines, Span span);

// For each of `spans` ([first, end) lines of `merged` that a composition
// produced), whether it touches a literal across lines that none of
// `inputs` holds whole: joining two sides' lines inside one string, or
// putting lines into a string a side opened above them, changes what the
// string says. The inputs are read only when `merged` holds such a literal.
// A text that ends inside a literal is a fragment or is read wrongly from
// its start (a window cut inside a docstring): a literal `merged` leaves
// open at its end is not judged, nor is any when an input ends inside one.
std::vector<bool> touch_foreign_literals(const Lines& merged,
                                         const std::vector<std::pair<std::size_t, std::size_t>>& spans, Lang lang,
                                         const std::vector<std::string_view>& inputs);

}  // namespace zelk::convergence::literals
