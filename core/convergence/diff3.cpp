#include "core/convergence/diff3.hpp"

#include <limits>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/convergence/line_ending.hpp"
#include "core/line/lcs.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using Lines = std::vector<std::string_view>;
using Kind = LineAction::Kind;

// Moves the pending inserted lines to the end of `slot`.
void flush_pending(Lines& pending, Lines& slot) {
  slot.insert(slot.end(), pending.begin(), pending.end());
  pending.clear();
}

// Folds insertions into runs of deleted base lines: a run becomes a Replace
// of its first line by everything inserted before and between its lines and
// before the next kept line; a run reaching the end of the base takes the
// trailing lines instead, so the end of a file behaves like its middle.
void fold_insertions_into_deletions(ActionTable& table) {
  const std::size_t n = table.actions.size();
  std::size_t i = 0;
  while (i < n) {
    if (table.actions[i].kind != Kind::Delete) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && table.actions[j].kind == Kind::Delete) ++j;
    Lines collected;
    for (std::size_t k = i; k <= j; ++k) flush_pending(table.inserts_before[k], collected);
    if (j == n) flush_pending(table.trailing, collected);
    if (!collected.empty()) table.actions[i] = LineAction{Kind::Replace, std::move(collected)};
    i = j;
  }
}

struct Texts {
  Lines base;
  Lines left;
  Lines right;
};

Texts split(std::string_view base, std::string_view left, std::string_view right) {
  return {diff::split_lines(base), diff::split_lines(left), diff::split_lines(right)};
}

std::span<const std::string_view> from(const Lines& lines, std::size_t start) {
  return std::span<const std::string_view>(lines).subspan(start);
}

// The number of lines `a` and `b` share at their start.
std::size_t common_prefix(const Lines& a, const Lines& b) {
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t n = 0;
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// Where each side's alignment starts: the lines before it are taken as kept.
struct Skip {
  std::size_t left = 0;
  std::size_t right = 0;
};

// Whether the two tables aligned after `skip` would pass the memory budget.
bool over_budget(const Texts& texts, Skip skip) {
  const std::size_t left = diff::lcs_table_bytes(from(texts.base, skip.left), from(texts.left, skip.left));
  const std::size_t right = diff::lcs_table_bytes(from(texts.base, skip.right), from(texts.right, skip.right));
  return left > kMergeTableBudget || right > kMergeTableBudget - left;
}

// The side's table when the lines before `skip` are kept: the line LCS of
// what follows them, its indices moved past them.
ActionTable action_table(const Lines& base, const Lines& side, std::size_t skip) {
  const std::size_t n = base.size();
  ActionTable table;
  table.actions.resize(n);
  table.inserts_before.resize(n + 1);
  const auto b = from(base, skip), s = from(side, skip);
  Lines pending;
  for (const diff::LcsStep& step : diff::lcs_backtrack(diff::lcs_table(b, s), b, s)) {
    switch (step.kind) {
      case diff::LcsStep::Kind::Insert:
        pending.push_back(s[step.b]);
        break;
      case diff::LcsStep::Kind::Equal:
        flush_pending(pending, table.inserts_before[skip + step.a]);
        break;
      case diff::LcsStep::Kind::Delete:
        flush_pending(pending, table.inserts_before[skip + step.a]);
        table.actions[skip + step.a].kind = Kind::Delete;
        break;
    }
  }
  table.trailing = std::move(pending);
  fold_insertions_into_deletions(table);
  return table;
}

struct Alignment {
  ActionTable left;
  ActionTable right;
};

// Both sides aligned with the base: exactly as the line LCS of the whole
// texts gives it while both tables fit the budget; past it, each side only
// after the lines it shares with the base at its start (the common suffix
// is always left out of the table), which keeps a large file with a few
// changes far below the budget. Where lines repeat, that can place an
// insertion elsewhere among equal lines than the whole table would, so it
// is used only where the whole table cannot be. None when even the trimmed
// tables pass the budget.
std::optional<Alignment> align(const Texts& texts) {
  Skip skip;
  if (over_budget(texts, skip)) {
    skip = {common_prefix(texts.base, texts.left), common_prefix(texts.base, texts.right)};
    if (over_budget(texts, skip)) return std::nullopt;
  }
  return Alignment{action_table(texts.base, texts.left, skip.left), action_table(texts.base, texts.right, skip.right)};
}

// One conflict met by the walk, in views of the inputs.
struct Conflict {
  std::size_t base_start;
  std::optional<std::string_view> base_line;
  std::span<const std::string_view> left;
  std::span<const std::string_view> right;
};

using Slot = std::span<const std::string_view>;

void append(Lines& out, Slot lines) { out.insert(out.end(), lines.begin(), lines.end()); }

// Insertion slot s of a side: its lines before base line s, or for s == n
// (the end) those given in `end`.
Slot slot_of(const ActionTable& table, std::size_t s, const Lines& end) {
  return s < table.actions.size() ? Slot(table.inserts_before[s]) : Slot(end);
}

// What the side wrote in place of the run of changed base lines that holds
// line k (the run's first line carries it; nothing for a run it deleted).
Slot replacement_of_run(const ActionTable& table, std::size_t k) {
  while (k > 0 && table.actions[k].kind == Kind::Delete) --k;
  return table.actions[k].kind == Kind::Replace ? Slot(table.actions[k].lines) : Slot();
}

// Whether a line of `inserted` that is not blank stands in `replacement`.
bool shares_a_line(Slot inserted, Slot replacement) {
  const std::unordered_set<std::string_view> lines(replacement.begin(), replacement.end());
  return std::any_of(inserted.begin(), inserted.end(),
                     [&](std::string_view line) { return !text::trim(line).empty() && lines.contains(line); });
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
// - replaced the line after the slot by lines sharing a non-blank line with
//   the insertion: the slot joins that line;
// - changed the line before the slot, its run's replacement sharing a
//   non-blank line with the insertion: the slot joins that line.
std::vector<std::uint8_t> joined_slots(const ActionTable& left, const ActionTable& right, const Lines& left_end,
                                       const Lines& right_end) {
  const std::size_t n = left.actions.size();
  std::vector<std::uint8_t> joined(n, 0);
  for (std::size_t s = 0; s <= n; ++s) {
    const Slot l = slot_of(left, s, left_end);
    const Slot r = slot_of(right, s, right_end);
    if (l.empty() == r.empty()) continue;
    const Slot inserted = l.empty() ? r : l;
    const ActionTable& other = l.empty() ? left : right;
    const bool before_changed = s > 0 && other.actions[s - 1].kind != Kind::Keep;
    const bool after_changed = s < n && other.actions[s].kind != Kind::Keep;
    if ((before_changed && after_changed) ||
        (after_changed && shares_a_line(inserted, other.actions[s].lines))) {
      joined[s] |= kSlotBefore;
    } else if (before_changed && shares_a_line(inserted, replacement_of_run(other, s - 1))) {
      joined[s - 1] |= kSlotAfter;
    }
  }
  return joined;
}

// The lines a side has for base line i: the line itself, nothing, or what
// replaced it.
Slot line_of(const LineAction& action, const std::string_view& base_line) {
  switch (action.kind) {
    case Kind::Keep: return Slot(&base_line, 1);
    case Kind::Delete: return {};
    case Kind::Replace: return action.lines;
  }
  return {};
}

// Walks the base line by line with both action tables, appending the lines
// that merge to `out` and handing each conflict to `on_conflict(conflict,
// out)` in walk order.
template <class OnConflict>
void walk(const Lines& base, const ActionTable& left, const ActionTable& right, Lines& out, OnConflict&& on_conflict) {
  const auto slot = [&](std::size_t base_start, Slot l, Slot r) {
    if (l.empty() || std::equal(l.begin(), l.end(), r.begin(), r.end())) {
      out.insert(out.end(), r.begin(), r.end());
    } else if (r.empty()) {
      out.insert(out.end(), l.begin(), l.end());
    } else {
      on_conflict(Conflict{base_start, std::nullopt, l, r}, out);
    }
  };
  const std::size_t n = base.size();
  Lines left_end = left.inserts_before[n];
  left_end.insert(left_end.end(), left.trailing.begin(), left.trailing.end());
  Lines right_end = right.inserts_before[n];
  right_end.insert(right_end.end(), right.trailing.begin(), right.trailing.end());
  const std::vector<std::uint8_t> joined = joined_slots(left, right, left_end, right_end);
  const auto slot_joined = [&](std::size_t s) {
    return (s < n && (joined[s] & kSlotBefore) != 0) || (s > 0 && (joined[s - 1] & kSlotAfter) != 0);
  };
  // A base line with the slots that joined it: one side's lines against the
  // other's, a conflict unless they are equal.
  const auto joined_line = [&](std::size_t i) {
    const auto side_lines = [&](const ActionTable& table, const Lines& end) {
      Lines lines;
      if ((joined[i] & kSlotBefore) != 0) append(lines, slot_of(table, i, end));
      append(lines, line_of(table.actions[i], base[i]));
      if ((joined[i] & kSlotAfter) != 0) append(lines, slot_of(table, i + 1, end));
      return lines;
    };
    const Lines l = side_lines(left, left_end);
    const Lines r = side_lines(right, right_end);
    if (l == r) {
      append(out, l);
    } else {
      on_conflict(Conflict{i + 1, base[i], l, r}, out);
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!slot_joined(i)) slot(i + 1, left.inserts_before[i], right.inserts_before[i]);
    if (joined[i] != 0) {
      joined_line(i);
      continue;
    }
    const LineAction& l = left.actions[i];
    const LineAction& r = right.actions[i];
    if (l.kind == Kind::Keep && r.kind == Kind::Keep) {
      out.push_back(base[i]);
    } else if (l.kind == Kind::Replace && r.kind != Kind::Replace) {
      if (r.kind == Kind::Keep) {
        append(out, l.lines);
      } else {
        on_conflict(Conflict{i + 1, base[i], l.lines, {}}, out);
      }
    } else if (r.kind == Kind::Replace) {
      if (l.kind == Kind::Keep || l.lines == r.lines) {
        append(out, r.lines);
      } else {
        on_conflict(Conflict{i + 1, base[i], l.lines, r.lines}, out);
      }
    }
    // Any other pair has a Delete and no Replace: the line goes.
  }
  if (!slot_joined(n)) slot(n + 1, left_end, right_end);
}

// Joins merged lines with the sides' line ending and ends the text with one
// when either side ends with a line feed, or when the last line is empty
// (only a terminator writes an empty last line, so dropping it would lose
// that line).
std::string join_merged(const Lines& lines, std::string_view left, std::string_view right) {
  const bool ended = !lines.empty() && (lines.back().empty() || left.ends_with('\n') || right.ends_with('\n'));
  return line_ending::join(lines, line_ending::of({left, right}), ended);
}

std::vector<std::string> copies(std::span<const std::string_view> lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

ConflictRegion whole_file_region(const Texts& texts) {
  ConflictRegion region{1, copies(texts.base), copies(texts.left), copies(texts.right)};
  region.unaligned = true;
  return region;
}

// The lines that stand for conflict k in a rebuild; their range of `out`
// goes to `spans` when given.
void resolve_into(Lines& out, std::size_t k, const std::vector<RegionResolution>& resolutions,
                  std::span<const std::string_view> left, std::span<const std::string_view> right,
                  std::vector<Range>* spans) {
  const std::size_t start = out.size();
  if (k < resolutions.size() && !resolutions[k].content.empty()) {
    for (const std::string& line : resolutions[k].content) out.push_back(line);
  } else {
    append(out, left);
    append(out, right);
  }
  if (spans != nullptr) spans->emplace_back(start, out.size());
}

}  // namespace

ActionTable build_action_table(const Lines& base, const Lines& side) { return action_table(base, side, 0); }

// The texts' lines and both sides' tables; no tables for a file too large
// to align.
struct LineMerge::Aligned {
  Texts texts;
  std::optional<Alignment> tables;
};

LineMerge::LineMerge(std::string_view base, std::string_view left, std::string_view right)
    : base_(base), left_(left), right_(right) {}

LineMerge::~LineMerge() = default;

const LineMerge::Aligned& LineMerge::aligned() const {
  if (!aligned_) {
    Texts texts = split(base_, left_, right_);
    std::optional<Alignment> tables = align(texts);
    aligned_ = std::make_unique<const Aligned>(Aligned{std::move(texts), std::move(tables)});
  }
  return *aligned_;
}

MergeResult LineMerge::merge() const {
  if (left_ == right_) return std::string(left_);
  if (base_ == left_) return std::string(right_);
  if (base_ == right_) return std::string(left_);
  const Aligned& a = aligned();
  const Texts& texts = a.texts;
  if (!a.tables) return std::vector<ConflictRegion>{whole_file_region(texts)};

  Lines merged;
  merged.reserve(texts.base.size() + texts.left.size() + texts.right.size());
  std::vector<ConflictRegion> regions;
  walk(texts.base, a.tables->left, a.tables->right, merged, [&](const Conflict& conflict, Lines&) {
    ConflictRegion region{conflict.base_start, {}, copies(conflict.left), copies(conflict.right)};
    if (conflict.base_line) region.base_lines.emplace_back(*conflict.base_line);
    regions.push_back(std::move(region));
  });
  if (!regions.empty()) return regions;
  return join_merged(merged, left_, right_);
}

std::string LineMerge::rebuild(const std::vector<RegionResolution>& resolutions, std::vector<Range>* spans) const {
  const Aligned& a = aligned();
  const Texts& texts = a.texts;
  Lines merged;
  if (spans != nullptr) spans->clear();
  if (!a.tables) {
    resolve_into(merged, 0, resolutions, texts.left, texts.right, spans);
    return join_merged(merged, left_, right_);
  }
  merged.reserve(texts.base.size() + texts.left.size() + texts.right.size());
  std::size_t k = 0;
  walk(texts.base, a.tables->left, a.tables->right, merged, [&](const Conflict& conflict, Lines& out) {
    resolve_into(out, k++, resolutions, conflict.left, conflict.right, spans);
  });
  return join_merged(merged, left_, right_);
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
