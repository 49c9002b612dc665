#include "core/convergence/placement.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/tokens.hpp"
#include "core/convergence/python_source.hpp"
#include "core/convergence/traceability.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::placement {
namespace {

using std::string_view;
using Lines = std::vector<string_view>;
using Counts = std::unordered_map<string_view, std::size_t>;

// The block of a line outside every block, and no anchor.
constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// For each line, the innermost pair of braces holding its first token (the
// index of its "{" token), kOutside for none; a line no token starts (one
// inside a literal that runs across lines, a blank line) stands in the
// block of the line before it.
std::vector<std::size_t> brace_blocks(const tokens::Tokens& toks, std::size_t line_count) {
  std::vector<std::size_t> block(line_count, kOutside);
  std::vector<bool> started(line_count, false);
  const std::vector<tokens::Block> blocks = tokens::blocks(toks);
  std::vector<const tokens::Block*> open;
  std::size_t next = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    while (!open.empty() && open.back()->close <= i) open.pop_back();
    const std::size_t line = toks[i].line;
    if (toks[i].starts_line && line < line_count) {
      block[line] = open.empty() ? kOutside : open.back()->open;
      started[line] = true;
    }
    if (next < blocks.size() && blocks[next].open == i) open.push_back(&blocks[next++]);
  }
  for (std::size_t i = 1; i < line_count; ++i) {
    if (!started[i]) block[i] = block[i - 1];
  }
  return block;
}

// For each line, the innermost block under a header ending in ":" that
// holds it (the header's line), kOutside for none; a line no statement
// begins on stands in the block of the line before it.
std::vector<std::size_t> indented_blocks(const Lines& lines, const tokens::Tokens& toks) {
  const python_source::Structure structure(lines, toks);
  const std::vector<bool>& starts = structure.statement_starts();
  const std::vector<bool> headers = structure.block_headers();
  std::vector<std::size_t> block(lines.size(), kOutside);
  struct Header {
    std::size_t indentation;
    std::size_t line;
  };
  std::vector<Header> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const string_view code = text::trim(lines[i]);
    if (!starts[i] || code.empty() || code.starts_with('#')) {
      block[i] = i > 0 ? block[i - 1] : kOutside;
      continue;
    }
    const std::size_t indentation = python_source::indentation(lines[i]);
    while (!open.empty() && open.back().indentation >= indentation) open.pop_back();
    block[i] = open.empty() ? kOutside : open.back().line;
    if (headers[i]) open.push_back({indentation, i});
  }
  return block;
}

// A text's lines, how often each stands in it, and the block of each line.
struct Read {
  Lines lines;
  Counts counts;
  std::vector<std::size_t> block;

  explicit Read(const ParsedText& text) : lines(diff::split_lines(text.text())) {
    for (const string_view line : lines) ++counts[line];
    block = text.language().indented_blocks ? indented_blocks(lines, text.tokens())
                                            : brace_blocks(text.tokens(), lines.size());
  }

  std::size_t count(string_view line) const {
    const auto it = counts.find(line);
    return it == counts.end() ? 0 : it->second;
  }
};

// For each line of `side`, its anchor's index in `side` (kNone for none):
// the nearest line before it, else after it, in the same block that the
// side and the merge each hold once (`told`).
std::vector<std::size_t> anchors(const Read& side, const std::vector<bool>& told) {
  const std::size_t n = side.lines.size();
  std::vector<std::size_t> before(n, kNone), after(n, kNone);
  for (std::size_t i = 1; i < n; ++i) {
    if (side.block[i] != side.block[i - 1]) continue;
    before[i] = told[i - 1] ? i - 1 : before[i - 1];
  }
  for (std::size_t i = n; i-- > 0;) {
    if (i + 1 == n || side.block[i] != side.block[i + 1]) continue;
    after[i] = told[i + 1] ? i + 1 : after[i + 1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (before[i] == kNone) before[i] = after[i];
  }
  return before;
}

// Where an input's brackets do not pair up, or its blocks do not indent as
// its language requires, the block a line stands in is an accident of that
// fault rather than what its author wrote.
bool blocks_sound(const ParsedText& text) {
  if (tokens::bracket_fault(text.tokens())) return false;
  if (!text.language().indented_blocks) return true;
  const Lines lines = diff::split_lines(text.text());
  return !python_source::Structure(lines, text.tokens()).indentation_fault();
}

std::optional<Misplaced> first_misplaced(const Read& side, const Counts& base, const Read& merged,
                                         const std::unordered_map<string_view, std::size_t>& places,
                                         const Language& language) {
  const std::size_t n = side.lines.size();
  std::vector<bool> told(n);
  for (std::size_t i = 0; i < n; ++i) {
    const string_view line = side.lines[i];
    told[i] = side.count(line) == 1 && merged.count(line) == 1 && !is_trivial(line, language);
  }
  const std::vector<std::size_t> anchor = anchors(side, told);
  for (std::size_t i = 0; i < n; ++i) {
    if (!told[i] || base.contains(side.lines[i]) || anchor[i] == kNone) continue;
    const string_view line = side.lines[i], by = side.lines[anchor[i]];
    if (merged.block[places.at(line)] != merged.block[places.at(by)]) return Misplaced{std::string(line), std::string(by)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Misplaced> misplaced(std::string_view base, std::string_view left, std::string_view right,
                                   const ParsedText& merged) {
  const ParsedText inputs[] = {{merged.language(), merged.analyzer(), base},
                               {merged.language(), merged.analyzer(), left},
                               {merged.language(), merged.analyzer(), right}};
  for (const ParsedText& input : inputs) {
    if (!blocks_sound(input)) return std::nullopt;
  }
  const Read in_merged(merged);
  std::unordered_map<string_view, std::size_t> places;  // a line the merge holds once to its index
  for (std::size_t i = 0; i < in_merged.lines.size(); ++i) {
    if (in_merged.count(in_merged.lines[i]) == 1) places.emplace(in_merged.lines[i], i);
  }
  Counts in_base;
  for (const string_view line : diff::split_lines(base)) ++in_base[line];
  for (const ParsedText* side : {&inputs[1], &inputs[2]}) {
    if (std::optional<Misplaced> found = first_misplaced(Read(*side), in_base, in_merged, places, merged.language())) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::convergence::placement
