// The line LCS shared by the line diff and the three-way merge, which need
// exactly the same matched pairs, so its contract is fixed: the backtrack
// walks from the end of both lists, takes equal lines whenever the current
// lines are equal, and prefers an insertion on a tie of the table. Lines
// compare byte for byte. Nothing here touches a file, a clock or a lock, and
// no function fails on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zelk::diff {

// One step of an alignment of a list A with a list B (0-based indices).
struct LcsStep {
  enum class Kind : std::uint8_t { Equal, Insert, Delete };

  Kind kind = Kind::Equal;
  std::size_t a = 0;  // index in A; meaningful for Equal and Delete, else 0
  std::size_t b = 0;  // index in B; meaningful for Equal and Insert, else 0

  static constexpr LcsStep equal(std::size_t a_index, std::size_t b_index) { return {Kind::Equal, a_index, b_index}; }
  static constexpr LcsStep insertion(std::size_t b_index) { return {Kind::Insert, 0, b_index}; }
  static constexpr LcsStep deletion(std::size_t a_index) { return {Kind::Delete, a_index, 0}; }
  bool operator==(const LcsStep&) const = default;
};

// The LCS length table of A (m lines) and B (n lines), kept as one bit per
// cell: row i holds which columns raise the count, and a count is a prefix
// popcount. Lines are interned to integers while building, and the common
// suffix of A and B is left out (the backtrack walks it as equal lines
// before it reads any cell), so 10,000 lines a side take about 12 MiB.
class LcsTable {
 public:
  // Length of the common suffix left out of the bit rows.
  std::size_t common_suffix() const { return suffix_; }
  // LCS length of the first i lines of A and the first j lines of B, for
  // i <= m - common_suffix() and j <= n - common_suffix() (the cells the
  // backtrack reads).
  std::uint64_t count(std::size_t i, std::size_t j) const;
  // count(i, j) - count(i, j - 1), read from a single bit (j >= 1, same
  // bounds as count).
  std::uint64_t rise(std::size_t i, std::size_t j) const;
  // LCS length of the whole lists.
  std::uint64_t length() const { return count(m_ - suffix_, n_ - suffix_) + suffix_; }
  // Bytes held by the bit rows.
  std::size_t bytes() const { return cells_ * sizeof(std::uint64_t); }

 private:
  friend LcsTable lcs_table(std::span<const std::string_view> a, std::span<const std::string_view> b);
  friend std::vector<LcsStep> lcs_backtrack(const LcsTable& table, std::span<const std::string_view> a,
                                            std::span<const std::string_view> b);

  std::size_t m_ = 0;
  std::size_t n_ = 0;
  std::size_t suffix_ = 0;
  std::size_t words_ = 0;            // 64-bit words per row
  std::size_t cells_ = 0;            // words in bits_
  // Rows 0..m - suffix, each `words_` long. Left uninitialized when
  // allocated: row 0 is filled and every later row is written whole from
  // the one before, so clearing the table first would only cost time.
  std::unique_ptr<std::uint64_t[]> bits_;
};

LcsTable lcs_table(std::span<const std::string_view> a, std::span<const std::string_view> b);

// The bytes lcs_table(a, b) would allocate for its bit rows (the common
// suffix already left out), without allocating them: lets a caller with a
// memory budget refuse an alignment before building it.
std::size_t lcs_table_bytes(std::span<const std::string_view> a, std::span<const std::string_view> b);

// The alignment of A with B in forward order: every index of A occurs once
// in an Equal or Delete step, every index of B once in an Equal or Insert
// step, and within a run of differing lines the deletions come first.
// `table` must be lcs_table(a, b) (std::invalid_argument if its sizes differ).
std::vector<LcsStep> lcs_backtrack(const LcsTable& table, std::span<const std::string_view> a,
                                   std::span<const std::string_view> b);

}  // namespace zelk::diff
