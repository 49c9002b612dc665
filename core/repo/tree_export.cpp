/*
 * Exports seal trees into git trees through a commit writer, keeping in previous_ the index of the
 * last tree exported so that each write sends only what changed. write first tries to prove the
 * seal's recorded changes: applied to previous_, they must hash to the seal's tree. Otherwise the
 * tree is loaded and compared with previous_, or sent whole when there is none. edits_for then
 * filters the paths by the bridge's verdict and writes the blobs.
 */
#include "core/repo/tree_export.hpp"

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/ops/bridge.hpp"
#include "core/repo/repo.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"

namespace zelk {
namespace {

// What a path held before a change was tried on the tree.
struct Before {
  std::string path;
  // None when the path was absent, so undoing removes it.
  std::optional<index::IndexEntry> entry;
};

// Walks the tried changes in reverse, so a path changed twice by one seal ends with the entry it
// had before the first change.
void undo(index::Index& tree, const std::vector<Before>& tried) {
  for (auto it = tried.rbegin(); it != tried.rend(); ++it) {
    if (it->entry) {
      tree.upsert(it->path, it->entry->hash, it->entry->size);
    } else {
      tree.remove(it->path);
    }
  }
}

}  // namespace

TreeExport::TreeExport(const Repository& repo, const git::CommitWriter& writer, std::string subdir,
                       std::optional<index::Entries> start)
    : repo_(repo), writer_(writer), subdir_(std::move(subdir)) {
  if (start) previous_ = index::Index{std::move(*start)};
}

std::string TreeExport::write(const seal::Seal& sealed, const std::string& parent_tree) {
  // Taken before any change is read, because changes_read fills previous_.
  const bool whole = !previous_;
  std::optional<std::vector<Change>> changes;
  if (previous_) changes = changes_proven(sealed);
  if (!changes) changes = changes_read(sealed);
  return writer_.edit_tree(parent_tree, subdir_, edits_for(*changes), whole);
}

std::optional<std::vector<TreeExport::Change>> TreeExport::changes_proven(const seal::Seal& sealed) {
  std::vector<Before> tried;
  std::vector<Change> changes;
  bool proven = false;
  // Any failure (a change naming an object the store lacks, say) only
  // means the record proves nothing: the tree is then read instead.
  try {
    for (const seal::FileChange& change : sealed.changes) {
      const auto found = previous_->entries.find(change.path);
      tried.push_back({change.path, found == previous_->entries.end() ? std::nullopt
                                                                       : std::optional(found->second)});
      // A change without a new hash counts as a deletion, whatever its type.
      if (change.change_type == seal::ChangeType::Deleted || !change.new_hash) {
        previous_->remove(change.path);
        changes.emplace_back(change.path, std::nullopt);
        continue;
      }
      std::string content = repo_.objects().retrieve(*change.new_hash);
      previous_->upsert(change.path, *change.new_hash, content.size());
      changes.emplace_back(change.path, std::move(content));
    }
    // The proof is by hash: the index after the changes must serialize to exactly the seal's tree
    // bytes, so a record that misses or adds a change fails it.
    proven = hash::hash_bytes(previous_->tree_bytes()) == sealed.tree;
  } catch (const ZelkError&) {
    proven = false;
  }
  if (proven) return changes;
  // previous_ goes back to the last exported tree, so that changes_read compares the seal's tree
  // against it.
  undo(*previous_, tried);
  return std::nullopt;
}

std::vector<TreeExport::Change> TreeExport::changes_read(const seal::Seal& sealed) {
  index::Entries tree = repo_.load_tree_index(sealed.tree);
  std::vector<Change> changes;
  // A null entry means the path is gone from the new tree, and its change carries no content.
  const auto add = [&](const std::string& path, const index::IndexEntry* now) {
    changes.emplace_back(path, now == nullptr ? std::nullopt : std::optional(repo_.objects().retrieve(now->hash)));
  };
  if (previous_) {
    index::for_each_change(previous_->entries, tree,
                           [&](const std::string& path, const index::IndexEntry*, const index::IndexEntry* now) {
                             add(path, now);
                           });
  } else {
    for (const auto& [path, entry] : tree) add(path, &entry);
  }
  previous_ = index::Index{std::move(tree)};
  return changes;
}

std::vector<git::FileEdit> TreeExport::edits_for(const std::vector<Change>& changes) {
  // Every path is judged before the first blob is written.
  std::vector<const Change*> kept;
  for (const Change& change : changes) {
    const auto& [path, content] = change;
    const bridge::ExportPath verdict = bridge::classify_export_path(path);
    // A path export skips or refuses was never written, so removing it
    // removes nothing.
    if (!content) {
      if (verdict == bridge::ExportPath::Write) kept.push_back(&change);
      continue;
    }
    // A refused path fails the whole export with PathTraversal; a path in the git directory is
    // only remembered in skipped_.
    if (verdict == bridge::ExportPath::Refused) throw ZelkError(ErrorKind::PathTraversal, path);
    if (verdict == bridge::ExportPath::SkipGitDir) {
      skipped_.insert(path);
      continue;
    }
    // previous_ already holds the new tree here, whichever way the changes were found.
    if (bridge::is_file_and_directory(previous_->entries, path)) {
      throw ZelkError(ErrorKind::Bridge, fmt::format("a seal tree holds '{}' both as a file and as a directory", path));
    }
    kept.push_back(&change);
  }
  std::vector<git::FileEdit> edits;
  for (const Change* change : kept) {
    const std::optional<std::string>& content = change->second;
    edits.push_back({change->first, content ? std::optional(writer_.write_blob(*content)) : std::nullopt});
  }
  return edits;
}

}  // namespace zelk
