// The line LCS on pairs of texts. The bit-packed table and its backtrack
// must give exactly the alignment of the textbook table walked by the same
// rules (checked on inputs small enough for that table), and every
// alignment must be a valid one whose length is the table's.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "core/line/lcs.hpp"
#include "fuzz/check.hpp"
#include "fuzz/lines.hpp"

namespace {

namespace diff = zelk::diff;
namespace fuzz = zelk::fuzz;
using fuzz::Lines;
using diff::LcsStep;

constexpr std::size_t kMaxReferenceCells = std::size_t{1} << 16;

// The alignment by the full table of counts, walked from the end: equal
// lines are taken whenever they meet, otherwise a deletion only when it keeps
// a strictly longer subsequence than an insertion would.
std::vector<LcsStep> reference_alignment(const Lines& a, const Lines& b) {
  const std::size_t m = a.size();
  const std::size_t n = b.size();
  std::vector<std::uint32_t> c((m + 1) * (n + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return c[i * (n + 1) + j]; };
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t j = 1; j <= n; ++j) {
      at(i, j) = a[i - 1] == b[j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    }
  }
  std::vector<LcsStep> steps;
  std::size_t i = m;
  std::size_t j = n;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      steps.push_back(LcsStep::equal(--i, --j));
    } else if (j == 0 || (i > 0 && at(i, j - 1) < at(i - 1, j))) {
      steps.push_back(LcsStep::deletion(--i));
    } else {
      steps.push_back(LcsStep::insertion(--j));
    }
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

// Every line of A and of B occurs once, in order; equal steps pair equal
// lines; within a run of differences deletions come first. Returns the
// number of equal steps.
std::size_t check_alignment(const std::vector<LcsStep>& steps, const Lines& a, const Lines& b) {
  std::size_t next_a = 0;
  std::size_t next_b = 0;
  std::size_t equal = 0;
  bool inserting = false;
  for (const LcsStep& step : steps) {
    if (step.kind != LcsStep::Kind::Insert) {
      fuzz::check(step.a == next_a++, "alignment skips or repeats a line of A");
    }
    if (step.kind != LcsStep::Kind::Delete) {
      fuzz::check(step.b == next_b++, "alignment skips or repeats a line of B");
    }
    if (step.kind == LcsStep::Kind::Equal) {
      fuzz::check(a[step.a] == b[step.b], "alignment pairs different lines");
      ++equal;
    }
    fuzz::check(!(inserting && step.kind == LcsStep::Kind::Delete), "a deletion follows an insertion");
    inserting = step.kind == LcsStep::Kind::Insert;
  }
  fuzz::check(next_a == a.size() && next_b == b.size(), "alignment leaves lines out");
  return equal;
}

void check_lcs(const Lines& a, const Lines& b) {
  const diff::LcsTable table = diff::lcs_table(a, b);
  fuzz::check(diff::lcs_table_bytes(a, b) == table.bytes(), "lcs_table_bytes disagrees with the table");
  const std::vector<LcsStep> steps = diff::lcs_backtrack(table, a, b);
  fuzz::check(check_alignment(steps, a, b) == table.length(), "table length is not the alignment's");
  if ((a.size() + 1) * (b.size() + 1) <= kMaxReferenceCells) {
    fuzz::check(steps == reference_alignment(a, b), "alignment differs from the reference table's");
  }
}

}  // namespace

// Input: the old text (ended the way FuzzedDataProvider ends a random-length
// string), then the new text; lines end at line feeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string old_text = input.ConsumeRandomLengthString();
  const std::string new_text = input.ConsumeRemainingBytesAsString();
  check_lcs(fuzz::split_on_feeds(old_text), fuzz::split_on_feeds(new_text));
  return 0;
}
