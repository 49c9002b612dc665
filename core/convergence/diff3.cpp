#include "core/convergence/diff3.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/convergence/line_ending.hpp"
#include "core/convergence/merge_inputs.hpp"
#include "core/line/lcs.hpp"
#include "core/line/lines.hpp"
#include "core/line/linear_diff.hpp"

namespace zelk::convergence {

using Lines = std::vector<std::string_view>;
using Kind = LineAction::Kind;

LineAction ActionTable::action(std::size_t i) const {
  return {kinds_[i], range(line_start_[i], slot_start_[i + 1])};
}

LineSpan ActionTable::inserted_before(std::size_t i) const {
  return i < kinds_.size() ? range(slot_start_[i], line_start_[i]) : range(slot_start_[i], slot_start_[i]);
}

LineSpan ActionTable::trailing() const { return range(slot_start_.back(), side_.size()); }

// Fills a side's table from its alignment with the base, one base line at a
// time in order: the side lines met since the last base line are the ones
// inserted before it.
class ActionTableBuilder {
 public:
  ActionTableBuilder(LineSpan side, std::size_t base_lines) {
    table_.side_ = side;
    table_.kinds_.assign(base_lines, Kind::Keep);
    table_.slot_start_.assign(base_lines + 1, 0);
    table_.line_start_.assign(base_lines, 0);
  }

  // Base line i is side line j.
  void keep(std::size_t i, std::size_t j) {
    table_.line_start_[i] = j;
    table_.slot_start_[i + 1] = j + 1;
  }
  // Base line i is gone; side line j is the next one.
  void remove(std::size_t i, std::size_t j) {
    table_.kinds_[i] = Kind::Delete;
    table_.line_start_[i] = j;
    table_.slot_start_[i + 1] = j;
  }

  // An insertion between two kept base lines may stand higher wherever its
  // last line repeats the kept line above it: the alignment kept the upper
  // copy. Where a higher place ends the insertion with a blank line, it
  // moves to the nearest such place, so that a block added above one like
  // it keeps the first line both start with (a decorator) and ends, as
  // blocks do, with its blank line.
  void raise_insertions_to_blank_ends(LineSpan base) {
    const std::size_t n = table_.kinds_.size();
    const LineSpan side = table_.side_;
    const auto blank = [](std::string_view line) { return text::trim(line).empty(); };
    for (std::size_t i = 1; i <= n; ++i) {
      if (table_.kinds_[i - 1] != Kind::Keep || (i < n && table_.kinds_[i] != Kind::Keep)) continue;
      const std::size_t start = table_.slot_start_[i];
      const std::size_t end = i < n ? table_.line_start_[i] : side.size();
      if (start == end || blank(side[end - 1])) continue;
      for (std::size_t p = 1; p < end - start && p <= i; ++p) {
        const std::size_t above = i - p;  // the base line the insertion passes
        const bool passes = table_.kinds_[above] == Kind::Keep && table_.line_start_[above] == start - p &&
                            side[end - p] == base[above];
        if (!passes) break;
        if (blank(side[end - 1 - p])) {
          for (std::size_t q = 1; q <= p; ++q) {
            table_.line_start_[i - q] = end - q;
            table_.slot_start_[i - q + 1] = end - q + 1;
          }
          break;
        }
      }
    }
  }

  // Folds insertions into runs of deleted base lines: a run becomes a
  // Replace of its first line by everything inserted before and between
  // its lines and before the next kept line. A run that reaches the end
  // leaves the trailing lines where they are.
  ActionTable finish() && {
    const std::size_t n = table_.kinds_.size();
    std::size_t i = 0;
    while (i < n) {
      if (table_.kinds_[i] != Kind::Delete) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && table_.kinds_[j] == Kind::Delete) ++j;
      const std::size_t end = j < n ? table_.line_start_[j] : table_.slot_start_[n];
      if (end > table_.slot_start_[i]) replace_run(table_, i, j, end);
      i = j;
    }
    return std::move(table_);
  }

  // The run of changed base lines that reaches the end of `table`, with the
  // trailing lines folded into it: the end of the file then behaves like
  // its middle. Nothing when the side kept the last base line or added
  // nothing after it.
  static void fold_trailing_into_last_run(ActionTable& table) {
    const std::size_t n = table.kinds_.size();
    if (n == 0 || table.kinds_[n - 1] == Kind::Keep || table.trailing().empty()) return;
    std::size_t start = n - 1;
    while (start > 0 && table.kinds_[start] == Kind::Delete && table.kinds_[start - 1] != Kind::Keep) --start;
    replace_run(table, start, n, table.side_.size());
  }

 private:
  // Base lines [i, j) of `table` become a Replace of line i by side lines
  // [slot_start_[i], end), emptying the slots and lines after it up to j.
  static void replace_run(ActionTable& table, std::size_t i, std::size_t j, std::size_t end) {
    table.kinds_[i] = Kind::Replace;
    table.line_start_[i] = table.slot_start_[i];
    for (std::size_t k = i + 1; k <= j; ++k) {
      table.slot_start_[k] = end;
      if (k < j) table.line_start_[k] = end;
    }
  }

  ActionTable table_;
};

namespace {

struct Texts {
  Lines base;
  Lines left;
  Lines right;
};

// The lines a side shares with the base at its start, and of what follows,
// at its end: set aside before the alignment, so that a side that changed
// one line among repeated ones is read as changing that line.
struct SharedEnds {
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};

SharedEnds shared_ends(LineSpan base, LineSpan side) {
  SharedEnds shared;
  const std::size_t most = std::min(base.size(), side.size());
  while (shared.prefix < most && base[shared.prefix] == side[shared.prefix]) ++shared.prefix;
  while (shared.prefix + shared.suffix < most &&
         base[base.size() - 1 - shared.suffix] == side[side.size() - 1 - shared.suffix]) {
    ++shared.suffix;
  }
  return shared;
}

// What lies between a side's shared ends, in the base and in the side.
struct Middle {
  SharedEnds shared;
  LineSpan base;
  LineSpan side;
};

Middle middle_of(LineSpan base, LineSpan side) {
  const SharedEnds shared = shared_ends(base, side);
  return {shared, base.subspan(shared.prefix, base.size() - shared.prefix - shared.suffix),
          side.subspan(shared.prefix, side.size() - shared.prefix - shared.suffix)};
}

// The side's table from the alignment of its middle (indices within it).
ActionTable table_of(LineSpan base, LineSpan side, const Middle& middle, const std::vector<diff::LcsStep>& steps) {
  ActionTableBuilder builder(side, base.size());
  const std::size_t prefix = middle.shared.prefix;
  for (std::size_t i = 0; i < prefix; ++i) builder.keep(i, i);
  std::size_t next = prefix;  // the side line after those met so far
  for (const diff::LcsStep& step : steps) {
    switch (step.kind) {
      case diff::LcsStep::Kind::Insert:
        ++next;
        break;
      case diff::LcsStep::Kind::Equal:
        builder.keep(prefix + step.a, next++);
        break;
      case diff::LcsStep::Kind::Delete:
        builder.remove(prefix + step.a, next);
        break;
    }
  }
  const std::size_t suffix = middle.shared.suffix;
  for (std::size_t k = 0; k < suffix; ++k) builder.keep(base.size() - suffix + k, side.size() - suffix + k);
  builder.raise_insertions_to_blank_ends(base);
  return std::move(builder).finish();
}

std::vector<diff::LcsStep> lcs_steps(const Middle& middle) {
  return diff::lcs_backtrack(diff::lcs_table(middle.base, middle.side), middle.base, middle.side);
}

}  // namespace

// Both sides aligned with the base between their shared ends: by the LCS
// tables while both fit the budget, else by the linear-space diff within
// its limits.
std::optional<SideTables> align_sides(LineSpan base, LineSpan left_side, LineSpan right_side) {
  const Middle left = middle_of(base, left_side);
  const Middle right = middle_of(base, right_side);
  const std::size_t left_bytes = diff::lcs_table_bytes(left.base, left.side);
  const std::size_t right_bytes = diff::lcs_table_bytes(right.base, right.side);
  std::vector<diff::LcsStep> left_steps;
  std::vector<diff::LcsStep> right_steps;
  if (left_bytes <= kMergeTableBudget && right_bytes <= kMergeTableBudget - left_bytes) {
    left_steps = lcs_steps(left);
    right_steps = lcs_steps(right);
  } else {
    diff::AlignmentLimits limits{kMaxDifferingLines, std::uint64_t{kMergeTableBudget} * 8};
    auto left_linear = diff::linear_space_alignment(left.base, left.side, limits);
    if (!left_linear) return std::nullopt;
    auto right_linear = diff::linear_space_alignment(right.base, right.side, limits);
    if (!right_linear) return std::nullopt;
    left_steps = std::move(*left_linear);
    right_steps = std::move(*right_linear);
  }
  SideTables alignment{table_of(base, left_side, left, left_steps), table_of(base, right_side, right, right_steps)};
  // Where one side kept the last base line and added lines after it, the
  // other side's lines after the last base lines stand at the end too, so
  // the two meet there; otherwise the end behaves like the middle.
  const std::size_t n = base.size();
  const auto kept_last_and_added = [n](const ActionTable& table) {
    return n > 0 && table.action(n - 1).kind == Kind::Keep && !table.trailing().empty();
  };
  if (!kept_last_and_added(alignment.left) && !kept_last_and_added(alignment.right)) {
    ActionTableBuilder::fold_trailing_into_last_run(alignment.left);
    ActionTableBuilder::fold_trailing_into_last_run(alignment.right);
  }
  return alignment;
}

namespace {

// One conflict met by the walk: its lines are views into the left and
// right texts, its base line one into the base.
struct Conflict {
  std::size_t base_start;
  std::optional<std::string_view> base_line;
  LineSpan left;
  LineSpan right;
};

// A side of the merge: its table and the text its lines are views into.
struct Side {
  const ActionTable& table;
  std::string_view text;
};

// Insertion slot s of a side: its lines before base line s, or for s == n
// (the end) its trailing lines.
LineSpan slot_of(const ActionTable& table, std::size_t s) {
  return s < table.base_lines() ? table.inserted_before(s) : table.trailing();
}

// What the side wrote in place of the run of changed base lines that holds
// line k (the run's first line carries it; nothing for a run it deleted).
LineSpan replacement_of_run(const ActionTable& table, std::size_t k) {
  while (k > 0 && table.action(k).kind == Kind::Delete) --k;
  const LineAction action = table.action(k);
  return action.kind == Kind::Replace ? action.lines : LineSpan();
}

// Whether a line of `inserted` that is not blank stands in `replacement`.
bool shares_a_line(LineSpan inserted, LineSpan replacement) {
  const std::unordered_set<std::string_view> lines(replacement.begin(), replacement.end());
  return std::any_of(inserted.begin(), inserted.end(),
                     [&](std::string_view line) { return !text::trim(line).empty() && lines.contains(line); });
}

bool same_lines(LineSpan a, LineSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// The lines of one side from the start of `first` to the end of `last`,
// both ranges of the same side's lines with `first` not after `last`.
LineSpan through(LineSpan first, LineSpan last) {
  return LineSpan(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
}

// Per base line of `table`'s base, whether the side removed it with nothing
// in its place, as part of a run of such lines that holds a line that is
// not blank: a block the side deleted (a run of blank lines is spacing,
// not a block).
std::vector<bool> deleted_blocks(const ActionTable& table, LineSpan base) {
  const std::size_t n = table.base_lines();
  std::vector<bool> deleted(n, false);
  std::size_t i = 0;
  while (i < n) {
    if (table.action(i).kind != Kind::Delete) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && table.action(j).kind == Kind::Delete) ++j;
    // A run whose first line is preceded by a Replace is the rest of that
    // replacement.
    const bool replaced = i > 0 && table.action(i - 1).kind == Kind::Replace;
    const LineSpan run = base.subspan(i, j - i);
    const bool holds_text =
        std::any_of(run.begin(), run.end(), [](std::string_view line) { return !text::trim(line).empty(); });
    for (; i < j; ++i) deleted[i] = !replaced && holds_text;
  }
  return deleted;
}

// Which insertion slots next to a base line join that line's region.
enum Joined : std::uint8_t { kSlotBefore = 1, kSlotAfter = 2 };

// Per base line, the insertion slots that join its region rather than
// merging on their own. Only slots where one side alone inserted lines
// qualify; that side kept both neighbouring base lines (a side's insertion
// next to a line it changed is part of that change). The other side:
// - changed the base lines on both sides of the slot: the slot joins the
//   line after it, which that side deleted (its run's replacement stands at
//   the run's first line), so the region is a delete against a change;
// - deleted the block directly after or before the slot: the slot joins
//   the block's line next to it (a decorator, a comment or a body line
//   written for a block goes with it, not onto its neighbour);
// - replaced the line after the slot by lines sharing a non-blank line with
//   the insertion: the slot joins that line;
// - changed the line before the slot, its run's replacement sharing a
//   non-blank line with the insertion: the slot joins that line.
std::vector<std::uint8_t> joined_slots(LineSpan base, const ActionTable& left, const ActionTable& right) {
  const std::size_t n = left.base_lines();
  const std::vector<bool> deleted_by_left = deleted_blocks(left, base);
  const std::vector<bool> deleted_by_right = deleted_blocks(right, base);
  std::vector<std::uint8_t> joined(n, 0);
  for (std::size_t s = 0; s <= n; ++s) {
    const LineSpan l = slot_of(left, s);
    const LineSpan r = slot_of(right, s);
    if (l.empty() == r.empty()) continue;
    const LineSpan inserted = l.empty() ? r : l;
    const ActionTable& other = l.empty() ? left : right;
    const std::vector<bool>& deleted = l.empty() ? deleted_by_left : deleted_by_right;
    const bool before_changed = s > 0 && other.action(s - 1).kind != Kind::Keep;
    const LineAction after = s < n ? other.action(s) : LineAction{};
    const bool after_changed = after.kind != Kind::Keep;
    if ((before_changed && after_changed) || (s < n && deleted[s]) ||
        (after_changed && shares_a_line(inserted, after.lines))) {
      joined[s] |= kSlotBefore;
    } else if (before_changed && (deleted[s - 1] || shares_a_line(inserted, replacement_of_run(other, s - 1)))) {
      joined[s - 1] |= kSlotAfter;
    }
  }
  return joined;
}

// How a side changed the line breaks of the base lines it kept at one
// place: per break ("\n" or "\r\n"), the other break where the side gave it
// to every kept line that had it in the base. Lines the other side wrote at
// that place take it too, so that of two sides, one changing a line's text
// and one only its ending, both have their way.
class EndingChange {
 public:
  void add(std::string_view base_ending, std::string_view side_ending) {
    if (base_ending.empty() || side_ending.empty()) return;
    Became& became = became_[index(base_ending)];
    if (!became.seen) {
      became = {true, side_ending};
    } else if (became.ending != side_ending) {
      became.ending = base_ending;  // changed on some lines only: no change
    }
  }

  std::string_view apply(std::string_view ending) const {
    if (ending.empty()) return ending;
    const Became& became = became_[index(ending)];
    return became.seen ? became.ending : ending;
  }

 private:
  struct Became {
    bool seen = false;
    std::string_view ending;
  };
  static std::size_t index(std::string_view ending) { return ending == line_ending::kLf ? 0 : 1; }

  std::array<Became, 2> became_;
};

// Walks the base line by line with both sides' tables, handing the sink
// the lines that merge (`sink.take(lines, text, change)`, each line a view
// into `text`, its ending changed by `change`) and each conflict
// (`sink.conflict(conflict)`) in walk order.
template <class Sink>
class MergeWalk {
 public:
  MergeWalk(const Lines& base, std::string_view base_text, Side left, Side right, Sink& sink)
      : base_(base), base_text_(base_text), left_(left), right_(right), sink_(sink),
        joined_(joined_slots(base, left.table, right.table)) {}

  void run() {
    const std::size_t n = base_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!slot_joined(i)) slot(i);
      if (joined_[i] != 0) {
        joined_line(i);
      } else {
        line(i);
      }
    }
    if (!slot_joined(n)) slot(n);
  }

 private:
  bool slot_joined(std::size_t s) const {
    return (s < base_.size() && (joined_[s] & kSlotBefore) != 0) || (s > 0 && (joined_[s - 1] & kSlotAfter) != 0);
  }

  void slot(std::size_t s) {
    const LineSpan l = slot_of(left_.table, s);
    const LineSpan r = slot_of(right_.table, s);
    const std::size_t from = s > 0 ? s - 1 : 0;
    const std::size_t to = std::min(s + 1, base_.size());
    if (r.empty() || same_lines(l, r)) {
      sink_.take(l, left_.text, ending_change(right_, from, to));
    } else if (l.empty()) {
      sink_.take(r, right_.text, ending_change(left_, from, to));
    } else {
      sink_.conflict(Conflict{s + 1, std::nullopt, l, r});
    }
  }

  void line(std::size_t i) {
    const LineAction l = left_.table.action(i);
    const LineAction r = right_.table.action(i);
    if (l.kind == Kind::Keep && r.kind == Kind::Keep) {
      kept(i, l.lines.front(), r.lines.front());
    } else if (l.kind == Kind::Replace && r.kind == Kind::Keep) {
      sink_.take(l.lines, left_.text, ending_change(right_, i, run_end(left_.table, i)));
    } else if (r.kind == Kind::Replace && l.kind == Kind::Keep) {
      sink_.take(r.lines, right_.text, ending_change(left_, i, run_end(right_.table, i)));
    } else if (l.kind == Kind::Replace || r.kind == Kind::Replace) {
      if (same_lines(l.lines, r.lines)) {
        sink_.take(l.lines, left_.text);
      } else {
        sink_.conflict(Conflict{i + 1, base_[i], l.lines, r.lines});
      }
    }
    // Any other pair has a Delete and no Replace: the line goes.
  }

  // A line both sides kept, with the ending of the side that changed it.
  void kept(std::size_t i, std::string_view left_line, std::string_view right_line) {
    if (diff::ending_after(left_line, left_.text) != diff::ending_after(base_[i], base_text_)) {
      sink_.take(LineSpan(&left_line, 1), left_.text);
    } else {
      sink_.take(LineSpan(&right_line, 1), right_.text);
    }
  }

  // The end of the run of changed base lines that starts at line i.
  std::size_t run_end(const ActionTable& table, std::size_t i) const {
    std::size_t end = i + 1;
    while (end < base_.size() && table.action(end).kind == Kind::Delete) ++end;
    return end;
  }

  // How `side` changed the endings of the base lines [from, to) it kept.
  EndingChange ending_change(const Side& side, std::size_t from, std::size_t to) const {
    EndingChange change;
    for (std::size_t k = from; k < to; ++k) {
      const LineAction action = side.table.action(k);
      if (action.kind == Kind::Keep) {
        change.add(diff::ending_after(base_[k], base_text_), diff::ending_after(action.lines.front(), side.text));
      }
    }
    return change;
  }

  // A base line with the slots that joined it: one side's lines against the
  // other's, a conflict unless they are equal.
  void joined_line(std::size_t i) {
    const auto side_lines = [&](const ActionTable& table) {
      const LineSpan line = table.action(i).lines;
      return through((joined_[i] & kSlotBefore) != 0 ? slot_of(table, i) : line,
                     (joined_[i] & kSlotAfter) != 0 ? slot_of(table, i + 1) : line);
    };
    const LineSpan l = side_lines(left_.table);
    const LineSpan r = side_lines(right_.table);
    if (same_lines(l, r)) {
      sink_.take(l, left_.text);
    } else {
      sink_.conflict(Conflict{i + 1, base_[i], l, r});
    }
  }

  const Lines& base_;
  std::string_view base_text_;
  Side left_;
  Side right_;
  Sink& sink_;
  std::vector<std::uint8_t> joined_;
};

std::vector<std::string> copies(LineSpan lines) { return std::vector<std::string>(lines.begin(), lines.end()); }

ConflictRegion region_of(const Conflict& conflict) {
  ConflictRegion region{conflict.base_start, {}, copies(conflict.left), copies(conflict.right)};
  if (conflict.base_line) region.base_lines.emplace_back(*conflict.base_line);
  return region;
}

// The three texts a merge writes from, and how it writes them: each line
// with its own ending, a line break it adds as the sides end their lines,
// the merged byte-order mark first.
struct Writing {
  std::string_view base;
  std::string_view left;
  std::string_view right;
  std::string_view mark;

  diff::LineWriter writer() const {
    const std::size_t estimate = left.size() + right.size() - std::min(base.size(), left.size() + right.size());
    return diff::LineWriter(line_ending::of({left, right}), mark, estimate + estimate / 16 + 64);
  }

  // The text ends with a line ending when either side does, or when its
  // last line is empty (only a line ending writes an empty last line).
  std::string finish(diff::LineWriter&& writer) const {
    const bool ended = writer.last_line_empty() || left.ends_with('\n') || right.ends_with('\n');
    return std::move(writer).finish(ended);
  }
};

void write_lines(diff::LineWriter& writer, LineSpan lines, std::string_view text, const EndingChange& change = {}) {
  for (const std::string_view line : lines) writer.add(line, change.apply(diff::ending_after(line, text)));
}

// Collects the regions of a merge, writing the merged text until the first
// conflict (after it the text is of no use).
class MergeSink {
 public:
  explicit MergeSink(const Writing& writing) : writing_(writing), writer_(writing.writer()) {}

  void take(LineSpan lines, std::string_view text, const EndingChange& change = {}) {
    if (regions_.empty()) write_lines(writer_, lines, text, change);
  }
  void conflict(const Conflict& conflict) { regions_.push_back(region_of(conflict)); }

  MergeResult result() && {
    if (!regions_.empty()) return std::move(regions_);
    return writing_.finish(std::move(writer_));
  }

 private:
  const Writing& writing_;
  diff::LineWriter writer_;
  std::vector<ConflictRegion> regions_;
};

// Writes the rebuilt text: region k's resolution in its place, or the
// fallback of both sides' lines.
class RebuildSink {
 public:
  RebuildSink(const Writing& writing, const Texts& texts, const std::vector<RegionResolution>& resolutions,
              std::vector<Range>* spans)
      : writing_(writing), texts_(texts), writer_(writing.writer()), resolutions_(resolutions), spans_(spans) {}

  void take(LineSpan lines, std::string_view text, const EndingChange& change = {}) {
    write_lines(writer_, lines, text, change);
  }

  void conflict(const Conflict& conflict) {
    const std::size_t start = writer_.lines();
    if (next_ < resolutions_.size() && !resolutions_[next_].content.empty()) {
      resolve(conflict, resolutions_[next_].content);
    } else {
      write_lines(writer_, conflict.left, writing_.left);
      write_lines(writer_, conflict.right, writing_.right);
    }
    ++next_;
    if (spans_ != nullptr) spans_->emplace_back(start, writer_.lines());
  }

  std::string result() && { return writing_.finish(std::move(writer_)); }

 private:
  using Endings = std::unordered_map<std::string_view, std::string_view>;

  static void add_endings(Endings& endings, LineSpan lines, std::string_view text) {
    for (const std::string_view line : lines) endings.try_emplace(line, diff::ending_after(line, text));
  }

  // A resolution's line ends as the same line does in the region's left
  // lines, else its right lines, else its base line, else anywhere in the
  // left, right or base text; a line no input holds has no ending of its
  // own (the writer gives it the one the merge adds).
  void resolve(const Conflict& conflict, const std::vector<std::string>& lines) {
    Endings region;
    add_endings(region, conflict.left, writing_.left);
    add_endings(region, conflict.right, writing_.right);
    if (conflict.base_line) add_endings(region, LineSpan(&*conflict.base_line, 1), writing_.base);
    for (const std::string& line : lines) writer_.add(line, ending_of(region, line));
  }

  std::string_view ending_of(const Endings& region, std::string_view line) {
    if (const auto found = region.find(line); found != region.end()) return found->second;
    const Endings& file = file_endings();
    const auto found = file.find(line);
    return found == file.end() ? std::string_view() : found->second;
  }

  // Made on the first resolution line its region does not hold.
  const Endings& file_endings() {
    if (!file_endings_) {
      file_endings_.emplace();
      add_endings(*file_endings_, texts_.left, writing_.left);
      add_endings(*file_endings_, texts_.right, writing_.right);
      add_endings(*file_endings_, texts_.base, writing_.base);
    }
    return *file_endings_;
  }

  const Writing& writing_;
  const Texts& texts_;
  diff::LineWriter writer_;
  const std::vector<RegionResolution>& resolutions_;
  std::vector<Range>* spans_;
  std::size_t next_ = 0;
  std::optional<Endings> file_endings_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_mark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

// Whether a merge of the texts starts with a byte-order mark: a side that
// added or removed it changed the file, like a side that changed a line.
bool merged_mark(std::string_view base, std::string_view left, std::string_view right) {
  const bool b = base.starts_with(kByteOrderMark);
  const bool l = left.starts_with(kByteOrderMark);
  const bool r = right.starts_with(kByteOrderMark);
  return l == r ? l : (b == l ? r : l);
}

}  // namespace

ActionTable build_action_table(LineSpan base, LineSpan side) {
  const Middle middle = middle_of(base, side);
  return table_of(base, side, middle, lcs_steps(middle));
}

// The texts' lines and both sides' tables; no tables for a file too large
// to align.
struct LineMerge::Aligned {
  Texts texts;
  std::optional<SideTables> tables;
};

LineMerge::LineMerge(std::string_view base, std::string_view left, std::string_view right)
    : whole_left_(left),
      whole_right_(right),
      whole_base_(base),
      base_(without_mark(base)),
      left_(without_mark(left)),
      right_(without_mark(right)),
      mark_(merged_mark(base, left, right) ? kByteOrderMark : std::string_view()) {}

LineMerge::~LineMerge() = default;

std::string_view LineMerge::without_byte_order_mark(std::string_view merged) const {
  return merged.starts_with(mark_) ? merged.substr(mark_.size()) : merged;
}

const MergeInputs& LineMerge::read_as(const ParsedText& merged) const {
  for (const std::unique_ptr<const MergeInputs>& read : read_) {
    if (&read->base.language() == &merged.language() && &read->base.analyzer() == &merged.analyzer()) return *read;
  }
  const Language& language = merged.language();
  const LanguageAnalyzer& analyzer = merged.analyzer();
  read_.emplace_back(
      new MergeInputs{{language, analyzer, base_}, {language, analyzer, left_}, {language, analyzer, right_}});
  return *read_.back();
}

const LineMerge::Aligned& LineMerge::aligned() const {
  if (!aligned_) {
    auto made = std::make_unique<Aligned>();
    made->texts = {diff::split_lines(base_), diff::split_lines(left_), diff::split_lines(right_)};
    made->tables = align_sides(made->texts.base, made->texts.left, made->texts.right);
    aligned_ = std::move(made);
  }
  return *aligned_;
}

MergeResult LineMerge::merge() const {
  if (whole_left_ == whole_right_) return std::string(whole_left_);
  if (whole_base_ == whole_left_) return std::string(whole_right_);
  if (whole_base_ == whole_right_) return std::string(whole_left_);
  const Aligned& a = aligned();
  const Texts& texts = a.texts;
  if (!a.tables) {
    ConflictRegion region{1, copies(texts.base), copies(texts.left), copies(texts.right)};
    region.unaligned = true;
    return std::vector<ConflictRegion>{std::move(region)};
  }
  const Writing writing{base_, left_, right_, mark_};
  MergeSink sink(writing);
  MergeWalk(texts.base, base_, Side{a.tables->left, left_}, Side{a.tables->right, right_}, sink).run();
  return std::move(sink).result();
}

std::string LineMerge::rebuild(const std::vector<RegionResolution>& resolutions, std::vector<Range>* spans) const {
  const Aligned& a = aligned();
  const Texts& texts = a.texts;
  if (spans != nullptr) spans->clear();
  const Writing writing{base_, left_, right_, mark_};
  RebuildSink sink(writing, texts, resolutions, spans);
  if (a.tables) {
    MergeWalk(texts.base, base_, Side{a.tables->left, left_}, Side{a.tables->right, right_}, sink).run();
  } else {
    sink.conflict(Conflict{1, std::nullopt, texts.left, texts.right});
  }
  return std::move(sink).result();
}

MergeResult three_way_merge(std::string_view base, std::string_view left, std::string_view right) {
  return LineMerge(base, left, right).merge();
}

std::string rebuild_with_resolutions(std::string_view base, std::string_view left, std::string_view right,
                                     [[maybe_unused]] const std::vector<ConflictRegion>& regions,
                                     const std::vector<RegionResolution>& resolutions, std::vector<Range>* spans) {
  return LineMerge(base, left, right).rebuild(resolutions, spans);
}

}  // namespace zelk::convergence
