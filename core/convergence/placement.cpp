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

namespace zelk::convergence::placement {
namespace {

using std::string_view;
using Lines = std::vector<string_view>;

// The block of a line outside every block, no anchor, a line that opens
// no block.
constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// For each line, the block holding it and the block it opens (the one open
// after it that was not before it; kNone for none), each named alike by
// the language's reading.
struct LineBlocks {
  std::vector<std::size_t> of;
  std::vector<std::size_t> opened;

  explicit LineBlocks(std::size_t line_count) : of(line_count, kOutside), opened(line_count, kNone) {}

  // A line no token (or no statement) starts, a blank line or one inside a
  // literal that runs across lines, stands in the block open after the
  // line before it.
  void place_unstarted(const std::vector<bool>& started) {
    for (std::size_t i = 1; i < of.size(); ++i) {
      if (!started[i]) of[i] = opened[i - 1] != kNone ? opened[i - 1] : of[i - 1];
    }
  }
};

// For each line, the innermost pair of braces holding its first token (the
// index of its "{" token), kOutside for none; and the innermost pair that
// it opens and leaves open.
LineBlocks brace_blocks(const tokens::Tokens& toks, const std::vector<tokens::Block>& blocks, std::size_t line_count) {
  LineBlocks lines(line_count);
  std::vector<bool> started(line_count, false);
  std::vector<const tokens::Block*> open;
  std::size_t next = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    while (!open.empty() && open.back()->close <= i) open.pop_back();
    const std::size_t line = toks[i].line;
    if (toks[i].starts_line && line < line_count) {
      lines.of[line] = open.empty() ? kOutside : open.back()->open;
      started[line] = true;
    }
    if (next < blocks.size() && blocks[next].open == i) open.push_back(&blocks[next++]);
  }
  for (const tokens::Block& b : blocks) {
    const std::size_t line = toks[b.open].line;
    const bool left_open = b.close >= toks.size() || toks[b.close].line > line;
    if (line < line_count && left_open) lines.opened[line] = b.open;  // the last opened is the innermost
  }
  lines.place_unstarted(started);
  return lines;
}

// For each line, the innermost block under a header ending in ":" that
// holds it (the header's line), kOutside for none; a header opens its own.
LineBlocks indented_blocks(const Lines& lines, const python_source::Structure& structure) {
  const std::vector<bool>& starts = structure.statement_starts();
  const std::vector<bool> headers = structure.block_headers();
  LineBlocks out(lines.size());
  std::vector<bool> started(lines.size(), false);
  struct Header {
    std::size_t indentation;
    std::size_t line;
  };
  std::vector<Header> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const string_view code = text::trim(lines[i]);
    if (!starts[i] || code.empty() || code.starts_with('#')) continue;
    started[i] = true;
    const std::size_t indentation = python_source::indentation(lines[i]);
    while (!open.empty() && open.back().indentation >= indentation) open.pop_back();
    out.of[i] = open.empty() ? kOutside : open.back().line;
    if (headers[i]) {
      open.push_back({indentation, i});
      out.opened[i] = i;
    }
  }
  out.place_unstarted(started);
  return out;
}

// A text's lines, how often each stands in it, and the blocks of each line.
struct Read {
  const ParsedText& text;
  const Lines& lines;
  LineBlocks blocks;

  explicit Read(const ParsedText& parsed)
      : text(parsed),
        lines(parsed.lines()),
        blocks(parsed.language().indented_blocks ? indented_blocks(lines, parsed.statements())
                                                 : brace_blocks(parsed.tokens(), parsed.blocks(), lines.size())) {}

  std::size_t count(string_view line) const { return text.count(line); }
};

// For each line of `side`, its anchor's index in `side` (kNone for none):
// the nearest line before it in the same block, or the line that opens
// that block where no line before it is told there, else the nearest line
// after it in the same block, that the side and the merge each hold once
// (`told`).
std::vector<std::size_t> anchors(const Read& side, const std::vector<bool>& told) {
  const std::size_t n = side.lines.size();
  const std::vector<std::size_t>& block = side.blocks.of;
  std::vector<std::size_t> before(n, kNone), after(n, kNone);
  for (std::size_t i = 1; i < n; ++i) {
    if (block[i] == block[i - 1]) {
      before[i] = told[i - 1] ? i - 1 : before[i - 1];
    } else if (side.blocks.opened[i - 1] != kNone && side.blocks.opened[i - 1] == block[i] && told[i - 1]) {
      before[i] = i - 1;
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    if (i + 1 == n || block[i] != block[i + 1]) continue;
    after[i] = told[i + 1] ? i + 1 : after[i + 1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (before[i] == kNone) before[i] = after[i];
  }
  return before;
}

std::optional<Misplaced> first_misplaced(const Read& side, const ParsedText& base, const Read& merged,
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
    if (!told[i] || base.count(side.lines[i]) > 0 || anchor[i] == kNone) continue;
    const string_view line = side.lines[i], by = side.lines[anchor[i]];
    // An anchor that opens the line's block must open the block the merge
    // holds it in; any other stands in that block.
    const bool opens = side.blocks.of[anchor[i]] != side.blocks.of[i];
    const std::size_t expected = opens ? merged.blocks.opened[places.at(by)] : merged.blocks.of[places.at(by)];
    if (opens && expected == kNone) continue;  // the merge reads that line otherwise: no block to judge by
    if (merged.blocks.of[places.at(line)] != expected) return Misplaced{std::string(line), std::string(by)};
  }
  return std::nullopt;
}

}  // namespace

bool blocks_sound(const ParsedText& text) {
  if (tokens::bracket_fault(text.tokens())) return false;
  if (!text.language().indented_blocks) return true;
  return !text.statements().indentation_fault();
}

std::optional<Misplaced> misplaced(const MergeInputs& inputs, const ParsedText& merged) {
  for (const ParsedText* input : {&inputs.base, &inputs.left, &inputs.right}) {
    if (!blocks_sound(*input)) return std::nullopt;
  }
  const Read in_merged(merged);
  std::unordered_map<string_view, std::size_t> places;  // a line the merge holds once to its index
  for (std::size_t i = 0; i < in_merged.lines.size(); ++i) {
    if (in_merged.count(in_merged.lines[i]) == 1) places.emplace(in_merged.lines[i], i);
  }
  for (const ParsedText* side : {&inputs.left, &inputs.right}) {
    if (std::optional<Misplaced> found = first_misplaced(Read(*side), inputs.base, in_merged, places, merged.language())) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::convergence::placement
