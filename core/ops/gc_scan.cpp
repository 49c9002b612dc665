#include "core/ops/gc_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hex.hpp"
#include "core/base/parallel.hpp"
#include "core/store/convergence_pending.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_store.hpp"

namespace zelk::gc {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFanoutLength = 2;
constexpr std::size_t kIdLength = 64;

std::error_code errno_code() { return {errno, std::generic_category()}; }

bool is_object_id(std::string_view id) { return id.size() == kIdLength && hex::is_lower_hex(id); }

// A temporary file `name` of the directory `dir_fd` untouched for the
// grace period, with its size; none for a younger one or one gone since
// the listing. Asked of the directory rather than by path: a store left
// with a hundred thousand of them pays one lookup each, not one per
// component of the path.
std::optional<std::uint64_t> abandoned_size(int dir_fd, const std::string& name, Timestamp now) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const Timestamp modified = Timestamp::from_unix_seconds(st.st_mtim.tv_sec).plus_nanos(st.st_mtim.tv_nsec);
  const auto grace = static_cast<std::uint64_t>(std::chrono::seconds(kTemporaryGrace).count());
  if (whole_seconds_since(modified, now) < grace) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Adds the abandoned temporary files among `listing`, the entries of the
// directory `relative` below `zelk_dir`.
void add_abandoned(const fs::path& zelk_dir, const fs::path& relative, const fsutil::Listing& listing, Timestamp now,
                   std::vector<AbandonedTemporary>& out) {
  if (listing.temporary_files.empty()) return;
  const fsutil::UniqueFd dir(::open((zelk_dir / relative).c_str(), fsutil::kDirectoryRuleFlags));
  if (!dir) return;  // gone since the listing, or no directory: nothing in it is the store's
  for (const std::string& name : listing.temporary_files) {
    if (!fsutil::is_replacement_temp_name(name)) continue;
    if (const std::optional<std::uint64_t> size = abandoned_size(dir.get(), name, now)) {
      out.push_back({(relative / name).generic_string(), *size});
    }
  }
}

bool is_fanout_name(std::string_view name) { return name.size() == kFanoutLength && hex::is_lower_hex(name); }

// Adds the objects and abandoned temporary files of one fan-out directory.
void list_fanout(const fs::path& objects_dir, const std::string& fanout, Timestamp now, ObjectListing& out) {
  const fsutil::Listing listing = fsutil::list_entries(objects_dir / fanout);
  for (const std::string& name : listing.files) {
    if (name.size() == kIdLength - kFanoutLength && hex::is_lower_hex(name)) out.ids.push_back(fanout + name);
  }
  add_abandoned(objects_dir.parent_path(), objects_dir.filename() / fanout, listing, now, out.abandoned);
}

// The abandoned temporary files of `relative` below `zelk_dir` and of every
// directory below it; at the top, the objects directory (listed apart) and
// the workspaces' working copies are passed over.
void sweep_directory(const fs::path& zelk_dir, const fs::path& relative, Timestamp now,
                     std::vector<AbandonedTemporary>& out) {
  const fsutil::Listing listing = fsutil::list_entries(zelk_dir / relative);
  add_abandoned(zelk_dir, relative, listing, now, out);
  for (const std::string& name : listing.directories) {
    const bool top = relative.empty();
    if (top && (name == layout::kObjectsDir || name == layout::kWorkspaceTreesDir)) continue;
    sweep_directory(zelk_dir, relative / name, now, out);
  }
}

// Runs add(index, into) over `count` items on several threads, each thread
// adding to a set of its own, and returns the union.
ReferencedObjects collect(std::size_t count, const std::function<void(std::size_t, ReferencedObjects&)>& add) {
  std::vector<ReferencedObjects> found(parallel::thread_count(count));
  parallel::for_each_index(count, [&](std::size_t i, unsigned slot) { add(i, found[slot]); });
  for (std::size_t i = 1; i < found.size(); ++i) found.front().merge(std::move(found[i]));
  return std::move(found.front());
}

// A tree to read and, for its error, who names it.
using TreeNamers = std::map<std::string, std::string>;

void note_tree(TreeNamers& trees, const std::string& id, std::string named_by) {
  trees.try_emplace(id, std::move(named_by));
}

// Every seal's tree and changes; the trees to read go to `trees`.
ReferencedObjects seal_references(const fs::path& zelk_dir, TreeNamers& trees) {
  const seal_store::SealStore seals = seal_store::SealStore::of_repository(zelk_dir);
  const std::vector<std::string> ids = seals.ids();
  std::vector<std::string> tree_of(ids.size());
  ReferencedObjects found = collect(ids.size(), [&](std::size_t i, ReferencedObjects& into) {
    const seal::Seal sealed = seals.load(ids[i]);
    into.add(sealed.tree);
    for (const seal::FileChange& change : sealed.changes) {
      if (change.old_hash) into.add(*change.old_hash);
      if (change.new_hash) into.add(*change.new_hash);
    }
    tree_of[i] = sealed.tree;
  });
  for (std::size_t i = 0; i < ids.size(); ++i) note_tree(trees, tree_of[i], fmt::format("seal {}", ids[i]));
  return found;
}

void add_index_entries(const fs::path& index_file, ReferencedObjects& into) {
  for (const auto& [path, entry] : index::Index::load(index_file).entries) into.add(entry.hash);
}

// The index of every workspace, and the one at the top of `.zelk` that a
// repository of the first schema keeps. A link in place of a workspace's
// record is refused: the index in it cannot be read.
void add_workspace_indexes(const fs::path& zelk_dir, ReferencedObjects& into) {
  add_index_entries(zelk_dir / layout::kIndexFile, into);
  const fs::path workspaces = layout::store_dir(zelk_dir, layout::kWorkspacesDir);
  const fsutil::Listing listing = fsutil::list_entries(workspaces);
  if (!listing.others.empty()) throw fsutil::irregular_entry(workspaces / listing.others.front());
  for (const std::string& name : listing.directories) {
    add_index_entries(workspaces / name / layout::kIndexFile, into);
  }
}

void add_pending_convergence(const fs::path& zelk_dir, ReferencedObjects& into) {
  const std::optional<convergence_pending::PendingConvergence> pending = convergence_pending::load(zelk_dir);
  if (!pending) return;
  for (const std::string& id : pending->object_ids()) into.add(id);
}

ReferencedObjects tree_entries(const object::ObjectStore& store, const TreeNamers& trees) {
  const std::vector<std::pair<std::string, std::string>> list(trees.begin(), trees.end());
  return collect(list.size(), [&](std::size_t i, ReferencedObjects& into) {
    const auto& [id, named_by] = list[i];
    std::string bytes;
    try {
      bytes = store.retrieve(id);
    } catch (const ZelkError& err) {
      throw ZelkError(ErrorKind::Other, fmt::format("cannot read tree {} named by {}: {}", id, named_by, err.what()));
    }
    index::for_each_tree_id(bytes, [&into](std::string_view entry) { into.add(entry); });
  });
}

}  // namespace

std::size_t ReferencedObjects::KeyHash::operator()(const Key& key) const {
  // The ids are digests: their first 16 hex digits are as random as any hash.
  return std::hash<std::string_view>{}(std::string_view(key.data(), 16));
}

bool ReferencedObjects::contains(std::string_view id) const {
  if (!is_object_id(id)) return false;
  Key key;
  std::memcpy(key.data(), id.data(), key.size());
  return ids_.contains(key);
}

void ReferencedObjects::add(std::string_view id) {
  if (!is_object_id(id)) return;
  Key key;
  std::memcpy(key.data(), id.data(), key.size());
  ids_.insert(key);
}

void ReferencedObjects::merge(ReferencedObjects&& other) {
  if (other.ids_.size() > ids_.size()) std::swap(ids_, other.ids_);
  ids_.merge(other.ids_);
}

ObjectListing list_objects(const object::ObjectStore& store, Timestamp now) {
  const fs::path& objects_dir = store.objects_dir();
  fsutil::check_directories_below(objects_dir.parent_path(), objects_dir.filename());
  const fsutil::Listing listing = fsutil::list_entries(objects_dir);
  for (const std::string& name : listing.others) {
    if (is_fanout_name(name)) throw fsutil::irregular_entry(objects_dir / name);
  }
  std::vector<std::string> fanouts;
  for (const std::string& name : listing.directories) {
    if (is_fanout_name(name)) fanouts.push_back(name);
  }
  // Up to 256 directories, each listed and its temporary files examined
  // apart, mostly waiting on the file system: a few threads share them.
  std::vector<ObjectListing> parts(fanouts.size());
  parallel::for_each_index(fanouts.size(),
                           [&](std::size_t i, unsigned) { list_fanout(objects_dir, fanouts[i], now, parts[i]); });
  ObjectListing out;
  for (ObjectListing& part : parts) {
    std::move(part.ids.begin(), part.ids.end(), std::back_inserter(out.ids));
    std::move(part.abandoned.begin(), part.abandoned.end(), std::back_inserter(out.abandoned));
  }
  return out;
}

std::vector<AbandonedTemporary> find_abandoned_temporaries(const fs::path& zelk_dir, Timestamp now) {
  std::vector<AbandonedTemporary> out;
  sweep_directory(zelk_dir, {}, now, out);
  return out;
}

ReferencedObjects find_referenced(const fs::path& zelk_dir, const object::ObjectStore& store,
                                  const std::vector<spec::Spec>& specs) {
  TreeNamers trees;
  ReferencedObjects found = seal_references(zelk_dir, trees);
  for (const spec::Spec& record : specs) {
    if (!record.genesis_tree) continue;
    found.add(*record.genesis_tree);
    note_tree(trees, *record.genesis_tree, fmt::format("spec '{}' as its genesis tree", record.id));
  }
  add_workspace_indexes(zelk_dir, found);
  add_pending_convergence(zelk_dir, found);
  found.merge(tree_entries(store, trees));
  return found;
}

std::vector<OrphanedObject> find_orphaned_objects(const object::ObjectStore& store, const ObjectListing& listing,
                                                  const ReferencedObjects& referenced) {
  std::vector<OrphanedObject> orphans;
  for (const std::string& id : listing.ids) {
    if (referenced.contains(id)) continue;
    const fs::path file = store.object_path(id);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      throw ZelkError::io_at(file.string(), errno_code());
    }
    orphans.push_back({id, static_cast<std::uint64_t>(st.st_size)});
  }
  return orphans;
}

ObjectScan scan_objects(const object::ObjectStore& store, const ObjectListing& listing,
                        const ReferencedObjects& referenced) {
  struct Found {
    std::uint64_t size = 0;
    bool present = false;
    bool legacy = false;
  };
  std::vector<Found> found(listing.ids.size());
  parallel::for_each_index(listing.ids.size(), [&](std::size_t i, unsigned) {
    const std::optional<fsutil::OpenFile> file = fsutil::open_regular(AT_FDCWD, store.object_path(listing.ids[i]));
    if (!file) return;  // gone since the listing
    found[i] = Found{file->size, true, false};
    if (file->size == 0) return;
    unsigned char first = 0;
    if (::pread(file->fd.get(), &first, 1, 0) < 0) throw ZelkError::io_at(file->shown, errno_code());
    found[i].legacy = first >= 2;
  });
  ObjectScan out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i].present) continue;
    const std::string& id = listing.ids[i];
    if (!referenced.contains(id)) out.orphaned.push_back({id, found[i].size});
    if (found[i].legacy) out.legacy.push_back({id, found[i].size, true});
  }
  return out;
}

}  // namespace zelk::gc
