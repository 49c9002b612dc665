/*
 * Computes the line diff between two texts. Both are split into lines and aligned into a sequence
 * of equal, delete and insert steps, by an LCS table when both have at most kMaxLcsLines lines and
 * by a one-pass greedy aligner otherwise. The steps are then cut into hunks of context around each
 * change, each line carrying 1-based old and new line numbers. Lines and hunks also write
 * themselves as JSON through either of two writers.
 */
#include "core/line/diff.hpp"

#include <algorithm>
#include <utility>

#include "core/base/json.hpp"
#include "core/base/json_text.hpp"
#include "core/line/lines.hpp"

namespace zelk::diff {
namespace {

using Lines = std::span<const std::string_view>;

// The alignment for large texts: walks both lists once, resynchronising
// after a difference on the nearest equal line within seven lines ahead.
class GreedyAligner {
 public:
  GreedyAligner(Lines a, Lines b) : a_(a), b_(b) {}

  std::vector<LcsStep> run() {
    // An equal pair advances both sides. Otherwise the aligner jumps to the nearest
    // resynchronisation point, and when none exists within reach it marks one line of each side as
    // deleted and inserted.
    while (i_ < a_.size() && j_ < b_.size()) {
      if (a_[i_] == b_[j_]) {
        steps_.push_back(LcsStep::equal(i_++, j_++));
      } else if (const auto point = resync_point()) {
        differ_until(point->first, point->second);
      } else {
        differ_until(i_ + 1, j_ + 1);
      }
    }
    // When one list runs out, the rest of the other becomes plain deletions or insertions.
    differ_until(a_.size(), b_.size());
    return std::move(steps_);
  }

 private:
  static constexpr std::size_t kLookAhead = 7;

  // Tries three searches in order: the current A line further on in B (pure insertions), then the
  // current B line further on in A (pure deletions), then a diagonal equal pair. For a = [x, y]
  // and b = [q, x], b[1] equals a[0], giving (0, 1): q is inserted and x matches.
  std::optional<std::pair<std::size_t, std::size_t>> resync_point() const {
    for (std::size_t k = 1; k <= kLookAhead && j_ + k < b_.size(); ++k) {
      if (b_[j_ + k] == a_[i_]) return std::pair(i_, j_ + k);
    }
    for (std::size_t k = 1; k <= kLookAhead && i_ + k < a_.size(); ++k) {
      if (a_[i_ + k] == b_[j_]) return std::pair(i_ + k, j_);
    }
    for (std::size_t d = 1; d <= kLookAhead && i_ + d < a_.size() && j_ + d < b_.size(); ++d) {
      if (a_[i_ + d] == b_[j_ + d]) return std::pair(i_ + d, j_ + d);
    }
    return std::nullopt;
  }

  // Deletes A up to `a_end`, then inserts B up to `b_end`.
  void differ_until(std::size_t a_end, std::size_t b_end) {
    // Deletions come before insertions, so a replaced block lists its removed lines first.
    for (; i_ < a_end; ++i_) steps_.push_back(LcsStep::deletion(i_));
    for (; j_ < b_end; ++j_) steps_.push_back(LcsStep::insertion(j_));
  }

  Lines a_;
  Lines b_;
  std::size_t i_ = 0;
  std::size_t j_ = 0;
  std::vector<LcsStep> steps_;
};

DiffLine diff_line(const LcsStep& step, Lines a, Lines b) {
  switch (step.kind) {
    case LcsStep::Kind::Equal:
      // Indices are 0-based and line numbers 1-based; only context lines carry both numbers.
      return {LineOp::Context, std::string(a[step.a]), step.a + 1, step.b + 1};
    case LcsStep::Kind::Delete:
      return {LineOp::Remove, std::string(a[step.a]), step.a + 1, std::nullopt};
    case LcsStep::Kind::Insert:
      break;
  }
  return {LineOp::Add, std::string(b[step.b]), std::nullopt, step.b + 1};
}

DiffHunk make_hunk(std::span<const LcsStep> window, Lines a, Lines b) {
  DiffHunk hunk;
  hunk.lines.reserve(window.size());
  for (const LcsStep& step : window) {
    hunk.lines.push_back(diff_line(step, a, b));
    const DiffLine& line = hunk.lines.back();
    if (line.old_lineno) ++hunk.old_count;
    if (line.new_lineno) ++hunk.new_count;
  }
  // The window always holds at least the change that opened it, so front() exists.
  hunk.old_start = hunk.lines.front().old_lineno.value_or(1);
  hunk.new_start = hunk.lines.front().new_lineno.value_or(1);
  return hunk;
}

// Windows of `context` lines around every change, merged when they touch or
// overlap; each merged window is one hunk. The window bounds saturate, so
// any context width is safe.
std::vector<DiffHunk> cut_hunks(std::span<const LcsStep> steps, Lines a, Lines b, std::uint64_t context) {
  const std::size_t total = steps.size();
  std::vector<DiffHunk> hunks;
  std::size_t start = 0;
  std::size_t end = 0;
  bool open = false;
  for (std::size_t p = 0; p < total; ++p) {
    if (steps[p].kind == LcsStep::Kind::Equal) continue;
    // `from` saturates at 0. With total 10, p = 3 and context 2, the window is steps [1, 6).
    const std::size_t from = p > context ? p - static_cast<std::size_t>(context) : 0;
    // Comparing context against the remaining count avoids overflow when context is huge.
    const std::size_t to = context >= total - p ? total : p + static_cast<std::size_t>(context) + 1;
    // `end` is exclusive, so a window starting exactly at `end` touches the open one and extends
    // it instead of starting a new hunk.
    if (open && from <= end) {
      end = to;
      continue;
    }
    if (open) hunks.push_back(make_hunk(steps.subspan(start, end - start), a, b));
    start = from;
    end = to;
    open = true;
  }
  if (open) hunks.push_back(make_hunk(steps.subspan(start, end - start), a, b));
  return hunks;
}

}  // namespace

std::string_view to_string(LineOp op) {
  switch (op) {
    case LineOp::Add:
      return "add";
    case LineOp::Remove:
      return "remove";
    case LineOp::Context:
      break;
  }
  return "context";
}

template <class Out>
void DiffLine::write_json(Out& out) const {
  out.begin_object();
  out.key("op");
  out.string(to_string(op));
  out.key("content");
  out.string(content);
  out.key("old_lineno");
  json::number_or_null(out, old_lineno);
  out.key("new_lineno");
  json::number_or_null(out, new_lineno);
  out.end_object();
}

template <class Out>
void DiffHunk::write_json(Out& out) const {
  out.begin_object();
  out.key("old_start");
  out.number(old_start);
  out.key("old_count");
  out.number(old_count);
  out.key("new_start");
  out.number(new_start);
  out.key("new_count");
  out.number(new_count);
  out.key("lines");
  json::write_array(out, lines);
  out.end_object();
}

// The templates are defined here, so these instantiations are the only writer types callers can
// link against.
template void DiffLine::write_json(json::TextWriter&) const;
template void DiffLine::write_json(json::ValueBuilder&) const;
template void DiffHunk::write_json(json::TextWriter&) const;
template void DiffHunk::write_json(json::ValueBuilder&) const;

std::vector<DiffHunk> compute_line_diff(std::string_view old_text, std::string_view new_text, std::uint64_t context) {
  const std::vector<std::string_view> old_lines = split_lines(old_text);
  const std::vector<std::string_view> new_lines = split_lines(new_text);
  // The LCS table is used only when both sides fit the limit; larger inputs take the cheaper
  // greedy alignment, which may produce longer diffs.
  const std::vector<LcsStep> steps =
      old_lines.size() <= kMaxLcsLines && new_lines.size() <= kMaxLcsLines
          ? lcs_backtrack(lcs_table(old_lines, new_lines), old_lines, new_lines)
          : GreedyAligner(old_lines, new_lines).run();
  return cut_hunks(steps, old_lines, new_lines, context);
}

}  // namespace zelk::diff
