// Moving store files between a repository's `.zelk` and a directory remote.
//
// Objects and seals are immutable and named by their content, so a copy
// needs only their names to know what is missing, and a file that arrives
// from elsewhere is checked against its name before it is kept. Every file
// is staged under a temporary name beside its target and published only
// once all of a batch is written and made durable: an interrupted copy
// leaves nothing but temporary files, which every listing skips, and never
// half a file under a real name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fsutil.hpp"

namespace zelk::spec {
struct Spec;
}

namespace zelk::transfer {

// The exact names of an object store's entries: a fan-out directory is two
// lowercase hex characters, an object file the other 62 of its id (a seal
// file's are seal_store::is_seal_file_name).
bool is_fanout_name(std::string_view name);
bool is_object_file_name(std::string_view name);

// The check an object file received from a remote passes before it is
// kept (a seal file's is seal_store::check_received): the stored object
// decodes (within `limit` bytes) to contents whose SHA-256 is `id`;
// otherwise ZelkError::InvalidRemote saying what is wrong with it.
void check_object(std::string_view id, std::string_view stored, std::uint64_t limit);

// The most bytes a seal or a spec file received from a remote may hold.
// Each is parsed whole, so a larger one is refused before any of it is
// read. Far above what real ones hold: a seal of a million changed files,
// a spec sealed thousands of times.
inline constexpr std::uint64_t kMaxReceivedSealBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxReceivedSpecBytes = std::uint64_t{16} << 20;

// A record file received from a remote, read by fsutil's rules: none when
// nothing is there; InvalidRemote "<shown> is not a regular file" for a
// link or anything else in its place, and "<shown> is <n> bytes, over the
// <cap>-byte cap" when it is larger than `cap` (`shown` names it inside the
// remote).
std::optional<fsutil::RegularFile> read_received(const std::filesystem::path& path, const std::string& shown,
                                                 std::uint64_t cap);

// The check a spec file received from a remote passes before it is kept or
// merged: its bytes are the spec its file name (`name`) says
// (spec::parse_file), and every id it carries that names a file (its own,
// claimed_by, workspace and each of sealed_by) is one plain path
// component. Returns the record; InvalidRemote saying what is wrong.
spec::Spec check_spec(std::string_view name, std::string_view bytes);

// Files staged for one copy and published together. publish() first makes
// every staged file durable with one sync per file system, then moves them
// into place in the order they were staged (so objects staged before the
// seals that name them appear first), then syncs again so the new names
// are durable before anything points at them. Whatever was staged and not
// published is removed when the batch is destroyed. A batch is published
// once.
class Batch {
 public:
  Batch() = default;
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Creates `dir` (with its parents) for staged files when it is missing. A
  // batch destroyed unpublished removes the directories it created again,
  // when they are empty, so a refused copy leaves no trace.
  void make_directory(const std::filesystem::path& dir);
  // `bytes` to appear at `target` unless something is there by then.
  void stage_new(const std::filesystem::path& target, std::string_view bytes, mode_t mode);
  // `bytes` to replace `target`.
  void stage_replacement(const std::filesystem::path& target, std::string_view bytes, mode_t mode);
  bool empty() const { return entries_.empty(); }
  void publish();

 private:
  struct Entry {
    fsutil::StagedFile file;
    bool replaces;
  };
  // One sync per file system that holds a staged file.
  void sync_file_systems() const;

  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> created_;  // outermost first
  bool published_ = false;
};

}  // namespace zelk::transfer
