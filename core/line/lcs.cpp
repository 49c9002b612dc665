#include "core/line/lcs.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace zelk::diff {
namespace {

using Lines = std::span<const std::string_view>;
using Word = std::uint64_t;
constexpr std::size_t kWordBits = 64;

// How many of the last lines of a and b are equal, pair by pair. Leaving
// them out of the table is exact: the backtrack starts at the end and takes
// equal lines before it reads any cell. (A common prefix is not: the walk
// may pair a line of the prefix with a later equal line of the other side.)
std::size_t common_suffix(Lines a, Lines b) {
  const std::size_t limit = std::min(a.size(), b.size());
  std::size_t s = 0;
  while (s < limit && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  return s;
}

std::size_t words_for(std::size_t bits) { return (bits + kWordBits - 1) / kWordBits; }

// One row of the bit-parallel LCS recurrence. A row holds a bit per column,
// zero where the count rises by one from the column before; the all-ones
// row 0 has count zero everywhere. With M the columns whose line equals
// this row's line, the next row is (V + (V & M)) | (V & ~M), the addition
// carrying across words.
void advance_row(const Word* prev, const Word* match, Word* next, std::size_t words) {
  bool carry = false;
  for (std::size_t w = 0; w < words; ++w) {
    const Word v = prev[w];
    const Word m = match[w];
    Word sum = 0;
    const bool c1 = __builtin_add_overflow(v, v & m, &sum);
    const bool c2 = __builtin_add_overflow(sum, static_cast<Word>(carry), &sum);
    next[w] = sum | (v & ~m);
    carry = c1 || c2;
  }
}

// The match masks of B's lines, one bit per column. Lines of B are interned
// to integers; a line that occurs often keeps a whole mask, a rare one only
// its columns, set into a scratch mask for its row and cleared afterwards.
// Setting a rare line's columns costs no more than its row, and at most 64
// lines occur often enough to keep a whole mask, so the masks never take
// more than 64 rows' worth of memory whatever the number of distinct lines.
class MatchMasks {
 public:
  MatchMasks(Lines b, std::size_t words) : words_(words), scratch_(words, 0) {
    ids_.reserve(b.size());
    std::vector<std::uint32_t> column_ids(b.size());
    for (std::size_t j = 0; j < b.size(); ++j) {
      column_ids[j] = ids_.try_emplace(b[j], static_cast<std::uint32_t>(ids_.size())).first->second;
    }
    index_columns(column_ids);
    dense_.resize(ids_.size());
    for (std::uint32_t id = 0; id < ids_.size(); ++id) {
      if (columns_of(id).size() > words_) dense_[id] = build_dense(columns_of(id));
    }
  }

  // Calls `row(mask)` with the mask of `line`; false without a call when
  // the line matches no column.
  template <class RowFn>
  bool with_mask(std::string_view line, RowFn&& row) {
    const auto it = ids_.find(line);
    if (it == ids_.end()) return false;
    if (!dense_[it->second].empty()) {
      row(dense_[it->second].data());
      return true;
    }
    const auto columns = columns_of(it->second);
    for (const std::uint32_t j : columns) scratch_[j / kWordBits] |= Word{1} << (j % kWordBits);
    row(scratch_.data());
    for (const std::uint32_t j : columns) scratch_[j / kWordBits] = 0;
    return true;
  }

 private:
  // Columns grouped by line id: columns_[starts_[id] .. starts_[id + 1]).
  void index_columns(const std::vector<std::uint32_t>& column_ids) {
    starts_.assign(ids_.size() + 1, 0);
    for (const std::uint32_t id : column_ids) ++starts_[id + 1];
    for (std::size_t id = 0; id < ids_.size(); ++id) starts_[id + 1] += starts_[id];
    columns_.resize(column_ids.size());
    std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
    for (std::uint32_t j = 0; j < column_ids.size(); ++j) columns_[fill[column_ids[j]]++] = j;
  }

  std::span<const std::uint32_t> columns_of(std::uint32_t id) const {
    return std::span(columns_).subspan(starts_[id], starts_[id + 1] - starts_[id]);
  }

  std::vector<Word> build_dense(std::span<const std::uint32_t> columns) const {
    std::vector<Word> mask(words_, 0);
    for (const std::uint32_t j : columns) mask[j / kWordBits] |= Word{1} << (j % kWordBits);
    return mask;
  }

  std::size_t words_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> columns_;
  std::vector<std::vector<Word>> dense_;
  std::vector<Word> scratch_;
};

// The backtrack's view of the table: the counts at the current cell and the
// cell above it, carried along the walk so that only a step up needs a
// prefix popcount of a fresh row.
class Walker {
 public:
  explicit Walker(const LcsTable& table) : table_(table) {}

  // True when the backtrack's tie-break deletes A[i - 1] at (i, j):
  // count(i, j - 1) < count(i - 1, j). Needs i, j > 0 inside the table.
  bool prefers_delete(std::size_t i, std::size_t j) {
    if (here_ == kUnknown) here_ = table_.count(i, j);
    if (above_ == kUnknown) above_ = table_.count(i - 1, j);
    return here_ - table_.rise(i, j) < above_;
  }

  void went_left(std::size_t i, std::size_t j) {  // from (i, j) to (i, j - 1)
    if (here_ != kUnknown) here_ -= table_.rise(i, j);
    if (above_ != kUnknown) above_ -= table_.rise(i - 1, j);
  }
  void went_up() {  // from (i, j) to (i - 1, j)
    here_ = above_;
    above_ = kUnknown;
  }
  void went_diagonal(std::size_t i, std::size_t j) {  // from (i, j) to (i - 1, j - 1)
    here_ = above_ == kUnknown ? kUnknown : above_ - table_.rise(i - 1, j);
    above_ = kUnknown;
  }

 private:
  // No count reaches it: a count is at most a number of lines.
  static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

  const LcsTable& table_;
  std::uint64_t here_ = kUnknown;   // count(i, j)
  std::uint64_t above_ = kUnknown;  // count(i - 1, j)
};

}  // namespace

std::uint64_t LcsTable::count(std::size_t i, std::size_t j) const {
  const Word* row = bits_.get() + i * words_;
  std::uint64_t ones = 0;
  for (std::size_t w = 0; w < j / kWordBits; ++w) ones += static_cast<std::uint64_t>(std::popcount(row[w]));
  if (const std::size_t rest = j % kWordBits; rest != 0) {
    ones += static_cast<std::uint64_t>(std::popcount(row[j / kWordBits] & ((Word{1} << rest) - 1)));
  }
  return j - ones;
}

std::uint64_t LcsTable::rise(std::size_t i, std::size_t j) const {
  const Word word = bits_[i * words_ + (j - 1) / kWordBits];
  return ((word >> ((j - 1) % kWordBits)) & 1) ^ 1;
}

LcsTable lcs_table(Lines a, Lines b) {
  LcsTable table;
  table.m_ = a.size();
  table.n_ = b.size();
  table.suffix_ = common_suffix(a, b);
  const Lines a_rest = a.first(a.size() - table.suffix_);
  const Lines b_rest = b.first(b.size() - table.suffix_);
  const std::size_t words = words_for(b_rest.size());
  table.words_ = words;
  table.cells_ = (a_rest.size() + 1) * words;
  table.bits_ = std::make_unique_for_overwrite<Word[]>(table.cells_);  // not cleared: see the header
  std::fill_n(table.bits_.get(), words, ~Word{0});
  if (words == 0) return table;

  MatchMasks masks(b_rest, words);
  for (std::size_t i = 1; i <= a_rest.size(); ++i) {
    const Word* prev = table.bits_.get() + (i - 1) * words;
    Word* next = table.bits_.get() + i * words;
    const bool matched =
        masks.with_mask(a_rest[i - 1], [&](const Word* match) { advance_row(prev, match, next, words); });
    if (!matched) std::copy(prev, prev + words, next);  // a line B lacks leaves the row as it was
  }
  return table;
}

std::size_t lcs_table_bytes(Lines a, Lines b) {
  const std::size_t suffix = common_suffix(a, b);
  const std::size_t rows = a.size() - suffix + 1;
  const std::size_t words = words_for(b.size() - suffix);
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(rows, words, &bytes) || __builtin_mul_overflow(bytes, sizeof(Word), &bytes)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return bytes;
}

std::vector<LcsStep> lcs_backtrack(const LcsTable& table, Lines a, Lines b) {
  if (table.m_ != a.size() || table.n_ != b.size()) {
    throw std::invalid_argument("lcs_backtrack: the table was built for lists of other sizes");
  }
  std::vector<LcsStep> steps;
  steps.reserve(a.size() + b.size() - table.length());
  Walker walker(table);
  std::size_t i = a.size();
  std::size_t j = b.size();
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      steps.push_back(LcsStep::equal(i - 1, j - 1));
      walker.went_diagonal(i--, j--);
    } else if (j == 0 || (i > 0 && walker.prefers_delete(i, j))) {
      steps.push_back(LcsStep::deletion(i - 1));
      walker.went_up();
      --i;
    } else {
      steps.push_back(LcsStep::insertion(j - 1));
      if (i > 0) walker.went_left(i, j);
      --j;
    }
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

}  // namespace zelk::diff
