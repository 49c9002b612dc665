// Repository diffs: two sets of tracked files compared file by file with
// the line diff. Read-only and lock-free: each call reads the index, heads,
// seals, objects and working files afresh and returns all or nothing.
#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/ops/diff_output.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/store/seal.hpp"
#include "core/worktree/state.hpp"
#include "core/base/text.hpp"

namespace zelk {
namespace {

using diff::DiffOutput;
using diff::FileDiff;
using seal::ChangeType;

// A zero byte this early marks content no line diff can show sensibly.
constexpr std::size_t kBinaryProbeBytes = 8192;
constexpr std::uint64_t kContextLines = 3;

bool looks_binary(std::string_view content) {
  const std::string_view probe = content.substr(0, std::min(content.size(), kBinaryProbeBytes));
  return probe.find('\0') != std::string_view::npos;
}

FileDiff compute_file_diff(std::string path, ChangeType change_type, std::string_view old_content,
                           std::string_view new_content) {
  FileDiff file{std::move(path), change_type, {}, false, 0, 0};
  if (looks_binary(old_content) || looks_binary(new_content)) {
    file.is_binary = true;
    return file;
  }
  // Shown, never written back: a lossy reading is harmless here.
  file.hunks = diff::compute_line_diff(text::lossy_utf8(old_content), text::lossy_utf8(new_content), kContextLines);
  for (const diff::DiffHunk& hunk : file.hunks) {
    for (const diff::DiffLine& line : hunk.lines) {
      if (line.op == diff::LineOp::Add) ++file.additions;
      if (line.op == diff::LineOp::Remove) ++file.deletions;
    }
  }
  return file;
}

DiffOutput make_output(std::string description, std::vector<FileDiff> files) {
  DiffOutput out{std::move(description), std::move(files), 0, 0, 0};
  out.update_totals();
  return out;
}

// The old content of a working-tree change: the head tree's object, else
// (for a modification only) the index's, else nothing.
std::string old_content(const Repository& repo, const state::FileState& change, const index::Entries& head_tree,
                        const index::Index& index) {
  if (const auto it = head_tree.find(change.path); it != head_tree.end()) return repo.objects().retrieve(it->second.hash);
  if (change.status != state::FileStatus::Modified) return {};
  if (const auto it = index.entries.find(change.path); it != index.entries.end()) {
    return repo.objects().retrieve(it->second.hash);
  }
  return {};
}

FileDiff working_file_diff(const Repository& repo, const state::FileState& change, const index::Entries& head_tree,
                           const index::Index& index) {
  switch (change.status) {
    case state::FileStatus::New:
      return compute_file_diff(change.path, ChangeType::Added, {}, fsutil::read_file(repo.validate_path(change.path)));
    case state::FileStatus::Modified: {
      const std::string old_side = old_content(repo, change, head_tree, index);
      return compute_file_diff(change.path, ChangeType::Modified, old_side,
                               fsutil::read_file(repo.validate_path(change.path)));
    }
    case state::FileStatus::Deleted:
      return compute_file_diff(change.path, ChangeType::Deleted, old_content(repo, change, head_tree, index), {});
  }
  return {};
}

}  // namespace

std::vector<FileDiff> Repository::diff_indices(const index::Entries& old_entries,
                                               const index::Entries& new_entries) const {
  std::vector<FileDiff> files;
  auto old_it = old_entries.begin();
  auto new_it = new_entries.begin();
  // Both maps are ordered by path bytes: one merge pass visits every path once, in order.
  while (old_it != old_entries.end() || new_it != new_entries.end()) {
    const bool take_old = new_it == new_entries.end() || (old_it != old_entries.end() && old_it->first < new_it->first);
    const bool take_new = old_it == old_entries.end() || (new_it != new_entries.end() && new_it->first < old_it->first);
    if (take_old) {
      files.push_back(compute_file_diff(old_it->first, ChangeType::Deleted, objects_.retrieve(old_it->second.hash), {}));
      ++old_it;
    } else if (take_new) {
      files.push_back(compute_file_diff(new_it->first, ChangeType::Added, {}, objects_.retrieve(new_it->second.hash)));
      ++new_it;
    } else {
      if (old_it->second.hash != new_it->second.hash) {
        const std::string old_side = objects_.retrieve(old_it->second.hash);
        const std::string new_side = objects_.retrieve(new_it->second.hash);
        files.push_back(compute_file_diff(old_it->first, ChangeType::Modified, old_side, new_side));
      }
      ++old_it;
      ++new_it;
    }
  }
  return files;
}

DiffOutput Repository::diff() const {
  const index::Index index = load_index();
  const std::optional<std::string> head = read_head();
  const index::Entries head_tree = head ? load_tree_index(load_seal(*head).tree) : index::Entries{};
  const state::WorkingState scan = seal_writer::working_state(*this, index);
  std::vector<FileDiff> files;
  files.reserve(scan.changes.size());
  for (const state::FileState& change : scan.changes) files.push_back(working_file_diff(*this, change, head_tree, index));
  std::stable_sort(files.begin(), files.end(), [](const FileDiff& a, const FileDiff& b) { return a.path < b.path; });
  return make_output(head ? "working tree vs HEAD" : "working tree vs empty", std::move(files));
}

DiffOutput Repository::diff_seal(std::string_view query) const {
  const std::string id = resolve_seal_id(query);
  const seal::Seal sealed = load_seal(id);
  const index::Entries tree = load_tree_index(sealed.tree);
  const index::Entries parent_tree = sealed.parent ? load_tree_index(load_seal(*sealed.parent).tree) : index::Entries{};
  return make_output(fmt::format("seal {} vs {}", ids::short_id(id), sealed.parent ? "parent" : "empty"),
                     diff_indices(parent_tree, tree));
}

DiffOutput Repository::diff_seals(std::string_view from, std::string_view to) const {
  const std::string from_id = resolve_seal_id(from);
  const std::string to_id = resolve_seal_id(to);
  const seal::Seal from_seal = load_seal(from_id);
  const seal::Seal to_seal = load_seal(to_id);
  const index::Entries from_tree = load_tree_index(from_seal.tree);
  const index::Entries to_tree = load_tree_index(to_seal.tree);
  return make_output(fmt::format("seal {}..{}", ids::short_id(from_id), ids::short_id(to_id)),
                     diff_indices(from_tree, to_tree));
}

}  // namespace zelk
