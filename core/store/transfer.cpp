#include "core/store/transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/hex.hpp"
#include "core/base/json.hpp"
#include "core/base/parallel.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_links.hpp"
#include "core/store/spec.hpp"
#include "core/store/verification.hpp"

namespace zelk::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFanoutLength = 2;
constexpr std::size_t kIdLength = 64;

bool is_hex_of_length(std::string_view name, std::size_t length) {
  return name.size() == length && hex::is_lower_hex(name);
}

ZelkError refused(std::string what) { return ZelkError(ErrorKind::InvalidRemote, std::move(what)); }

}  // namespace

bool is_fanout_name(std::string_view name) { return is_hex_of_length(name, kFanoutLength); }

bool is_object_file_name(std::string_view name) { return is_hex_of_length(name, kIdLength - kFanoutLength); }

ObjectCheck::ObjectCheck(std::string id, std::uint64_t limit) : id_(std::move(id)), digest_(limit) {}

void ObjectCheck::update(std::string_view piece) {
  try {
    digest_.update(piece);
  } catch (const ZelkError& err) {
    throw refused(fmt::format("object {} cannot be decoded: {}", id_, err.display()));
  }
}

void ObjectCheck::finish() {
  std::string digest;
  try {
    digest = digest_.finish();
  } catch (const ZelkError& err) {
    throw refused(fmt::format("object {} cannot be decoded: {}", id_, err.display()));
  }
  if (digest != id_) throw refused(fmt::format("object {} does not match its contents", id_));
}

ObjectCoverage::ObjectCoverage(const object::ObjectStore& source, const object::ObjectStore& destination,
                               const object::ObjectStore& remote, hash::DigestSet arriving)
    : source_(source), destination_(destination), remote_(remote), arriving_(std::move(arriving)) {}

bool ObjectCoverage::holds(std::string_view id) {
  const std::optional<hash::Digest> digest = hash::parse_digest(id);
  if (!digest) return false;
  if (arriving_.contains(*digest)) return true;
  const std::lock_guard guard(present_mutex_);
  if (present_.contains(*digest)) return true;
  if (!fsutil::path_occupied(destination_.object_path(id))) return false;
  present_.insert(*digest);
  return true;
}

void ObjectCoverage::read_ahead(const std::vector<const seal::Seal*>& seals) {
  std::vector<const std::string*> trees;
  hash::DigestSet listed;
  for (const seal::Seal* sealed : seals) {
    const std::optional<hash::Digest> tree = hash::parse_digest(sealed->tree);
    // A tree that is not held is never read: first_missing() names it.
    if (!tree || covered_trees_.contains(*tree) || read_ahead_.contains(*tree) || !listed.insert(*tree) ||
        !holds(sealed->tree)) {
      continue;
    }
    trees.push_back(&sealed->tree);
  }
  std::vector<TreeVerdict> verdicts(trees.size());
  parallel::for_each_index(trees.size(), [&](std::size_t i, unsigned) { verdicts[i] = check_tree(*trees[i]); });
  for (std::size_t i = 0; i < trees.size(); ++i) {
    read_ahead_.emplace(*hash::parse_digest(*trees[i]), std::move(verdicts[i]));
  }
}

std::optional<std::string> ObjectCoverage::first_missing(const seal::Seal& seal) {
  if (!holds(seal.tree)) return seal.tree;
  const hash::Digest tree = *hash::parse_digest(seal.tree);  // held, so an id
  if (!covered_trees_.contains(tree)) {
    TreeVerdict verdict;
    if (const auto ahead = read_ahead_.find(tree); ahead != read_ahead_.end()) {
      verdict = std::move(ahead->second);
      read_ahead_.erase(ahead);
    } else {
      verdict = check_tree(seal.tree);
    }
    if (verdict.failure) std::rethrow_exception(verdict.failure);
    if (verdict.missing) return verdict.missing;
    covered_trees_.insert(tree);
  }
  for (const seal::FileChange& change : seal.changes) {
    for (const std::optional<std::string>& hash : {change.old_hash, change.new_hash}) {
      if (hash && !holds(*hash)) return hash;
    }
  }
  return std::nullopt;
}

ObjectCoverage::TreeVerdict ObjectCoverage::check_tree(const std::string& tree_id) {
  TreeVerdict verdict;
  try {
    const object::ObjectStore& store = arriving_.contains(std::string_view(tree_id)) ? source_ : destination_;
    if (&store == &remote_) {
      // A tree is read whole, so one the remote serves is held to the cap
      // of the other records it sends.
      const std::string shown = fmt::format("{}/{}", layout::kObjectsDir, tree_id);
      if (const std::optional<fsutil::OpenFile> file =
              fsutil::open_regular(AT_FDCWD, store.object_path(tree_id), shown);
          file && file->size > kMaxReceivedSealBytes) {
        throw refused(
            fmt::format("tree {} is {} bytes, over the {}-byte cap", tree_id, file->size, kMaxReceivedSealBytes));
      }
    }
    index::for_each_tree_path_id(store.retrieve(tree_id), [&](std::string_view id) {
      if (!verdict.missing && !holds(id)) verdict.missing = std::string(id);
    });
  } catch (...) {
    verdict.failure = std::current_exception();
  }
  return verdict;
}

std::optional<fsutil::RegularFile> read_received(const fs::path& path, const std::string& shown, std::uint64_t cap) {
  std::optional<fsutil::OpenFile> file;
  try {
    file = fsutil::open_regular(AT_FDCWD, path, shown);
  } catch (const ZelkError& err) {
    // A link or anything else in place of a file is content the remote
    // serves, refused like any other.
    if (!fsutil::path_occupied(path) || fsutil::is_plain_file(path)) throw;
    throw refused(fmt::format("{} is not a regular file", shown));
  }
  if (!file) return std::nullopt;
  if (file->size > cap) throw refused(fmt::format("{} is {} bytes, over the {}-byte cap", shown, file->size, cap));
  return fsutil::RegularFile{fsutil::read_open(*file, {.max_bytes = cap}), file->mode};
}

spec::Spec check_spec(std::string_view name, std::string_view bytes) {
  const std::string shown = fmt::format("{}/{}", layout::kSpecsDir, name);
  spec::Spec record;
  try {
    record = spec::parse_file(shown, bytes);
  } catch (const ZelkError& err) {
    throw refused(err.text());
  }
  for (const std::optional<std::string>& wrong : {spec::unplain_id(record), spec::non_seal_link(record)}) {
    if (wrong) throw refused(fmt::format("{}: {}", shown, *wrong));
  }
  return record;
}

seal_links::Links check_links(std::string_view bytes) {
  try {
    return seal_links::parse(bytes);
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::Json) throw;
    throw refused(fmt::format("{}: {}", layout::kSealLinksFile, err.text()));
  }
}

Batch::Batch(std::optional<fsutil::TempTag> tag)
    : tag_(tag), staged_([](const Key& key) { return key.second; }, "staged_file") {}

Batch::~Batch() {
  if (published_) return;
  // The staged files go first, so that the directories made for them are
  // empty again.
  staged_.drop();
  for (auto dir = created_.rbegin(); dir != created_.rend(); ++dir) ::rmdir(dir->c_str());
}

void Batch::make_directory(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path at = dir; !at.empty() && !fsutil::path_occupied(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  if (missing.empty()) return;
  layout::create_directories(dir);
  created_.insert(created_.end(), missing.rbegin(), missing.rend());
}

void Batch::stage(const fs::path& target, fsutil::TempTag tag, staging::Publish how) {
  staged_.add({count_++, target}, {tag, how});
}

void Batch::stage_new(const fs::path& target, std::string_view bytes, mode_t mode) {
  stage(target, fsutil::write_temp(target, bytes, mode, tag_), staging::Publish::New);
}

void Batch::stage_copy(const fs::path& target, const fsutil::OpenFile& source, const fsutil::PieceObserver& on_piece) {
  stage(target, fsutil::copy_to_temp(target, source, on_piece, tag_), staging::Publish::New);
}

bool Batch::stage_link(const fs::path& source, const fs::path& target) {
  if (!links_work_) {
    // One link made and taken back shows that these two places share a
    // file system that links; the rest wait for publish(), so that each
    // costs one link instead of a link under a temporary name, a check and
    // a rename.
    const std::optional<fsutil::TempTag> tag = fsutil::link_temp(source, target, tag_);
    if (!tag) return false;
    staging::discard(target, *tag);
    links_work_ = true;
  }
  links_.emplace_back(source, target);
  return true;
}

void Batch::link_all(staging::Publishing& publishing) const {
  for (const auto& [source, target] : links_) {
    if (publishing.link(source, target)) continue;
    // Linking worked for another file of the batch; this one is copied,
    // and synced before it is named, as its bytes are not yet durable.
    const std::optional<fsutil::OpenFile> file = fsutil::open_regular(AT_FDCWD, source);
    if (!file) throw ZelkError::from_errno(ENOENT);
    const fsutil::TempTag tag = fsutil::copy_to_temp(target, *file, {}, tag_);
    try {
      fsutil::sync_file(fsutil::temp_path(target, tag));
      publishing.name(target, {tag, staging::Publish::New});
    } catch (...) {
      staging::discard(target, tag);
      throw;
    }
  }
}

void Batch::stage_replacement(const fs::path& target, std::string_view bytes, mode_t mode) {
  stage(target, fsutil::write_temp(target, bytes, mode, tag_), staging::Publish::Replacing);
}

void Batch::publish() {
  published_ = true;
  staged_.publish(links_.size(), [this](staging::Publishing& publishing) { link_all(publishing); });
}

namespace {

// The text of a staging record: the tag as its 16 hex digits.
constexpr std::size_t kTagDigits = 16;

fs::path staging_record(const fs::path& remote) { return remote / layout::kRemoteStagingFile; }

// The tag the remote's staging record names; none without a record.
std::optional<fsutil::TempTag> recorded_tag(const fs::path& remote) {
  const std::optional<fsutil::RegularFile> file =
      read_received(staging_record(remote), std::string(layout::kRemoteStagingFile), kTagDigits);
  if (!file) return std::nullopt;
  fsutil::TempTag tag = 0;
  const std::string& text = file->bytes;
  if (!is_hex_of_length(text, kTagDigits) ||
      std::from_chars(text.data(), text.data() + text.size(), tag, 16).ec != std::errc{}) {
    throw refused(fmt::format("{} holds no staging tag: remove it by hand", layout::kRemoteStagingFile));
  }
  return tag;
}

// Each directory of the remote a push stages files in.
std::vector<fs::path> staging_dirs(const fs::path& remote) {
  std::vector<fs::path> dirs{remote};
  for (const std::string_view name : {layout::kSpecHeadsDir, layout::kSealsDir, layout::kSpecsDir}) {
    dirs.push_back(remote / name);
  }
  const fs::path objects = remote / layout::kObjectsDir;
  for (const std::string& fanout : fsutil::list_entries(objects).directories) {
    if (is_fanout_name(fanout)) dirs.push_back(objects / fanout);
  }
  return dirs;
}

// Removes the file at `path`; gone already is fine. Io naming it.
void remove_file(const fs::path& path, std::string_view crash_point) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw ZelkError::io_at(path.string(), {errno, std::generic_category()});
  }
  crashpoint::reach(crash_point, path.native());
}

// Removes every temporary file of `tag` in the remote, then its record.
void remove_staged(const fs::path& remote, fsutil::TempTag tag) {
  for (const fs::path& dir : staging_dirs(remote)) {
    for (const std::string& name : fsutil::list_entries(dir).temporary_files) {
      if (fsutil::is_replacement_temp_of_tag(name, tag)) remove_file(dir / name, "remote_staging.removed");
    }
  }
  remove_file(staging_record(remote), "remote_staging.ended");
}

}  // namespace

void clear_staging(const fs::path& remote) {
  // A record's own temporary sibling is what a push killed as it wrote
  // its record left, before it staged anything: only a push under the
  // remote's lock writes one, and this call holds the lock.
  for (const std::string& name : fsutil::list_entries(remote).temporary_files) {
    if (fsutil::is_replacement_temp_of(name, layout::kRemoteStagingFile)) {
      remove_file(remote / name, "remote_staging.removed");
    }
  }
  if (const std::optional<fsutil::TempTag> tag = recorded_tag(remote)) remove_staged(remote, *tag);
}

RemoteStaging::RemoteStaging(fs::path remote) : remote_(std::move(remote)), tag_(fsutil::new_temp_tag()) {
  fsutil::atomic_write(staging_record(remote_), fmt::format("{:0{}x}", tag_, kTagDigits));
}

RemoteStaging::~RemoteStaging() {
  if (ended_) return;
  try {
    remove_staged(remote_, tag_);
  } catch (const ZelkError&) {
    // The push's own failure stands; the next push or pull clears the rest.
  }
}

void RemoteStaging::end() {
  remove_file(staging_record(remote_), "remote_staging.ended");
  ended_ = true;
}

}  // namespace zelk::transfer
