#include "core/convergence/literals.hpp"

#include <unordered_set>

#include "core/convergence/python_source.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::literals {
namespace {

using std::string_view;

// A single quote opens a character literal only when an escape follows or
// it closes after one character; otherwise it starts a lifetime or a loop
// label, which never closes.
bool opens_char_literal(string_view line, std::size_t quote) {
  const std::size_t next = quote + 1;
  if (next >= line.size()) return false;
  if (line[next] == '\\') return true;
  std::size_t after = next + 1;
  while (after < line.size() && (static_cast<unsigned char>(line[after]) & 0xC0) == 0x80) ++after;
  return after < line.size() && line[after] == '\'';
}

// The number of "#" of a Rust raw string that opens at `at` ("r", any "#",
// then a double quote), or -1 when none opens there.
int raw_string_hashes(string_view line, std::size_t at) {
  if (line[at] != 'r') return -1;
  if (at > 0) {
    const char before = line[at - 1];
    const bool word = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                      (before >= '0' && before <= '9') || before == '_';
    if (word && before != 'b') return -1;  // part of a name, except the "b" of a raw byte string
  }
  std::size_t i = at + 1;
  int hashes = 0;
  while (i < line.size() && line[i] == '#') ++i, ++hashes;
  return i < line.size() && line[i] == '"' ? hashes : -1;
}

// Follows Go, JavaScript, TypeScript or Rust source line by line: line and
// block comments, one-line strings and character literals, and the
// literals that run across lines (a template literal's "${...}" read as
// code, nested literals inside it not followed).
class CLikeReader {
 public:
  explicit CLikeReader(Lang lang) : lang_(lang) {}

  bool inside_literal() const { return state_ == State::Backtick || state_ == State::Double || state_ == State::Raw; }

  void read(string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
      switch (state_) {
        case State::Code: i = in_code(line, i); break;
        case State::BlockComment: i = to_block_comment_end(line, i); break;
        case State::Backtick: i = to_backtick_end(line, i); break;
        case State::Double: i = to_quote_end(line, i, '"', true); break;
        case State::Raw: i = to_raw_end(line, i); break;
      }
    }
  }

 private:
  enum class State { Code, BlockComment, Backtick, Double, Raw };

  std::size_t in_code(string_view line, std::size_t i) {
    const char c = line[i];
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (c == '/' && next == '/') return line.size();
    if (c == '/' && next == '*') {
      state_ = State::BlockComment;
      return i + 2;
    }
    if (c == '`' && lang_ != Lang::Rust) {
      state_ = State::Backtick;
      return i + 1;
    }
    if (c == '"') {
      if (lang_ == Lang::Rust) {
        state_ = State::Double;
        return i + 1;
      }
      return one_line_string_end(line, i + 1, '"');
    }
    if (c == '\'') {
      if (lang_ == Lang::Rust && !opens_char_literal(line, i)) return i + 1;
      return one_line_string_end(line, i + 1, '\'');
    }
    if (lang_ == Lang::Rust) {
      const int hashes = raw_string_hashes(line, i);
      if (hashes >= 0) {
        state_ = State::Raw;
        raw_hashes_ = hashes;
        return i + 2 + static_cast<std::size_t>(hashes);
      }
    }
    if (template_depth_ > 0) {
      if (c == '{') ++brace_depth_;
      if (c == '}') {
        if (brace_depth_ == 0) {
          --template_depth_;
          state_ = State::Backtick;
        } else {
          --brace_depth_;
        }
      }
    }
    return i + 1;
  }

  std::size_t to_block_comment_end(string_view line, std::size_t i) {
    const std::size_t end = line.find("*/", i);
    if (end == string_view::npos) return line.size();
    state_ = State::Code;
    return end + 2;
  }

  std::size_t to_quote_end(string_view line, std::size_t i, char quote, bool escapes) {
    for (; i < line.size(); ++i) {
      if (escapes && line[i] == '\\') {
        ++i;
      } else if (line[i] == quote) {
        state_ = State::Code;
        return i + 1;
      }
    }
    return line.size();
  }

  std::size_t to_backtick_end(string_view line, std::size_t i) {
    if (lang_ == Lang::Go) return to_quote_end(line, i, '`', false);
    for (; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '`') {
        state_ = State::Code;
        return i + 1;
      } else if (line[i] == '$' && i + 1 < line.size() && line[i + 1] == '{') {
        state_ = State::Code;
        ++template_depth_;
        brace_depth_ = 0;
        return i + 2;
      }
    }
    return line.size();
  }

  std::size_t to_raw_end(string_view line, std::size_t i) {
    for (; i < line.size(); ++i) {
      if (line[i] != '"') continue;
      std::size_t end = i + 1;
      int hashes = 0;
      while (hashes < raw_hashes_ && end < line.size() && line[end] == '#') ++end, ++hashes;
      if (hashes == raw_hashes_) {
        state_ = State::Code;
        return end;
      }
    }
    return line.size();
  }

  Lang lang_;
  State state_ = State::Code;
  int raw_hashes_ = 0;
  int template_depth_ = 0;  // "${" expressions open inside template literals
  int brace_depth_ = 0;     // braces open inside the innermost one
};

// Whether some byte of the lines could open a literal that runs across
// lines: without one, no line needs reading.
bool may_open(const Lines& lines, Lang lang) {
  const string_view openers = lang == Lang::Python ? "\"'" : lang == Lang::Rust ? "\"" : "`";
  for (const string_view line : lines) {
    if (line.find_first_of(openers) != string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::size_t one_line_string_end(std::string_view line, std::size_t i, char quote) {
  for (; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == quote) {
      return i + 1;
    }
  }
  return line.size();
}

std::vector<bool> continuations(const Lines& lines, Lang lang) {
  if (lang == Lang::Generic || !may_open(lines, lang)) return std::vector<bool>(lines.size(), false);
  if (lang == Lang::Python) return python_source::string_continuations(lines);
  std::vector<bool> inside;
  inside.reserve(lines.size());
  CLikeReader reader(lang);
  for (const string_view line : lines) {
    inside.push_back(reader.inside_literal());
    reader.read(line);
  }
  return inside;
}

std::vector<Span> multi_line_spans(const std::vector<bool>& continuations) {
  std::vector<Span> spans;
  for (std::size_t i = 1; i < continuations.size(); ++i) {
    if (!continuations[i]) continue;
    if (!continuations[i - 1]) spans.push_back({i - 1, i});
    spans.back().last = i;
  }
  return spans;
}

std::string literal_key(const Lines& lines, Span span) {
  std::string key;
  for (std::size_t i = span.first; i <= span.last && i < lines.size(); ++i) {
    string_view line = lines[i];
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (i > span.first) key += '\n';
    key += line;
  }
  return key;
}

namespace {

// A text's literals across lines, and whether it ends inside one (one more
// line would begin inside it).
struct Reading {
  std::vector<Span> spans;
  bool open_at_end = false;
};

Reading read_literals(Lines lines, Lang lang) {
  lines.emplace_back("x");
  std::vector<bool> inside = continuations(lines, lang);
  const bool open_at_end = inside.back();
  inside.pop_back();
  return {multi_line_spans(inside), open_at_end};
}

}  // namespace

std::vector<bool> touch_foreign_literals(const Lines& merged,
                                         const std::vector<std::pair<std::size_t, std::size_t>>& spans, Lang lang,
                                         const std::vector<std::string_view>& inputs) {
  std::vector<bool> touching(spans.size(), false);
  Reading found = read_literals(merged, lang);
  if (found.open_at_end && !found.spans.empty() && found.spans.back().last + 1 == merged.size()) found.spans.pop_back();
  if (found.spans.empty()) return touching;
  std::unordered_set<std::string> own;
  for (const string_view text : inputs) {
    const Lines lines = diff::split_lines(text);
    const Reading reading = read_literals(lines, lang);
    if (reading.open_at_end) return touching;
    for (const Span& span : reading.spans) own.insert(literal_key(lines, span));
  }
  std::vector<bool> foreign;
  for (const Span& literal : found.spans) foreign.push_back(!own.contains(literal_key(merged, literal)));
  for (std::size_t k = 0; k < spans.size(); ++k) {
    for (std::size_t f = 0; f < found.spans.size() && !touching[k]; ++f) {
      touching[k] = foreign[f] && found.spans[f].first < spans[k].second && spans[k].first <= found.spans[f].last;
    }
  }
  return touching;
}

}  // namespace zelk::convergence::literals
