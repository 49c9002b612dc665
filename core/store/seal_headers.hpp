// The seal header cache beside the seals (`.zelk/seals.stat`): for each
// seal a walk has read, what a walk of history needs of it (its parent and
// its time) and the metadata its file had when it was read
// (size, times, inode, device). Seal files are written once and never
// changed, so a seal whose file still has that metadata is the seal that
// was read and parsed then: a walk that only passes through it (past a
// log's limit, the doctor's walk of every chain to its end) takes its
// parent from here instead of reading and parsing its file again. Any other seal, one whose
// file was replaced, edited or removed among them, is read again and fails
// as it would have.
//
// Like the stat cache, it is only an optimization: a missing, damaged or
// foreign file reads as nothing known, a file that cannot be written is
// left as it was, and metadata from the second the cache was loaded in or
// later (a change within the same clock tick may leave it as it was) is
// never kept.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time.hpp"
#include "core/store/cache_file.hpp"

namespace zelk::seal {
struct Seal;
}

namespace zelk::seal_headers {

class HeaderCache {
 public:
  // Loads the cache file at `path` for the seal files in `seals_dir`.
  // Never fails.
  HeaderCache(std::filesystem::path path, std::filesystem::path seals_dir);

  // Compares, on a few threads, the metadata of every seal file on the
  // chain from `start` as far as the cache knows it with what the cache
  // holds, so that unchanged_parent can answer for them. A seal compared by
  // an earlier call ends the chain there: the chains of several heads,
  // which share their older part, are compared once. True when this call
  // found every seal from `start` to the first seal of its chain (one
  // without parent) unchanged: the whole chain is known to load, and its
  // parent links do not loop.
  bool check_chain(std::string_view start);

  // For a seal that check_chain found unchanged: whether it has a parent,
  // and which. None for any other seal.
  std::optional<std::optional<std::string>> unchanged_parent(std::string_view id) const;
  // The same with the seal's time.
  struct Known {
    std::optional<std::string> parent;
    Timestamp time;
  };
  std::optional<Known> unchanged(std::string_view id) const;

  // Keeps the header of `sealed`, read from a file whose metadata was
  // `metadata`. Seals whose id or parent is no full seal id are not kept.
  void record(const seal::Seal& sealed, const struct stat& metadata);

  // Writes the file when something was recorded that it did not hold
  // (cache_file::write_cache_file). Never fails.
  void save() const;

  using Id = std::array<std::uint8_t, 32>;
  struct Entry {
    Id id{};
    Id parent{};
    bool has_parent = false;
    std::int64_t time_nanos = 0;
    cache_file::Stamp stamp;
    bool operator==(const Entry&) const = default;
  };

 private:
  const Entry* find(const Id& id) const;
  // The entry of `id` when check_chain found its file unchanged.
  const Entry* find_unchanged(std::string_view id) const;

  std::filesystem::path path_;
  std::filesystem::path seals_dir_;
  std::int64_t load_sec_;
  // What check_chain found of a loaded entry's file.
  enum Check : char { kUnchecked, kChanged, kUnchanged };

  std::vector<Entry> loaded_;           // sorted by id
  std::vector<Check> checked_;          // by position in loaded_
  std::vector<Entry> recorded_;
};

}  // namespace zelk::seal_headers
