#include "core/convergence/python_source.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/convergence/literals.hpp"

namespace zelk::convergence::python_source {
namespace {

using std::string_view;

// Follows Python source line by line: strings (triple-quoted ones across
// lines), comments, brackets and a final "\".
class Reader {
 public:
  // Whether the next line begins a statement: no string, bracket or "\"
  // carries over into it.
  bool at_statement_start() const { return triple_ == 0 && depth_ == 0 && !continued_; }
  // Whether the next line begins inside a triple-quoted string.
  bool inside_string() const { return triple_ != 0; }
  // The last character of code (not white space, a comment or inside a
  // string) of the line read last; 0 when it had none.
  char last_code_char() const { return last_code_; }

  void read(string_view line) {
    last_code_ = 0;
    std::size_t i = 0;
    while (i < line.size()) {
      if (triple_ != 0) {
        i = after_triple_end(line, i);
        continue;
      }
      const char c = line[i];
      if (c == '#') break;
      if (c == '"' || c == '\'') {
        if (line.substr(i, 3) == std::string(3, c)) {
          triple_ = c;
          i += 3;
        } else {
          i = literals::one_line_string_end(line, i + 1, c);
        }
        last_code_ = c;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++depth_;
      if ((c == ')' || c == ']' || c == '}') && depth_ > 0) --depth_;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\f') last_code_ = c;
      ++i;
    }
    continued_ = triple_ == 0 && line.ends_with('\\');
  }

 private:
  std::size_t after_triple_end(string_view line, std::size_t i) {
    for (; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line.substr(i, 3) == std::string(3, triple_)) {
        triple_ = 0;
        return i + 3;
      }
    }
    return line.size();
  }

  char triple_ = 0;  // the quote of the triple-quoted string open, or 0
  int depth_ = 0;
  bool continued_ = false;
  char last_code_ = 0;
};

}  // namespace

std::size_t indentation(string_view line) {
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

namespace {

// For each line, what `state` says of the reader before it reads that line.
std::vector<bool> before_each_line(const Lines& lines, bool (Reader::*state)() const) {
  std::vector<bool> out;
  out.reserve(lines.size());
  Reader reader;
  for (string_view line : lines) {
    out.push_back((reader.*state)());
    reader.read(line);
  }
  return out;
}

// A line that holds no code of its own: blank, or only a comment.
bool holds_no_code(string_view line) {
  const string_view t = text::trim(line);
  return t.empty() || t.starts_with('#');
}

}  // namespace

std::vector<bool> statement_starts(const Lines& lines) { return before_each_line(lines, &Reader::at_statement_start); }

std::vector<bool> block_headers(const Lines& lines) {
  std::vector<bool> headers(lines.size(), false);
  Reader reader;
  std::size_t start = 0;  // where the statement being read began
  char last_code = 0;     // its last character of code so far
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (reader.at_statement_start()) {
      start = i;
      last_code = 0;
    }
    reader.read(lines[i]);
    if (reader.last_code_char() != 0) last_code = reader.last_code_char();
    if (reader.at_statement_start()) headers[start] = last_code == ':';
  }
  return headers;
}

std::vector<bool> string_continuations(const Lines& lines) { return before_each_line(lines, &Reader::inside_string); }

std::optional<std::string> indentation_fault(const Lines& lines) {
  std::vector<std::size_t> depths{0};  // the indentation of each open block
  bool header_open = false;            // the last statement ended with ":"
  std::size_t header_line = 0;
  Reader reader;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool starts = reader.at_statement_start();
    reader.read(lines[i]);
    if (!starts || holds_no_code(lines[i])) {
      if (reader.at_statement_start() && reader.last_code_char() != 0) header_open = reader.last_code_char() == ':';
      continue;
    }
    const std::size_t depth = indentation(lines[i]);
    if (depth > depths.back()) {
      if (!header_open) return fmt::format("unexpected indent at line {}", i + 1);
      depths.push_back(depth);
    } else {
      if (header_open) return fmt::format("expected an indented block after line {}", header_line);
      while (depth < depths.back()) depths.pop_back();
      if (depth != depths.back()) return fmt::format("unindent does not match any outer level at line {}", i + 1);
    }
    header_open = reader.at_statement_start() && reader.last_code_char() == ':';
    header_line = i + 1;
  }
  if (header_open) return fmt::format("expected an indented block after line {}", header_line);
  return std::nullopt;
}

}  // namespace zelk::convergence::python_source
