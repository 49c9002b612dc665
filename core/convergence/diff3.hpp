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
// Lines are read as the engine reads every text (diff::split_lines) and
// joined with "\r\n" when both sides end their lines so, else with "\n"
// (line_ending.hpp); a merged text ends with a line ending when either side
// does.
//
// Memory is bounded: while the two alignment tables of a merge fit
// kMergeTableBudget bytes, the sides are aligned exactly as the line LCS of
// the whole texts gives it; past it, each side is aligned only after the
// lines it shares with the base at its start and end, so a large file with
// a few changes merges in time and memory linear in its lines. When even
// that would pass the budget, the file is not aligned at all but reported as
// one whole-file conflict region (base_start 1, every line of each version,
// `unaligned` set), which only a person resolves.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/convergence/conflict_region.hpp"
#include "core/convergence/types.hpp"

namespace zelk::convergence {

// The most the two line-alignment tables of one merge may hold together
// (about 16,000 lines a side).
inline constexpr std::size_t kMergeTableBudget = std::size_t{64} << 20;

// What one side did with one base line.
struct LineAction {
  enum class Kind : std::uint8_t { Keep, Delete, Replace };
  Kind kind = Kind::Keep;
  std::vector<std::string_view> lines;  // what stands in the base line's place (Replace only)

  bool operator==(const LineAction&) const = default;
};

// One side against a base of n lines: an action per base line, the lines
// inserted directly before each base line (entry n always empty), and the
// lines added after the last base line. Views point into the side's text.
struct ActionTable {
  std::vector<LineAction> actions;
  std::vector<std::vector<std::string_view>> inserts_before;
  std::vector<std::string_view> trailing;

  bool operator==(const ActionTable&) const = default;
};

// Aligns `side` with the whole `base` (diff::lcs_table and
// diff::lcs_backtrack, whatever the budget) and
// records what the side did per base line. Insertions next to a run of
// deleted base lines fold into the run's first line as a Replace; a run that
// reaches the end of the base takes the side's trailing lines too, so a side
// that changed the last lines replaces them exactly as it would in the
// middle of the file (and a delete against that change is a conflict).
ActionTable build_action_table(const std::vector<std::string_view>& base, const std::vector<std::string_view>& side);

// Either the merged text or the conflict regions in increasing base_start.
using MergeResult = std::variant<std::string, std::vector<ConflictRegion>>;

// One file's three texts, cut into lines and aligned at most once however
// often they are merged and rebuilt: a caller that rebuilds what it merged
// aligns once. Holds views of the texts, which must outlive it.
class LineMerge {
 public:
  LineMerge(std::string_view base, std::string_view left, std::string_view right);
  ~LineMerge();

  // three_way_merge of the texts.
  MergeResult merge() const;
  // rebuild_with_resolutions of the texts, for the regions merge() gave.
  std::string rebuild(const std::vector<RegionResolution>& resolutions, std::vector<Range>* spans = nullptr) const;

  std::string_view base() const { return base_; }
  std::string_view left() const { return left_; }
  std::string_view right() const { return right_; }

 private:
  struct Aligned;
  const Aligned& aligned() const;

  std::string_view base_;
  std::string_view left_;
  std::string_view right_;
  mutable std::unique_ptr<const Aligned> aligned_;  // made on the first need
};

// Left when left equals right, right when base equals left, left when base
// equals right (texts untouched); otherwise the line merge.
MergeResult three_way_merge(std::string_view base, std::string_view left, std::string_view right);

// The merge again, without the equality shortcuts, with region k's place
// taken by resolutions[k].content when that entry exists and is not empty,
// else by the fallback: the left lines then the right lines where both sides
// have lines, otherwise the one side that has them. `regions` are what
// three_way_merge returned for the same texts. When `spans` is given, it
// receives for each region the 0-based half-open range of rebuilt lines that
// took its place, so a caller can show a person where each region stands.
std::string rebuild_with_resolutions(std::string_view base, std::string_view left, std::string_view right,
                                     const std::vector<ConflictRegion>& regions,
                                     const std::vector<RegionResolution>& resolutions,
                                     std::vector<Range>* spans = nullptr);

}  // namespace zelk::convergence
