// Reading Python source for its statements and blocks, where reading it
// line by line would be fooled: strings (triple-quoted ones and f-strings
// whose fields run across lines), comments, brackets and "\" continuations.
// The text is read by the language's one reader (analyzers/tokens.hpp).
// Pure functions of the lines; nothing fails, whatever the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/tokens.hpp"

namespace zelk::convergence::python_source {

using Lines = std::vector<std::string_view>;

// The column a line's first character stands at (a tab advances to the
// next multiple of eight).
std::size_t indentation(std::string_view line);

// Walks the lines that begin a statement (`starts`, blank and comment lines
// left out) with the stack of the openers around each: every opener
// indented at least as deep as the line is closed there first, `close(opener,
// line)`, then `visit(line, code, around)` sees the innermost one still open
// (none at the outermost level) and returns what the line opens, if
// anything. Openers still open are closed at the end, at `lines.size()`.
template <class Opener, class Visit, class Close>
void walk_indented(const Lines& lines, const std::vector<bool>& starts, Visit&& visit, Close&& close) {
  struct Open {
    std::size_t indentation;
    Opener opener;
  };
  std::vector<Open> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view code = text::trim(lines[i]);
    if (!starts[i] || code.empty() || code.starts_with('#')) continue;
    const std::size_t column = indentation(lines[i]);
    for (; !open.empty() && open.back().indentation >= column; open.pop_back()) close(open.back().opener, i);
    const std::optional<Opener> opened =
        visit(i, code, open.empty() ? std::optional<Opener>() : std::optional<Opener>(open.back().opener));
    if (opened) open.push_back({column, *opened});
  }
  for (; !open.empty(); open.pop_back()) close(open.back().opener, lines.size());
}

// The statements of a text, each from the line it begins on; the lines
// must outlive it.
class Structure {
 public:
  explicit Structure(const Lines& lines);
  // The same from the tokens of the lines joined by "\n", read already
  // (ParsedText::tokens).
  Structure(const Lines& lines, const tokens::Tokens& toks);

  // For each line, whether a statement may begin on it: lines inside a
  // string, a bracket, an f-string's field or a "\" continuation never
  // begin one.
  const std::vector<bool>& statement_starts() const { return starts_; }

  // For each line, whether a statement begins on it whose code, through the
  // lines it runs on, ends with ":": a block header ("if x:  # why" and a
  // condition across lines included).
  std::vector<bool> block_headers() const;

  // The first fault in the indentation of the statements, as Python's
  // tokenizer would report it: a block header whose next statement is not
  // indented deeper, an indented statement that follows no header, or a
  // statement indented back to a depth no enclosing block has. The message
  // names the line (counted from 1); none when the blocks are sound.
  std::optional<std::string> indentation_fault() const;

  // The 0-based line of the first decorator that stands over anything but
  // another decorator or a def, async def or class statement at its own
  // indentation (the end of the text included): Python refuses the file.
  std::optional<std::size_t> stray_decorator() const;

 private:
  enum class Opening { Decorator, Definition, Other };
  struct Statement {
    std::size_t line = 0;
    bool header = false;
    Opening opening = Opening::Other;
  };

  void read(const tokens::Tokens& toks);

  const Lines& lines_;
  std::vector<bool> starts_;
  std::vector<Statement> statements_;
};

}  // namespace zelk::convergence::python_source
