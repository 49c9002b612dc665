// The stat cache beside a workspace's index: for each file the scan has
// hashed, the metadata it had when its contents were read (size, times,
// inode, device) and the digest they gave. A file whose metadata still
// matches is not read again, which is what lets a scan of an unchanged tree
// cost one metadata query per file instead of a read and a hash.
//
// The cache is an optimization only. A missing, unreadable, damaged or
// foreign file (another format, another byte order, a failed checksum)
// reads as an empty cache, and a cache that cannot be written is left
// behind silently: every answer it gives is checked against the file's
// current metadata, so a stale cache costs reads, never a wrong result.
//
// Racily clean files (core/store/cache_file): a stamp from the scan's own
// second or later is never kept, and such a file is hashed again by the
// next scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/huge_pages.hpp"
#include "core/store/cache_file.hpp"
#include "core/store/index.hpp"

namespace zelk::stat_cache {

// SHA-256 of the contents as the index writes it: 64 lowercase hex digits.
using Digest = std::array<char, 64>;

struct Known {
  cache_file::Stamp stamp;
  Digest digest{};

  std::string_view digest_text() const { return {digest.data(), digest.size()}; }
  bool operator==(const Known&) const = default;
};

// The cache as one scan against one index uses it: tracked files by their
// position in the index's path order, untracked files by path. Lookups read
// what was loaded; records collect what this scan found. Lookups and
// records may come from several threads at once, each tracked position
// recorded by one thread at most.
class StatCache {
 public:
  // Loads the cache file at `path` for a scan against `entries` that starts
  // now (the moment that decides which stamps are racy). Never fails: any
  // problem with the file gives an empty cache. `entries` must outlive it.
  StatCache(const std::filesystem::path& path, const index::Entries& entries);
  StatCache(const StatCache&) = delete;
  StatCache& operator=(const StatCache&) = delete;

  // What was known of the tracked file at `slot` / the untracked file at
  // `path` when the cache was loaded, if anything. A scan looks a slot up
  // before it records the slot, whose record may take the loaded one's place.
  const Known* tracked(std::size_t slot) const;
  const Known* untracked(std::string_view path) const;

  // What the scan found: the stamp taken before the contents that gave
  // the digest were read. A racy stamp is dropped.
  void record_tracked(std::size_t slot, const Known& found);
  void record_untracked(std::string_view path, const Known& found);

  // Writes what this scan recorded, in place of the file, when it differs
  // from what was loaded; the file is not synced (a torn one fails its
  // checksum). A failure leaves the old file or none: never an error.
  void save(const std::filesystem::path& path) const;

  // A record of the file: a path and what was known of it.
  struct Entry {
    std::string_view path;
    Known known;
  };

 private:
  void read_file(const std::filesystem::path& path);
  bool unchanged() const;
  void for_each_found(const std::function<void(const Entry&)>& visit) const;

  const index::Entries& entries_;
  std::int64_t scan_start_sec_;
  huge_pages::Text file_;  // the loaded file's bytes, which `others_` points into
  // By slot: what was loaded, replaced by what this scan recorded where the
  // two differ, so that the common record, a file as the cache knew it,
  // copies nothing and a scan holds one table, not two.
  std::vector<Known, huge_pages::Allocator<Known>> known_;  // some 12 MB at 100,000 files
  std::vector<char> has_loaded_;  // by slot
  std::vector<Entry> others_;     // loaded records of untracked paths, by path
  std::vector<char> found_;       // by slot, a Found; char, not bool: threads write distinct slots
  mutable std::mutex untracked_mutex_;
  std::vector<std::pair<std::string, Known>> found_untracked_;
};

}  // namespace zelk::stat_cache
