#include "core/repo/workspace_removal.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/ignore.hpp"
#include "core/base/notice.hpp"
#include "core/repo/repo.hpp"
#include "core/store/layout.hpp"
#include "core/worktree/state.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::workspaces {
namespace {

namespace fs = std::filesystem;
using workspace::WorkspaceConfig;
using workspace::WorkspacePointer;

constexpr worktree::Area kArea = worktree::Area::WithRepoDir;
// A notice names this many of the things it left in place, then counts the rest.
constexpr std::size_t kShownLeft = 20;

bool is_within(const fs::path& path, const fs::path& dir) { return fsutil::relative_within(path, dir).has_value(); }

bool has_git_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".git"; });
}

Reach reach_of(const Repository& repo, const fs::path& target) {
  const fs::path at = fs::absolute(target).lexically_normal();
  const fs::path root = fs::absolute(repo.root()).lexically_normal();
  if (const std::optional<fs::path> relative = fsutil::relative_within(at, root)) {
    return {repo.root(), relative->generic_string()};
  }
  return {at.root_path(), at.relative_path().generic_string()};
}

// The pointer in the working directory, read without following a link on
// the way to it: a link there refuses the deletion (PathTraversal naming
// the directory).
struct PointerFound {
  bool present = false;                     // anything at the pointer's name
  std::optional<WorkspacePointer> pointer;  // none when absent or unreadable
};

PointerFound read_pointer(const Reach& reach, const fs::path& target) {
  const std::string at = reach / layout::kWorkspacePointerFile;
  try {
    const std::optional<std::string> text = worktree::read_file(reach.anchor, at, kArea);
    if (!text) return {};
    return {true, WorkspacePointer::from_toml(*text)};
  } catch (const ZelkError& err) {
    if (err.kind() == ErrorKind::PathTraversal) throw ZelkError(ErrorKind::PathTraversal, target.string());
    return {true, std::nullopt};
  }
}

// The files that deleting the workspace would remove and that hold work no
// call captured: present, not ignored, and either other than the
// workspace's index holds or not tracked by it. Of a directory that was
// there before the workspace, only what creation added is looked at.
std::vector<std::string> uncaptured_files(const index::Index& index, const fs::path& target,
                                          const std::optional<std::vector<std::string>>& added) {
  const state::WorkingState found = state::compute_state(target, index, ignore::IgnoreRules::load(target));
  const std::set<std::string_view> removed =
      added ? std::set<std::string_view>(added->begin(), added->end()) : std::set<std::string_view>{};
  std::vector<std::string> uncaptured;
  for (const state::FileState& change : found.changes) {
    if (change.status == state::FileStatus::Deleted || change.path == layout::kWorkspacePointerFile) continue;
    if (added && !removed.contains(change.path)) continue;
    uncaptured.push_back(change.path);
  }
  return uncaptured;
}

// The directories above a stored path, outermost first ("a", "a/b" for
// "a/b/c.txt").
std::vector<std::string> parent_directories(std::string_view path) {
  const std::vector<std::string> parts = layout::split_components(path);
  std::vector<std::string> parents;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parents.push_back(i == 0 ? parts[0] : parents.back() + "/" + parts[i]);
  }
  return parents;
}

Creation creation_of(const WorkspaceConfig& config, const index::Index& index) {
  Creation made;
  std::set<std::string> parents;
  std::vector<std::string> parents_in_order;  // as creation makes them
  for (const auto& [path, entry] : index.entries) {
    for (std::string& dir : parent_directories(path)) {
      if (parents.insert(dir).second) parents_in_order.push_back(std::move(dir));
    }
  }
  const std::optional<std::vector<std::string>>& added = config.created_in_existing_target;
  if (!added) {
    for (const auto& [path, entry] : index.entries) made.files.push_back(path);
    made.directories = std::move(parents_in_order);
    return made;
  }
  made.made_directory = false;
  for (const std::string& entry : *added) {
    if (entry.ends_with('/')) {
      std::string dir = entry.substr(0, entry.size() - 1);
      if (parents.contains(dir)) made.directories.push_back(std::move(dir));
    } else if (index.entries.contains(entry)) {
      made.files.push_back(entry);
    }
  }
  return made;
}

// "a, b and 3 more": the first names of a sorted list, then how many
// others.
std::string shown_names(const std::vector<std::string>& names) {
  const std::size_t shown = std::min(names.size(), kShownLeft);
  const auto end = names.begin() + static_cast<std::ptrdiff_t>(shown);
  std::string out = fmt::format("{}", fmt::join(names.begin(), end, ", "));
  if (names.size() > shown) out += fmt::format(" and {} more", names.size() - shown);
  return out;
}

// The first directory below `dir` (below the working directory `reach`
// leads to; "" for itself, which is not looked at) that holds a pointer
// file, as its path from the working directory, depth first in name order.
std::optional<std::string> marked_below(const Reach& reach, const std::string& dir = {}) {
  const std::optional<std::vector<worktree::DirectoryEntry>> entries =
      worktree::list_directory(reach.anchor, dir.empty() ? reach.below : reach / dir, kArea);
  for (const worktree::DirectoryEntry& entry : entries.value_or(std::vector<worktree::DirectoryEntry>{})) {
    if (!dir.empty() && entry.name == layout::kWorkspacePointerFile) return dir;
  }
  for (const worktree::DirectoryEntry& entry : entries.value_or(std::vector<worktree::DirectoryEntry>{})) {
    if (!entry.is_directory) continue;
    if (std::optional<std::string> marked = marked_below(reach, dir.empty() ? entry.name : dir + "/" + entry.name)) {
      return marked;
    }
  }
  return std::nullopt;
}

// Refuses a deletion that would take another workspace's directory with
// it: the place of any of `others` that lies inside the target, and, where
// the directory goes whole (`whole`), a directory below it marked by a
// pointer file, whose files the check for uncaptured work never enters.
void refuse_nesting(std::string_view name, const fs::path& target, const Reach& reach, const std::vector<Place>& others,
                    bool whole) {
  const fs::path at = fsutil::resolved_path(target);
  std::vector<std::string> places;
  for (const Place& place : others) {
    if (is_within(fsutil::resolved_path(place.path), at)) {
      places.push_back(fmt::format("'{}' in {}", place.workspace, place.path.string()));
    }
  }
  if (!places.empty()) {
    throw ZelkError(ErrorKind::Other, fmt::format("workspace '{}' in {} holds the place of workspace {} — delete it "
                                                  "first; nothing was deleted",
                                                  name, target.string(), fmt::join(places, ", ")));
  }
  if (!whole) return;
  if (const std::optional<std::string> marked = marked_below(reach)) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("workspace '{}' in {} holds {}, marked as a workspace's directory by its {} — delete "
                                "that workspace or move the directory away first; nothing was deleted",
                                name, target.string(), (target / *marked).string(), layout::kWorkspacePointerFile));
  }
}

}  // namespace

std::optional<std::string> misplacement(const Repository& repo, const fs::path& target, bool given) {
  const std::string shown = target.string();
  const fs::path root = fsutil::resolved_path(repo.root());
  const fs::path at = fsutil::resolved_path(target);
  if (at == root || is_within(root, at)) return fmt::format("target directory '{}' contains the project", shown);
  const fs::path zelk = fsutil::resolved_path(repo.repo_dir());
  const bool default_place = !given && is_within(at, fsutil::resolved_path(zelk / layout::kWorkspaceTreesDir));
  if (is_within(at, zelk) && !default_place) {
    return fmt::format("target directory '{}' lies inside the repository's .zelk/ directory", shown);
  }
  if (has_git_component(fs::absolute(target).lexically_normal()) || has_git_component(at)) {
    return fmt::format("target directory '{}' lies inside a .git/ directory", shown);
  }
  return std::nullopt;
}

fs::path place_of(const Repository& repo, const WorkspaceConfig& config) {
  // A relative path (which creation never writes, but a hand may) is read
  // from the project root, never from the process's current directory.
  const fs::path path(config.path);
  return path.is_absolute() ? path : repo.root() / path;
}

std::optional<std::string> place_among_project_files(const Repository& repo, const fs::path& target) {
  const fs::path at = fsutil::resolved_path(target);
  if (is_within(at, fsutil::resolved_path(repo.repo_dir()))) return std::nullopt;
  const std::optional<fs::path> place = fsutil::relative_within(at, fsutil::resolved_path(repo.root()));
  if (!place) return std::nullopt;
  return place->generic_string();
}

Removal::Removal(std::string name, fs::path target, Reach reach, bool whole, Creation made, index::Index index)
    : name_(std::move(name)),
      target_(std::move(target)),
      reach_(std::move(reach)),
      whole_(whole),
      made_(std::move(made)),
      index_(std::move(index)) {}

std::optional<Removal> Removal::plan(const Repository& repo, const fs::path& record_dir, std::string_view name,
                                     const WorkspaceConfig& config, const std::vector<Place>& others) {
  const fs::path target = place_of(repo, config);
  if (!fsutil::path_occupied(target)) return std::nullopt;
  const auto leave = [&] {
    notice(fmt::format("workspace '{}': left {} in place: it is not marked as this workspace's directory", name,
                       target.string()));
    return std::nullopt;
  };
  if (misplacement(repo, target)) return leave();
  Reach reach = reach_of(repo, target);
  const PointerFound found = read_pointer(reach, target);
  const bool own = found.pointer && found.pointer->workspace == name &&
                   fsutil::resolved_path(found.pointer->parent) == fsutil::resolved_path(repo.repo_dir());
  if (found.present && !own) return leave();
  // Among the project's files only a pointer tells a workspace's directory
  // from the project's, whose files are never a workspace's to remove.
  if (!found.present && place_among_project_files(repo, target)) {
    notice(fmt::format("workspace '{}': left {} in place: it lies among the project's files and no pointer marks "
                       "it as this workspace's directory",
                       name, target.string()));
    return std::nullopt;
  }
  index::Index index = index::Index::load(record_dir / layout::kIndexFile);
  Creation made = creation_of(config, index);
  const bool whole = found.present && made.made_directory;
  refuse_nesting(name, target, reach, others, whole);
  if (found.present) {
    const std::vector<std::string> uncaptured = uncaptured_files(index, target, config.created_in_existing_target);
    if (!uncaptured.empty()) {
      throw ZelkError(ErrorKind::Other, fmt::format("workspace '{}' holds work no seal captured, in {}: {}; nothing "
                                                    "was deleted (keep_files keeps the directory)",
                                                    name, target.string(), fmt::join(uncaptured, ", ")));
    }
  }
  // A recorded path leading out of the directory is damage: refused before anything changes.
  if (!whole) {
    for (const std::string& path : made.files) worktree::validate_path({}, path);
  }
  return Removal(std::string(name), target, std::move(reach), whole, std::move(made), std::move(index));
}

void Removal::run(const Repository& repo) const {
  if (whole_) {
    remove_whole();
  } else {
    remove_what_creation_wrote(repo);
  }
}

// Everything in the directory, the pointer last, then the directory.
void Removal::remove_whole() const {
  const std::optional<std::vector<worktree::DirectoryEntry>> entries =
      worktree::list_directory(reach_.anchor, reach_.below, kArea);
  for (const worktree::DirectoryEntry& entry : entries.value_or(std::vector<worktree::DirectoryEntry>{})) {
    if (entry.name != layout::kWorkspacePointerFile) worktree::remove_tree(reach_.anchor, reach_ / entry.name, kArea);
  }
  worktree::remove_tree(reach_.anchor, reach_.below, kArea);
}

// What creation wrote that is still as it wrote it, then the directories it
// made that are empty by then; whatever else is there stays, named in a
// notice.
void Removal::remove_what_creation_wrote(const Repository& repo) const {
  std::vector<std::string> left = remove_files_creation_wrote(repo);
  remove_pointer_and_empty_directories();
  std::vector<std::string> others = others_in_creations_directories();
  left.insert(left.end(), others.begin(), others.end());
  if (left.empty()) return;
  std::sort(left.begin(), left.end());
  left.erase(std::unique(left.begin(), left.end()), left.end());
  notice(fmt::format("workspace '{}': left in place in {}: {} (not written by its creation, or changed since)", name_,
                     target_.string(), shown_names(left)));
}

// Creation's files that still hold what it wrote, latest first; returns
// those that are there but stay: not a regular file, or other bytes.
std::vector<std::string> Removal::remove_files_creation_wrote(const Repository& repo) const {
  std::vector<std::string> left;
  bool met_last_written = false;
  for (auto it = made_.files.rbegin(); it != made_.files.rend(); ++it) {
    const std::string& file = *it;
    std::optional<std::string> bytes;
    bool present = false;
    try {
      bytes = worktree::read_file(reach_.anchor, reach_ / file, kArea);
      present = bytes.has_value();
    } catch (const ZelkError&) {
      present = fsutil::path_occupied(target_ / file);  // a link, a directory, a FIFO, ...: someone else's
    }
    if (!present) continue;
    const bool last_written = !std::exchange(met_last_written, true);
    if (bytes && holds_what_creation_wrote(repo, file, *bytes, last_written)) {
      worktree::remove_file(reach_.anchor, reach_ / file, kArea);
    } else {
      left.push_back(file);
    }
  }
  return left;
}

// The temporary files of a pointer write that never finished, the pointer,
// and creation's directories that are empty by then, deepest first.
void Removal::remove_pointer_and_empty_directories() const {
  const std::optional<std::vector<worktree::DirectoryEntry>> top =
      worktree::list_directory(reach_.anchor, reach_.below, kArea);
  for (const worktree::DirectoryEntry& entry : top.value_or(std::vector<worktree::DirectoryEntry>{})) {
    if (fsutil::is_working_tree_temp_of(entry.name, layout::kWorkspacePointerFile)) {
      worktree::remove_file(reach_.anchor, reach_ / entry.name, kArea);
    }
  }
  worktree::remove_file(reach_.anchor, reach_ / layout::kWorkspacePointerFile, kArea);
  for (auto it = made_.directories.rbegin(); it != made_.directories.rend(); ++it) {
    worktree::remove_empty_directory(reach_.anchor, reach_ / *it, kArea);
  }
  if (made_.made_directory) worktree::remove_empty_directory(reach_.anchor, reach_.below, kArea);
}

// Whether `bytes`, found at `file`, are what creation wrote there: the
// content the workspace's index gives the file, or, for the last file
// creation wrote that is still there, the beginning of that content: the
// write a creation was killed in.
bool Removal::holds_what_creation_wrote(const Repository& repo, const std::string& file, std::string_view bytes,
                                        bool last_written) const {
  const std::optional<std::string> id = index::hash_in(index_.entries, file);
  if (!id) return false;
  if (hash::hash_bytes(bytes) == *id) return true;
  if (!last_written) return false;
  try {
    const std::string content = repo.objects().retrieve(*id);
    return bytes.size() < content.size() && content.starts_with(bytes);
  } catch (const ZelkError&) {
    return false;  // a write cut short only counts as creation's when its content can be checked
  }
}

// What the directories creation made still hold besides its own files and
// directories (those it made and the workspace's directory when it made
// it), each directory named with a trailing "/": someone else's, never
// looked into.
std::vector<std::string> Removal::others_in_creations_directories() const {
  const std::set<std::string> files(made_.files.begin(), made_.files.end());
  const std::set<std::string> directories(made_.directories.begin(), made_.directories.end());
  std::vector<std::string> listed = made_.directories;
  if (made_.made_directory) listed.emplace_back();
  std::vector<std::string> others;
  for (const std::string& dir : listed) {
    std::optional<std::vector<worktree::DirectoryEntry>> entries;
    try {
      entries = worktree::list_directory(reach_.anchor, dir.empty() ? reach_.below : reach_ / dir, kArea);
    } catch (const ZelkError&) {
      continue;  // no directory any more (a link or a file in its place): named where it is listed
    }
    for (const worktree::DirectoryEntry& entry : entries.value_or(std::vector<worktree::DirectoryEntry>{})) {
      const std::string path = dir.empty() ? entry.name : dir + "/" + entry.name;
      if (files.contains(path) || (entry.is_directory && directories.contains(path))) continue;
      others.push_back(entry.is_directory ? path + "/" : path);
    }
  }
  return others;
}

}  // namespace zelk::workspaces
