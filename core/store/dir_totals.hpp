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
// missing, damaged or foreign file reads as nothing known, and a file that
// cannot be written is left as it was. A directory changed within the
// second the walk started in (whose metadata may not show a change made
// later in the same clock tick) keeps its files' sizes but not its total:
// a seal's own check runs within the second the seal wrote its seal file,
// and the next check must still find the other seals' sizes. So does a
// directory holding a temporary file, which may still grow under its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/cache_file.hpp"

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

  struct Total {
    cache_file::Stamp stamp;  // kUnsettled: the total is not to be taken
    std::uint64_t bytes = 0;
    std::vector<File> files;  // sorted by key
    bool operator==(const Total&) const = default;
  };
  using Totals = std::map<std::string, Total, std::less<>>;
  // The stamp of a directory whose total must not be taken again (no
  // directory has inode 0).
  static constexpr cache_file::Stamp kUnsettled{};

  // The bytes the directory held when it last had exactly `stamp`, if
  // known; then keeps what was remembered of it for the next walk. Safe
  // from several threads.
  std::optional<std::uint64_t> known(std::string_view relative, const cache_file::Stamp& stamp);
  // What the last walk remembered of a directory, or null; valid for this
  // object's life.
  const Total* remembered(std::string_view relative) const;
  // The size of the file of `key` in `total`, if known.
  static std::optional<std::uint64_t> size_of(const Total& total, std::uint64_t key);
  // What this walk counted in a directory whose metadata was `stamp`
  // before its listing: its bytes and its regular files of a lasting name
  // (in any order). With `settled` false, or a racy stamp, only the files'
  // sizes are kept. Safe from several threads.
  void record(std::string_view relative, const cache_file::Stamp& stamp, std::uint64_t bytes,
              std::vector<File> files = {}, bool settled = true);
  // The size the file had when it was loaded (0 when there was none),
  // which a walk made since counted.
  std::uint64_t loaded_size() const { return loaded_size_; }
  // Replaces the file with what this walk kept and recorded when that
  // differs from what was loaded (write_cache_file); returns the file's
  // size now.
  std::uint64_t save() const;

 private:
  bool unchanged() const;

  std::filesystem::path path_;
  std::int64_t walk_start_sec_;
  std::uint64_t loaded_size_ = 0;
  Totals loaded_;  // not changed after loading: read without the lock
  mutable std::mutex mutex_;
  std::vector<const std::string*> kept_;  // names in loaded_ taken as they were
  Totals recorded_;
};

}  // namespace zelk::dir_totals
