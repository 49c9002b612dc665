#include "core/convergence/diff3.hpp"

#include <limits>
#include <optional>
#include <span>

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

// Whether aligning both sides with the base would pass the memory budget.
bool over_budget(const Texts& texts) {
  const std::size_t left = diff::lcs_table_bytes(texts.base, texts.left);
  const std::size_t right = diff::lcs_table_bytes(texts.base, texts.right);
  return left > kMergeTableBudget || right > kMergeTableBudget - left;
}

// One conflict met by the walk, in views of the inputs.
struct Conflict {
  std::size_t base_start;
  std::optional<std::string_view> base_line;
  std::span<const std::string_view> left;
  std::span<const std::string_view> right;
};

// Walks the base line by line with both action tables, appending the lines
// that merge to `out` and handing each conflict to `on_conflict(conflict,
// out)` in walk order.
template <class OnConflict>
void walk(const Lines& base, const ActionTable& left, const ActionTable& right, Lines& out, OnConflict&& on_conflict) {
  const auto slot = [&](std::size_t base_start, std::span<const std::string_view> l,
                        std::span<const std::string_view> r) {
    if (l.empty() || std::equal(l.begin(), l.end(), r.begin(), r.end())) {
      out.insert(out.end(), r.begin(), r.end());
    } else if (r.empty()) {
      out.insert(out.end(), l.begin(), l.end());
    } else {
      on_conflict(Conflict{base_start, std::nullopt, l, r}, out);
    }
  };
  const std::size_t n = base.size();
  for (std::size_t i = 0; i < n; ++i) {
    slot(i + 1, left.inserts_before[i], right.inserts_before[i]);
    const LineAction& l = left.actions[i];
    const LineAction& r = right.actions[i];
    if (l.kind == Kind::Keep && r.kind == Kind::Keep) {
      out.push_back(base[i]);
    } else if (l.kind == Kind::Replace && r.kind != Kind::Replace) {
      if (r.kind == Kind::Keep) {
        out.insert(out.end(), l.lines.begin(), l.lines.end());
      } else {
        on_conflict(Conflict{i + 1, base[i], l.lines, {}}, out);
      }
    } else if (r.kind == Kind::Replace) {
      if (l.kind == Kind::Keep || l.lines == r.lines) {
        out.insert(out.end(), r.lines.begin(), r.lines.end());
      } else {
        on_conflict(Conflict{i + 1, base[i], l.lines, r.lines}, out);
      }
    }
    // Any other pair has a Delete and no Replace: the line goes.
  }
  Lines left_end = left.inserts_before[n];
  left_end.insert(left_end.end(), left.trailing.begin(), left.trailing.end());
  Lines right_end = right.inserts_before[n];
  right_end.insert(right_end.end(), right.trailing.begin(), right.trailing.end());
  slot(n + 1, left_end, right_end);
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
  return ConflictRegion{1, copies(texts.base), copies(texts.left), copies(texts.right)};
}

void append(Lines& out, std::span<const std::string_view> lines) { out.insert(out.end(), lines.begin(), lines.end()); }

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

ActionTable build_action_table(const Lines& base, const Lines& side) {
  const std::size_t n = base.size();
  ActionTable table;
  table.actions.resize(n);
  table.inserts_before.resize(n + 1);
  Lines pending;
  for (const diff::LcsStep& step : diff::lcs_backtrack(diff::lcs_table(base, side), base, side)) {
    switch (step.kind) {
      case diff::LcsStep::Kind::Insert:
        pending.push_back(side[step.b]);
        break;
      case diff::LcsStep::Kind::Equal:
        flush_pending(pending, table.inserts_before[step.a]);
        break;
      case diff::LcsStep::Kind::Delete:
        flush_pending(pending, table.inserts_before[step.a]);
        table.actions[step.a].kind = Kind::Delete;
        break;
    }
  }
  table.trailing = std::move(pending);
  fold_insertions_into_deletions(table);
  return table;
}

MergeResult three_way_merge(std::string_view base, std::string_view left, std::string_view right) {
  if (left == right) return std::string(left);
  if (base == left) return std::string(right);
  if (base == right) return std::string(left);
  const Texts texts = split(base, left, right);
  if (over_budget(texts)) return std::vector<ConflictRegion>{whole_file_region(texts)};

  const ActionTable left_table = build_action_table(texts.base, texts.left);
  const ActionTable right_table = build_action_table(texts.base, texts.right);
  Lines merged;
  merged.reserve(texts.base.size() + texts.left.size() + texts.right.size());
  std::vector<ConflictRegion> regions;
  walk(texts.base, left_table, right_table, merged, [&](const Conflict& conflict, Lines&) {
    ConflictRegion region{conflict.base_start, {}, copies(conflict.left), copies(conflict.right)};
    if (conflict.base_line) region.base_lines.emplace_back(*conflict.base_line);
    regions.push_back(std::move(region));
  });
  if (!regions.empty()) return regions;
  return join_merged(merged, left, right);
}

std::string rebuild_with_resolutions(std::string_view base, std::string_view left, std::string_view right,
                                     [[maybe_unused]] const std::vector<ConflictRegion>& regions,
                                     const std::vector<RegionResolution>& resolutions, std::vector<Range>* spans) {
  const Texts texts = split(base, left, right);
  Lines merged;
  if (spans != nullptr) spans->clear();
  if (over_budget(texts)) {
    resolve_into(merged, 0, resolutions, texts.left, texts.right, spans);
    return join_merged(merged, left, right);
  }
  const ActionTable left_table = build_action_table(texts.base, texts.left);
  const ActionTable right_table = build_action_table(texts.base, texts.right);
  merged.reserve(texts.base.size() + texts.left.size() + texts.right.size());
  std::size_t k = 0;
  walk(texts.base, left_table, right_table, merged, [&](const Conflict& conflict, Lines& out) {
    resolve_into(out, k++, resolutions, conflict.left, conflict.right, spans);
  });
  return join_merged(merged, left, right);
}

}  // namespace zelk::convergence
