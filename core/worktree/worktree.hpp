// The one door through which the repository writes or deletes files of the
// working tree. Paths come from stored trees and indexes, which another
// agent, a remote or a damaged file may have filled, so a path is trusted
// only after these checks: it is relative, has no ".." component and no
// NUL, does not lead into `.zelk/` or `.git/`, and no existing component
// below the root is a symbolic link. The write and delete functions walk
// the path with directory descriptors opened without following links, so a
// link planted between the check and the write is refused too. An Io error
// of any of them names the path it was given ("I/O error: <path>:
// <reason>").
//
// A file replaced whole goes through a temporary sibling of the working
// tree's form (fsutil::TempPlace::WorkingTree), which the scan passes over;
// a writer that holds the repository lock removes, before its first file
// in a directory, what writers killed before their rename left there
// (LeftoverSweep).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fsutil.hpp"
#include "core/store/index.hpp"

namespace zelk::worktree {

// Where a path may lead. The working tree proper never reaches `.zelk/` or
// `.git/`; the documents the system keeps in `.zelk/` for people and their
// tools to read, and the working directories of other workspaces kept
// there, are handled with the same guard, where only `.git/` stays out of
// reach.
enum class Area { WorkingTree, WithRepoDir };

// The lexical check every stored path gets before a working-tree path is
// built from it, and the first check of every function below:
// PathTraversal (carrying the path as given) for a path that leaves the
// project (layout::leaves_project: a leading "/" or "\\" or any ".."
// component) or holds a NUL (the system would read it only up to the NUL,
// as another path). Returns `root / path`; the empty path gives the root
// itself.
std::filesystem::path validate_path(const std::filesystem::path& root, std::string_view path);

// The check a path read from a stored tree or index gets beside the others:
// it names a file one way only, the way the working-state scan names it, so
// that what is written and what the index records are one file: no empty
// component (a leading, doubled or trailing "/"), no "." component, and
// none below the first named as a workspace's pointer file, which would
// hide its directory from every scan. Lexical (validate_path's refusals
// first); PathTraversal carrying the path as stored.
void check_stored_path(std::string_view path);

// check_stored_path for every path of a stored tree, then Other naming
// both for a file with a path below it ("a" and "a/b.txt"), which no
// working tree can hold at once: a damaged or forged tree, refused before
// the first write.
void check_stored_tree(const index::Entries& tree);

// Everything a write or deletion at `path` needs, checked without changing
// anything: validate_path, then a path naming a file (not the root itself),
// not inside `.zelk` or `.git`, and no existing component below `root` a
// symbolic link. PathTraversal carrying the path; Io when a component
// cannot be examined. Callers that touch many paths check them all first,
// so a refused path leaves the tree untouched.
void check_target(const std::filesystem::path& root, std::string_view path);

// Whether a tree or index a writer knows holds the working-tree path
// `path`: a file there is the user's whatever its name.
using HeldPath = std::function<bool(std::string_view path)>;

// The sweep of what killed writers left where one writer writes or removes
// files: in each directory, once, before the writer's first file there (so
// that it never takes a staged file of the writer's own), the regular
// files of the working tree's temporary form (fsutil::
// is_working_tree_temp_name) whose path `held` does not hold and that no
// live writer holds (fsutil::remove_unheld_temp). Only a writer that holds
// the repository lock sweeps: no other writer that sweeps can have files
// staged meanwhile, and a writer without the lock holds each temporary
// file of its own locked until its rename. Tidying: what cannot be listed,
// examined or removed stays. Not for use by several threads at once.
class LeftoverSweep {
 public:
  explicit LeftoverSweep(HeldPath held);

  // Sweeps the open directory `dir_fd`, the one holding the last of
  // `components` (a path's), unless this sweep has swept it.
  void directory_of(int dir_fd, const std::vector<std::string>& components);
  // directory_of for each of `paths` (in ascending order) below `root`.
  void beside(const std::filesystem::path& root, const std::vector<std::string>& paths);
  // Whether the sweep takes a file at `path` where no live writer holds
  // it: a name of the temporary form at a path `held` does not hold. A
  // writer that must clear a directory takes such a file for no one's.
  bool takes(std::string_view path) const;

 private:
  HeldPath held_;
  std::set<std::string> swept_;  // the directories swept, by path below the root
};

// check_target for many paths taken in ascending order, and what is at
// each, or write_file for many. The directories on the way are opened one
// component at a time, never through a link, and each stays open while
// the paths that follow lie below it: a run of paths in order costs one
// open per directory, not one per component of every path. A directory
// is trusted only while nothing but the walk itself changes the tree, and
// the walk only ever adds files and directories: look at every target
// with one walk, then write with another. Not for use by several threads
// at once; each thread walks its own run.
class TargetWalk {
 public:
  // What becomes of a directory on the way that is missing: the path
  // leads nowhere (for looking), or it is made (for writing).
  enum class Missing { Absent, Made };

  // Each directory written in is swept first by `sweep`, when given.
  explicit TargetWalk(const std::filesystem::path& root, Missing missing = Missing::Absent,
                      LeftoverSweep* sweep = nullptr);

  struct Target {
    int dir_fd = -1;   // the directory holding the path's last component; -1 when one on the way is not
    std::string name;  // the last component
    std::optional<struct stat> metadata;  // of what is at the path (never a link); none when nothing is
    // Where a file (or anything but a directory, never a link) stands in
    // place of a directory on the way: its path, as "a/b" for "a/b/c.txt".
    std::optional<std::string> blocked_by;
  };

  // check_target's checks and errors for `path`, and one metadata query
  // of what is there. A file on the way is not an error here: nothing is
  // at the path, and `blocked_by` names the file. `dir_fd` stays valid
  // until the next call.
  Target examine(std::string_view path);

  // write_file of `bytes` at `path`, with its errors.
  void write(std::string_view path, std::string_view bytes);

 private:
  // The directory holding the last of `components`, or -1 when one on the
  // way is missing and not made, or no directory (when not made).
  int parent_of(std::vector<std::string> components, std::string_view path);
  // After parent_of gave -1 for `components`: the path of what stands in
  // place of the first directory it could not open; none when nothing does.
  std::optional<std::string> blocking(const std::vector<std::string>& components) const;

  std::filesystem::path root_;
  Missing missing_;
  std::vector<std::string> names_;  // the components of the deepest directory held
  std::vector<fsutil::UniqueFd> held_;  // the root, then the directory of each of names_
  LeftoverSweep* sweep_;
};

// Writes `bytes` into the file at `path` in place (created 0666 before
// umask, or overwritten keeping its permissions), creating missing parent
// directories. check_target's errors; Io for any failure of the write.
void write_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes);

// Removes the file at `path` (never a directory, never the target of a
// link). Returns false when nothing is there, a file in place of a
// directory on the way included. check_target's errors; Io.
bool remove_file(const std::filesystem::path& root, std::string_view path, Area area = Area::WorkingTree);

// Removes the now-empty directories above `path`, deepest first, stopping
// at the first one that is not empty or cannot be removed, and never
// removing the root. Never fails.
void prune_empty_parents(const std::filesystem::path& root, std::string_view path);

// Whole-file reads and replacements of project files that people edit too
// (the ignore file, agent instruction and settings files), under the same
// guard as write_file.

// The content of the regular file at `path`, none when nothing is there.
// The file is opened without following a link and without waiting on a
// FIFO: a link at any component is PathTraversal, anything that is not a
// regular file Io naming `path` (fsutil's reader family).
std::optional<std::string> read_file(const std::filesystem::path& root, std::string_view path,
                                     Area area = Area::WorkingTree);

// Replaces the file at `path` atomically (fsutil::atomic_write through the
// descriptor of its directory), creating missing parent directories. A link
// at the path is PathTraversal: it is never replaced by a plain file.
void replace_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes,
                  Area area = Area::WorkingTree);

// Replacements of several files, each as replace_file replaces one, made
// durable together: stage() writes a file's bytes to a temporary sibling
// of its path (creating missing parent directories), sync_staged() makes
// every staged file's bytes durable, place() renames a staged file over its
// path, and sync_names() makes the new names durable. Up to
// staging::Publishing::kSyncEachUpTo files each file and each directory
// it is renamed in are synced on their own, as replace_file syncs them;
// past that each barrier is one sync of every file system written to,
// which costs less than a sync per file. Whatever is staged and not placed
// when the batch goes is removed, so a failure before the first place()
// replaces nothing. The staged files are not held locked (a batch may hold
// more than a process may keep open): only a writer that holds the
// repository lock, which keeps every sweep away, stages. The errors of
// replace_file, naming the path; placing a path that was not staged is a
// programming error. Crash points "atomic_write.synced" for each staged
// file once its bytes are durable and "atomic_write.renamed" for each
// placed one, its path as subject.
class Replacements {
 public:
  // Each directory staged in is swept first by `sweep`, when given.
  Replacements(std::filesystem::path root, std::size_t files, LeftoverSweep* sweep = nullptr);
  ~Replacements();
  Replacements(const Replacements&) = delete;
  Replacements& operator=(const Replacements&) = delete;

  void stage(std::string_view path, std::string_view bytes);
  void sync_staged();
  void place(std::string_view path);
  void sync_names();

 private:
  struct Staged {
    fsutil::TempTag tag = 0;
    bool placed = false;
  };

  void sync_file_systems() const;

  std::filesystem::path root_;
  bool sync_each_;
  std::map<std::string, Staged, std::less<>> staged_;  // by path
  LeftoverSweep* sweep_;
  // A directory holding a staged file on each file system written to.
  std::map<dev_t, fsutil::UniqueFd> file_systems_;
};

// Creates the file at `path` whole, unless anything (a dangling link
// included) is there already: then nothing is written and it returns false.
bool create_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes);

// What update_file did.
enum class Update { Unchanged, Created, Updated };
// Whether a file that cannot be read fails update_file with the reading
// error, or counts as different and is replaced.
enum class Unreadable { Fail, Rewrite };

// Writes `bytes` at `path` through replace_file unless the file there holds
// exactly them already.
Update update_file(const std::filesystem::path& root, std::string_view path, std::string_view bytes,
                   Unreadable unreadable = Unreadable::Fail);

// Removes whatever is at `path` as itself: a file or a link (never what it
// leads to) is unlinked, a directory is removed with everything in it,
// links inside removed as links, each entry past a crash point. False when nothing is there. A link above
// `path` is PathTraversal; Io for any failure.
bool remove_tree(const std::filesystem::path& root, std::string_view path, Area area = Area::WorkingTree);

// The paths of everything below the directory at `path` that is no
// directory itself (files, links, FIFOs, ...), in path order, each
// directory entered without following a link: what a directory that must
// go holds. Empty when no directory is there. check_target's errors for
// `path`; Io naming it when a directory below cannot be listed.
std::vector<std::string> files_below(const std::filesystem::path& root, std::string_view path);

// Removes the directory at `path` and the directories below it, deepest
// first, each where it is empty by then: never a file, so a directory that
// holds one stays. Never fails.
void remove_empty_directories(const std::filesystem::path& root, std::string_view path);

// Removes the directory at `path` if it is empty. Never fails.
void remove_empty_directory(const std::filesystem::path& root, std::string_view path,
                            Area area = Area::WorkingTree);

// One entry of a directory, as list_directory gives it.
struct DirectoryEntry {
  std::string name;
  bool is_directory = false;  // a directory itself, never a link to one

  bool operator==(const DirectoryEntry&) const = default;
};

// The entries of the directory at `path`, in name order, reached without
// following a link: a link on the way or at `path` is PathTraversal. None
// when nothing is there; Io naming `path` when it is no directory or cannot
// be listed.
std::optional<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& root, std::string_view path,
                                                          Area area = Area::WorkingTree);

}  // namespace zelk::worktree
