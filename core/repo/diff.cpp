// Repository diffs: two sets of tracked files compared file by file with
// the line diff. Read-only and lock-free: each call reads the index, heads,
// seals, objects and working files afresh and returns all or nothing.
#include "core/repo/diff.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/ops/diff_output.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/repo/history.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/worktree/state.hpp"
#include "core/base/text.hpp"

namespace zelk::diff {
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

// The contents of the changed working files, as the scan read them.
using Contents = std::map<std::string, std::string, std::less<>>;

FileDiff working_file_diff(const Repository& repo, const state::FileState& change, const index::Entries& head_tree,
                           const index::Index& index, Contents& contents) {
  switch (change.status) {
    case state::FileStatus::New:
      return compute_file_diff(change.path, ChangeType::Added, {}, contents.at(change.path));
    case state::FileStatus::Modified: {
      const std::string old_side = old_content(repo, change, head_tree, index);
      return compute_file_diff(change.path, ChangeType::Modified, old_side, contents.at(change.path));
    }
    case state::FileStatus::Deleted:
      return compute_file_diff(change.path, ChangeType::Deleted, old_content(repo, change, head_tree, index), {});
  }
  return {};
}

using PathSet = std::set<std::string, std::less<>>;

void add_changed_paths(const seal::Seal& seal, PathSet& paths) {
  for (const seal::FileChange& change : seal.changes) paths.insert(change.path);
}

PathSet complete_spec_ids(const Repository& repo) {
  PathSet ids;
  for (const spec::Spec& spec : specs::list_specs(repo)) {
    if (spec.status == spec::SpecStatus::Complete) ids.insert(spec.id);
  }
  return ids;
}

// The paths a diff filter keeps (diff::DiffFilter).
PathSet kept_paths(const Repository& repo, const diff::DiffFilter& filter) {
  PathSet paths;
  if (filter.file) {
    paths.insert(*filter.file);
    return paths;
  }
  if (filter.spec) {
    try {
      for (const seal::Seal& seal : history::spec_log(repo, *filter.spec)) add_changed_paths(seal, paths);
    } catch (const ZelkError&) {
      // A spec without a chain touched nothing: the filtered diff is empty.
      // The filter only narrows what a read shows; it decides nothing.
    }
    return paths;
  }
  const std::vector<seal::Seal> seals = history::log_all(repo);
  const bool only_complete = filter.completed && !filter.include_all;
  const PathSet complete = only_complete ? complete_spec_ids(repo) : PathSet{};
  for (const seal::Seal& seal : seals) {
    if (filter.agent && seal.agent.id != *filter.agent) continue;
    if (only_complete && !(seal.spec_id && complete.contains(*seal.spec_id))) continue;
    add_changed_paths(seal, paths);
  }
  return paths;
}

}  // namespace

std::vector<FileDiff> diff_indices(const Repository& repo, const index::Entries& old_entries,
                                   const index::Entries& new_entries) {
  std::vector<FileDiff> files;
  index::for_each_change(old_entries, new_entries,
                         [&](const std::string& path, const index::IndexEntry* before, const index::IndexEntry* after) {
                           const ChangeType type = before == nullptr  ? ChangeType::Added
                                                   : after == nullptr ? ChangeType::Deleted
                                                                      : ChangeType::Modified;
                           const std::string old_side = before != nullptr ? repo.objects().retrieve(before->hash) : "";
                           const std::string new_side = after != nullptr ? repo.objects().retrieve(after->hash) : "";
                           files.push_back(compute_file_diff(path, type, old_side, new_side));
                         });
  return files;
}

DiffOutput diff(const Repository& repo) {
  const index::Index index = repo.load_index();
  const std::optional<std::string> head = repo.read_head();
  history::History view = repo.history();
  const index::Entries empty;
  const index::Entries& head_tree = head ? view.seal_tree(*head) : empty;
  // Each changed file is diffed as the scan read and hashed it: it is never
  // read a second time, through a link or from a FIFO swapped in since.
  Contents contents;
  std::mutex contents_mutex;
  std::future<seal_writer::ApartFromHead> apart = seal_writer::apart_from_head_beside(view, index, head);
  state::WorkingState scan =
      seal_writer::working_state(repo, index, [&](const state::FileState& change, std::string_view bytes) {
        const std::lock_guard guard(contents_mutex);
        contents.insert_or_assign(change.path, std::string(bytes));
      });
  seal_writer::count_from_head(scan.changes, index.entries, apart.get());
  std::vector<FileDiff> files;
  files.reserve(scan.changes.size());
  for (const state::FileState& change : scan.changes) {
    // A path no seal holds as the index does, which the working tree holds
    // as the index does: its content is the index's.
    if (change.hash && !contents.contains(change.path)) {
      contents.insert_or_assign(change.path, repo.objects().retrieve(*change.hash));
    }
    files.push_back(working_file_diff(repo, change, head_tree, index, contents));
  }
  return make_output(head ? "working tree vs HEAD" : "working tree vs empty", std::move(files));
}

DiffOutput diff(const Repository& repo, const DiffFilter& filter) {
  if (filter.file) fsutil::check_no_nul(*filter.file);
  DiffOutput out = diff(repo);
  if (!filter.narrows()) return out;
  const PathSet paths = kept_paths(repo, filter);
  std::erase_if(out.files, [&](const FileDiff& file) { return !paths.contains(file.path); });
  out.update_totals();
  return out;
}

DiffOutput diff_seal(const Repository& repo, std::string_view query) {
  history::History view = repo.history();
  const std::string id = view.resolve(query);
  const seal::Seal& sealed = view.seal(id);
  const index::Entries& tree = view.tree(sealed.tree);
  const index::Entries empty;
  const index::Entries& parent_tree = sealed.parent ? view.seal_tree(*sealed.parent) : empty;
  return make_output(fmt::format("seal {} vs {}", ids::short_id(id), sealed.parent ? "parent" : "empty"),
                     diff_indices(repo, parent_tree, tree));
}

DiffOutput diff_seals(const Repository& repo, std::string_view from, std::string_view to) {
  history::History view = repo.history();
  const std::string from_id = view.resolve(from);
  const std::string to_id = view.resolve(to);
  const seal::Seal& from_seal = view.seal(from_id);
  const seal::Seal& to_seal = view.seal(to_id);
  const index::Entries& from_tree = view.tree(from_seal.tree);
  const index::Entries& to_tree = view.tree(to_seal.tree);
  return make_output(fmt::format("seal {}..{}", ids::short_id(from_id), ids::short_id(to_id)),
                     diff_indices(repo, from_tree, to_tree));
}

}  // namespace zelk::diff
