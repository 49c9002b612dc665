#include "core/worktree/worktree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/staging.hpp"
#include "core/store/layout.hpp"

namespace zelk::worktree {
namespace {

using fsutil::UniqueFd;

[[noreturn]] void refuse(std::string_view path) { throw ZelkError(ErrorKind::PathTraversal, std::string(path)); }

// The lexical refusals every path gets before anything is built from it: a
// path that leaves the project, and one holding a NUL, which the system
// reads only up to the NUL: "victim\0.txt" would be checked as itself and
// written as "victim", a file the path never named.
void check_lexically(std::string_view path) {
  if (path.find('\0') != std::string_view::npos || layout::leaves_project(path)) refuse(path);
}

// The components of a path that may be written: lexically safe, naming a
// file, outside the repository's own directory (a file in it where `area`
// admits it) and outside every git directory, a nested repository's
// included: its configuration and hooks are programs git runs.
std::vector<std::string> target_components(std::string_view path, Area area = Area::WorkingTree) {
  check_lexically(path);
  std::vector<std::string> components = layout::split_components(path);
  const std::optional<std::string_view> reserved = layout::reserved_dir(path);
  const bool repo_dir_file = reserved == layout::kRepoDir && area == Area::WithRepoDir && components.size() >= 2;
  const bool in_git_dir = std::ranges::find(components, layout::kGitDir) != components.end();
  if (components.empty() || in_git_dir || (reserved && !repo_dir_file)) refuse(path);
  return components;
}

UniqueFd open_root(const std::filesystem::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw ZelkError::from_errno(errno);
  return fd;
}

// Whether `name` in `dir_fd` is a symbolic link; false when it cannot be
// examined (the caller reports its own error then).
bool is_link_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// What a directory on the way that is not there means to a caller that
// makes none: the path leads nowhere, and so does a file (or anything but
// a directory) in its place where `Blocked::Absent`; with `Blocked::Fails`
// that is an Io error.
enum class Blocked { Fails, Absent };

// The directory `name` below `dir_fd`, never through a link. An empty
// descriptor when it is missing and `create` is false, or when something
// else stands there and `blocked` is Absent.
UniqueFd open_subdir(int dir_fd, const std::string& name, bool create, std::string_view path,
                     Blocked blocked = Blocked::Fails) {
  for (;;) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), fsutil::kDirectoryRuleFlags));
    if (fd) return fd;
    const int err = errno;
    if (err == ENOENT && create) {
      if (::mkdirat(dir_fd, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
      throw ZelkError::from_errno(errno);
    }
    if (err == ENOENT) return UniqueFd();
    if ((err == ELOOP || err == ENOTDIR) && is_link_at(dir_fd, name)) refuse(path);
    if (err == ENOTDIR && !create && blocked == Blocked::Absent) return UniqueFd();
    throw ZelkError::from_errno(err);
  }
}

// Descriptors of the root and of every directory above the final component,
// outermost first. Stops early (shorter chain) at a missing directory
// unless `create`, and at anything else in a directory's place where
// `blocked` is Absent.
std::vector<UniqueFd> open_chain(const std::filesystem::path& root, const std::vector<std::string>& components,
                                 bool create, std::string_view path, Blocked blocked = Blocked::Fails) {
  std::vector<UniqueFd> chain;
  chain.push_back(open_root(root));
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    UniqueFd next = open_subdir(chain.back().get(), components[i], create, path, blocked);
    if (!next) break;
    chain.push_back(std::move(next));
  }
  return chain;
}

// The names in the open directory `dir_fd`, "." and ".." left out.
std::vector<std::string> entry_names(int dir_fd) {
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) throw ZelkError::from_errno(errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), &::closedir);
  if (!listing) {
    const int err = errno;
    ::close(listing_fd);
    throw ZelkError::from_errno(err);
  }
  // The copy shares its position with `dir_fd`, which an earlier listing
  // may have left at the end.
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) throw ZelkError::from_errno(errno);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Removes `name` in `dir_fd` (`shown` being its path) as itself, a
// directory with everything in it. The depth is bounded by the descriptors
// a process may hold open.
void remove_entry(int dir_fd, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw ZelkError::from_errno(errno);
  if (S_ISDIR(st.st_mode)) {
    const UniqueFd dir(::openat(dir_fd, name.c_str(), fsutil::kDirectoryRuleFlags));
    if (!dir) throw ZelkError::from_errno(errno);
    for (const std::string& inner : entry_names(dir.get())) remove_entry(dir.get(), inner, shown + "/" + inner);
  }
  if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    throw ZelkError::from_errno(errno);
  }
  crashpoint::reach("remove_tree.removed", shown);
}

// Appends what lies below the open directory `dir_fd` (shown as `prefix`)
// that is no directory itself, in name order, each directory entered
// without following a link.
void collect_below(int dir_fd, const std::string& prefix, std::vector<std::string>& out) {
  std::vector<std::string> names = entry_names(dir_fd);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw ZelkError::from_errno(errno);
    if (!S_ISDIR(st.st_mode)) {
      out.push_back(prefix + name);
      continue;
    }
    const UniqueFd dir(::openat(dir_fd, name.c_str(), fsutil::kDirectoryRuleFlags));
    if (!dir) throw ZelkError::from_errno(errno);
    collect_below(dir.get(), prefix + name + "/", out);
  }
}

// Removes the directory `name` in `dir_fd` and the directories below it,
// deepest first, where each is empty by then; never a file. Never fails.
void remove_empty_entry(int dir_fd, const std::string& name) {
  const UniqueFd dir(::openat(dir_fd, name.c_str(), fsutil::kDirectoryRuleFlags));
  if (!dir) return;
  std::vector<std::string> names;
  try {
    names = entry_names(dir.get());
  } catch (const ZelkError&) {
    return;
  }
  for (const std::string& inner : names) remove_empty_entry(dir.get(), inner);
  (void)::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
}

// Gives the I/O error being handled, when it names no file yet, the path
// the operation was working on: the descriptors this module works through
// carry no names, and "Not a directory" alone leaves the caller to guess.
[[noreturn]] void rethrow_naming(std::string_view path, const ZelkError& err) {
  if (err.kind() == ErrorKind::Io && err.text().empty()) throw ZelkError::io_at(path, err.io_code());
  throw;
}

// Writes `bytes` into `name` in the open directory `parent` in place:
// created, or overwritten keeping its permissions. The old content is not
// cut to nothing first: on ext4 a file truncated to nothing and written
// again is written back when it is closed (its guard for programs that
// replace a file that way), which made each rewritten file wait for the
// disk. What the old content held past the new end is cut off after.
void write_at(int parent, const std::string& name, std::string_view path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO swapped in at the path fails the write at once
  // instead of stalling it (and the repository lock) until a reader comes.
  const UniqueFd fd(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP && is_link_at(parent, name)) refuse(path);
    throw ZelkError::from_errno(err);
  }
  crashpoint::reach_torn("write_file.torn", path, fd.get(), bytes);
  fsutil::write_all(fd.get(), bytes);
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) throw ZelkError::from_errno(errno);
}

}  // namespace

std::filesystem::path validate_path(const std::filesystem::path& root, std::string_view path) {
  check_lexically(path);
  return path.empty() ? root : root / path;
}

void check_stored_path(std::string_view path) {
  check_lexically(path);
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // At the root a pointer hides nothing: no scan tests the root for one.
    if (part.empty() || part == "." || (start > 0 && part == layout::kWorkspacePointerFile)) refuse(path);
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

void check_stored_tree(const index::Entries& tree) {
  for (const auto& [path, entry] : tree) check_stored_path(path);
  for (const auto& [path, entry] : tree) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string_view above = std::string_view(path).substr(0, slash);
      if (tree.find(above) != tree.end()) {
        throw ZelkError(ErrorKind::Other,
                        fmt::format("damaged tree: it holds the file '{}' and '{}' below it; nothing was written",
                                    above, path));
      }
    }
  }
}

void check_target(const std::filesystem::path& root, std::string_view path) try {
  const std::vector<std::string> components = target_components(path);
  std::filesystem::path current = root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    current /= components[i];
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return;  // nothing below a missing component can be a link
      throw ZelkError::from_errno(errno);
    }
    if (S_ISLNK(st.st_mode)) refuse(path);
    if (i + 1 < components.size() && !S_ISDIR(st.st_mode)) throw ZelkError::from_errno(ENOTDIR);
  }
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

LeftoverSweep::LeftoverSweep(HeldPath held) : held_(std::move(held)) {}

void LeftoverSweep::directory_of(int dir_fd, const std::vector<std::string>& components) {
  std::string dir;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) (dir += components[i]) += '/';
  if (!swept_.insert(dir).second) return;
  std::vector<std::string> names;
  try {
    names = entry_names(dir_fd);
  } catch (const ZelkError&) {
    return;
  }
  for (const std::string& name : names) {
    if (takes(dir + name)) (void)fsutil::remove_unheld_temp(dir_fd, name);
  }
}

bool LeftoverSweep::takes(std::string_view path) const {
  return fsutil::is_working_tree_temp_name(path.substr(path.rfind('/') + 1)) && !held_(path);
}

void LeftoverSweep::beside(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  TargetWalk walk(root);
  for (const std::string& path : paths) {
    try {
      const TargetWalk::Target found = walk.examine(path);
      if (found.dir_fd >= 0) directory_of(found.dir_fd, layout::split_components(path));
    } catch (const ZelkError&) {
      // A path the guard refuses leads to no directory of the tree.
    }
  }
}

TargetWalk::TargetWalk(const std::filesystem::path& root, Missing missing, LeftoverSweep* sweep)
    : root_(root), missing_(missing), sweep_(sweep) {}

int TargetWalk::parent_of(std::vector<std::string> components, std::string_view path) {
  if (held_.empty()) held_.push_back(open_root(root_));
  components.pop_back();
  // Keep the directories this path shares with the one before it.
  std::size_t shared = 0;
  while (shared < names_.size() && shared < components.size() && names_[shared] == components[shared]) ++shared;
  names_.resize(shared);
  held_.resize(shared + 1);
  for (; shared < components.size(); ++shared) {
    UniqueFd next =
        open_subdir(held_.back().get(), components[shared], missing_ == Missing::Made, path, Blocked::Absent);
    if (!next) return -1;
    held_.push_back(std::move(next));
    names_.push_back(std::move(components[shared]));
  }
  return held_.back().get();
}

std::optional<std::string> TargetWalk::blocking(const std::vector<std::string>& components) const {
  const std::string& next = components[names_.size()];
  struct stat st {};
  if (::fstatat(held_.back().get(), next.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  std::string way;
  for (const std::string& name : names_) (way += name) += '/';
  return way + next;
}

TargetWalk::Target TargetWalk::examine(std::string_view path) try {
  std::vector<std::string> components = target_components(path);
  Target target{-1, components.back(), std::nullopt, std::nullopt};
  target.dir_fd = parent_of(components, path);
  if (target.dir_fd < 0) {
    // Nothing below a missing directory, or below a file in its place, can
    // be a link or anything else.
    target.blocked_by = blocking(components);
    return target;
  }
  struct stat st {};
  if (::fstatat(target.dir_fd, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) throw ZelkError::from_errno(errno);
    return target;
  }
  if (S_ISLNK(st.st_mode)) refuse(path);
  target.metadata = st;
  return target;
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

void TargetWalk::write(std::string_view path, std::string_view bytes) try {
  std::vector<std::string> components = target_components(path);
  const int parent = parent_of(components, path);
  if (sweep_ != nullptr) sweep_->directory_of(parent, components);
  write_at(parent, components.back(), path, bytes);
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

void write_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes) {
  TargetWalk(root, TargetWalk::Missing::Made).write(path, bytes);
}

bool remove_file(const std::filesystem::path& root, std::string_view path, Area area) try {
  const std::vector<std::string> components = target_components(path, area);
  const std::vector<UniqueFd> chain = open_chain(root, components, false, path, Blocked::Absent);
  if (chain.size() < components.size()) return false;  // a parent directory is missing, or a file in its place
  const int parent = chain.back().get();
  const std::string& name = components.back();
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw ZelkError::from_errno(errno);
  }
  if (S_ISLNK(st.st_mode)) refuse(path);
  if (::unlinkat(parent, name.c_str(), 0) != 0) throw ZelkError::from_errno(errno);
  crashpoint::reach("remove_file.removed", path);
  return true;
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

void prune_empty_parents(const std::filesystem::path& root, std::string_view path) {
  try {
    const std::vector<std::string> components = target_components(path);
    const std::vector<UniqueFd> chain = open_chain(root, components, false, path);
    // chain[k] is the directory holding components[k]; the root (chain[0])
    // is never removed because only components[0..] below it are.
    for (std::size_t k = chain.size() - 1; k >= 1; --k) {
      if (::unlinkat(chain[k - 1].get(), components[k - 1].c_str(), AT_REMOVEDIR) != 0) return;
    }
  } catch (const ZelkError&) {
    // Pruning is tidying only: a directory that cannot be examined stays.
  }
}

std::optional<std::string> read_file(const std::filesystem::path& root, std::string_view path, Area area) try {
  const std::vector<std::string> components = target_components(path, area);
  const std::vector<UniqueFd> chain = open_chain(root, components, false, path);
  if (chain.size() < components.size()) return std::nullopt;  // a parent directory is missing
  const int parent = chain.back().get();
  const std::string& name = components.back();
  if (is_link_at(parent, name)) refuse(path);
  std::optional<fsutil::RegularFile> file = fsutil::read_regular_at(parent, name, std::string(path));
  if (!file) return std::nullopt;
  return std::move(file->bytes);
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

void replace_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes, Area area) try {
  const std::vector<std::string> components = target_components(path, area);
  const std::vector<UniqueFd> chain = open_chain(root, components, true, path);
  const int parent = chain.back().get();
  const std::string& name = components.back();
  // A rename would put a plain file where the link was.
  if (is_link_at(parent, name)) refuse(path);
  fsutil::atomic_write_at(parent, name, bytes);
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

Replacements::Replacements(std::filesystem::path root, std::size_t files, LeftoverSweep* sweep)
    : root_(std::move(root)), sync_each_(files <= staging::Publishing::kSyncEachUpTo), sweep_(sweep) {}

Replacements::~Replacements() {
  for (const auto& [path, staged] : staged_) {
    if (staged.placed) continue;
    try {
      const std::vector<std::string> components = target_components(path);
      const std::vector<UniqueFd> chain = open_chain(root_, components, false, path);
      if (chain.size() == components.size()) {
        ::unlinkat(chain.back().get(),
                   fsutil::temp_path(components.back(), staged.tag, fsutil::TempPlace::WorkingTree).c_str(), 0);
      }
    } catch (const ZelkError&) {
      // A temporary file that cannot be reached stays, as a killed write
      // leaves one: the working state never tracks it.
    }
  }
}

void Replacements::stage(std::string_view path, std::string_view bytes) try {
  const std::vector<std::string> components = target_components(path);
  const std::vector<UniqueFd> chain = open_chain(root_, components, true, path);
  const int parent = chain.back().get();
  const std::string& name = components.back();
  // A rename would put a plain file where the link was.
  if (is_link_at(parent, name)) refuse(path);
  if (sweep_ != nullptr) sweep_->directory_of(parent, components);
  // Held as placed until written: a failed write leaves nothing to remove.
  Staged& staged = staged_.insert_or_assign(std::string(path), Staged{0, true}).first->second;
  staged = {fsutil::write_temp_at(parent, name, bytes, sync_each_), false};
  if (sync_each_) {
    crashpoint::reach("atomic_write.synced", path);
    return;
  }
  struct stat st {};
  if (::fstat(parent, &st) != 0) throw ZelkError::from_errno(errno);
  if (!file_systems_.contains(st.st_dev)) {
    UniqueFd held(::dup(parent));
    if (!held) throw ZelkError::from_errno(errno);
    file_systems_.emplace(st.st_dev, std::move(held));
  }
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

void Replacements::sync_staged() {
  if (sync_each_) return;
  sync_file_systems();
  for (const auto& [path, staged] : staged_) crashpoint::reach("atomic_write.synced", path);
}

void Replacements::place(std::string_view path) try {
  Staged& staged = staged_.find(path)->second;
  const std::vector<std::string> components = target_components(path);
  const std::vector<UniqueFd> chain = open_chain(root_, components, false, path);
  if (chain.size() < components.size()) throw ZelkError::from_errno(ENOENT);  // its directory went meanwhile
  const int parent = chain.back().get();
  const std::string& name = components.back();
  if (is_link_at(parent, name)) refuse(path);
  fsutil::replace_with_temp_at(parent, name, staged.tag);
  staged.placed = true;
  crashpoint::reach("atomic_write.renamed", path);
  if (sync_each_) fsutil::sync_directory_fd(parent);
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

void Replacements::sync_names() {
  if (!sync_each_) sync_file_systems();
}

void Replacements::sync_file_systems() const {
  for (const auto& [device, directory] : file_systems_) {
    fsutil::sync_file_system_fd(directory.get());
  }
}

bool create_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes) try {
  const std::vector<std::string> components = target_components(path);
  const std::vector<UniqueFd> chain = open_chain(root, components, true, path);
  return fsutil::create_file_at(chain.back().get(), components.back(), bytes, 0666);
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

Update update_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes,
                   Unreadable unreadable) {
  std::optional<std::string> current;
  try {
    current = read_file(root, path);
  } catch (const ZelkError&) {
    if (unreadable == Unreadable::Fail) throw;
    current = std::string();  // differs from any content worth writing: replaced below
  }
  if (current == bytes) return Update::Unchanged;
  replace_file(root, path, bytes);
  return current ? Update::Updated : Update::Created;
}

bool remove_tree(const std::filesystem::path& root, std::string_view path, Area area) try {
  const std::vector<std::string> components = target_components(path, area);
  const std::vector<UniqueFd> chain = open_chain(root, components, false, path);
  if (chain.size() < components.size()) return false;  // a parent directory is missing
  const int parent = chain.back().get();
  struct stat st {};
  if (::fstatat(parent, components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw ZelkError::from_errno(errno);
  }
  remove_entry(parent, components.back(), std::string(path));
  return true;
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

std::vector<std::string> files_below(const std::filesystem::path& root, std::string_view path) try {
  const std::vector<std::string> components = target_components(path);
  const std::vector<UniqueFd> chain = open_chain(root, components, false, path);
  if (chain.size() < components.size()) return {};
  const UniqueFd dir = open_subdir(chain.back().get(), components.back(), false, path, Blocked::Absent);
  if (!dir) return {};
  std::vector<std::string> files;
  collect_below(dir.get(), std::string(path) + "/", files);
  return files;
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}

void remove_empty_directories(const std::filesystem::path& root, std::string_view path) {
  try {
    const std::vector<std::string> components = target_components(path);
    const std::vector<UniqueFd> chain = open_chain(root, components, false, path);
    if (chain.size() == components.size()) remove_empty_entry(chain.back().get(), components.back());
  } catch (const ZelkError&) {
    // Tidying only: what cannot be examined stays, and the write after it fails.
  }
}

void remove_empty_directory(const std::filesystem::path& root, std::string_view path, Area area) {
  try {
    const std::vector<std::string> components = target_components(path, area);
    const std::vector<UniqueFd> chain = open_chain(root, components, false, path);
    if (chain.size() < components.size()) return;
    (void)::unlinkat(chain.back().get(), components.back().c_str(), AT_REMOVEDIR);
  } catch (const ZelkError&) {
    // Tidying only: a directory that cannot be examined stays.
  }
}

std::optional<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& root, std::string_view path,
                                                          Area area) try {
  const std::vector<std::string> components = target_components(path, area);
  const std::vector<UniqueFd> chain = open_chain(root, components, false, path);
  if (chain.size() < components.size()) return std::nullopt;  // a parent directory is missing
  const UniqueFd dir = open_subdir(chain.back().get(), components.back(), false, path);
  if (!dir) return std::nullopt;
  std::vector<std::string> names = entry_names(dir.get());
  std::sort(names.begin(), names.end());
  std::vector<DirectoryEntry> entries;
  for (std::string& name : names) {
    struct stat st {};
    const bool directory = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({std::move(name), directory});
  }
  return entries;
} catch (const ZelkError& err) {
  rethrow_naming(path, err);
}
}  // namespace zelk::worktree
