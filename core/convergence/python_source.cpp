/*
 * Reads Python's token stream to mark which lines may begin a statement and to list the
 * statements, each with whether its last token is ":" and whether it opens with a decorator or a
 * definition. Both constructors run read, so every query works on lists already filled.
 * indentation_fault replays the indent stack over the statements, and stray_decorator checks each
 * decorator against the statement after it.
 */
#include "core/convergence/python_source.hpp"

#include <fmt/format.h>

#include "core/line/lines.hpp"

namespace zelk::convergence::python_source {

namespace {

// The last token of a block header.
bool opens_block(const tokens::Token& last) { return last.kind == tokens::Token::Kind::Punct && last.is(":"); }

}  // namespace

// Spaces add one column and a tab jumps to the next multiple of eight: "\t  x" stands at 10 and "
// \tx" at 8; a line of only blanks counts all of them.
std::size_t indentation(std::string_view line) {
  std::size_t column = 0;
  for (const char c : line) {
    if (c == ' ') {
      ++column;
    } else if (c == '\t') {
      column = column / 8 * 8 + 8;
    } else {
      break;
    }
  }
  return column;
}

Structure::Structure(const Lines& lines) : lines_(lines), starts_(lines.size(), true) {
  const std::string text = diff::join_lines(lines);
  read(tokens::tokenize(text, Lang::Python));
}

Structure::Structure(const Lines& lines, const tokens::Tokens& toks) : lines_(lines), starts_(lines.size(), true) {
  read(toks);
}

void Structure::read(const tokens::Tokens& toks) {
  const Lines& lines = lines_;
  // The lines from `next` through `last` begin where the reader stood after
  // the token before: inside a bracket or field, or after a "\".
  std::size_t next = 0;
  // A line begins a statement only when the token before it stands at depth 0 and is not a "\" on
  // the line just above; with no token before it, the line begins one.
  const auto carry = [&](std::size_t last, const tokens::Token* before) {
    for (; next <= last && next < lines.size(); ++next) {
      const bool continued = before != nullptr && before->is("\\") && next == before->last_line() + 1;
      starts_[next] = (before == nullptr || before->depth == 0) && !continued;
    }
  };
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const tokens::Token& t = toks[k];
    carry(t.line, k > 0 ? &toks[k - 1] : nullptr);
    for (; next <= t.last_line() && next < lines.size(); ++next) starts_[next] = false;  // inside a literal
    if (!t.starts_line || !starts_[t.line]) continue;
    // The token before this one ends the statement before, so it decides whether that statement is
    // a header; a statement already listed means k is above zero.
    if (!statements_.empty()) statements_.back().header = opens_block(toks[k - 1]);
    Opening opening = Opening::Other;
    if (t.is("@")) {
      opening = Opening::Decorator;
    } else if (t.is("def") || t.is("class") || (t.is("async") && k + 1 < toks.size() && toks[k + 1].is("def"))) {
      opening = Opening::Definition;
    }
    statements_.push_back({t.line, false, opening});
  }
  // Lines after the last token, blank ones included, are judged by that final token.
  carry(lines.size(), toks.empty() ? nullptr : &toks.back());
  if (!statements_.empty()) statements_.back().header = opens_block(toks.back());
}

std::vector<bool> Structure::block_headers() const {
  std::vector<bool> headers(lines_.size(), false);
  for (const Statement& statement : statements_) headers[statement.line] = statement.header;
  return headers;
}

std::optional<std::string> Structure::indentation_fault() const {
  std::vector<std::size_t> depths{0};  // the indentation of each open block
  const Statement* header = nullptr;   // the statement before, when it opened a block
  for (const Statement& statement : statements_) {
    const std::size_t depth = indentation(lines_[statement.line]);
    // Trace: "if x:" at 0 then "  y" at 2 pushes 2; a later "z" at 0 pops back to 0 and matches,
    // while " w" at 1 pops to 0 and fails to match.
    if (depth > depths.back()) {
      if (header == nullptr) return fmt::format("unexpected indent at line {}", statement.line + 1);
      depths.push_back(depth);
    } else {
      if (header != nullptr) return fmt::format("expected an indented block after line {}", header->line + 1);
      while (depth < depths.back()) depths.pop_back();
      if (depth != depths.back()) {
        return fmt::format("unindent does not match any outer level at line {}", statement.line + 1);
      }
    }
    header = statement.header ? &statement : nullptr;
  }
  if (header != nullptr) return fmt::format("expected an indented block after line {}", header->line + 1);
  return std::nullopt;
}

std::optional<std::size_t> Structure::stray_decorator() const {
  for (std::size_t i = 0; i < statements_.size(); ++i) {
    if (statements_[i].opening != Opening::Decorator) continue;
    const Statement* next = i + 1 < statements_.size() ? &statements_[i + 1] : nullptr;
    const bool decorates = next != nullptr && next->opening != Opening::Other &&
                           indentation(lines_[next->line]) == indentation(lines_[statements_[i].line]);
    if (!decorates) return statements_[i].line;
  }
  return std::nullopt;
}

}  // namespace zelk::convergence::python_source
