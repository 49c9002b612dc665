// What the caches that spare a call the reading of unchanged files share
// (the stat cache beside a workspace's index, the seal header cache, the
// storage walk's directory totals): the stamp a file is known by, the rule
// that decides which stamps may be kept, and the file format they are all
// written in, a header, the cache's own records and a checksum.
//
// Racily clean files: a file changed again within the same second as the
// walk that recorded it may keep its size and times (timestamps are not
// finer than the clock's tick). So a cache keeps no stamp from the walk's
// own second or later, and such a file is read again by the next walk.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/crypto.hpp"

namespace zelk::cache_file {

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

}  // namespace zelk::cache_file
