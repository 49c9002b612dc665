// File-system primitives shared by every store: atomic replacement,
// create-exclusive writes, the one family of file readers, locked appends
// and the listing of .zelk directories. All failures throw ZelkError (kind
// Io) carrying the errno of the step that failed.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "core/base/huge_pages.hpp"

namespace zelk {
class ZelkError;
}

namespace zelk::fsutil {

// Owns one file descriptor and closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

// Where a temporary sibling lies, which decides the form of its name. In
// the store's own directories it is "<target name>.<16 hex>.tmp". In a
// working tree, where a file of the user's may well be named so, it is
// ".<target name>.zelk-<16 hex>.tmp", a form no user file carries by
// accident (is_working_tree_temp_name), held locked while its writer lives
// (remove_unheld_temp): the working-state scan passes over that form, and
// a later writer there removes what a killed one left, wherever no tree
// or index holds the path.
enum class TempPlace { Store, WorkingTree };

// Replaces `target` with `bytes` so that readers see the old or the new
// content, never a mix. The bytes go to a unique temporary sibling (its
// name of the form `place` gives, the random part drawn afresh) created
// exclusively with the target's mode (0666 before umask for a new file),
// are synced, then renamed over the target, and the directory is synced.
// The temporary file is removed on any failure; concurrent writers never
// share a temporary file. A name already taken is drawn again, a few times
// at most: Io naming the target when every draw is taken (the same for
// every temporary sibling below).
//
// A write whose leftovers must be found after a kill names its temporary
// sibling with a tag of its own (`tag`, below) rather than a fresh draw.
void atomic_write(const std::filesystem::path& target, std::string_view bytes, TempPlace place = TempPlace::Store,
                  std::optional<std::uint64_t> tag = std::nullopt);

// Publishes `bytes` at `target` only if nothing exists there yet: written to a
// temporary sibling, synced, then moved into place without ever replacing an
// existing file. Returns true when this call published the file, false when
// the target already existed (its content is left untouched). The directory
// is not synced: this is the hot path of the object store.
bool atomic_create(const std::filesystem::path& target, std::string_view bytes);

// The random part of a temporary sibling's name: with the target's path it
// names the file (temp_path), so that a batch holding many keeps 8 bytes
// for each beside the targets it knows already. Drawn afresh for each file,
// unless the writer gives one: a writer that records its tag before it
// stages anything (a push into a remote) gives every file it stages that
// one, so that what a kill left is found by it. A name taken under a given
// tag is never drawn again: Io naming the target.
using TempTag = std::uint64_t;

// A tag drawn as each temporary name draws its own. Io.
TempTag new_temp_tag();

// The first half of a staged write whose durability is settled together
// with others (staging::Batch): writes `bytes` to a fresh temporary
// sibling of `target` (0666 before umask, or exactly `exact_mode`),
// unsynced, and returns its tag. The caller owns the file: publish_temp or
// remove it. Io.
TempTag write_temp(const std::filesystem::path& target, std::string_view bytes,
                   std::optional<mode_t> exact_mode = std::nullopt, std::optional<TempTag> tag = std::nullopt);

// Hands the bytes of a file to `put` in pieces, in order, so that a large
// file is written without its whole text held at once.
using PieceWriter = std::function<void(const std::function<void(std::string_view piece)>& put)>;

// write_temp with the bytes `write` hands on, each piece written as it
// comes.
TempTag write_temp_in_pieces(const std::filesystem::path& target, const PieceWriter& write,
                             std::optional<mode_t> exact_mode = std::nullopt,
                             std::optional<TempTag> tag = std::nullopt);

// A hard link to the regular file `source` under a fresh temporary
// sibling of `target`, owned by the caller like one write_temp made. None
// when no such link can be made (`source` on another file system, or on
// one without hard links, gone, or no longer a regular file): the caller
// copies instead. The link shares the file, so only files that are never
// changed once written may be linked. Io naming `target` when every name
// drawn is taken (atomic_write).
std::optional<TempTag> link_temp(const std::filesystem::path& source, const std::filesystem::path& target,
                                 std::optional<TempTag> tag = std::nullopt);

// The path of the temporary sibling of `target` that `tag` names.
std::filesystem::path temp_path(const std::filesystem::path& target, TempTag tag,
                                TempPlace place = TempPlace::Store);

// Moves the temporary file `tag` names to `target` unless something is
// there already; then the temporary file is removed and false returned.
// Io.
bool publish_temp(const std::filesystem::path& target, TempTag tag);

// Makes the data of one file durable (fdatasync), by path. Io.
void sync_file(const std::filesystem::path& path);

// Makes everything written to the file system that holds `path` durable:
// one barrier for a batch of files (syncfs). Io.
void sync_file_system(const std::filesystem::path& path);
// The same for the file system of the file or directory open at `fd`. Io.
void sync_file_system_fd(int fd);

// Makes a rename or creation in the directory open at `dir_fd` durable. Io.
void sync_directory_fd(int dir_fd);

// Creates `path` with `bytes` only if nothing (not even a link) is there:
// all or nothing, so a failure or a kill never leaves a short file at the
// path. The bytes go to a temporary sibling created exclusively with `mode`
// from its first byte, are synced, then published without replacing, and
// the directory is synced. Throws Io (EEXIST when something is at the path).
void write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// atomic_write and write_new_file for the entry `name` of the directory
// open at `dir_fd`, which lies in a working tree (TempPlace::WorkingTree):
// the temporary sibling, the rename and the directory sync all go through
// the descriptor, so no directory above it is looked up again (the guarded
// writer of the working tree opens each one itself), and the temporary file
// is held locked until it is renamed or removed (remove_unheld_temp).
// create_file_at returns false, writing nothing, when anything (a link
// included) is at the name already.
void atomic_write_at(int dir_fd, const std::string& name, std::string_view bytes);
bool create_file_at(int dir_fd, const std::string& name, std::string_view bytes, mode_t mode);

// atomic_write_at in two halves, for replacements whose durability is
// settled together (worktree::Replacements): write_temp_at writes `bytes`
// to a fresh temporary sibling of `name` in the directory open at `dir_fd`,
// with the permission bits of the file there (0666 before umask when there
// is none), synced only when `sync` asks, and returns its tag (the caller
// owns the file); replace_with_temp_at renames it over `name`. Their
// temporary files take the working tree's form, but unlike atomic_write_at's
// they are not held locked between the halves (a batch may stage more files
// than a process may keep open): for writers that hold the repository
// lock, which keeps every sweep away. Io.
TempTag write_temp_at(int dir_fd, const std::filesystem::path& name, std::string_view bytes, bool sync);
void replace_with_temp_at(int dir_fd, const std::filesystem::path& name, TempTag tag);

struct OpenFile;

// Sees each piece of a file as it is copied; may refuse the copy by throwing.
using PieceObserver = std::function<void(std::string_view piece)>;

// write_temp with the rest of `source` for bytes, copied in pieces that
// `on_piece` (when given) sees as they are written, and exactly the
// source's permission bits. A throw from `on_piece` or a failed read (Io
// naming the source) removes the temporary file. Returns its tag.
TempTag copy_to_temp(const std::filesystem::path& target, const OpenFile& source, const PieceObserver& on_piece,
                     std::optional<TempTag> tag = std::nullopt);

// The system calls read a path only up to its first NUL, so "p\0x" would
// silently act on "p", somewhere the caller never named: InvalidInput
// "path contains a NUL character" for such a path. The one rule for every
// path a caller names (a project, a remote, a workspace's place, a file to
// seal or show, a working-tree path a report carries), applied where the
// core turns the argument into a path, before anything is written.
void check_no_nul(const std::filesystem::path& path);

// ---- Reading the files the system keeps ----
//
// One family of readers for every file under `.zelk`, a remote's files and
// the other files read whole (the ignore file, the per-user configuration,
// the project files the agent tools keep). Each follows the working-tree
// scan's rules: a symbolic link at the file is never followed, opening never
// waits on a FIFO, and only a regular file is read. Every error is Io naming
// the file ("I/O error: <file>: <reason>"), so that one bad file among
// thousands can be found.

// The rules as flags to open() beside the access mode: a link at the file
// is never followed, opening never waits on a FIFO, no terminal becomes the
// controlling one, and the descriptor is closed on exec.
inline constexpr int kRuleFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// A directory below a walk's root opened to read its entries: a directory
// only, never a link to one (so no walk leaves the tree through a link),
// closed on exec.
inline constexpr int kDirectoryRuleFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads from `fd` until `size` bytes are in `data` or the file ends,
// continuing after short reads and interruptions: how many were read, or
// none (errno set) on a read error.
std::optional<std::size_t> read_fully(int fd, char* data, std::size_t size);

// What a read checks before it hands the bytes on.
struct ReadRules {
  // Io naming the file and the cap when it holds more bytes than this:
  // checked before anything is read, so an outsized file costs no memory.
  std::uint64_t max_bytes = UINT64_MAX;
  // Io (EILSEQ) naming the file when the bytes are not valid UTF-8, so that
  // no parser and no rewrite ever sees them.
  bool utf8 = false;
};

// A regular file's bytes and permission bits (read, write and execute of
// each class: set-id and sticky bits are never carried to a copy).
struct RegularFile {
  std::string bytes;
  mode_t mode = 0;
};

// A regular file open for reading, with what its metadata said at opening
// and the name its errors show.
struct OpenFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  mode_t mode = 0;  // permission bits, as RegularFile
  std::string shown;
  struct stat metadata {};  // as fstat gave it at opening
};

// Opens `name` in the directory `dir_fd` (AT_FDCWD for a path) by the
// rules above; errors show `shown` (the name itself when empty). None when
// nothing is at the name; Io for a link, anything that is not a regular
// file, or any other failure.
std::optional<OpenFile> open_regular(int dir_fd, const std::filesystem::path& name, std::string shown = {});

// The rest of an open file's bytes, checked by `rules`. A file still of
// its size at opening is read by one system call.
std::string read_open(const OpenFile& file, ReadRules rules = {});
// The rest of an open file handed to `take` in pieces of 64 KiB, so that a
// large file is examined without being held. Io naming the file.
void read_pieces(const OpenFile& file, const std::function<void(std::string_view piece)>& take);

// open_regular and read_open together: none when nothing is at the name.
std::optional<RegularFile> read_regular_at(int dir_fd, const std::filesystem::path& name, std::string shown,
                                           ReadRules rules = {});
std::optional<RegularFile> read_if_present(const std::filesystem::path& path, ReadRules rules = {});
// The same bytes in memory for a file of megabytes read on every call (the
// index, the stat cache), where large pages spare most of the page faults
// of filling fresh memory (huge_pages).
std::optional<huge_pages::Text> read_large_if_present(const std::filesystem::path& path, ReadRules rules = {});

// The whole file; nothing at the path is Io (ENOENT) naming it.
std::string read_file(const std::filesystem::path& path, ReadRules rules = {});
// read_file with the bytes checked to be valid UTF-8.
std::string read_utf8_file(const std::filesystem::path& path);

// The rest of what an open descriptor holds, from its position; errors
// show `shown`. For descriptors opened by the rules above (open_locked).
std::string read_all(int fd, const std::string& shown);

// Writes every byte, continuing after short writes and interruptions.
void write_all(int fd, std::string_view bytes);

// Opens `path` with `flags` by the readers' rules (no link followed, no
// wait on a FIFO, a regular file only; Io naming the file) and takes a
// blocking flock of `lock_op` (LOCK_SH or LOCK_EX). When the file was
// replaced at the path while this call waited for the lock (a rewrite by
// rename), it opens the new file and locks again, so the caller always
// holds the lock of the live file. Without O_CREAT a missing file gives an
// empty UniqueFd.
UniqueFd open_locked(const std::filesystem::path& path, int flags, int lock_op);

// Appends `bytes`, whole lines ending in a line feed, to the line log at
// `path` in one write under an exclusive flock, creating the parent
// directories (0777 before umask) and the file (0666) as needed; concurrent
// appenders never interleave. A final line without its line feed, left by
// an appender that was killed mid-write, is cut off first, so it can never
// join the next record.
void append_locked(const std::filesystem::path& path, std::string_view bytes);
// append_locked with the bytes made by `compose` from the log's complete
// lines while the lock is held, so that an appender that writes only what
// is not there yet cannot race another. Empty bytes append nothing.
void append_composed(const std::filesystem::path& path,
                     const std::function<std::string(std::string_view content)>& compose);

// The part of a line log's content that ends with its last line feed:
// readers skip a final unterminated line, which is an append that never
// finished.
std::string_view complete_lines(std::string_view content);

// True for names this module uses for its temporary files (ending ".tmp").
bool is_temporary_name(std::string_view name);

// True for exactly the names atomic replacement gives its temporary files:
// "<name>.<16 lowercase hex digits>.tmp" with a name of at least one byte.
// Narrower than is_temporary_name, for places where other files may well
// end in ".tmp" (the working tree).
bool is_replacement_temp_name(std::string_view name);
// True for the names atomic replacement of a file named `target` gives its
// temporary files: "<target>.<16 lowercase hex digits>.tmp".
bool is_replacement_temp_of(std::string_view name, std::string_view target);
// True for the names atomic replacement gives the temporary files of tag
// `tag`, whatever their target.
bool is_replacement_temp_of_tag(std::string_view name, TempTag tag);

// The same two for temporary files in a working tree (TempPlace):
// ".<name>.zelk-<16 lowercase hex digits>.tmp" with a name of at least
// one byte, and that form for a file named `target`.
bool is_working_tree_temp_name(std::string_view name);
bool is_working_tree_temp_of(std::string_view name, std::string_view target);

// A writer holds an exclusive advisory lock (flock) on each temporary file
// it makes in a working tree from its creation until the file is renamed
// or removed, whether or not the writer holds the repository lock. This
// removes the regular file `name` in the directory open at `dir_fd` only
// where no live writer holds it so: a leftover of a writer that was
// killed. False when it stays (held, gone, or anything but a regular
// file); never throws: the caller sweeps what it finds, as tidying.
bool remove_unheld_temp(int dir_fd, const std::string& name);

// The entries directly in `dir` that a store looks at, each list sorted:
// directories and regular files apart, and apart from those the regular
// files with temporary names (for the sweep of writes that never
// finished). Symbolic links and every other kind of entry are never
// followed or read: they are listed apart (`others`, whatever their
// name), so that a store whose record is one of them can refuse it rather
// than take the record for absent. A missing directory lists as empty.
struct Listing {
  std::vector<std::string> directories;
  std::vector<std::string> files;
  std::vector<std::string> temporary_files;
  std::vector<std::string> others;
};
Listing list_entries(const std::filesystem::path& dir);

// What the entry at `path` is, in words, without following a link: "a
// regular file", "a directory", "a symbolic link", "a FIFO", "a socket", "a
// device", or "nothing" when nothing can be examined there.
std::string_view entry_kind(const std::filesystem::path& path);

// Io naming `path` for an entry that is there but is no regular file: "not a
// regular file (a symbolic link)", "(a FIFO)", ... . What a store throws for
// a record it cannot read as a file.
ZelkError irregular_entry(const std::filesystem::path& path);

// irregular_entry for the first entry of `listing` (the listing of `dir`)
// whose name `is_record` accepts but that is no regular file (a directory,
// a link, a FIFO, ...): a record that is there but cannot be read, which
// no store may take for absent.
void refuse_irregular_records(const std::filesystem::path& dir, const Listing& listing,
                              const std::function<bool(std::string_view name)>& is_record);

// Io naming the first directory on the way from `base` (not itself
// checked) down to `base / relative` (included) that is a symbolic link
// (ELOOP: it is never followed) or anything but a directory (ENOTDIR).
// Directories that are not there yet pass: a writer makes them, a reader
// finds nothing in them. How a store keeps every directory below its top
// one from leading elsewhere.
void check_directories_below(const std::filesystem::path& base, const std::filesystem::path& relative);

// Makes `base / relative` and every missing directory on the way (0777
// before the umask), never through a link: one on the way, found before or
// made meanwhile, is refused as check_directories_below refuses it.
void create_directories_below(const std::filesystem::path& base, const std::filesystem::path& relative);

// The names of the regular files directly in `dir`: list_entries(dir).files.
std::vector<std::string> list_regular_files(const std::filesystem::path& dir);

// True when anything is at `path`: a file, a directory, or a symbolic link
// (not followed, so a dangling one counts). Whatever cannot be examined
// counts as absent.
bool path_occupied(const std::filesystem::path& path);

// A directory itself at the path, never a link to one.
bool is_plain_directory(const std::filesystem::path& path);
// A regular file itself at the path, never a link to one.
bool is_plain_file(const std::filesystem::path& path);

// `path` made absolute with every link of its existing part resolved and
// normalised, so that two spellings of one place compare equal; as given
// (normalised) when the file system cannot answer.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// `path` relative to `dir` when it is `dir` itself (".") or lies below it;
// none when it lies beside or above. Compared by name only: give both in
// one form (both resolved_path, or both absolute and normal).
std::optional<std::filesystem::path> relative_within(const std::filesystem::path& path,
                                                     const std::filesystem::path& dir);

// Syncs a directory so that a rename or creation inside it is durable.
void sync_directory(const std::filesystem::path& dir);

}  // namespace zelk::fsutil
