#include "core/convergence/placement.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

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
  const std::vector<bool> headers = structure.block_headers();
  LineBlocks out(lines.size());
  std::vector<bool> started(lines.size(), false);
  python_source::walk_indented<std::size_t>(
      lines, structure.statement_starts(),
      [&](std::size_t line, string_view, std::optional<std::size_t> around) -> std::optional<std::size_t> {
        started[line] = true;
        out.of[line] = around.value_or(kOutside);
        if (!headers[line]) return std::nullopt;
        out.opened[line] = line;
        return line;
      },
      [](std::size_t, std::size_t) {});
  out.place_unstarted(started);
  return out;
}

// The blocks of each line of `text`, by its language's reading.
LineBlocks blocks_of(const ParsedText& text) {
  return text.language().indented_blocks ? indented_blocks(text.lines(), text.statements())
                                         : brace_blocks(text.tokens(), text.blocks(), text.lines().size());
}

// How many of the first lines of `side` the merge holds as they are and
// reads alike: a text is read from its start, so up to there their tokens,
// and the blocks of their lines, are the same. In a language of indented
// blocks a statement running on past the shared lines opens a block or
// not by what follows them, so they end where the merge's last statement
// before begins.
std::size_t read_alike(const ParsedText& side, const ParsedText& merged) {
  const Lines& own = side.lines();
  const Lines& held = merged.lines();
  std::size_t shared = 0;
  while (shared < own.size() && shared < held.size() && own[shared] == held[shared]) ++shared;
  if (shared == own.size() || !merged.language().indented_blocks) return shared;
  const std::vector<bool>& starts = merged.statements().statement_starts();
  while (shared > 0 && (shared >= starts.size() || !starts[shared])) --shared;
  return shared;
}

// The anchor of a line, looked for past the lines whose blocks are read.
constexpr std::size_t kUnread = kNone - 1;

// One side read against the merge: which of its lines can be told apart
// (the side and the merge each hold it once, and it is no trivial line),
// asked only of the lines an anchor is looked for among.
class Side {
 public:
  Side(const ParsedText& text, const ParsedText& merged)
      : text_(text), merged_(merged), told_(text.lines().size(), kUnasked) {}

  const ParsedText& text() const { return text_; }

  // The lines the side added (the base lacks them) that can be told apart,
  // in order.
  std::vector<std::size_t> added(const ParsedText& base) {
    std::vector<std::size_t> out;
    for (const auto& [line, count] : text_.line_counts()) {
      if (count.count == 1 && base.count(line) == 0 && told(count.first)) out.push_back(count.first);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The anchor of line `i`: the nearest line before it in the same block
  // that can be told apart, or the line that opens that block where none
  // is and it can be, else the nearest such line after it in the same
  // block; kNone for none. `blocks` holds the side's blocks of its first
  // `read` lines: kUnread where the anchor is looked for past them.
  std::size_t anchor(std::size_t i, const LineBlocks& blocks, std::size_t read) {
    const std::vector<std::size_t>& of = blocks.of;
    for (std::size_t j = i; j > 0; --j) {
      if (of[j] == of[j - 1]) {
        if (told(j - 1)) return j - 1;
        continue;
      }
      if (blocks.opened[j - 1] != kNone && blocks.opened[j - 1] == of[j] && told(j - 1)) return j - 1;
      break;
    }
    for (std::size_t j = i; j + 1 < told_.size(); ++j) {
      if (j + 1 >= read) return kUnread;
      if (of[j] != of[j + 1]) break;
      if (told(j + 1)) return j + 1;
    }
    return kNone;
  }

 private:
  static constexpr std::int8_t kUnasked = -1;

  bool told(std::size_t i) {
    if (told_[i] == kUnasked) {
      const string_view line = text_.lines()[i];
      told_[i] = text_.count(line) == 1 && merged_.count(line) == 1 && !is_trivial(line, merged_.language()) ? 1 : 0;
    }
    return told_[i] == 1;
  }

  const ParsedText& text_;
  const ParsedText& merged_;
  std::vector<std::int8_t> told_;
};

// The merge and the blocks of its lines, read on the first ask.
class Merged {
 public:
  explicit Merged(const ParsedText& text) : text_(text) {}

  const ParsedText& text() const { return text_; }
  const LineBlocks& blocks() {
    if (!blocks_) blocks_ = blocks_of(text_);
    return *blocks_;
  }
  // The index of a line the merge holds once.
  std::size_t place(string_view line) const { return text_.line_counts().at(line).first; }

 private:
  const ParsedText& text_;
  std::optional<LineBlocks> blocks_;
};

// Whether each of `lines` of the side, and its anchor, are among the first
// lines the merge reads alike (read_alike): there the side's blocks are the
// merge's, and so every such line stands by its anchor.
bool stand_where_read_alike(Side& side, Merged& merged, const std::vector<std::size_t>& lines) {
  const std::size_t alike = read_alike(side.text(), merged.text());
  if (lines.back() >= alike) return false;
  return std::all_of(lines.begin(), lines.end(),
                     [&](std::size_t i) { return side.anchor(i, merged.blocks(), alike) != kUnread; });
}

// The first of `lines` of the side that the merge holds away from its
// anchor.
std::optional<Misplaced> first_misplaced(Side& side, Merged& merged, const std::vector<std::size_t>& lines) {
  const LineBlocks own = blocks_of(side.text());
  const Lines& text = side.text().lines();
  const LineBlocks& held = merged.blocks();
  for (const std::size_t i : lines) {
    const std::size_t anchor = side.anchor(i, own, text.size());
    if (anchor == kNone) continue;
    const string_view line = text[i], by = text[anchor];
    // An anchor that opens the line's block must open the block the merge
    // holds it in; any other stands in that block.
    const bool opens = own.of[anchor] != own.of[i];
    const std::size_t expected = opens ? held.opened[merged.place(by)] : held.of[merged.place(by)];
    if (opens && expected == kNone) continue;  // the merge reads that line otherwise: no block to judge by
    if (held.of[merged.place(line)] != expected) return Misplaced{std::string(line), std::string(by)};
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
  Merged read(merged);
  for (const ParsedText* text : {&inputs.left, &inputs.right}) {
    Side side(*text, merged);
    const std::vector<std::size_t> added = side.added(inputs.base);
    if (added.empty() || stand_where_read_alike(side, read, added)) continue;
    if (std::optional<Misplaced> found = first_misplaced(side, read, added)) {
      // Asked only now: most merges misplace nothing, and their inputs'
      // brackets need not be read for it.
      const bool sound = blocks_sound(inputs.base) && blocks_sound(inputs.left) && blocks_sound(inputs.right);
      return sound ? found : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::convergence::placement
