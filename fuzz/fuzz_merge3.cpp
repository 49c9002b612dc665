// The three-way merge on triples of texts. Whatever the input: a merge of
// two identical sides returns that side, and a side equal to the base yields
// the other; a merge without conflicts keeps every line either side added,
// in order, holds every copy of a line either side added (a change both
// sides made alike at one place once) plus every base line neither side
// removed, and rebuilds to the same text; conflict regions stand at
// strictly increasing base lines, one base line each (none for conflicting
// insertions, which have lines on both sides); and a rebuild puts each
// resolution where its region was.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/convergence/diff3.hpp"
#include "core/line/lines.hpp"
#include "fuzz/check.hpp"
#include "fuzz/line_endings.hpp"

namespace {

namespace cv = zelk::convergence;
namespace fuzz = zelk::fuzz;
using Lines = std::vector<std::string_view>;

using Piece = std::span<const std::string_view>;

// What a side has in place of base line i: nothing when it kept the line.
Piece changed_lines(const cv::LineAction& action) {
  return action.kind == cv::LineAction::Kind::Keep ? Piece() : action.lines;
}

// Every line the side put in place of or next to base lines, in order.
Lines added_lines(const Lines& base, const Lines& side) {
  const cv::ActionTable table = cv::build_action_table(base, side);
  Lines added;
  for (std::size_t i = 0; i <= base.size(); ++i) {
    const Piece inserted = table.inserted_before(i);
    added.insert(added.end(), inserted.begin(), inserted.end());
    if (i < base.size()) {
      const Piece changed = changed_lines(table.action(i));
      added.insert(added.end(), changed.begin(), changed.end());
    }
  }
  added.insert(added.end(), table.trailing().begin(), table.trailing().end());
  return added;
}

// A line that ends in carriage returns is written back followed by a line
// feed, and read again one carriage return shorter (CRLF ends a line), so
// lines compare without their final carriage returns.
std::string_view without_final_cr(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_subsequence(const Lines& part, const Lines& whole) {
  std::size_t next = 0;
  for (const std::string_view line : whole) {
    if (next < part.size() && without_final_cr(part[next]) == without_final_cr(line)) ++next;
  }
  return next == part.size();
}

using Counts = std::map<std::string_view, std::size_t>;

void add_copies(Counts& counts, Piece lines) {
  for (const std::string_view line : lines) ++counts[without_final_cr(line)];
}

// The copies of each line a clean merge must hold, read piece by piece of
// the base (the insertions before each base line and at the end, and each
// base line): both sides' lines where they differ, once where they agree,
// and a base line both kept.
Counts needed_copies(const Lines& base, const cv::ActionTable& left, const cv::ActionTable& right) {
  Counts needed;
  const auto both = [&](Piece l, Piece r) {
    add_copies(needed, l);
    if (!std::equal(l.begin(), l.end(), r.begin(), r.end())) add_copies(needed, r);
  };
  for (std::size_t i = 0; i < base.size(); ++i) {
    both(left.inserted_before(i), right.inserted_before(i));
    const bool kept = left.action(i).kind == cv::LineAction::Kind::Keep &&
                      right.action(i).kind == cv::LineAction::Kind::Keep;
    if (kept) add_copies(needed, Piece(&base[i], 1));
    both(changed_lines(left.action(i)), changed_lines(right.action(i)));
  }
  both(left.trailing(), right.trailing());
  return needed;
}

void check_copies(const std::string& merged, const Lines& base, const Lines& left, const Lines& right) {
  Counts held;
  add_copies(held, zelk::diff::split_lines(merged));
  // The tables the merge walks: where both sides changed the last base
  // line, their trailing lines count with that change.
  const std::optional<cv::SideTables> tables = cv::align_sides(base, left, right);
  fuzz::check(tables.has_value(), "a small clean merge was not aligned");
  const Counts needed = needed_copies(base, tables->left, tables->right);
  for (const auto& [line, copies] : needed) {
    fuzz::check(held[line] >= copies, "a clean merge holds too few copies of a line", std::string(line));
  }
}

// `merged`, `base`, `left` and `right` are the texts without the byte-order
// marks the merge set aside.
void check_clean(const std::string& merged, const std::string& base, const std::string& left,
                 const std::string& right) {
  const Lines base_lines = zelk::diff::split_lines(base);
  const Lines merged_lines = zelk::diff::split_lines(merged);
  fuzz::check(is_subsequence(added_lines(base_lines, zelk::diff::split_lines(left)), merged_lines),
              "a clean merge lost a line the left side added", merged);
  fuzz::check(is_subsequence(added_lines(base_lines, zelk::diff::split_lines(right)), merged_lines),
              "a clean merge lost a line the right side added", merged);
  if (left != right && base != left && base != right) {
    check_copies(merged, base_lines, zelk::diff::split_lines(left), zelk::diff::split_lines(right));
  }
}

// The rebuild walks as the merge does: with no conflict, it is the merge.
// Both read the whole inputs (a second byte-order mark is a line's own).
void check_rebuild(const std::string& merged, const std::string& base, const std::string& left,
                   const std::string& right) {
  if (left != right && base != left && base != right) {
    fuzz::check(cv::rebuild_with_resolutions(base, left, right, {}, {}) == merged,
                "the rebuild of a clean merge differs from it", merged);
  }
}

void check_conflicts(const std::vector<cv::ConflictRegion>& regions, const std::string& base,
                     const std::string& left, const std::string& right) {
  fuzz::check(!regions.empty(), "a conflicted merge without regions");
  std::uint64_t previous = 0;
  std::vector<cv::RegionResolution> resolutions;
  for (const cv::ConflictRegion& region : regions) {
    fuzz::check(region.base_start > previous, "regions do not stand at increasing base lines");
    previous = region.base_start;
    fuzz::check(region.base_lines.size() <= 1, "a region covers more than one base line");
    if (region.base_lines.empty()) {
      fuzz::check(!region.left_lines.empty() && !region.right_lines.empty(),
                  "an insertion conflict without lines on both sides");
    } else {
      fuzz::check(!region.left_lines.empty() || !region.right_lines.empty(), "a conflict where both sides deleted");
    }
    resolutions.push_back({"fuzz", 1.0, {"\x01resolved " + std::to_string(resolutions.size())}});
  }
  const std::string rebuilt_text = cv::rebuild_with_resolutions(base, left, right, regions, resolutions);
  // A resolution line ends with the break a merge adds; where an input holds
  // a line of the same text, the property cannot tell the two apart.
  const bool marker_in_inputs = std::ranges::any_of(std::array{&base, &left, &right}, [](const std::string* text) {
    return text->find("\x01resolved ") != std::string::npos;
  });
  if (const auto broken = marker_in_inputs ? std::nullopt : fuzz::ending_not_kept(base, left, right, rebuilt_text)) {
    fuzz::fail("a rebuild did not keep line endings line by line", *broken);
  }
  const Lines rebuilt =
      zelk::diff::split_lines(std::string_view(rebuilt_text).substr(cv::LineMerge(base, left, right).byte_order_mark().size()));
  Lines markers;
  for (const cv::RegionResolution& resolution : resolutions) markers.push_back(resolution.content[0]);
  fuzz::check(is_subsequence(markers, rebuilt), "a rebuild left out a resolution");
}

}  // namespace

// Input: the base and the left text (each ended the way FuzzedDataProvider
// ends a random-length string), then the right text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string base = input.ConsumeRandomLengthString();
  const std::string left = input.ConsumeRandomLengthString();
  const std::string right = input.ConsumeRemainingBytesAsString();

  fuzz::check(cv::three_way_merge(base, left, left) == cv::MergeResult(left), "identical sides do not merge to that side");
  fuzz::check(cv::three_way_merge(base, base, right) == cv::MergeResult(right), "an unchanged left does not yield the right");

  const cv::MergeResult result = cv::three_way_merge(base, left, right);
  if (const auto* merged = std::get_if<std::string>(&result)) {
    if (const auto broken = fuzz::ending_not_kept(base, left, right, *merged)) {
      fuzz::fail("a clean merge did not keep line endings line by line", *broken);
    }
    // The merge is that of the texts without their byte-order marks.
    const cv::LineMerge texts(base, left, right);
    check_clean(merged->substr(texts.byte_order_mark().size()), std::string(texts.base()), std::string(texts.left()),
                std::string(texts.right()));
    check_rebuild(*merged, base, left, right);
  } else {
    check_conflicts(std::get<std::vector<cv::ConflictRegion>>(result), base, left, right);
  }
  return 0;
}
