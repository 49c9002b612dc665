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
// Racily clean files: a file changed again within the same second as the
// scan that recorded it may keep its size and times (timestamps are not
// finer than the clock's tick). So a stamp from the scan's own second or
// later is never kept, and such a file is hashed again by the next scan.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/huge_pages.hpp"
#include "core/store/index.hpp"

namespace zelk::stat_cache {

// What the file system says of a file that changes with its contents.
struct Stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;

  static Stamp of(const struct stat& st);
  // The fields as the cache files store them, in this order, each a
  // signed 64-bit number, and back.
  static constexpr std::size_t kFields = 7;
  std::array<std::int64_t, kFields> fields() const;
  static Stamp of_fields(const std::array<std::int64_t, kFields>& f);
  bool operator==(const Stamp&) const = default;
};

// The current second of the clock that file times are taken from: a change
// made after this moment never carries an earlier time.
std::int64_t clock_second();

// Whether a stamp taken after a walk started at `walk_start_sec` may hide
// a later change: its times fall within that second or after it, where a
// change within the same clock tick leaves them as they are.
bool is_racy(const Stamp& stamp, std::int64_t walk_start_sec);

// What a cache file is written with: the parts appended are handed on in
// pieces of 64 KiB, and the file ends with the BLAKE3 hex digest of all of
// them, which its reader checks. The cache of a large tree or a long
// history runs to MiBs and is written on every seal: held whole, its text
// would be fresh memory to fault in each time.
class CacheFileWriter {
 public:
  explicit CacheFileWriter(const std::function<void(std::string_view piece)>& put);
  CacheFileWriter(const CacheFileWriter&) = delete;
  CacheFileWriter& operator=(const CacheFileWriter&) = delete;

  void append(std::string_view bytes);
  // A number in the machine's own byte order.
  template <typename T>
  void append_raw(const T& value) {
    append({reinterpret_cast<const char*>(&value), sizeof(T)});
  }
  // The file's header, which CacheFileReader::open checks: the tag, the
  // format's version and a zero (32 bits each).
  void begin(std::string_view tag, std::uint32_t version);
  // Ends the file with the digest.
  void finish();

 private:
  void flush();

  const std::function<void(std::string_view)>& put_;
  crypto::Blake3 hasher_;
  std::string buffer_;
};

// Reads the parts of a file CacheFileWriter wrote, in order, each read
// checked against the end: a part that would run past it reads as none.
class CacheFileReader {
 public:
  // A reader of what follows the header of `file`, when the file is whole
  // (its digest matches), begins with `tag` and is of `version`; none for
  // anything else (a torn file, another format, another byte order).
  static std::optional<CacheFileReader> open(std::string_view file, std::string_view tag, std::uint32_t version);

  // A number in the machine's own byte order.
  template <typename T>
  std::optional<T> raw() {
    if (rest_.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return value;
  }
  std::optional<std::string_view> bytes(std::uint64_t length);
  // The seven fields of a stamp (Stamp::fields).
  std::optional<Stamp> stamp();
  std::size_t left() const { return rest_.size(); }

 private:
  explicit CacheFileReader(std::string_view rest) : rest_(rest) {}

  std::string_view rest_;
};

// Replaces the cache file at `path` with what `write` appends and the
// digest, through a temporary sibling and a rename, unsynced (a torn file
// fails its checksum) and past no crash point: whether a cache is written
// depends on the clock, and is no step of the operation that writes it.
// Never an error: a failure leaves the old file or none. Returns the size
// of the file now there.
std::uint64_t write_cache_file(const std::filesystem::path& path, const std::function<void(CacheFileWriter&)>& write);

// SHA-256 of the contents as the index writes it: 64 lowercase hex digits.
using Digest = std::array<char, 64>;

struct Known {
  Stamp stamp;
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
