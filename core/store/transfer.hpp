// Moving store files between a repository's `.zelk` and a directory remote.
//
// Objects and seals are immutable and named by their content, so a copy
// needs only their names to know what is missing, and a file that arrives
// from elsewhere is checked against its name before it is kept. Every file
// is staged under a temporary name beside its target and published only
// once all of a batch is written and made durable: an interrupted copy
// leaves nothing but temporary files, which every listing skips, and never
// half a file under a real name; those a killed push left in a remote go
// with the next push or pull, by the tag it recorded there first.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/digest_set.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/staging.hpp"
#include "core/store/object.hpp"

namespace zelk::seal {
struct Seal;
}
namespace zelk::spec {
struct Spec;
}
namespace zelk::seal_links {
struct Links;
}

namespace zelk::transfer {

// The exact names of an object store's entries: a fan-out directory is two
// lowercase hex characters, an object file the other 62 of its id (a seal
// file's are seal_store::is_seal_file_name).
bool is_fanout_name(std::string_view name);
bool is_object_file_name(std::string_view name);

// The check an object file received from a remote passes before it is
// kept (a seal file's is seal_store::check_received), made on the pieces
// of the file as it is copied so that no object is held whole: its stored
// form decodes (within `limit` bytes) to contents whose SHA-256 is `id`.
// update() and finish() throw InvalidRemote saying what is wrong with it.
class ObjectCheck {
 public:
  ObjectCheck(std::string id, std::uint64_t limit);
  void update(std::string_view piece);
  void finish();

 private:
  std::string id_;
  object::ContentDigest digest_;
};

// What an object store will hold once a batch is published: the objects it
// holds already and those the batch brings (`arriving`). A seal crosses
// only when every object it names is among them, so that nothing arrives
// that could not be restored.
class ObjectCoverage {
 public:
  // `destination` is the store that receives; `source` serves the trees of
  // arriving objects. Trees read from the remote's store (`remote`, one of
  // the two) are refused past kMaxReceivedSealBytes before they are read.
  ObjectCoverage(const object::ObjectStore& source, const object::ObjectStore& destination,
                 const object::ObjectStore& remote, hash::DigestSet arriving);
  // Reads the trees first_missing() will read for `seals`, on several
  // threads, each distinct tree once. What each tree shows (its first entry
  // the destination will not hold, or the failure to read it) waits for
  // first_missing() of the first seal that names it, so that the answers
  // and the failures are the same as without reading ahead.
  void read_ahead(const std::vector<const seal::Seal*>& seals);
  // The first object `seal` names that the destination will not hold: its
  // tree, every entry of that tree, and the old and new hash of each of its
  // changes. None when all are covered. Each tree is read once; reading
  // one fails as ObjectStore::retrieve does.
  std::optional<std::string> first_missing(const seal::Seal& seal);

 private:
  // What reading one tree found.
  struct TreeVerdict {
    std::optional<std::string> missing;
    std::exception_ptr failure;
  };

  bool holds(std::string_view id);
  TreeVerdict check_tree(const std::string& tree_id);

  const object::ObjectStore& source_;
  const object::ObjectStore& destination_;
  const object::ObjectStore& remote_;
  const hash::DigestSet arriving_;
  std::mutex present_mutex_;
  hash::DigestSet present_;  // found in the destination already
  hash::DigestSet covered_trees_;
  std::map<hash::Digest, TreeVerdict> read_ahead_;
};

// The most bytes a seal file received from a remote may hold (a spec
// file's are spec::kMaxFileBytes). Each is parsed whole, so a larger one is
// refused before any of it is read. Far above what real ones hold: a seal
// of a million changed files.
inline constexpr std::uint64_t kMaxReceivedSealBytes = std::uint64_t{256} << 20;

// A record file received from a remote, read by fsutil's rules: none when
// nothing is there; InvalidRemote "<shown> is not a regular file" for a
// link or anything else in its place, and "<shown> is <n> bytes, over the
// <cap>-byte cap" when it is larger than `cap` (`shown` names it inside the
// remote).
std::optional<fsutil::RegularFile> read_received(const std::filesystem::path& path, const std::string& shown,
                                                 std::uint64_t cap);

// The check a spec file received from a remote passes before it is kept or
// merged: its bytes are the spec its file name (`name`) says
// (spec::parse_file), every id it carries that names a file (its own,
// claimed_by, workspace, each of sealed_by and of depends_on) is one plain
// path component, and every id of its links a seal id (spec::non_seal_link).
// Returns the record; InvalidRemote saying what is wrong.
spec::Spec check_spec(std::string_view name, std::string_view bytes);

// The most bytes the remote's copy of the links between seals may hold
// (seal_links): read whole, like a seal file, and far above what real ones
// hold (a million links).
inline constexpr std::uint64_t kMaxReceivedLinksBytes = std::uint64_t{256} << 20;

// The check the links a remote keeps beside its records pass before they
// are merged: the ledger's reader reads them (seal_links::parse, every id
// a seal id). Returns them; InvalidRemote "links.json: <what is wrong>".
seal_links::Links check_links(std::string_view bytes);

// Files staged for one copy and published together (staging::Batch, crash
// points "staged_file.*"), each under a temporary name of the batch's tag
// where it is given one (RemoteStaging), else of a tag of its own: every staged file is made durable, then the
// files staged as links are linked into place, then the others are moved
// into place, each kind in the order it was staged (so objects staged
// before the seals that name them appear first), then the new names are
// made durable before anything points at them. Whatever was staged and not
// published is removed when the batch is destroyed. A batch is published
// once.
class Batch {
 public:
  explicit Batch(std::optional<fsutil::TempTag> tag = std::nullopt);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Creates `dir` (with its parents) for staged files when it is missing. A
  // batch destroyed unpublished removes the directories it created again,
  // when they are empty, so a refused copy leaves no trace.
  void make_directory(const std::filesystem::path& dir);
  // `bytes` to appear at `target` unless something is there by then.
  void stage_new(const std::filesystem::path& target, std::string_view bytes, mode_t mode);
  // The rest of `source`, with its permission bits, to appear at `target`
  // unless something is there by then; `on_piece` sees each piece as it is
  // copied (fsutil::copy_to_temp).
  void stage_copy(const std::filesystem::path& target, const fsutil::OpenFile& source,
                  const fsutil::PieceObserver& on_piece = {});
  // The file `source`, hard-linked, to appear at `target` unless something
  // is there by then; false, staging nothing, when it cannot be linked
  // there (fsutil::link_temp), and the caller copies it. For files that
  // never change once written and whose bytes are durable (a store's), and
  // only ahead of any file staged otherwise that must appear after them:
  // once one link has been made, the rest are made only when the batch is
  // published, straight under their names (a file that cannot be linked
  // then is copied and synced on its own before it is named).
  bool stage_link(const std::filesystem::path& source, const std::filesystem::path& target);
  // `bytes` to replace `target`.
  void stage_replacement(const std::filesystem::path& target, std::string_view bytes, mode_t mode);
  bool empty() const { return staged_.empty() && links_.empty(); }
  void publish();

 private:
  // Staging order first, so that files are published in it.
  using Key = std::pair<std::size_t, std::filesystem::path>;

  void stage(const std::filesystem::path& target, fsutil::TempTag tag, staging::Publish how);
  void link_all(staging::Publishing& publishing) const;

  std::optional<fsutil::TempTag> tag_;
  staging::Batch<Key> staged_;
  std::size_t count_ = 0;
  // Files to link when the batch is published, once linking has been seen
  // to work between the two places (`links_work_`): source and target.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links_;
  bool links_work_ = false;
  std::vector<std::filesystem::path> created_;  // outermost first
  bool published_ = false;
};

// ---- a push's staging in a remote ----
//
// Every file a push stages in a remote, and the temporary sibling of each
// file it replaces there, is named with one tag, which the push records in
// the remote (layout::kRemoteStagingFile) under the remote's lock before
// its first staged file and removes once its last file is published: what
// a killed push left is found by that tag. Every writer stages into a
// remote only under its lock.

// Under the remote's lock: removes what a push killed while it staged
// files in `remote` left, as its record says: each temporary file of the
// recorded tag in the remote's root, heads/, seals/, specs/ and every
// fan-out directory of objects/, then the record (crash points
// "remote_staging.removed" and "remote_staging.ended"); and a temporary
// sibling of the record, which a push killed as it wrote the record left
// before it staged anything. Nothing else without a record. InvalidRemote
// for a record that holds no tag or is no regular file; Io.
void clear_staging(const std::filesystem::path& remote);

// One push's staging in the remote at `remote`, under the remote's lock,
// after clear_staging: made, it records a fresh tag; end() removes the
// record once the push's last file is published. Destroyed before that
// (the push failed, its batches gone with what they staged), it removes
// what is left of its tag, and the record, quietly: one that stays goes
// with the next push or pull.
class RemoteStaging {
 public:
  explicit RemoteStaging(std::filesystem::path remote);
  ~RemoteStaging();
  RemoteStaging(const RemoteStaging&) = delete;
  RemoteStaging& operator=(const RemoteStaging&) = delete;

  fsutil::TempTag tag() const { return tag_; }
  void end();

 private:
  std::filesystem::path remote_;
  fsutil::TempTag tag_;
  bool ended_ = false;
};

}  // namespace zelk::transfer
