#include "core/base/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"

namespace zelk::staging {

namespace fs = std::filesystem;

namespace {

// Syncs every path with `sync`, all at once, each but the first on a thread
// of its own: the file system commits syncs that wait together as one, so
// a few files (a seal's objects) and their directories wait for about one
// commit instead of one each. Every sync has finished when the first
// failure is thrown.
template <class Paths, class Sync>
void sync_at_once(const Paths& paths, const Sync& sync) {
  std::vector<std::future<void>> others;
  others.reserve(paths.size());
  auto path = paths.begin();
  if (path == paths.end()) return;
  const fs::path& first = *path;
  std::exception_ptr failure;
  try {
    for (++path; path != paths.end(); ++path) {
      others.push_back(std::async(std::launch::async | std::launch::deferred, [&sync, &p = *path] { sync(p); }));
    }
    sync(first);
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::future<void>& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

Publishing::Publishing(std::string_view crash_name, fs::path root, std::size_t staged, std::size_t linked)
    : synced_point_(std::string(crash_name) + ".synced"),
      published_point_(std::string(crash_name) + ".published"),
      replaced_point_(std::string(crash_name) + ".replaced"),
      root_(std::move(root)),
      each_staged_(staged <= kSyncEachUpTo),
      each_name_(staged + linked <= kSyncEachUpTo) {}

void Publishing::note(const fs::path& target, fsutil::TempTag tag) {
  if (each_staged_) staged_.push_back(fsutil::temp_path(target, tag));
  add_directory_of(target);
}

void Publishing::add_directory_of(const fs::path& target) {
  // Files come in key order, which mostly keeps the files of one directory
  // together and their directories ascending: a directory just added needs
  // no search of the set.
  fs::path directory = target.parent_path();
  if (directories_.empty() || *directories_.rbegin() != directory) directories_.insert(std::move(directory));
}

void Publishing::sync_staged() {
  if (each_staged_) {
    sync_at_once(staged_, [](const fs::path& file) { fsutil::sync_file(file); });
  } else {
    sync_file_systems();
  }
  crashpoint::reach(synced_point_, root_.native());
}

void Publishing::name(const fs::path& target, const Staged& staged) {
  if (staged.how == Publish::New) {
    // A target taken meanwhile keeps what it holds: the staged file goes.
    fsutil::publish_temp(target, staged.tag);
    crashpoint::reach(published_point_, target.native());
    return;
  }
  if (::rename(fsutil::temp_path(target, staged.tag).c_str(), target.c_str()) != 0) {
    throw ZelkError::from_errno(errno);
  }
  crashpoint::reach(replaced_point_, target.native());
}

bool Publishing::link(const fs::path& source, const fs::path& target) {
  // Not AT_SYMLINK_FOLLOW: a link can only ever name the file itself.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) != 0 && errno != EEXIST) return false;
  add_directory_of(target);
  crashpoint::reach(published_point_, target.native());
  return true;
}

void Publishing::sync_names() {
  if (each_name_) {
    sync_at_once(directories_, [](const fs::path& directory) { fsutil::sync_directory(directory); });
  } else {
    sync_file_systems();
  }
}

void Publishing::sync_file_systems() const {
  std::set<dev_t> synced;
  for (const fs::path& directory : directories_) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) throw ZelkError::from_errno(errno);
    if (synced.insert(st.st_dev).second) fsutil::sync_file_system(directory);
  }
}

void discard(const fs::path& target, fsutil::TempTag tag) noexcept {
  ::unlink(fsutil::temp_path(target, tag).c_str());
}

}  // namespace zelk::staging
