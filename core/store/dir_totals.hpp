// What the storage walk counted in each directory whose files are never
// changed once they have their name (the object store's fan-out
// directories and the seals): the directory's own metadata at the time,
// the bytes of the regular files in it, and each file's size by its name
// and inode. While a directory's metadata stays the same, no entry was
// added, removed or renamed in it, so neither did its total change: the
// walk takes the total instead of reading the metadata of every file
// again. A directory that changed is listed, but only its files of a name
// and inode not seen before have their metadata read: every seal adds a
// seal file and a few objects, and the rest of those directories stays.
//
// Like the working tree's stat cache, it is only an optimization: a
// missing, damaged or foreign file reads as nothing known, a file that
// cannot be written is left as it was, and a directory changed within the
// second the walk started in (whose metadata may not show a change made
// later in the same clock tick) is not remembered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/stat_cache.hpp"

namespace zelk::dir_totals {

// Whether `relative` (a directory's path below `.zelk`) is one whose
// files never change once named: "seals" and "objects/<fan-out>".
bool holds_unchanging_files(std::string_view relative);

class DirTotals {
 public:
  // Loads the file at `path` for a walk that starts now. Never fails.
  explicit DirTotals(std::filesystem::path path);
  DirTotals(const DirTotals&) = delete;
  DirTotals& operator=(const DirTotals&) = delete;

  // A file of a directory, by file_key of its name and inode, and its size.
  struct File {
    std::uint64_t key = 0;
    std::uint64_t size = 0;
    bool operator==(const File&) const = default;
  };
  // The key a file is remembered by: a 64-bit digest of its name and
  // inode, so that a file replaced under its name is a new file.
  static std::uint64_t file_key(std::string_view name, std::uint64_t inode);

  // The bytes the directory held when it last had exactly `stamp`, if
  // known; then keeps what was remembered of it for the next walk.
  std::optional<std::uint64_t> known(std::string_view relative, const stat_cache::Stamp& stamp);
  // The size of the file of `key` in the directory at the last walk, if
  // known. Safe from several threads.
  std::optional<std::uint64_t> known_file(std::string_view relative, std::uint64_t key) const;
  // What this walk counted in a directory whose metadata was `stamp`
  // before its listing: its bytes and its regular files (in any order;
  // none when not known); a racy stamp is dropped. Safe from several
  // threads.
  void record(std::string_view relative, const stat_cache::Stamp& stamp, std::uint64_t bytes,
              std::vector<File> files = {});
  // The size the file had when it was loaded (0 when there was none),
  // which a walk made since counted.
  std::uint64_t loaded_size() const { return loaded_size_; }
  // Replaces the file with what this walk recorded when that differs from
  // what was loaded (write_cache_file); returns the file's size now.
  std::uint64_t save() const;

  struct Total {
    stat_cache::Stamp stamp;
    std::uint64_t bytes = 0;
    std::vector<File> files;  // sorted by key
    bool operator==(const Total&) const = default;
  };
  using Totals = std::map<std::string, Total, std::less<>>;

 private:
  std::filesystem::path path_;
  std::int64_t walk_start_sec_;
  std::uint64_t loaded_size_ = 0;
  Totals loaded_;
  mutable std::mutex mutex_;
  Totals recorded_;
};

}  // namespace zelk::dir_totals
