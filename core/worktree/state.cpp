#include "core/worktree/state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/base/notice.hpp"
#include "core/base/text.hpp"
#include "core/store/cache_file.hpp"
#include "core/store/layout.hpp"
#include "core/store/stat_cache.hpp"

namespace zelk::state {
namespace {

namespace fs = std::filesystem;

// Large enough that nearly every source file is read and hashed in one go;
// one per hashing thread bounds the scan's memory for contents.
constexpr std::size_t kReadBufferBytes = 256 * 1024;
// Hashing runs on a few threads while one thread walks. Files travel in
// batches of one directory, so the queue is touched once per batch, and
// the queue is bounded, which bounds both memory and open directories.
constexpr unsigned kMaxHashers = 8;
// A file that matches the stat cache costs one metadata query, and a thread
// answers hundreds of those in the time a new one takes to start (its
// stack, its allocator arena and their first page faults, paid again by
// the first scan of every process). So until a file has to be read, the
// scan runs one thread per this many tracked files; from the first read
// on, threads start as work piles up, up to one per processor.
constexpr std::size_t kStatOnlyFilesPerThread = 512;
constexpr std::size_t kBatchFiles = 32;
constexpr std::size_t kQueuedBatches = 64;

// Directories are shared by the walker and the hashers reading their files;
// the last holder closes it.
using SharedDir = std::shared_ptr<DIR>;

SharedDir adopt_dir(DIR* dir) {
  return dir == nullptr ? SharedDir() : SharedDir(dir, [](DIR* d) { ::closedir(d); });
}

// The index as the scan consults it from several threads: its entries in
// path order, found by binary search, each with a flag set once its path is
// found in the tree (each path is found at most once, by one thread).
class TrackedPaths {
 public:
  explicit TrackedPaths(const index::Entries& entries)
      : seen_(std::make_unique<std::atomic<bool>[]>(entries.size())) {
    entries_.reserve(entries.size());
    for (const auto& entry : entries) entries_.push_back(&entry);
  }

  struct Tracked {
    const index::IndexEntry& entry;
    std::size_t slot;  // the entry's position in path order
  };

  // The entries below one directory: in path order they are one run, all
  // starting with the directory's prefix. A directory's files are looked
  // up within its run, which is searched once for all of them.
  struct Directory {
    std::string_view prefix;  // with its final "/", "" for the root
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  Directory directory(std::string_view prefix) const {
    const auto first = lower_bound(prefix);
    const auto last = std::partition_point(first, entries_.end(),
                                           [&](Entry e) { return std::string_view(e->first).starts_with(prefix); });
    return Directory{prefix, index_of(first), index_of(last)};
  }

  // The index entry of the file `name` in `dir`, now seen; none for an
  // untracked file.
  std::optional<Tracked> mark_seen(const Directory& dir, std::string_view name) {
    const auto name_of = [&](Entry e) { return std::string_view(e->first).substr(dir.prefix.size()); };
    const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(dir.end);
    const auto it = std::lower_bound(entries_.begin() + static_cast<std::ptrdiff_t>(dir.begin), end, name,
                                     [&](Entry e, std::string_view n) { return name_of(e) < n; });
    if (it == end || name_of(*it) != name) return std::nullopt;
    const std::size_t slot = index_of(it);
    seen_[slot].store(true, std::memory_order_relaxed);
    return Tracked{(*it)->second, slot};
  }

  // Whether the index tracks `path`.
  bool holds(std::string_view path) const {
    const auto it = lower_bound(path);
    return it != entries_.end() && (*it)->first == path;
  }

  // Marks every tracked path below a directory ("" for all).
  void mark_seen_under(std::string_view prefix) {
    for (auto it = lower_bound(prefix); it != entries_.end() && (*it)->first.starts_with(prefix); ++it) {
      seen_[static_cast<std::size_t>(it - entries_.begin())].store(true, std::memory_order_relaxed);
    }
  }

  // Deleted changes for the paths never seen, in path order. Call after
  // every thread that marks has been joined.
  std::vector<FileState> unseen() const {
    std::vector<FileState> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!seen_[i].load(std::memory_order_relaxed)) {
        out.push_back(FileState{entries_[i]->first, FileStatus::Deleted, std::nullopt});
      }
    }
    return out;
  }

 private:
  using Entry = const index::Entries::value_type*;

  std::vector<Entry>::const_iterator lower_bound(std::string_view path) const {
    return std::lower_bound(entries_.begin(), entries_.end(), path,
                            [](Entry e, std::string_view p) { return std::string_view(e->first) < p; });
  }

  std::size_t index_of(std::vector<Entry>::const_iterator it) const {
    return static_cast<std::size_t>(it - entries_.begin());
  }

  std::vector<Entry> entries_;
  std::unique_ptr<std::atomic<bool>[]> seen_;
};

// Regular files of one directory, to be hashed.
struct Batch {
  SharedDir dir;
  std::string prefix;  // the directory's relative path with a final "/", "" for the root
  std::vector<std::string> names;
};

// Reads files through one reusable buffer and hashes them. The buffer is
// taken on the first read and never cleared: a scan whose files all match
// the stat cache reads none, and each page of a buffer first written costs
// a page fault, a few hundred for the threads of a first scan in a process.
class FileHasher {
 public:

  struct Read {
    std::string digest;
    std::string contents;  // whole contents, kept only when asked for
    struct stat before {};  // the file's metadata before it was read
  };

  // SHA-256 of the file's contents (and the contents when `keep`), or none
  // when it cannot be opened or read, or is not a regular file.
  std::optional<Read> read(int dir_fd, const std::string& name, bool keep) {
    // The readers' rules: should the file have been swapped for a FIFO
    // since it was listed, opening it must not wait for a writer (the type
    // check then passes it over), and a link is never followed.
    const fsutil::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | fsutil::kRuleFlags));
    Read out;
    struct stat& st = out.before;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (keep) out.contents.reserve(static_cast<std::size_t>(st.st_size));
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
    std::optional<hash::Sha256> streaming;  // only for files larger than the buffer
    for (;;) {
      const std::optional<std::size_t> filled = fsutil::read_fully(fd.get(), buffer_.get(), kReadBufferBytes);
      if (!filled) return std::nullopt;
      const std::string_view chunk(buffer_.get(), *filled);
      if (keep) out.contents.append(chunk);
      const bool at_end = *filled < kReadBufferBytes;
      if (at_end && !streaming) {
        out.digest = hash::hash_bytes(chunk);
        return out;
      }
      if (!streaming) streaming.emplace();
      streaming->update(chunk);
      if (at_end) {
        out.digest = streaming->hex_digest();
        return out;
      }
    }
  }

 private:
  std::unique_ptr<char[]> buffer_;
};

// What a hashing thread does with each file it is handed.
class Comparer {
 public:
  // `reading` is raised on the first file that has to be read.
  Comparer(const ignore::IgnoreRules& rules, TrackedPaths& tracked, const ContentSink& sink,
           stat_cache::StatCache* cache, std::atomic<bool>& reading, std::vector<FileState>& changes)
      : rules_(rules), tracked_(tracked), sink_(sink), cache_(cache), reading_(reading), changes_(changes) {}

  // Unless a pattern excludes the file: records it as seen and adds the
  // change it makes, if any, handing its contents to the sink. An
  // unreadable file stays seen and makes none. `listed` is the batch's
  // directory among the tracked paths.
  void compare(const Batch& batch, const TrackedPaths::Directory& listed, const std::string& name) {
    if (rules_.excludes_file_name(name)) return;
    const std::optional<TrackedPaths::Tracked> tracked = tracked_.mark_seen(listed, name);
    // A tracked file's path is made only once it has changed.
    std::string path = tracked ? std::string() : batch.prefix + name;
    const int dir_fd = ::dirfd(batch.dir.get());
    std::string digest;
    std::string contents;
    if (const stat_cache::Known* known = unchanged_since_cached(dir_fd, name, path, tracked)) {
      if (tracked && tracked->entry.hash == known->digest_text()) return;
      digest = known->digest_text();
    } else {
      reading_.store(true, std::memory_order_relaxed);
      std::optional<FileHasher::Read> read = hasher_.read(dir_fd, name, static_cast<bool>(sink_));
      if (!read) return;
      remember(path, tracked, stat_cache::Known{cache_file::Stamp::of(read->before), digest_of(read->digest)});
      digest = std::move(read->digest);
      contents = std::move(read->contents);
    }
    if (tracked && tracked->entry.hash == digest) return;
    if (tracked) path = batch.prefix + name;
    FileState change{std::move(path), tracked ? FileStatus::Modified : FileStatus::New, std::move(digest)};
    if (sink_) sink_(change, contents);
    changes_.push_back(std::move(change));
  }

 private:
  // What the cache knows of a file whose metadata has not changed since it
  // was hashed, carried over into the new cache; none when the file must be
  // read. A caller that takes the contents of changes always reads a file
  // that is not unchanged. `path` is the file's path when it is untracked.
  const stat_cache::Known* unchanged_since_cached(int dir_fd, const std::string& name, std::string_view path,
                                                  const std::optional<TrackedPaths::Tracked>& tracked) {
    if (cache_ == nullptr) return nullptr;
    if (sink_ && !tracked) return nullptr;
    const stat_cache::Known* known = tracked ? cache_->tracked(tracked->slot) : cache_->untracked(path);
    if (known == nullptr) return nullptr;
    if (sink_ && known->digest_text() != tracked->entry.hash) return nullptr;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (cache_file::Stamp::of(st) != known->stamp) return nullptr;
    remember(path, tracked, *known);
    return known;
  }

  void remember(std::string_view path, const std::optional<TrackedPaths::Tracked>& tracked,
                const stat_cache::Known& known) {
    if (cache_ == nullptr) return;
    if (tracked) {
      cache_->record_tracked(tracked->slot, known);
    } else {
      cache_->record_untracked(path, known);
    }
  }

  static stat_cache::Digest digest_of(std::string_view hex) {
    stat_cache::Digest out{};
    std::copy_n(hex.begin(), std::min(hex.size(), out.size()), out.begin());
    return out;
  }

  const ignore::IgnoreRules& rules_;
  TrackedPaths& tracked_;
  const ContentSink& sink_;
  stat_cache::StatCache* cache_;
  std::atomic<bool>& reading_;
  FileHasher hasher_;
  std::vector<FileState>& changes_;
};

// Hashing threads fed with batches. Each thread keeps its own changes; the
// order in which they are found does not matter because the result is
// sorted by path, which is unique, so the output is the same on every run.
class HashPool {
 public:
  // `tracked_count` files of the index are expected, which sets how many
  // threads a scan that reads no file gets.
  HashPool(const ignore::IgnoreRules& rules, TrackedPaths& tracked, const ContentSink& sink,
           stat_cache::StatCache* cache, std::size_t tracked_count)
      : rules_(rules),
        tracked_(tracked),
        sink_(sink),
        cache_(cache),
        max_threads_(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashers)),
        stat_only_threads_(static_cast<unsigned>(
            std::clamp<std::size_t>(tracked_count / kStatOnlyFilesPerThread + 1, 1, max_threads_))) {
    found_.resize(max_threads_);
  }

  // Stops without draining when finish() was not reached (the walk failed).
  ~HashPool() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = stopping_ = true;
    }
    wake_all();
    for (std::thread& t : threads_) t.join();
  }

  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Waits while the queue is full.
  void submit(Batch batch) {
    std::unique_lock lock(mutex_);
    has_space_.wait(lock, [&] { return queue_.size() < kQueuedBatches || stopping_; });
    if (stopping_) return;  // a hasher failed; finish() reports it
    queue_.push_back(std::move(batch));
    const bool piling_up = queue_.size() > 1;
    lock.unlock();
    has_work_.notify_one();
    if (threads_.empty() || (piling_up && threads_.size() < thread_limit())) add_thread();
  }

  // Waits for every batch and returns all changes found; rethrows a
  // hasher's failure (memory or the hash library).
  std::vector<FileState> finish() {
    std::size_t queued = 0;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      queued = queue_.size();
    }
    wake_all();
    // Files to read found only after the walk had queued the last batch:
    // the threads their batches would have started.
    for (std::size_t more = std::min<std::size_t>(queued, thread_limit()); threads_.size() < more;) {
      const std::size_t before = threads_.size();
      add_thread();
      if (threads_.size() == before) break;  // no thread to be had: those running finish the work
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (failure_) std::rethrow_exception(failure_);
    std::vector<FileState> all;
    for (std::vector<FileState>& part : found_) std::move(part.begin(), part.end(), std::back_inserter(all));
    return all;
  }

 private:
  // Threads start as work piles up, so that a small tree costs one thread
  // and a large one gets them all.
  void add_thread() {
    const std::size_t slot = threads_.size();
    try {
      threads_.emplace_back([this, slot] { work(found_[slot]); });
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;  // the threads already running hash everything
    }
  }

  unsigned thread_limit() const {
    return reading_.load(std::memory_order_relaxed) ? max_threads_ : stat_only_threads_;
  }

  void wake_all() {
    has_work_.notify_all();
    has_space_.notify_all();
  }

  void work(std::vector<FileState>& changes) {
    try {
      Comparer comparer(rules_, tracked_, sink_, cache_, reading_, changes);
      while (std::optional<Batch> batch = next()) {
        const TrackedPaths::Directory listed = tracked_.directory(batch->prefix);
        for (const std::string& name : batch->names) comparer.compare(*batch, listed, name);
      }
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stopping_ = true;
      queue_.clear();
      wake_all();
    }
  }

  std::optional<Batch> next() {
    std::unique_lock lock(mutex_);
    has_work_.wait(lock, [&] { return !queue_.empty() || closing_ || stopping_; });
    if (stopping_ || queue_.empty()) return std::nullopt;
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    has_space_.notify_one();
    return batch;
  }

  const ignore::IgnoreRules& rules_;
  TrackedPaths& tracked_;
  const ContentSink& sink_;
  stat_cache::StatCache* cache_;
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable has_space_;
  std::deque<Batch> queue_;
  bool closing_ = false;   // no more batches will come
  bool stopping_ = false;  // give up at once
  std::exception_ptr failure_;
  const unsigned max_threads_;
  const unsigned stat_only_threads_;
  std::atomic<bool> reading_{false};  // some file had to be read
  std::vector<std::vector<FileState>> found_;  // one per thread slot
  std::vector<std::thread> threads_;           // started and joined by the walking thread
};

// An open directory of the walk and the subdirectories still to enter.
struct Frame {
  SharedDir dir;
  std::string prefix;  // relative path of the directory with a final "/", "" for the root
  std::vector<std::string> subdirs;
  std::size_t next_subdir = 0;
};

struct Listed {
  std::string name;
  unsigned char type;  // DT_* from the listing, resolved when the listing does not say
};

// A path for a notice: text, with each byte of an invalid sequence as \xNN,
// so that the user can find the file without the notice itself lying.
std::string printable(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const text::Decoded d = text::decode_next(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      for (std::size_t i = 0; i < d.length; ++i) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(bytes[pos + i]));
      }
    }
    pos += d.length;
  }
  return out;
}

// Sealing stores what the scan reports under the reported path and restore
// writes it back there, so a name that is not UTF-8 must never reach the
// result in lossy form: another file would be written (or two names would
// collapse into one). The user is told instead of the file silently staying
// untracked.
void warn_untrackable(std::string_view relative_path) {
  notice(fmt::format("warning: skipping '{}': its name is not valid UTF-8; rename it to track it",
                     printable(relative_path)));
}

// Whether a failed open means the entry is no longer there (removed, or
// swapped for a link or a file since it was listed) rather than unreadable.
bool is_gone(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The directory's entries; none when the listing fails part way.
std::optional<std::vector<Listed>> list(DIR* dir) {
  std::vector<Listed> entries;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.push_back(Listed{std::string(name), e->d_type});
  }
  if (errno != 0) return std::nullopt;
  return entries;
}

unsigned char resolve_type(int dir_fd, const Listed& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type;
  struct stat st {};
  if (::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;  // links and special files are passed over alike
}

bool holds_workspace_pointer(const std::vector<Listed>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const Listed& e) { return e.name == kWorkspacePointerName; });
}

// Walks the tree on the calling thread (notices reach their sink from the
// caller's thread) and hands the files to the pool.
class Walker {
 public:
  Walker(const ignore::IgnoreRules& rules, TrackedPaths& tracked, HashPool& pool,
         const std::function<bool(std::string_view path)>& shown)
      : rules_(rules), tracked_(tracked), pool_(pool), shown_(shown) {}

  void walk(const fs::path& root) {
    // The root is opened by path, so a root that is a link is followed.
    SharedDir dir = adopt_dir(::opendir(root.c_str()));
    if (!dir) {
      if (!is_gone(errno)) tracked_.mark_seen_under("");
      return;
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(dir), {}, {}, 0});
    visit(stack.back(), /*is_root=*/true);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next_subdir == top.subdirs.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& name = top.subdirs[top.next_subdir++];
      std::optional<Frame> child = open_child(top, name);
      if (!child) continue;
      visit(*child, /*is_root=*/false);
      stack.push_back(std::move(*child));
    }
  }

 private:
  std::optional<Frame> open_child(const Frame& parent, const std::string& name) {
    std::string prefix = parent.prefix + name + "/";
    // One component at a time, never following a link: a directory swapped
    // for a link after it was listed is not entered.
    const int fd = ::openat(::dirfd(parent.dir.get()), name.c_str(), fsutil::kDirectoryRuleFlags);
    // A directory that exists but cannot be read hides its files, it does
    // not delete them: its tracked files count as present and unchanged,
    // like an unreadable file, so that a permission problem never seals
    // deletions.
    if (fd < 0) {
      if (!is_gone(errno)) tracked_.mark_seen_under(prefix);
      return std::nullopt;
    }
    SharedDir dir = adopt_dir(::fdopendir(fd));
    if (!dir) {
      ::close(fd);
      tracked_.mark_seen_under(prefix);
      return std::nullopt;
    }
    return Frame{std::move(dir), std::move(prefix), {}, 0};
  }

  // Names are tested as text; an invalid sequence reads as U+FFFD. Git's
  // own folder (or the file that points a checkout at one) is never the
  // project's, whatever the rules list: no write may take such a path, so no
  // seal may hold one.
  bool excluded_name(const std::string& name) const {
    if (name == layout::kGitDir) return true;
    return text::is_valid_utf8(name) ? rules_.excludes_name(name) : rules_.excludes_name(text::lossy_utf8(name));
  }

  void visit(Frame& frame, bool is_root) {
    const std::optional<std::vector<Listed>> entries = list(frame.dir.get());
    if (!entries) {
      tracked_.mark_seen_under(frame.prefix);
      return;
    }
    // A workspace checkout inside the project belongs to that workspace.
    if (!is_root && holds_workspace_pointer(*entries)) return;
    const int dir_fd = ::dirfd(frame.dir.get());
    Batch batch{frame.dir, frame.prefix, {}};
    for (const Listed& entry : *entries) {
      if (excluded_name(entry.name)) continue;
      const unsigned char type = resolve_type(dir_fd, entry);
      if (type == DT_DIR) {
        if (!text::is_valid_utf8(entry.name)) {
          warn_untrackable(frame.prefix + entry.name + "/");
        } else {
          frame.subdirs.push_back(entry.name);
        }
      } else if (type == DT_REG) {
        // The temporary sibling of a working-tree file being replaced
        // atomically, or left by a writer that was killed (which a later
        // writer there removes): part of no version of the project, unless
        // a tree or the index holds its path.
        if (fsutil::is_working_tree_temp_name(entry.name) && !tracked_or_shown(frame.prefix + entry.name)) continue;
        // The hashing threads test the patterns, which can be many; only a
        // name that cannot be tracked is tested here, so that an ignored one
        // draws no warning.
        if (!text::is_valid_utf8(entry.name)) {
          if (!rules_.excludes_file_name(entry.name)) warn_untrackable(frame.prefix + entry.name);
          continue;
        }
        batch.names.push_back(entry.name);
        if (batch.names.size() == kBatchFiles) pool_.submit(std::exchange(batch, Batch{frame.dir, frame.prefix, {}}));
      }
    }
    if (!batch.names.empty()) pool_.submit(std::move(batch));
  }

  bool tracked_or_shown(const std::string& path) const { return tracked_.holds(path) || (shown_ && shown_(path)); }

  const ignore::IgnoreRules& rules_;
  TrackedPaths& tracked_;
  HashPool& pool_;
  const std::function<bool(std::string_view path)>& shown_;
};

}  // namespace

std::string_view to_string(FileStatus status) {
  switch (status) {
    case FileStatus::New: return "new";
    case FileStatus::Modified: return "modified";
    case FileStatus::Deleted: return "deleted";
  }
  return "new";
}

json::Value FileState::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  out["status"] = std::string(to_string(status));
  out["hash"] = hash ? json::Value(*hash) : json::Value(nullptr);
  return out;
}

json::Value WorkingState::to_json() const {
  json::Value list = json::Value::array();
  for (const FileState& change : changes) list.push_back(change.to_json());
  json::Value out = json::Value::object();
  out["changes"] = std::move(list);
  out["tracked_count"] = tracked_count;
  return out;
}

WorkingState compute_state(const fs::path& root, const index::Index& index, const ignore::IgnoreRules& rules,
                           const ContentSink& sink, stat_cache::StatCache* cache,
                           const std::function<bool(std::string_view path)>& shown) {
  TrackedPaths tracked(index.entries);
  HashPool pool(rules, tracked, sink, cache, index.entries.size());
  Walker(rules, tracked, pool, shown).walk(root);
  std::vector<FileState> changes = pool.finish();
  std::vector<FileState> deleted = tracked.unseen();
  std::move(deleted.begin(), deleted.end(), std::back_inserter(changes));
  std::sort(changes.begin(), changes.end(), [](const FileState& a, const FileState& b) { return a.path < b.path; });
  return WorkingState{std::move(changes), index.entries.size()};
}

}  // namespace zelk::state
