// Workspaces: separate working copies of the project, each with a record
// directory `.zelk/workspaces/<name>/` (HEAD, index, spec heads,
// configuration) and a working directory marked by a `.zelk-workspace`
// pointer. Creation checks everything it can before writing anything
// (also that it overwrites no file of an existing directory), records
// where its files go before it writes one, writes the pointer last, and
// removes what it created when a later step fails; what deletion removes
// of a working directory is core/repo/workspace_removal.hpp's.
#include "core/repo/workspaces.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/text.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/workspace_removal.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::workspaces {
namespace {

namespace fs = std::filesystem;
using workspace::WorkspaceConfig;
using workspace::WorkspaceInfo;
using workspace::WorkspacePointer;

[[noreturn]] void fail(std::string message) { throw ZelkError(ErrorKind::Other, std::move(message)); }

[[noreturn]] void fail_taken(std::string_view name) { fail(fmt::format("workspace '{}' already exists", name)); }

// The trimmed HEAD file of a workspace record; none when missing, blank or
// (`strict` false) unreadable.
std::optional<std::string> read_head_file(const fs::path& record_dir, bool strict) {
  const fs::path file = record_dir / layout::kHeadFile;
  if (!fsutil::path_occupied(file)) return std::nullopt;
  std::string content;
  try {
    content = fsutil::read_utf8_file(file);
  } catch (const ZelkError&) {
    if (strict) throw;
    return std::nullopt;
  }
  const std::string_view head = text::trim(content);
  if (head.empty()) return std::nullopt;
  return std::string(head);
}

// A workspace's configuration; none when it cannot be read, so that one
// damaged record lists with its default place instead of hiding the others.
std::optional<WorkspaceConfig> read_config(const fs::path& record_dir) {
  try {
    return WorkspaceConfig::from_toml(fsutil::read_utf8_file(record_dir / layout::kWorkspaceConfigFile));
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

fs::path default_target(const Repository& repo, std::string_view name) {
  return layout::store_dir(repo.repo_dir(), layout::kWorkspaceTreesDir) / name;
}

// `.zelk/workspaces/<name>`, reached without following a link.
fs::path record_dir_of(const Repository& repo, std::string_view name) {
  return layout::store_dir(repo.repo_dir(), fs::path(layout::kWorkspacesDir) / name);
}

// Every workspace but main and `name`, with the place its record gives it
// (the default place when its configuration cannot be read).
std::vector<Place> other_places(const Repository& repo, std::string_view name) {
  const fs::path dir = layout::store_dir(repo.repo_dir(), layout::kWorkspacesDir);
  std::vector<Place> places;
  for (const std::string& other : fsutil::list_entries(dir).directories) {
    if (other == layout::kMainWorkspace || other == name) continue;
    const std::optional<WorkspaceConfig> config = read_config(dir / other);
    places.push_back({other, config ? place_of(repo, *config) : default_target(repo, other)});
  }
  return places;
}

// Where a workspace's files may go: never another repository or workspace,
// never inside another workspace's place or around one (main's, the
// project root, aside: every workspace lies beside the project's files or
// among them), and nowhere misplaced.
void check_target(const Repository& repo, std::string_view name, const fs::path& target, bool given) {
  const std::string shown = target.string();
  if (fsutil::path_occupied(target / layout::kRepoDir)) {
    fail(fmt::format("target directory '{}' already contains a .zelk/ directory", shown));
  }
  if (fsutil::path_occupied(target / layout::kWorkspacePointerFile)) {
    fail(fmt::format("target directory '{}' is already a zelk workspace", shown));
  }
  if (std::optional<std::string> problem = misplacement(repo, target, given)) fail(*std::move(problem));
  const fs::path at = fsutil::resolved_path(target);
  for (const Place& other : other_places(repo, name)) {
    const fs::path place = fsutil::resolved_path(other.path);
    if (fsutil::relative_within(at, place)) {
      fail(fmt::format("target directory '{}' lies inside the place of workspace '{}', {}", shown, other.workspace,
                       other.path.string()));
    }
    if (fsutil::relative_within(place, at)) {
      fail(fmt::format("target directory '{}' holds the place of workspace '{}', {}", shown, other.workspace,
                       other.path.string()));
    }
  }
}

// Everything a creation needs, read and checked before anything is
// written.
struct CreationPlan {
  fs::path record_dir;
  std::string source;
  fs::path source_dir;
  fs::path target;
  bool target_existed = false;
  index::Index index;
  std::optional<std::string> ancestor;
  // Files of the index the target already holds with the same bytes: kept
  // as they are, and never counted as the workspace's own.
  std::set<std::string> already_there;
  // When the target was there already: what creation adds to it, in order.
  std::optional<std::vector<std::string>> additions;
};

// Sorts out the files of the index an existing target holds already: the
// same bytes are kept, anything else there (other bytes, a directory, a
// file that cannot be read) is someone's work, which creation refuses to
// overwrite.
std::set<std::string> files_already_there(const fs::path& target, const index::Index& index) {
  std::set<std::string> same;
  for (const auto& [path, entry] : index.entries) {
    if (!fsutil::path_occupied(target / path)) continue;
    std::optional<std::string> content;
    try {
      content = worktree::read_file(target, path);
    } catch (const ZelkError& err) {
      if (err.kind() != ErrorKind::Io) throw;
    }
    if (!content || hash::hash_bytes(*content) != entry.hash) {
      fail(fmt::format("target directory '{}' already holds '{}' with other content than the workspace's",
                       target.string(), path));
    }
    same.insert(path);
  }
  return same;
}

// The directories above `path` that are missing below `target`, outermost
// first, each as "dir/".
std::vector<std::string> missing_directories(const fs::path& target, std::string_view path) {
  std::vector<std::string> missing;
  std::string prefix;
  const std::vector<std::string> parts = layout::split_components(path);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += parts[i] + "/";
    if (!fsutil::path_occupied(target / prefix)) missing.push_back(prefix);
  }
  return missing;
}

// What creation adds to a target that is there already, in the order it
// makes it: each missing directory before what it holds ("dir/"), each file
// of the index not there yet, and last the pointer file.
std::vector<std::string> planned_additions(const fs::path& target, const index::Index& index,
                                           const std::set<std::string>& already_there) {
  std::vector<std::string> additions;
  std::set<std::string> listed;
  for (const auto& [path, entry] : index.entries) {
    if (already_there.contains(path)) continue;
    for (std::string& dir : missing_directories(target, path)) {
      if (listed.insert(dir).second) additions.push_back(std::move(dir));
    }
    additions.push_back(path);
  }
  additions.emplace_back(layout::kWorkspacePointerFile);
  return additions;
}

// A place among the project's own files must hide none of them: no scan of
// the project enters a directory that holds a pointer, so a file the
// project tracks there would read as deleted, and the next seal would
// record its deletion while it stands on disk; a file the workspace would
// write there is the project's too. Both are refused, named by their paths
// in the project.
void check_hides_no_project_file(const Repository& repo, const CreationPlan& plan) {
  const std::optional<std::string> place = place_among_project_files(repo, plan.target);
  if (!place) return;
  std::set<std::string> tracked;
  for (const auto& [path, entry] : repo.load_index().entries) {
    if (layout::is_at_or_below(path, *place)) tracked.insert(path);
  }
  std::vector<std::string> overwritten;
  for (const auto& [path, entry] : plan.index.entries) {
    std::string in_project = fmt::format("{}/{}", *place, path);
    if (fsutil::path_occupied(plan.target / path) && !tracked.contains(in_project)) {
      overwritten.push_back(std::move(in_project));
    }
  }
  std::vector<std::string> reasons;
  if (!tracked.empty()) {
    reasons.push_back(fmt::format("target directory '{}' would hide files the project tracks: {}",
                                  plan.target.string(), fmt::join(tracked, ", ")));
  }
  if (!overwritten.empty()) {
    reasons.push_back(fmt::format("target directory '{}' already holds files of the project that the workspace "
                                  "would write: {}",
                                  plan.target.string(), fmt::join(overwritten, ", ")));
  }
  if (!reasons.empty()) fail(fmt::format("{}", fmt::join(reasons, "; ")));
}

CreationPlan plan_creation(const Repository& repo, std::string_view name, const std::optional<std::string>& path,
                           const std::optional<std::string>& from_workspace) {
  workspace::validate_workspace_name(name);
  CreationPlan plan;
  plan.record_dir = record_dir_of(repo, name);
  if (fsutil::path_occupied(plan.record_dir)) fail_taken(name);
  plan.source = from_workspace.value_or(repo.workspace());
  workspace::validate_workspace_name(plan.source);
  plan.source_dir = record_dir_of(repo, plan.source);
  if (!fsutil::path_occupied(plan.source_dir)) fail(fmt::format("source workspace '{}' does not exist", plan.source));
  if (path) fsutil::check_no_nul(*path);
  plan.target = !path ? default_target(repo, name)
                      : fs::path(*path).is_absolute() ? fs::path(*path) : repo.root() / *path;
  check_target(repo, name, plan.target, path.has_value());
  plan.index = index::Index::load(plan.source_dir / layout::kIndexFile);
  worktree::check_stored_tree(plan.index.entries);
  for (const auto& [file, entry] : plan.index.entries) worktree::check_target(plan.target, file);
  check_hides_no_project_file(repo, plan);
  plan.ancestor = read_head_file(plan.source_dir, true);
  plan.target_existed = fsutil::path_occupied(plan.target);
  if (plan.target_existed) {
    plan.already_there = files_already_there(plan.target, plan.index);
    plan.additions = planned_additions(plan.target, plan.index, plan.already_there);
  }
  return plan;
}

// What a creation has made so far, in the order it made it, removed again
// unless it completes: the record directory, the target directory, and
// the directories and files made below it, which go through the
// working-tree guard as they came.
class Undo {
 public:
  ~Undo() {
    if (done_) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      try {
        if (it->ends_with('/')) {
          worktree::remove_empty_directory(target_, *it);
        } else {
          worktree::remove_file(target_, *it);
        }
      } catch (const ZelkError&) {
        // Left behind as a killed creation leaves it: deletion finds it by the record.
      }
    }
    for (auto it = made_target_.rbegin(); it != made_target_.rend(); ++it) ::rmdir(it->c_str());
    std::error_code ec;
    if (record_) fs::remove_all(*record_, ec);
  }

  void record_dir(fs::path dir) { record_ = std::move(dir); }
  // Creates the target directory and the missing directories above it,
  // noting each one made.
  void make_target(const fs::path& target) {
    target_ = target;
    for (fs::path at = target; !at.empty() && !fsutil::path_occupied(at); at = at.parent_path()) {
      made_target_.insert(made_target_.begin(), at);
      if (at == at.parent_path()) break;
    }
    layout::create_directories(target);
  }
  // Notes what writing the file at `path` below the target is about to make.
  void before_writing(std::string_view path) {
    for (std::string& dir : missing_directories(target_, path)) made_.push_back(std::move(dir));
    if (!fsutil::path_occupied(target_ / path)) made_.emplace_back(path);
  }
  void keep() { done_ = true; }

 private:
  std::optional<fs::path> record_;
  fs::path target_;
  std::vector<fs::path> made_target_;  // outermost first
  std::vector<std::string> made_;      // below the target, directories as "dir/"
  bool done_ = false;
};

void copy_spec_heads(const fs::path& from_dir, const fs::path& to_dir) {
  for (const std::string& name : fsutil::list_regular_files(from_dir / layout::kSpecHeadsDir)) {
    fsutil::atomic_write(to_dir / layout::kSpecHeadsDir / name,
                         fsutil::read_file(from_dir / layout::kSpecHeadsDir / name));
  }
}

// Writes every file of the plan's index below its target through the
// working-tree guard, in one walk, but for those already there.
void materialize(const Repository& repo, const CreationPlan& plan, Undo& undo) {
  worktree::TargetWalk walk(plan.target, worktree::TargetWalk::Missing::Made);
  for (const auto& [path, entry] : plan.index.entries) {
    if (plan.already_there.contains(path)) continue;
    const std::string content = repo.objects().retrieve(entry.hash);
    undo.before_writing(path);
    walk.write(path, content);
  }
}

std::uint64_t count_specs(const std::vector<spec::Spec>& specs, std::string_view name) {
  const bool main = name == layout::kMainWorkspace;
  return static_cast<std::uint64_t>(std::count_if(specs.begin(), specs.end(), [&](const spec::Spec& s) {
    return s.workspace ? *s.workspace == name : main;
  }));
}

// Makes the workspace's record directory, refusing one that is there by
// now: of two creations of one name that both passed the plan's check, the
// second stops here, before it writes into the first's record or, undoing
// a later failure, removes it.
void claim_record_dir(const Repository& repo, const fs::path& record_dir, std::string_view name) {
  layout::make_store_dir(repo.repo_dir(), layout::kWorkspacesDir);
  if (::mkdir(record_dir.c_str(), 0777) == 0) return;
  if (errno == EEXIST) fail_taken(name);
  throw ZelkError::from_errno(errno);
}

}  // namespace

void check_new_workspace(const Repository& repo, std::string_view name, const std::optional<std::string>& path,
                         const std::optional<std::string>& from_workspace) {
  (void)plan_creation(repo, name, path, from_workspace);
}

WorkspaceInfo create_workspace(const Repository& repo, std::string_view name, const std::optional<std::string>& path,
                               const std::optional<std::string>& from_workspace) {
  const CreationPlan plan = plan_creation(repo, name, path, from_workspace);
  const fs::path& record_dir = plan.record_dir;
  Undo undo;
  claim_record_dir(repo, record_dir, name);
  undo.record_dir(record_dir);
  // Written first: however a creation ends, deletion knows from it where the
  // target is and what creation adds to it.
  const WorkspaceConfig config{std::string(name), text::lossy_utf8(plan.target.string()), plan.ancestor, plan.source,
                               plan.additions};
  fsutil::atomic_write(record_dir / layout::kWorkspaceConfigFile, config.to_toml());
  layout::create_directories(record_dir / layout::kSpecHeadsDir);
  fsutil::atomic_write(record_dir / layout::kHeadFile, plan.ancestor.value_or(""));
  plan.index.save(record_dir / layout::kIndexFile);
  copy_spec_heads(plan.source_dir, record_dir);

  undo.make_target(plan.target);
  materialize(repo, plan, undo);
  const fs::path pointer = plan.target / layout::kWorkspacePointerFile;
  undo.before_writing(layout::kWorkspacePointerFile);
  // Written last: a target without it is a creation that never finished.
  workspace::write_workspace_pointer(pointer, {fsutil::resolved_path(repo.repo_dir()).string(), std::string(name)});
  undo.keep();
  return {std::string(name), fsutil::resolved_path(plan.target), plan.ancestor, 0, false};
}

std::vector<WorkspaceInfo> list_workspaces(const Repository& repo) {
  const fs::path dir = layout::store_dir(repo.repo_dir(), layout::kWorkspacesDir);
  if (!fsutil::path_occupied(dir)) return {};
  const std::vector<spec::Spec> specs = specs::list_specs(repo);
  std::vector<WorkspaceInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().string();
    WorkspaceInfo info{name, {}, read_head_file(it->path(), false), count_specs(specs, name),
                       name == layout::kMainWorkspace};
    if (info.is_main) {
      info.path = repo.root();
    } else {
      const std::optional<WorkspaceConfig> config = read_config(it->path());
      info.path = config ? fs::path(config->path) : default_target(repo, name);
    }
    out.push_back(std::move(info));
  }
  if (ec) throw ZelkError::io(ec);
  std::stable_sort(out.begin(), out.end(), [](const WorkspaceInfo& a, const WorkspaceInfo& b) {
    if (a.is_main != b.is_main) return a.is_main;
    return a.name < b.name;
  });
  return out;
}

void delete_workspace(const Repository& repo, std::string_view name, bool keep_files) {
  workspace::validate_workspace_name(name);
  if (name == layout::kMainWorkspace) throw ZelkError(ErrorKind::InvalidInput, "cannot delete the main workspace");
  const fs::path record_dir = record_dir_of(repo, name);
  if (!fsutil::path_occupied(record_dir)) fail(fmt::format("workspace '{}' does not exist", name));
  std::optional<Removal> removal;
  const fs::path config_file = record_dir / layout::kWorkspaceConfigFile;
  if (fsutil::path_occupied(config_file)) {
    const std::string text = fsutil::read_utf8_file(config_file);
    WorkspaceConfig config;
    try {
      config = WorkspaceConfig::from_toml(text);
    } catch (const ZelkError& err) {
      fail(fmt::format("failed to parse workspace config for '{}': {}", name, err.text()));
    }
    if (!keep_files) removal = Removal::plan(repo, record_dir, name, config, other_places(repo, name));
  }
  repo::with_write_lock(repo, [&] {
    for (spec::Spec& record : specs::list_specs(repo)) {
      if (record.workspace != name) continue;
      record.workspace.reset();
      specs::save_spec(repo, record);
    }
  });
  // The working files go first: a failure there leaves the record, and with
  // it what to remove, for the next attempt. Of the record, the
  // configuration goes first: without it nothing names the working
  // directory any more.
  if (removal) removal->run(repo);
  std::error_code ec;
  fs::remove(config_file, ec);
  if (ec) throw ZelkError::io(ec);
  crashpoint::reach("delete_workspace.config_removed", config_file.string());
  fs::remove_all(record_dir, ec);
  if (ec) throw ZelkError::io(ec);
}

void assign_spec_to_workspace(const Repository& repo, std::string_view spec_id, std::string_view workspace_name) {
  workspace::validate_workspace_name(workspace_name);
  if (!fsutil::path_occupied(layout::workspace_dir(repo.repo_dir(), workspace_name))) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("workspace '{}' does not exist", workspace_name));
  }
  repo::with_write_lock(repo, [&] {
    spec::Spec record = specs::load_spec(repo, spec_id);
    record.workspace = std::string(workspace_name);
    specs::save_spec(repo, record);
  });
}

void unassign_spec_from_workspace(const Repository& repo, std::string_view spec_query) {
  repo::with_write_lock(repo, [&] {
    spec::Spec record = specs::resolve_spec(repo, spec_query);
    record.workspace.reset();
    specs::save_spec(repo, record);
  });
}

}  // namespace zelk::workspaces
