// The scans garbage collection makes of the object store: which object
// files exist, which of them anything in the repository still names, and
// which are legacy files or temporary files abandoned by a writer that
// died. They read only.
//
// Reachability is complete. An object is referenced when any of these
// names it: a seal (its tree, or the old or new object of a change), an
// entry of any tree a seal names, any workspace's index, a spec's genesis
// tree or one of its entries, or the pending convergence record (its
// merged texts and its own run record). Objects of files imported from
// git, of applied convergence results and of work recorded only in an
// index are named by trees and indexes alone, so nothing less is safe.
//
// Scan the objects first and the references second: an object a writer
// publishes in between is then not in the listing, so it cannot be taken
// for an orphan.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/time.hpp"
#include "core/store/object.hpp"
#include "core/store/spec.hpp"

namespace zelk::gc {

// How old a temporary file of the store must be before it counts as
// abandoned. Collection holds the write lock, so no writer that takes it
// can be between writing and publishing a temporary file; an hour spares
// the few that write without it (a workspace being created claims its own
// record instead) however long they run.
inline constexpr std::chrono::hours kTemporaryGrace{1};

// A temporary file of an atomic write (fsutil::is_replacement_temp_name) in
// one of the store's own directories, older than kTemporaryGrace: its
// writer died between writing and publishing it.
struct AbandonedTemporary {
  std::string path;  // relative to `.zelk`, as "objects/ab/<name>" or "specs/<name>"
  std::uint64_t size = 0;
  bool operator==(const AbandonedTemporary&) const = default;
};

// The files of the objects directory: `<2 hex>/<62 hex>` regular files are
// objects; temporary files are abandoned once past the grace period;
// anything else (other names, other depths) is not the store's and is left
// alone. A link (or anything but a directory) in place of the objects
// directory or of a fan-out directory is refused, never followed (Io naming
// it): what it holds cannot be known.
struct ObjectListing {
  std::vector<std::string> ids;  // ascending
  std::vector<AbandonedTemporary> abandoned;
};

// Lists the store's objects directory. A missing directory lists as empty;
// a directory that cannot be read fails (Io).
ObjectListing list_objects(const object::ObjectStore& store, Timestamp now);

// The abandoned temporary files of the store's own directories under
// `zelk_dir`, but for the objects directory (list_objects finds those) and
// the working copies of workspaces under `ws/`, which are people's files.
// Links are never followed. Io for a directory that cannot be read.
std::vector<AbandonedTemporary> find_abandoned_temporaries(const std::filesystem::path& zelk_dir, Timestamp now);

// The set of object ids something in the repository names (see above).
class ReferencedObjects {
 public:
  bool contains(std::string_view id) const;
  std::size_t size() const { return ids_.size(); }

  // Notes `id` when it is a full object id (64 lowercase hex digits: only
  // such ids name a file collection could delete).
  void add(std::string_view id);
  void merge(ReferencedObjects&& other);

 private:
  using Key = std::array<char, 64>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  std::unordered_set<Key, KeyHash> ids_;
};

// Reads every reference of the repository in `zelk_dir`: every seal file,
// every tree they and `specs` name, every workspace index and the pending
// convergence record. A seal, index or record that cannot be read or
// parsed (one that is there as a link, a FIFO or any other kind of file
// included), and a tree that cannot be retrieved, fails the scan (a tree's
// error names who named it): what it names cannot be known, so nothing may
// be called an orphan.
ReferencedObjects find_referenced(const std::filesystem::path& zelk_dir, const object::ObjectStore& store,
                                  const std::vector<spec::Spec>& specs);

struct OrphanedObject {
  std::string hash;
  std::uint64_t size = 0;
  bool operator==(const OrphanedObject&) const = default;
};

struct UncompressedObject {
  std::string hash;
  std::uint64_t size = 0;
  bool legacy = true;
  bool operator==(const UncompressedObject&) const = default;
};

// The listed objects that nothing references, with their sizes, by id; a
// file gone since the listing is passed over. Io.
std::vector<OrphanedObject> find_orphaned_objects(const object::ObjectStore& store, const ObjectListing& listing,
                                                  const ReferencedObjects& referenced);
// What one pass over the listed objects finds, each object opened once:
// the orphans of find_orphaned_objects and the objects written before the
// format byte existed (a first byte of 2 or more; empty files are not),
// with their sizes as opening found them, by id. A file gone since the
// listing is passed over; one that is there but not a regular file fails
// (Io), as it may be any object's damaged record.
struct ObjectScan {
  std::vector<OrphanedObject> orphaned;
  std::vector<UncompressedObject> legacy;
};
ObjectScan scan_objects(const object::ObjectStore& store, const ObjectListing& listing,
                        const ReferencedObjects& referenced);

}  // namespace zelk::gc
