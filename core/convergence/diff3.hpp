// The line-based three-way merge of one file: the left and right versions
// merged against their common base, one base line at a time. Both sides
// changing or deleting against changing the same base line, or inserting
// different lines before the same base line (or at the end), is a conflict
// region. Changes on neighbouring base lines do not conflict, with one
// exception: lines one side alone inserted between two base lines it kept
// join the region of a neighbouring base line when the other side
// - changed (replaced or deleted) both of those base lines: they join the
//   line after them, which the other side deleted (a delete against a
//   change), or
// - deleted, with nothing in its place, a block directly after or before
//   them (a run of deleted lines not all blank): they join the block's line
//   next to them, so that a decorator, a comment or a body line written for
//   a block never lands on its neighbour, or
// - replaced the line after them by lines sharing a line that is not blank
//   with the insertion: they join that line, or
// - changed the line before them and wrote, for the run of changed lines
//   that holds it, lines sharing a line that is not blank with the
//   insertion: they join that line.
// Merged, such an insertion would stand in code it was not written for, or
// the same line would stand twice. The start and the end of the file count
// as kept lines. The rebuild walks the same way and puts given resolutions
// in the regions' place. Pure functions of their texts: no state, no
// failure on any input.
//
// Where both sides changed the last base line, the end of the file behaves
// like its middle: what a side wrote after the last base lines it deleted
// replaces them, so a deletion of them by the other side, or another
// change of them, is a conflict at those lines. Where one side kept the
// last base line and added lines after it, what the other side wrote there
// stands at the end too, and the two meet as insertions at the end.
//
// Lines are read as the engine reads every text (diff::split_lines) and
// written back each with the ending it had in the text it was taken from; a
// line both sides kept takes the ending of the side that changed its ending,
// and lines one side wrote in place of or beside base lines whose endings
// the other side changed (every one of them alike) take the other side's
// ending: a side that only changed endings has its way on every line.
// A merged text ends with a line ending when either side does, and a line
// break the merge adds (after a line that had none) is "\r\n" when the sides
// end every line so, else "\n". A leading byte-order mark is set aside
// before the lines are cut: the merge is that of the texts without it, and
// a merged text starts with one when the sides' marks merge to one.
//
// Alignment: each side is aligned with the base after setting aside the
// lines they share at their start and end (where lines repeat, this can
// pair other copies than a walk over the whole texts would, in either
// direction). What lies between is aligned by the line LCS table while the
// two tables of a merge fit kMergeTableBudget bytes, and past it by the
// linear-space diff, whose cost follows the differences. Only when a side
// differs from the base in more than kMaxDifferingLines lines, or the
// diffs together would compare more lines than the table budget holds
// cells, is the file not aligned at all but reported as one whole-file
// conflict region (base_start 1, every line of each version, `unaligned`
// set), which only a person resolves.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/convergence/conflict_region.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

// The most the two line-alignment tables of one merge may hold together
// (about 16,000 differing lines a side); also, counted one comparison per
// bit, the most work the linear-space diffs of one merge may do.
inline constexpr std::size_t kMergeTableBudget = std::size_t{64} << 20;

// The most lines a side may differ from the base in (deleted plus inserted)
// for the file to be aligned past the table budget.
inline constexpr std::size_t kMaxDifferingLines = 100'000;

using LineSpan = std::span<const std::string_view>;

// What one side did with one base line, with the side's lines for it.
struct LineAction {
  enum class Kind : std::uint8_t { Keep, Delete, Replace };
  Kind kind = Kind::Keep;
  // Keep: the side's own copy of the line; Delete: none; Replace: what
  // stands in the base line's place.
  LineSpan lines;
};

// One side against a base of n lines: an action per base line, the lines
// inserted directly before each base line (entry n always empty), and the
// lines added after the last base line. Every line of the side belongs to
// exactly one of these, in the side's order, so each is a range of the
// side's lines; views point into the side's line list, which must outlive
// the table.
class ActionTable {
 public:
  std::size_t base_lines() const { return kinds_.size(); }
  LineAction action(std::size_t i) const;
  LineSpan inserted_before(std::size_t i) const;  // i <= base_lines()
  LineSpan trailing() const;

 private:
  friend class ActionTableBuilder;
  using Kind = LineAction::Kind;

  LineSpan range(std::size_t from, std::size_t to) const { return side_.subspan(from, to - from); }

  LineSpan side_;
  std::vector<Kind> kinds_;
  // Base line i's side lines are [line_start_[i], slot_start_[i + 1]); the
  // lines inserted before it [slot_start_[i], line_start_[i]); the trailing
  // lines [slot_start_[n], side size).
  std::vector<std::size_t> slot_start_;
  std::vector<std::size_t> line_start_;
};

// Aligns `side` with `base` as the merge does, with the line LCS for what
// lies between the lines they share at start and end whatever its size,
// and records what the side did per base line. Insertions before and
// between a run of deleted base lines fold into the run's first line as a
// Replace; the lines after the last base line stay trailing.
ActionTable build_action_table(LineSpan base, LineSpan side);

// Both sides' tables as the merge walks them: each side aligned with the
// base as described at the top (the LCS table or the linear-space diff
// between the lines they share at start and end), and, where both sides
// changed the last base line, each side's trailing lines folded into its
// run of changed lines that reaches the end. None for a file too large to
// align.
struct SideTables {
  ActionTable left;
  ActionTable right;
};
std::optional<SideTables> align_sides(LineSpan base, LineSpan left, LineSpan right);

// Either the merged text or the conflict regions in increasing base_start.
using MergeResult = std::variant<std::string, std::vector<ConflictRegion>>;

struct MergeInputs;
class ParsedText;

// One file's three texts, cut into lines and aligned at most once however
// often they are merged and rebuilt: a caller that rebuilds what it merged
// aligns once. Likewise read in a language at most once for every check of
// what is merged from them (merge_inputs.hpp). Holds views of the texts,
// which must outlive it.
class LineMerge {
 public:
  LineMerge(std::string_view base, std::string_view left, std::string_view right);
  ~LineMerge();

  // three_way_merge of the texts.
  MergeResult merge() const;
  // rebuild_with_resolutions of the texts, for the regions merge() gave.
  std::string rebuild(const std::vector<RegionResolution>& resolutions, std::vector<Range>* spans = nullptr) const;

  // The texts the lines are cut from: each text without its byte-order mark.
  std::string_view base() const { return base_; }
  std::string_view left() const { return left_; }
  std::string_view right() const { return right_; }
  // What a merged text starts with: the byte-order mark, or nothing.
  std::string_view byte_order_mark() const { return mark_; }
  // `merged` read as the texts are: without the byte-order mark when it
  // starts with it (a text a resolver or tidying wrote may not).
  std::string_view without_byte_order_mark(std::string_view merged) const;
  // The texts read as `merged` is read (its language and analyzer), made
  // on the first ask; it lives as long as this merge.
  const MergeInputs& read_as(const ParsedText& merged) const;

 private:
  struct Aligned;
  const Aligned& aligned() const;

  std::string_view whole_left_;
  std::string_view whole_right_;
  std::string_view whole_base_;
  std::string_view base_;
  std::string_view left_;
  std::string_view right_;
  std::string_view mark_;
  mutable std::unique_ptr<const Aligned> aligned_;  // made on the first need
  mutable std::vector<std::unique_ptr<const MergeInputs>> read_;  // one for each reading asked for
};

// Left when left equals right, right when base equals left, left when base
// equals right (texts untouched); otherwise the line merge.
MergeResult three_way_merge(std::string_view base, std::string_view left, std::string_view right);

// The merge again, without the equality shortcuts, with region k's place
// taken by resolutions[k].content when that entry exists and is not empty,
// else by the fallback: the left lines then the right lines where both sides
// have lines, otherwise the one side that has them. A resolution's line
// ends as the same line does in the region's left lines, else its right
// lines, else its base line, else the first such line of the left, right or
// base text; a line no input holds gets the line break the merge adds.
// `regions` are what three_way_merge returned for the same
// texts. When `spans` is given, it receives for each region the 0-based
// half-open range of rebuilt lines that took its place, so a caller can show
// a person where each region stands.
std::string rebuild_with_resolutions(std::string_view base, std::string_view left, std::string_view right,
                                     const std::vector<ConflictRegion>& regions,
                                     const std::vector<RegionResolution>& resolutions,
                                     std::vector<Range>* spans = nullptr);

}  // namespace zelk::convergence
