// Reading Python source for its statements and blocks, where reading it
// line by line would be fooled: strings (triple-quoted ones across lines),
// comments, brackets and "\" continuations. Pure functions of the lines;
// nothing fails, whatever the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::convergence::python_source {

using Lines = std::vector<std::string_view>;

// For each line, whether a statement may begin on it: lines inside a
// docstring, a bracket or a "\" continuation never begin one.
std::vector<bool> statement_starts(const Lines& lines);

// For each line, whether a statement begins on it whose code, through the
// lines it runs on, ends with ":": a block header ("if x:  # why" and a
// condition across lines included).
std::vector<bool> block_headers(const Lines& lines);

// The column a line's first character stands at (a tab advances to the
// next multiple of eight).
std::size_t indentation(std::string_view line);

// For each line, whether it begins inside a triple-quoted string that an
// earlier line opened.
std::vector<bool> string_continuations(const Lines& lines);

// The first fault in the indentation of the statements, as Python's
// tokenizer would report it: a block header (a statement ending with ":")
// whose next statement is not indented deeper, an indented statement that
// follows no header, or a statement indented back to a depth no enclosing
// block has. The message names the line (counted from 1); none when the
// blocks are sound. Tabs advance to the next multiple of eight columns.
std::optional<std::string> indentation_fault(const Lines& lines);

}  // namespace zelk::convergence::python_source
