#include "core/store/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/store/cache_file.hpp"
#include "core/store/dir_totals.hpp"
#include "core/store/layout.hpp"

namespace zelk::storage {

namespace fs = std::filesystem;

namespace {

using Counter = std::uint64_t StorageReport::*;

// The bucket of everything below a top-level entry of `.zelk`, by its exact
// name; names that are not valid UTF-8 never equal these, so they land in
// other_bytes like every unknown name.
Counter bucket_of(std::string_view top_level_name) {
  static constexpr std::array<std::pair<std::string_view, Counter>, 7> kBuckets = {{
      {layout::kSealsDir, &StorageReport::seal_bytes},
      {layout::kSpecsDir, &StorageReport::working_state_bytes},
      {layout::kSpecHeadsDir, &StorageReport::working_state_bytes},
      {layout::kSecurityDir, &StorageReport::security_event_bytes},
      {layout::kKeysDir, &StorageReport::key_bytes},
      {layout::kAgentsDir, &StorageReport::agent_bytes},
      {layout::kGcDir, &StorageReport::gc_bytes},
  }};
  for (const auto& [bucket_name, counter] : kBuckets) {
    if (top_level_name == bucket_name) return counter;
  }
  return &StorageReport::other_bytes;
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// Opens `dir` for listing; a directory below the top was listed as one, so
// a link put in its place since is refused rather than followed. Null when
// it cannot be opened.
DirHandle open_dir(const fs::path& dir, bool top_level) {
  const int flags = top_level ? fsutil::kDirectoryRuleFlags & ~O_NOFOLLOW : fsutil::kDirectoryRuleFlags;
  fsutil::UniqueFd fd(::open(dir.c_str(), flags));
  if (!fd) return {nullptr, &::closedir};
  DIR* handle = ::fdopendir(fd.get());
  if (handle != nullptr) fd.release();  // the handle owns it now
  return {handle, &::closedir};
}

// One entry of a listing: its name, and the type and inode the listing
// gave it.
struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
  ino_t inode = 0;
};

// The entry's own type (a link is a link) and, for a regular file, its size
// (0 when its metadata cannot be read). The listing's type saves a metadata
// read for everything but regular files on file systems that report it.
struct EntryMetadata {
  unsigned char type = DT_UNKNOWN;
  std::uint64_t size = 0;
};

EntryMetadata metadata_of(int dir_fd, const Entry& entry) {
  EntryMetadata meta{entry.type, 0};
  if (meta.type != DT_REG && meta.type != DT_UNKNOWN) return meta;
  struct stat st {};
  // Relative to the open directory: no path is resolved again per file,
  // which is most of the cost on a store of many objects.
  if (::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return meta;
  if (S_ISDIR(st.st_mode)) meta.type = DT_DIR;
  if (S_ISREG(st.st_mode)) meta = {DT_REG, static_cast<std::uint64_t>(st.st_size)};
  return meta;
}

// Every byte counter of the report, for adding one thread's counts to another's.
constexpr std::array<Counter, 8> kCounters = {
    &StorageReport::total_bytes,   &StorageReport::seal_bytes, &StorageReport::working_state_bytes,
    &StorageReport::security_event_bytes, &StorageReport::key_bytes, &StorageReport::agent_bytes,
    &StorageReport::gc_bytes,      &StorageReport::other_bytes,
};

// A directory to list: its path, its path below the walk's root ("" for
// the root), and the bucket of everything below it (null at the top level,
// where each entry picks its own).
struct ListTask {
  fs::path dir;
  std::string relative;
  Counter bucket = nullptr;
};

// The bytes of the files directly in one directory whose total is to be
// remembered, added up by whichever threads count its runs, and each file.
struct Tally {
  std::string relative;
  cache_file::Stamp stamp;  // the directory's, before it was listed
  std::atomic<std::uint64_t> bytes = 0;
  std::atomic<bool> has_subdirectory = false;  // then its total is not all it holds
  std::atomic<bool> has_temporary = false;     // then its total may change under its stamp
  std::mutex files_mutex;
  std::vector<dir_totals::DirTotals::File> files;
};

// A listed directory, open while any of its entries waits to be counted.
struct OpenDir {
  fs::path dir;
  std::string relative;
  Counter bucket;
  DirHandle handle;
  std::shared_ptr<Tally> tally;  // null unless its total is remembered
  const dir_totals::DirTotals::Total* known = nullptr;  // what the last walk remembered of it
};

// Entries of an open directory whose metadata is still to be read.
struct CountTask {
  std::shared_ptr<const OpenDir> dir;
  std::vector<Entry> entries;
};

using Task = std::variant<ListTask, CountTask>;

// Counts every regular file below a directory into a report, reading only
// file metadata, on up to kMaxThreads threads (the caller's among them,
// the others started as tasks wait). Symbolic links are never followed or
// counted, so nothing outside the directory is measured; a directory that
// cannot be read is skipped with what it holds. Directories are listed
// whole by one thread each; the entries of a large one (the seals of a
// long history) are counted by all threads in runs of kRun, and the object
// store's fan-out directories are each a task of their own.
//
// With remembered totals, a directory of files that never change whose
// metadata is what it was at an earlier walk is not opened: its total then
// is its total now. Every other one of those directories is listed, the
// files it held then counted at their remembered sizes, and its new total
// remembered.
class ParallelCount {
 public:
  ParallelCount(const fs::path& root, dir_totals::DirTotals* remembered)
      : remembered_(remembered), tasks_{ListTask{root, {}, nullptr}} {}

  void run(StorageReport& report) {
    counts_ = std::vector<ThreadCounts>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads));
    work(counts_[0].report);
    // No task is left to add one: the helpers are all started.
    for (std::thread& helper : helpers_) helper.join();
    if (failure_) std::rethrow_exception(failure_);
    for (const ThreadCounts& part : counts_) {
      for (Counter counter : kCounters) report.*counter += part.report.*counter;
    }
    for (const std::shared_ptr<Tally>& tally : tallies_) {
      if (!tally->has_subdirectory) {
        remembered_->record(tally->relative, tally->stamp, tally->bytes, std::move(tally->files),
                            !tally->has_temporary);
      }
    }
  }

 private:
  static constexpr unsigned kMaxThreads = 8;
  static constexpr std::size_t kRun = 256;
  // Tasks waiting for each thread before another is started: a walk that
  // takes most totals as remembered lists a few directories, and starting
  // threads for them costs more than they save.
  static constexpr std::size_t kTasksPerThread = 4;

  // One thread's counts, on cache lines of their own.
  struct alignas(64) ThreadCounts {
    StorageReport report;
  };

  void work(StorageReport& counts) {
    while (std::optional<Task> task = next()) {
      try {
        if (auto* list = std::get_if<ListTask>(&*task)) {
          list_dir(*list, counts);
        } else {
          count(std::get<CountTask>(*task), counts);
        }
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      finish();
    }
  }

  // The next task, waiting while others may still find work; none when the
  // walk is over or failed.
  std::optional<Task> next() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return !tasks_.empty() || active_ == 0 || failure_; });
    if (tasks_.empty() || failure_) return std::nullopt;
    Task task = std::move(tasks_.back());
    tasks_.pop_back();
    ++active_;
    return task;
  }

  void finish() {
    const std::lock_guard lock(mutex_);
    if (--active_ == 0 || failure_) wake_.notify_all();
  }

  void add(Task task) {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (tasks_.size() > kTasksPerThread * (helpers_.size() + 1)) start_helper();
    }
    wake_.notify_one();
  }

  // Starts one more thread, up to one per slot of counts_; called with the
  // lock held.
  void start_helper() {
    const std::size_t slot = helpers_.size() + 1;
    if (slot >= counts_.size()) return;
    try {
      helpers_.emplace_back([this, slot] { work(counts_[slot].report); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the walk is the same, only slower.
    }
  }

  // Lists `task.dir`, handing every full run of entries whose metadata is
  // to be read to the others and counting the last one itself; or takes
  // its remembered total. The files whose size is remembered are counted
  // as they are listed.
  void list_dir(const ListTask& task, StorageReport& counts) {
    auto dir = std::make_shared<OpenDir>(
        OpenDir{task.dir, task.relative, task.bucket, open_dir(task.dir, task.bucket == nullptr), nullptr});
    if (!dir->handle) return;
    if (take_remembered(*dir, counts)) return;
    CountTask run{dir, {}};
    std::vector<dir_totals::DirTotals::File> known;
    while (const dirent* entry = ::readdir(dir->handle.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (dir->known != nullptr && entry->d_type == DT_REG && !fsutil::is_temporary_name(name)) {
        const std::uint64_t key = dir_totals::DirTotals::file_key(name, entry->d_ino);
        if (const std::optional<std::uint64_t> size = dir_totals::DirTotals::size_of(*dir->known, key)) {
          add_file(*dir, counts, *size);
          known.push_back({key, *size});
          continue;
        }
      }
      run.entries.push_back({std::string(name), entry->d_type, entry->d_ino});
      if (run.entries.size() == kRun) add(std::exchange(run, CountTask{dir, {}}));
    }
    count(run, counts);
    add_files(*dir, known);
  }

  // A regular file of `size` bytes found directly in `dir`.
  static void add_file(const OpenDir& dir, StorageReport& counts, std::uint64_t size) {
    counts.total_bytes += size;
    counts.*dir.bucket += size;
    if (dir.tally) dir.tally->bytes += size;
  }

  // Files found in a directory whose total is remembered, for its tally.
  static void add_files(const OpenDir& dir, const std::vector<dir_totals::DirTotals::File>& files) {
    if (!dir.tally || files.empty()) return;
    const std::lock_guard lock(dir.tally->files_mutex);
    dir.tally->files.insert(dir.tally->files.end(), files.begin(), files.end());
  }

  void count(const CountTask& task, StorageReport& counts) {
    const OpenDir& dir = *task.dir;
    const int fd = ::dirfd(dir.handle.get());
    std::vector<dir_totals::DirTotals::File> files;
    for (const Entry& entry : task.entries) {
      const Counter bucket = dir.bucket != nullptr ? dir.bucket : bucket_of(entry.name);
      const EntryMetadata meta = metadata_of(fd, entry);
      if (meta.type == DT_DIR) {
        if (dir.tally) dir.tally->has_subdirectory = true;
        std::string relative = dir.relative.empty() ? entry.name : dir.relative + "/" + entry.name;
        if (take_unchanged(fd, entry.name, relative, bucket, counts)) continue;
        add(ListTask{dir.dir / entry.name, std::move(relative), bucket});
      } else if (meta.type == DT_REG) {
        counts.total_bytes += meta.size;
        counts.*bucket += meta.size;
        if (!dir.tally) continue;
        dir.tally->bytes += meta.size;
        // A temporary file may still be written to: its size is read again
        // by every walk.
        if (fsutil::is_temporary_name(entry.name)) {
          dir.tally->has_temporary = true;
        } else {
          files.push_back({dir_totals::DirTotals::file_key(entry.name, entry.inode), meta.size});
        }
      }
    }
    add_files(dir, files);
  }

  // For a subdirectory `name` of the directory open at `parent_fd` whose
  // total may be remembered: counts the remembered total and returns true
  // when its metadata is unchanged, without opening it. A link in its
  // place has a link's metadata, which no remembered directory had.
  bool take_unchanged(int parent_fd, const std::string& name, std::string_view relative, Counter bucket,
                      StorageReport& counts) {
    if (remembered_ == nullptr || !dir_totals::holds_unchanging_files(relative)) return false;
    struct stat st {};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::optional<std::uint64_t> bytes = remembered_->known(relative, cache_file::Stamp::of(st));
    if (!bytes) return false;
    counts.total_bytes += *bytes;
    counts.*bucket += *bytes;
    return true;
  }

  // For a directory whose total may be remembered: counts the remembered
  // total and returns true when its metadata is unchanged; otherwise
  // starts its tally and returns false.
  bool take_remembered(OpenDir& dir, StorageReport& counts) {
    if (remembered_ == nullptr || !dir_totals::holds_unchanging_files(dir.relative)) return false;
    struct stat st {};
    if (::fstat(::dirfd(dir.handle.get()), &st) != 0) return false;
    const cache_file::Stamp stamp = cache_file::Stamp::of(st);
    if (const std::optional<std::uint64_t> bytes = remembered_->known(dir.relative, stamp)) {
      counts.total_bytes += *bytes;
      counts.*dir.bucket += *bytes;
      return true;
    }
    dir.known = remembered_->remembered(dir.relative);
    dir.tally = std::make_shared<Tally>();
    dir.tally->relative = dir.relative;
    dir.tally->stamp = stamp;
    const std::lock_guard lock(mutex_);
    tallies_.push_back(dir.tally);
    return false;
  }

  dir_totals::DirTotals* remembered_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Tally>> tallies_;
  std::vector<ThreadCounts> counts_;  // one slot per thread, the caller's first
  std::vector<std::thread> helpers_;  // started as tasks wait
  std::vector<Task> tasks_;   // taken newest first, so a walk goes deep before wide
  std::size_t active_ = 0;    // tasks taken and not finished
  std::exception_ptr failure_;
};

// The main workspace's index is working state although it lives under
// `workspaces/`; older layouts keep it directly in `.zelk`. Only a regular
// file is moved, as only regular files were counted.
void move_index_to_working_state(const fs::path& zelk_dir, StorageReport& report) {
  std::error_code ec;
  fs::path index = layout::workspace_dir(zelk_dir, layout::kMainWorkspace) / layout::kIndexFile;
  if (!fs::exists(index, ec)) index = zelk_dir / layout::kIndexFile;
  if (fs::symlink_status(index, ec).type() != fs::file_type::regular) return;
  const std::uintmax_t size = fs::file_size(index, ec);
  if (ec) return;
  report.working_state_bytes += size;
  report.other_bytes -= std::min<std::uint64_t>(report.other_bytes, size);
}

}  // namespace

StorageReport StorageReport::scan_sizes(const fs::path& zelk_dir, std::uint64_t budget_bytes,
                                        dir_totals::DirTotals* remembered) {
  StorageReport report;
  report.budget_bytes = budget_bytes;
  std::error_code ec;
  if (!fs::exists(zelk_dir, ec) || ec) return report;  // missing or unreadable

  ParallelCount(zelk_dir, remembered).run(report);
  move_index_to_working_state(zelk_dir, report);
  return report;
}

StorageReport StorageReport::scan(const fs::path& zelk_dir, std::uint64_t budget_bytes) {
  StorageReport report = scan_sizes(zelk_dir, budget_bytes);
  std::error_code ec;
  const fs::path objects = zelk_dir / layout::kObjectsDir;
  if (fs::exists(objects, ec)) {
    // Limit and level do not matter for counting.
    report.compression = object::ObjectStore(objects).compression_stats();
  }
  return report;
}

double StorageReport::usage_pct() const {
  if (budget_bytes == 0 || budget_bytes == std::numeric_limits<std::uint64_t>::max()) return 0.0;
  return static_cast<double>(total_bytes) / static_cast<double>(budget_bytes) * 100.0;
}

json::Value StorageReport::to_json() const {
  json::Value v = json::Value::object();
  v["total_bytes"] = total_bytes;
  v["seal_bytes"] = seal_bytes;
  v["working_state_bytes"] = working_state_bytes;
  v["security_event_bytes"] = security_event_bytes;
  v["key_bytes"] = key_bytes;
  v["agent_bytes"] = agent_bytes;
  v["gc_bytes"] = gc_bytes;
  v["other_bytes"] = other_bytes;
  v["budget_bytes"] = budget_bytes;
  if (compression) v["compression"] = compression->to_json();
  return v;
}

}  // namespace zelk::storage
