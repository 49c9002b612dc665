#include "core/base/fsutil.hpp"
#include "core/base/replacement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "core/base/huge_pages.hpp"
#include "core/base/text.hpp"

namespace zelk::fsutil {

namespace fs = std::filesystem;

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
// The random part of a temporary name: 64 bits as lowercase hex digits.
constexpr std::size_t kTagDigits = 16;
// What stands between the name and the random part of a temporary file in
// a working tree, whose name also starts with a dot.
constexpr std::string_view kWorkingTreeTempMark = ".zelk-";

[[noreturn]] void throw_errno() { throw ZelkError::from_errno(errno); }

void sync_data(int fd) {
  if (::fdatasync(fd) != 0) throw_errno();
}

fs::path directory_of(const fs::path& file) {
  const fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

TempTag random_tag() {
  TempTag value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) throw_errno();
  return value;
}

// A collision of 64 random bits means a leftover of an earlier run with the
// same tag, and a fresh draw is all it takes. A name taken draw after draw
// means something else answers for every name (the system reading a path
// cut short, say): drawing on would never end.
constexpr int kTempNameDraws = 16;

// Io naming `target`, beside which no temporary name was free: none of the
// draws, or the one name of a given tag.
[[noreturn]] void no_free_temp_name(const fs::path& target, std::optional<TempTag> given) {
  throw ZelkError::io_at(target.string(), std::error_code(EEXIST, std::generic_category()),
                         given ? fmt::format("its temporary name of tag {:0{}x} is taken", *given, kTagDigits)
                               : fmt::format("no free temporary name beside it in {} draws", kTempNameDraws));
}

// How many names a temporary sibling may try: a given tag names one.
int temp_name_draws(std::optional<TempTag> given) { return given ? 1 : kTempNameDraws; }

// Whether the name `name` in `dir_fd` still names the file open at `fd`.
bool names_open_file(int dir_fd, const fs::path& name, int fd) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0) throw_errno();
  if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw_errno();
  }
  return held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

// Takes the advisory lock that marks a working-tree temporary file live
// (remove_unheld_temp). A sweep may have opened the file between its
// creation and this lock, taken the lock first and removed the name: false
// then, and the caller draws another.
bool lock_live(int dir_fd, const fs::path& name, int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) throw_errno();
  }
  return names_open_file(dir_fd, name, fd);
}

// A freshly created, exclusively owned temporary sibling of a target named
// relative to `dir_fd` (AT_FDCWD for a plain path). It is removed on
// destruction unless a rename consumed it. In a working tree it is held
// locked while it stays open, so that no sweep of leftovers takes it.
class TempFile {
 public:
  TempFile(int dir_fd, const fs::path& target, mode_t mode, TempPlace place = TempPlace::Store,
           std::optional<TempTag> given = std::nullopt)
      : dir_fd_(dir_fd) {
    for (int draw = 0; draw < temp_name_draws(given); ++draw) {
      tag_ = given ? *given : random_tag();
      path_ = temp_path(target, tag_, place);
      fd_ = UniqueFd(::openat(dir_fd_, path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
      if (!fd_) {
        if (errno != EEXIST) throw_errno();
        continue;
      }
      if (place == TempPlace::Store || lock_live(dir_fd_, path_, fd_.get())) return;
    }
    no_free_temp_name(target, given);
  }
  ~TempFile() {
    if (!consumed_) ::unlinkat(dir_fd_, path_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int dir_fd() const { return dir_fd_; }
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  TempTag tag() const { return tag_; }
  void mark_consumed() { consumed_ = true; }

 private:
  int dir_fd_;
  TempTag tag_ = 0;
  fs::path path_;
  UniqueFd fd_;
  bool consumed_ = false;
};

// The permission bits of an existing regular file, kept across replacement.
std::optional<mode_t> existing_mode(int dir_fd, const fs::path& target) {
  struct stat st {};
  if (::fstatat(dir_fd, target.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return std::nullopt;
}

// Moves `from` to `target`, both relative to `dir_fd`, unless something is
// there already (false then, `from` left in place). On file systems without
// RENAME_NOREPLACE a hard link refuses an existing name just the same, and
// `from` is unlinked.
bool rename_without_replacing(int dir_fd, const fs::path& from, const fs::path& target) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw_errno();
  if (::linkat(dir_fd, from.c_str(), dir_fd, target.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    throw_errno();
  }
  ::unlinkat(dir_fd, from.c_str(), 0);
  return true;
}

// Moves a synced temporary file to `target` unless something is there
// already. Returns false (the temporary file left to its owner) when the
// target exists.
bool publish_without_replacing(TempFile& temp, const fs::path& target) {
  if (!rename_without_replacing(temp.dir_fd(), temp.path(), target)) return false;
  temp.mark_consumed();
  return true;
}

// Writes `bytes` to the fresh temporary file `temp`, giving it exactly the
// permission bits `mode` of the file it replaces, when there is one; synced
// when `sync` asks.
void fill_temp(TempFile& temp, std::optional<mode_t> mode, std::string_view bytes, bool sync) {
  // open() applies the umask; the replaced file's exact bits are restored.
  if (mode && ::fchmod(temp.fd(), *mode) != 0) throw_errno();
  write_all(temp.fd(), bytes);
  if (sync) sync_data(temp.fd());
}

// A fresh temporary sibling of `target` (relative to `dir_fd`) holding
// `bytes`, with the permission bits of the file there (0666 before umask
// when there is none), synced when `sync` asks; the caller owns it.
TempTag write_temp_in(int dir_fd, const fs::path& target, std::string_view bytes, bool sync, TempPlace place) {
  const std::optional<mode_t> mode = existing_mode(dir_fd, target);
  TempFile temp(dir_fd, target, mode.value_or(0666), place);
  fill_temp(temp, mode, bytes, sync);
  temp.mark_consumed();  // from here on the caller owns it
  return temp.tag();
}

void rename_temp_in(int dir_fd, const fs::path& target, TempTag tag, TempPlace place) {
  if (::renameat(dir_fd, temp_path(target, tag, place).c_str(), dir_fd, target.c_str()) != 0) throw_errno();
}

// The shared body of atomic replacement: `target` relative to `dir_fd`
// replaced by a synced temporary sibling, held open (and so, in a working
// tree, locked) until its rename. The caller syncs the directory.
void replace_via_temp(int dir_fd, const fs::path& target, std::string_view bytes, TempPlace place,
                      std::optional<TempTag> tag = std::nullopt) {
  const std::optional<mode_t> mode = existing_mode(dir_fd, target);
  TempFile temp(dir_fd, target, mode.value_or(0666), place, tag);
  fill_temp(temp, mode, bytes, true);
  crashpoint::reach("atomic_write.synced", target.native());
  if (::renameat(dir_fd, temp.path().c_str(), dir_fd, target.c_str()) != 0) throw_errno();
  temp.mark_consumed();
  crashpoint::reach("atomic_write.renamed", target.native());
}

// The shared body of publishing a new file: false when something is at
// `target` already. The caller syncs the directory.
bool create_via_temp(int dir_fd, const fs::path& target, std::string_view bytes, mode_t mode, TempPlace place) {
  TempFile temp(dir_fd, target, mode, place);
  write_all(temp.fd(), bytes);
  sync_data(temp.fd());
  crashpoint::reach("write_new_file.synced", target.native());
  if (!publish_without_replacing(temp, target)) return false;
  crashpoint::reach("write_new_file.published", target.native());
  return true;
}

// The size of the file once a final line without its line feed (an append
// that a killed writer never finished) is cut off. The caller holds the
// exclusive lock, so no live appender can be mid-line.
off_t cut_torn_tail(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno();
  off_t end = st.st_size;
  char block[4096];
  while (end > 0) {
    const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
    const std::size_t length = static_cast<std::size_t>(end - start);
    const ssize_t n = ::pread(fd, block, length, start);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (static_cast<std::size_t>(n) != length) throw ZelkError::from_errno(EIO);  // shrank under the lock
    const std::string_view chunk(block, length);
    if (const std::size_t newline = chunk.rfind('\n'); newline != std::string_view::npos) {
      end = start + static_cast<off_t>(newline) + 1;
      break;
    }
    end = start;
  }
  if (end != st.st_size && ::ftruncate(fd, end) != 0) throw_errno();
  return end;
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (n == 0) throw ZelkError::from_errno(EIO);  // no progress: never spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

constexpr int kReadFlags = O_RDONLY | kRuleFlags;

[[noreturn]] void fail_on(std::string_view file, int errno_value, std::string_view reason = {}) {
  throw ZelkError::io_at(file, std::error_code(errno_value, std::generic_category()), reason);
}

// Io naming the file unless `fd` is a regular file; returns its metadata.
struct stat regular_metadata(int fd, std::string_view shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_on(shown, errno);
  if (!S_ISREG(st.st_mode)) fail_on(shown, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file");
  return st;
}

// Gives `take` each piece of what `fd` holds from its position on.
void for_each_piece(int fd, std::string_view shown, const PieceObserver& take) {
  char buffer[64 * 1024];
  for (;;) {
    const std::optional<std::size_t> n = read_fully(fd, buffer, sizeof buffer);
    if (!n) fail_on(shown, errno);
    if (*n > 0) take(std::string_view(buffer, *n));
    if (*n < sizeof buffer) return;
  }
}

// One read of up to `size` bytes, repeated only when interrupted before
// reading anything; none on any other failure (errno says why).
std::optional<std::size_t> read_once(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

// Appends what `fd` holds from its position to `out`, failing once more
// than `max_bytes` are in `out` (a file that grew past its cap while read).
template <class Text>
void append_rest(int fd, Text& out, std::uint64_t max_bytes, std::string_view shown) {
  for_each_piece(fd, shown, [&](std::string_view piece) {
    out.append(piece);
    if (out.size() > max_bytes) fail_on(shown, EFBIG, fmt::format("larger than the cap of {} bytes", max_bytes));
  });
}

}  // namespace

std::optional<std::size_t> read_fully(int fd, char* data, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::read(fd, data + filled, size - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

std::string read_all(int fd, const std::string& shown) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  append_rest(fd, out, UINT64_MAX, shown);
  return out;
}

std::optional<OpenFile> open_regular(int dir_fd, const fs::path& name, std::string shown) {
  if (shown.empty()) shown = name.string();
  UniqueFd fd(::openat(dir_fd, name.c_str(), kReadFlags));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    // O_NOFOLLOW refuses a link at the name itself this way.
    if (err == ELOOP) fail_on(shown, err, "a symbolic link, which is never followed");
    fail_on(shown, err);
  }
  const struct stat st = regular_metadata(fd.get(), shown);
  return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), static_cast<mode_t>(st.st_mode & 0777),
                  std::move(shown), st};
}

namespace {

// Files below this size are read by one call into a buffer cleared to
// their size first; clearing a large file's buffer would cost more than
// the reads it saves, so larger ones are read in pieces.
constexpr std::uint64_t kOneReadBytes = std::uint64_t{1} << 20;

// The bytes read from `file`, checked by `rules`.
template <class Text>
Text checked_read(Text out, const OpenFile& file, const ReadRules& rules) {
  if (out.size() > rules.max_bytes) {
    fail_on(file.shown, EFBIG, fmt::format("larger than the cap of {} bytes", rules.max_bytes));
  }
  if (rules.utf8 && !text::is_valid_utf8(out)) fail_on(file.shown, EILSEQ, "not valid UTF-8");
  return out;
}

template <class Text>
Text read_open_as(const OpenFile& file, const ReadRules& rules) {
  if (file.size > rules.max_bytes) {
    fail_on(file.shown, EFBIG, fmt::format("{} bytes, larger than the cap of {} bytes", file.size, rules.max_bytes));
  }
  Text out;
  if (file.size < kOneReadBytes) {
    // One read asks for a byte more than the file held at opening: a
    // regular file's read returns less than asked only at its end, so a
    // file of that size needs no second read to find its end. One that
    // grew is read on.
    out.resize(static_cast<std::size_t>(file.size) + 1);
    const std::optional<std::size_t> first = read_once(file.fd.get(), out.data(), out.size());
    if (!first) fail_on(file.shown, errno);
    out.resize(*first);
    if (*first <= file.size) return checked_read(std::move(out), file, rules);
  } else {
    out.reserve(static_cast<std::size_t>(file.size));
  }
  append_rest(file.fd.get(), out, rules.max_bytes, file.shown);
  return checked_read(std::move(out), file, rules);
}

}  // namespace

std::string read_open(const OpenFile& file, ReadRules rules) { return read_open_as<std::string>(file, rules); }

std::optional<huge_pages::Text> read_large_if_present(const fs::path& path, ReadRules rules) {
  const std::optional<OpenFile> file = open_regular(AT_FDCWD, path, path.string());
  if (!file) return std::nullopt;
  return read_open_as<huge_pages::Text>(*file, rules);
}

void read_pieces(const OpenFile& file, const std::function<void(std::string_view piece)>& take) {
  for_each_piece(file.fd.get(), file.shown, take);
}

std::optional<RegularFile> read_regular_at(int dir_fd, const fs::path& name, std::string shown, ReadRules rules) {
  const std::optional<OpenFile> file = open_regular(dir_fd, name, std::move(shown));
  if (!file) return std::nullopt;
  return RegularFile{read_open(*file, rules), file->mode};
}

std::optional<RegularFile> read_if_present(const fs::path& path, ReadRules rules) {
  return read_regular_at(AT_FDCWD, path, path.string(), rules);
}

std::string read_file(const fs::path& path, ReadRules rules) {
  std::optional<RegularFile> file = read_if_present(path, rules);
  if (!file) fail_on(path.string(), ENOENT);
  return std::move(file->bytes);
}

std::string read_utf8_file(const fs::path& path) { return read_file(path, {.utf8 = true}); }

void atomic_write(const fs::path& target, std::string_view bytes, TempPlace place, std::optional<TempTag> tag) {
  replace_via_temp(AT_FDCWD, target, bytes, place, tag);
  sync_directory(directory_of(target));
}

void atomic_write_at(int dir_fd, const std::string& name, std::string_view bytes) {
  replace_via_temp(dir_fd, name, bytes, TempPlace::WorkingTree);
  sync_directory_fd(dir_fd);
}

PreparedReplacement::PreparedReplacement(fs::path target, const PieceWriter& write)
    : target_(std::move(target)), tag_(write_temp_in_pieces(target_, write, existing_mode(AT_FDCWD, target_))) {
  try {
    sync_file(temp_path(target_, tag_));
  } catch (...) {
    ::unlink(temp_path(target_, tag_).c_str());
    throw;
  }
}

PreparedReplacement::~PreparedReplacement() {
  if (pending_) ::unlink(temp_path(target_, tag_).c_str());
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept
    : target_(std::move(other.target_)), tag_(other.tag_), pending_(std::exchange(other.pending_, false)) {}

void PreparedReplacement::commit() {
  crashpoint::reach("atomic_write.synced", target_.native());
  if (::rename(temp_path(target_, tag_).c_str(), target_.c_str()) != 0) throw_errno();
  pending_ = false;
  crashpoint::reach("atomic_write.renamed", target_.native());
  sync_directory(directory_of(target_));
}

bool atomic_create(const fs::path& target, std::string_view bytes) {
  TempFile temp(AT_FDCWD, target, 0666);
  write_all(temp.fd(), bytes);
  sync_data(temp.fd());
  crashpoint::reach("atomic_create.synced", target.native());
  if (!publish_without_replacing(temp, target)) return false;
  crashpoint::reach("atomic_create.published", target.native());
  return true;
}

TempTag new_temp_tag() { return random_tag(); }

TempTag write_temp(const fs::path& target, std::string_view bytes, std::optional<mode_t> exact_mode,
                   std::optional<TempTag> tag) {
  return write_temp_in_pieces(target, [bytes](const auto& put) { put(bytes); }, exact_mode, tag);
}

TempTag write_temp_in_pieces(const fs::path& target, const PieceWriter& write, std::optional<mode_t> exact_mode,
                             std::optional<TempTag> tag) {
  TempFile temp(AT_FDCWD, target, exact_mode.value_or(0666), TempPlace::Store, tag);
  // open() applies the umask; a copy keeps its source's bits exactly.
  if (exact_mode && ::fchmod(temp.fd(), *exact_mode) != 0) throw_errno();
  write([&temp](std::string_view piece) { write_all(temp.fd(), piece); });
  temp.mark_consumed();  // from here on the caller owns it
  return temp.tag();
}

TempTag write_temp_at(int dir_fd, const fs::path& name, std::string_view bytes, bool sync) {
  return write_temp_in(dir_fd, name, bytes, sync, TempPlace::WorkingTree);
}

void replace_with_temp_at(int dir_fd, const fs::path& name, TempTag tag) {
  rename_temp_in(dir_fd, name, tag, TempPlace::WorkingTree);
}

std::optional<TempTag> link_temp(const fs::path& source, const fs::path& target, std::optional<TempTag> given) {
  for (int draw = 0; draw < temp_name_draws(given); ++draw) {
    const TempTag tag = given ? *given : random_tag();
    const fs::path temp = temp_path(target, tag);
    // Without AT_SYMLINK_FOLLOW a link at `source` would itself be linked:
    // the type check below turns that down.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temp.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;  // a leftover with the same tag: draw again
      return std::nullopt;
    }
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return tag;
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  no_free_temp_name(target, given);
}

// "<name>.<tag>.tmp" beside the target, or ".<name>.zelk-<tag>.tmp" in a
// working tree; the name part is shortened when the whole would pass the
// file-name limit.
fs::path temp_path(const fs::path& target, TempTag tag, TempPlace place) {
  const bool working_tree = place == TempPlace::WorkingTree;
  const std::string prefix = working_tree ? "." : "";
  const std::string suffix = fmt::format("{}{:0{}x}{}", working_tree ? kWorkingTreeTempMark : ".", tag, kTagDigits,
                                         kTempSuffix);
  std::string name = target.filename().string();
  name.resize(std::min(name.size(), static_cast<std::size_t>(NAME_MAX) - prefix.size() - suffix.size()));
  return target.parent_path() / (prefix + name + suffix);
}

bool publish_temp(const fs::path& target, TempTag tag) {
  const fs::path temp = temp_path(target, tag);
  if (rename_without_replacing(AT_FDCWD, temp, target)) return true;
  ::unlink(temp.c_str());
  return false;
}

void sync_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw_errno();
  sync_data(fd.get());
}

void sync_file_system(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw_errno();
  sync_file_system_fd(fd.get());
}

void sync_file_system_fd(int fd) {
  if (::syncfs(fd) != 0) throw_errno();
}

void sync_directory_fd(int dir_fd) {
  if (::fsync(dir_fd) != 0) throw_errno();
}

void write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  if (!create_via_temp(AT_FDCWD, path, bytes, mode, TempPlace::Store)) throw ZelkError::from_errno(EEXIST);
  sync_directory(directory_of(path));
}

bool create_file_at(int dir_fd, const std::string& name, std::string_view bytes, mode_t mode) {
  if (!create_via_temp(dir_fd, name, bytes, mode, TempPlace::WorkingTree)) return false;
  sync_directory_fd(dir_fd);
  return true;
}

TempTag copy_to_temp(const fs::path& target, const OpenFile& source, const PieceObserver& on_piece,
                     std::optional<TempTag> tag) {
  TempFile temp(AT_FDCWD, target, source.mode, TempPlace::Store, tag);
  // open() applies the umask; a copy keeps its source's bits exactly.
  if (::fchmod(temp.fd(), source.mode) != 0) throw_errno();
  for_each_piece(source.fd.get(), source.shown, [&](std::string_view piece) {
    if (on_piece) on_piece(piece);
    write_all(temp.fd(), piece);
  });
  temp.mark_consumed();  // from here on the caller owns it
  return temp.tag();
}

void check_no_nul(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    throw ZelkError(ErrorKind::InvalidInput, "path contains a NUL character");
  }
}

UniqueFd open_locked(const fs::path& path, int flags, int lock_op) {
  for (;;) {
    UniqueFd fd(::open(path.c_str(), flags | kRuleFlags, 0666));
    if (!fd) {
      if (errno == ENOENT && (flags & O_CREAT) == 0) return {};
      fail_on(path.string(), errno);
    }
    regular_metadata(fd.get(), path.string());
    while (::flock(fd.get(), lock_op) != 0) {
      if (errno != EINTR) fail_on(path.string(), errno);
    }
    if (names_open_file(AT_FDCWD, path, fd.get())) return fd;
  }
}

namespace {

// The line log at `path`, created as needed, opened for appending under its
// exclusive lock with a torn last line cut off; and the size it then has.
std::pair<UniqueFd, off_t> open_log_for_append(const fs::path& path) {
  if (!path.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw ZelkError::io(ec);
  }
  UniqueFd fd = open_locked(path, O_RDWR | O_APPEND | O_CREAT, LOCK_EX);
  const off_t size = cut_torn_tail(fd.get());
  return {std::move(fd), size};
}

void append_to_log(const fs::path& path, int fd, off_t before, std::string_view bytes) {
  crashpoint::reach_torn("append_locked.torn", path.native(), fd, bytes);
  try {
    write_all(fd, bytes);
  } catch (...) {
    // A torn line would glue the next append onto it; cut it off while the
    // lock still keeps every other writer out.
    (void)::ftruncate(fd, before);
    throw;
  }
}

}  // namespace

void append_locked(const fs::path& path, std::string_view bytes) {
  const auto [fd, before] = open_log_for_append(path);
  append_to_log(path, fd.get(), before, bytes);
}

void append_composed(const fs::path& path, const std::function<std::string(std::string_view content)>& compose) {
  const auto [fd, before] = open_log_for_append(path);
  const std::string bytes = compose(read_all(fd.get(), path.string()));
  if (!bytes.empty()) append_to_log(path, fd.get(), before, bytes);
}

std::string_view complete_lines(std::string_view content) {
  const std::size_t last_newline = content.rfind('\n');
  return last_newline == std::string_view::npos ? std::string_view() : content.substr(0, last_newline + 1);
}

bool is_temporary_name(std::string_view name) { return name.ends_with(kTempSuffix); }

bool is_replacement_temp_name(std::string_view name) {
  // "." + tag + ".tmp" after a name of at least one byte.
  const std::size_t tag_part = 1 + kTagDigits + kTempSuffix.size();
  if (name.size() <= tag_part || !name.ends_with(kTempSuffix) || name[name.size() - tag_part] != '.') return false;
  return hex::is_lower_hex(name.substr(name.size() - tag_part + 1, kTagDigits));
}

bool is_replacement_temp_of(std::string_view name, std::string_view target) {
  return name.size() == target.size() + 1 + kTagDigits + kTempSuffix.size() && name.starts_with(target) &&
         is_replacement_temp_name(name);
}

bool is_replacement_temp_of_tag(std::string_view name, TempTag tag) {
  return is_replacement_temp_name(name) &&
         name.ends_with(fmt::format(".{:0{}x}{}", tag, kTagDigits, kTempSuffix));
}

bool is_working_tree_temp_name(std::string_view name) {
  // "." + name + ".zelk-" + tag + ".tmp", with a name of at least one byte.
  const std::size_t tag_part = kWorkingTreeTempMark.size() + kTagDigits + kTempSuffix.size();
  if (name.size() <= 1 + tag_part || name.front() != '.' || !name.ends_with(kTempSuffix)) return false;
  const std::string_view tail = name.substr(name.size() - tag_part);
  return tail.starts_with(kWorkingTreeTempMark) &&
         hex::is_lower_hex(tail.substr(kWorkingTreeTempMark.size(), kTagDigits));
}

bool is_working_tree_temp_of(std::string_view name, std::string_view target) {
  return name.size() == 1 + target.size() + kWorkingTreeTempMark.size() + kTagDigits + kTempSuffix.size() &&
         name.substr(1).starts_with(target) && is_working_tree_temp_name(name);
}

bool remove_unheld_temp(int dir_fd, const std::string& name) try {
  const UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | kRuleFlags));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a live writer holds it
  // Renamed meanwhile by its writer, the name is no longer this file; a
  // writer that made it since and waits for the lock draws another name.
  if (!names_open_file(dir_fd, name, fd.get())) return false;
  return ::unlinkat(dir_fd, name.c_str(), 0) == 0;
} catch (const ZelkError&) {
  return false;
}

Listing list_entries(const fs::path& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
  if (!handle) {
    if (errno == ENOENT) return {};
    throw_errno();
  }
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) throw_errno();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // An entry gone since the listing stays unknown and is passed over;
      // any kind but a directory or a regular file lists with the others.
      if (::fstatat(::dirfd(handle.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
    }
    const bool temporary = is_temporary_name(name);
    if (type == DT_DIR) {
      if (!temporary) listing.directories.emplace_back(name);
    } else if (type == DT_REG) {
      (temporary ? listing.temporary_files : listing.files).emplace_back(name);
    } else if (type != DT_UNKNOWN) {
      listing.others.emplace_back(name);
    }
  }
  for (std::vector<std::string>* names :
       {&listing.directories, &listing.files, &listing.temporary_files, &listing.others}) {
    std::sort(names->begin(), names->end());
  }
  return listing;
}

std::vector<std::string> list_regular_files(const fs::path& dir) { return list_entries(dir).files; }

namespace {

// What an entry is, in words.
std::string_view kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "of an unknown kind";
}

// The refusal of check_directories_below for `dir`, whose metadata is `st`.
[[noreturn]] void refuse_directory(const fs::path& dir, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    fail_on(dir.string(), ELOOP, "a symbolic link in place of a directory, which is never followed");
  }
  fail_on(dir.string(), ENOTDIR, fmt::format("not a directory ({})", kind_of(st.st_mode)));
}

// Checks one directory on the way; false when nothing is there.
bool check_directory(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    fail_on(dir.string(), errno);
  }
  if (!S_ISDIR(st.st_mode)) refuse_directory(dir, st);
  return true;
}

}  // namespace

std::string_view entry_kind(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? kind_of(st.st_mode) : "nothing";
}

ZelkError irregular_entry(const fs::path& path) {
  return ZelkError::io_at(path.string(), std::error_code(EINVAL, std::generic_category()),
                          fmt::format("not a regular file ({})", entry_kind(path)));
}

void refuse_irregular_records(const fs::path& dir, const Listing& listing,
                              const std::function<bool(std::string_view name)>& is_record) {
  for (const std::vector<std::string>* names : {&listing.directories, &listing.others}) {
    for (const std::string& name : *names) {
      if (is_record(name)) throw irregular_entry(dir / name);
    }
  }
}

void check_directories_below(const fs::path& base, const fs::path& relative) {
  fs::path at = base;
  for (const fs::path& part : relative) {
    at /= part;
    if (!check_directory(at)) return;  // nothing below a missing directory
  }
}

void create_directories_below(const fs::path& base, const fs::path& relative) {
  fs::path at = base;
  for (const fs::path& part : relative) {
    at /= part;
    if (check_directory(at)) continue;
    // mkdir never follows a link at its name: one planted meanwhile is
    // there (EEXIST) and refused by the check that follows.
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) fail_on(at.string(), errno);
    check_directory(at);
  }
}

bool path_occupied(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  const fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path.lexically_normal() : out.lexically_normal();
}

std::optional<fs::path> relative_within(const fs::path& path, const fs::path& dir) {
  fs::path relative = path.lexically_relative(dir);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

bool is_plain_directory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void sync_directory(const fs::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) throw_errno();
}

}  // namespace zelk::fsutil
