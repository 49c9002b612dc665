// Files written under temporary names beside their targets and published
// together behind one durability barrier: the one staged-write batch, under
// the object store's batches and the copies to and from remotes.
//
// A staged file is a temporary sibling of its target (fsutil::write_temp,
// copy_to_temp, link_temp), known by its tag. publish() first makes the
// bytes of every staged file durable, then gives each file its target's
// name in key order, then makes the names durable: nothing written after
// publish() can name a file that a crash could lose, and no file is named
// before its bytes are safe. Whatever is staged and not published is
// removed when the batch is destroyed, so a refused write leaves no file
// behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/fsutil.hpp"

namespace zelk::staging {

// How a staged file takes its target's name: only where nothing is yet
// (New: a target that is taken by then keeps what it holds, and the staged
// file is dropped), or over whatever is there (Replacing).
enum class Publish : std::uint8_t { New, Replacing };

struct Staged {
  fsutil::TempTag tag = 0;
  Publish how = Publish::New;
};

// The steps of one publishing, the same for every batch. Each barrier
// syncs what it covers one by one when that is at most kSyncEachUpTo files
// (each staged file before naming; each directory that names one after),
// and otherwise costs one file-system sync for each file system written
// to. A file named as a link of one whose bytes are durable already
// (link()) needs no sync before naming, only its name after. Crash points
// "<crash_name>.synced" once the staged bytes are durable (`root` as
// subject: where the files go, when one place says it) and
// "<crash_name>.published" or ".replaced" for each file, its target as
// subject, in the order named.
class Publishing {
 public:
  static constexpr std::size_t kSyncEachUpTo = 16;

  // `staged` files written under temporary names, `linked` to be linked.
  Publishing(std::string_view crash_name, std::filesystem::path root, std::size_t staged, std::size_t linked = 0);

  // Every staged file is noted, then the bytes synced, then each named (or
  // linked), then the names synced. Io.
  void note(const std::filesystem::path& target, fsutil::TempTag tag);
  void sync_staged();
  void name(const std::filesystem::path& target, const Staged& staged);
  // Names `target` as a hard link of `source`, a file that is never changed
  // once written and whose bytes are durable, unless something is there
  // already (which keeps what it holds). False, naming nothing, when no
  // such link can be made: the caller stages a copy instead.
  bool link(const std::filesystem::path& source, const std::filesystem::path& target);
  void sync_names();

 private:
  void add_directory_of(const std::filesystem::path& target);
  void sync_file_systems() const;

  std::string synced_point_;
  std::string published_point_;
  std::string replaced_point_;
  std::filesystem::path root_;
  bool each_staged_;
  bool each_name_;
  std::vector<std::filesystem::path> staged_;  // temporary files, synced each when few
  std::set<std::filesystem::path> directories_;
};

// Removes the staged file `tag` names beside `target`; a batch's cleanup.
void discard(const std::filesystem::path& target, fsutil::TempTag tag) noexcept;

// Staged files held by a key the owner chooses and published in key order.
// The target of each is made from its key when needed (`target_of`), so a
// batch of a hundred thousand objects keyed by their digests holds no
// paths. `crash_name` and `root` name its crash points (Publishing). Safe
// to fill from several threads at once.
template <class Key>
class Batch {
 public:
  using Targets = std::function<std::filesystem::path(const Key&)>;

  Batch(Targets target_of, std::string crash_name, std::filesystem::path root = {})
      : target_of_(std::move(target_of)), crash_name_(std::move(crash_name)), root_(std::move(root)) {}
  ~Batch() { drop(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Reserves `key` for a file about to be staged: false when the batch
  // holds it already (staged or reserved), so a file is written once
  // however many threads bring it. The reservation ends with stage() or,
  // when the file could not be written, release().
  bool reserve(const Key& key) {
    const std::lock_guard guard(mutex_);
    return entries_.try_emplace(key).second;
  }
  void stage(const Key& key, Staged staged) {
    const std::lock_guard guard(mutex_);
    entries_[key] = staged;
  }
  void release(const Key& key) {
    const std::lock_guard guard(mutex_);
    entries_.erase(key);
  }

  // reserve() and stage() together for a file staged already; a key the
  // batch holds (or a failure to hold it) removes the file again.
  void add(const Key& key, Staged staged) {
    try {
      if (reserve(key)) return stage(key, staged);
    } catch (...) {
      discard(target_of_(key), staged.tag);
      throw;
    }
    discard(target_of_(key), staged.tag);
  }

  // Removes every staged file now, publishing none.
  void drop() {
    const std::lock_guard guard(mutex_);
    for (const auto& [key, staged] : entries_) {
      if (staged) discard(target_of_(key), staged->tag);
    }
    entries_.clear();
  }

  bool empty() const {
    const std::lock_guard guard(mutex_);
    return entries_.empty();
  }

  // Publishes every staged file as the header says; each leaves the batch
  // as it is named, so a second call publishes what was staged since, and
  // after a failure the destructor removes only what was not named.
  // `link_first`, when given, names `linked` files by Publishing::link
  // once the staged bytes are durable and before the first staged file is
  // named. Io.
  void publish(std::size_t linked = 0, const std::function<void(Publishing&)>& link_first = {}) {
    const std::lock_guard guard(mutex_);
    if (entries_.empty() && linked == 0) return;
    Publishing publishing(crash_name_, root_, entries_.size(), linked);
    for (const auto& [key, staged] : entries_) {
      if (staged) publishing.note(target_of_(key), staged->tag);
    }
    publishing.sync_staged();
    if (link_first) link_first(publishing);
    for (auto it = entries_.begin(); it != entries_.end(); it = entries_.erase(it)) {
      if (it->second) publishing.name(target_of_(it->first), *it->second);
    }
    publishing.sync_names();
  }

 private:
  Targets target_of_;
  std::string crash_name_;
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  // Empty while reserved and not yet staged.
  std::map<Key, std::optional<Staged>> entries_;
};

}  // namespace zelk::staging
