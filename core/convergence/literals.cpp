#include "core/convergence/literals.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/convergence/analyzers/tokens.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::literals {
namespace {

using std::string_view;

// Whether the lines could hold a literal that runs across lines: an
// escaped line break, or what opens a literal that may hold one (Python's
// triple quotes, a Rust string, a Go raw string or a template literal).
// Without one, no line needs reading.
bool may_open(const Lines& lines, Lang lang) {
  for (const string_view line : lines) {
    if (line.ends_with('\\')) return true;
    switch (lang) {
      case Lang::Python:
        if (line.find("\"\"\"") != string_view::npos || line.find("'''") != string_view::npos) return true;
        break;
      case Lang::Rust:
        if (line.find('"') != string_view::npos) return true;
        break;
      default:
        if (line.find('`') != string_view::npos) return true;
        break;
    }
  }
  return false;
}

// Marks the lines that begin inside `token`, when it is a literal.
void mark_inside(const tokens::Token& token, std::vector<bool>& inside) {
  if (token.kind != tokens::Token::Kind::Literal || inside.empty()) return;
  const std::size_t last = std::min(token.last_line(), inside.size() - 1);
  for (std::size_t line = token.line + 1; line <= last; ++line) inside[line] = true;
}

}  // namespace

std::vector<bool> continuations(const Lines& lines, Lang lang) {
  std::vector<bool> inside(lines.size(), false);
  if (lang == Lang::Generic || !may_open(lines, lang)) return inside;
  const std::string text = diff::join_lines(lines);
  tokens::read(text, lang, [&inside](const tokens::Token& token) { mark_inside(token, inside); });
  return inside;
}

std::vector<bool> continuations(const tokens::Tokens& toks, std::size_t line_count) {
  std::vector<bool> inside(line_count, false);
  for (const tokens::Token& token : toks) mark_inside(token, inside);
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
