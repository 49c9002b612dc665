// Workspaces: separate working copies of the project, each with a record
// directory `.zelk/workspaces/<name>/` (HEAD, index, spec heads,
// configuration) and a working directory marked by a `.zelk-workspace`
// pointer. Creation checks everything it can before writing anything and
// removes what it created when a later step fails; deletion removes a
// working directory only when the pointer in it says it is this
// workspace's own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/lock.hpp"
#include "core/base/notice.hpp"
#include "core/base/text.hpp"
#include "core/repo/repo.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using workspace::WorkspaceConfig;
using workspace::WorkspaceInfo;
using workspace::WorkspacePointer;

[[noreturn]] void fail(std::string message) { throw ZelkError(ErrorKind::Other, std::move(message)); }

bool is_within(const fs::path& path, const fs::path& dir) {
  const fs::path relative = path.lexically_relative(dir);
  return !relative.empty() && *relative.begin() != "..";
}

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

std::optional<WorkspaceConfig> read_config(const fs::path& record_dir) {
  try {
    return WorkspaceConfig::from_toml(fsutil::read_utf8_file(record_dir / layout::kWorkspaceConfigFile));
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

fs::path default_target(const Repository& repo, std::string_view name) {
  return repo.repo_dir() / layout::kWorkspaceTreesDir / name;
}

// Where a workspace's files may go: never the project itself or a
// directory above it, never another repository or workspace, and inside
// `.zelk` only under its own directory for workspace trees.
void check_target(const Repository& repo, const fs::path& target) {
  const std::string shown = target.string();
  if (fsutil::path_occupied(target / layout::kRepoDir)) {
    fail(fmt::format("target directory '{}' already contains a .zelk/ directory", shown));
  }
  if (fsutil::path_occupied(target / layout::kWorkspacePointerFile)) {
    fail(fmt::format("target directory '{}' is already a zelk workspace", shown));
  }
  const fs::path root = fsutil::resolved_path(repo.root());
  const fs::path at = fsutil::resolved_path(target);
  if (at == root || is_within(root, at)) fail(fmt::format("target directory '{}' contains the project", shown));
  const fs::path zelk = fsutil::resolved_path(repo.repo_dir());
  if ((at == zelk || is_within(at, zelk)) && !is_within(at, fsutil::resolved_path(zelk / layout::kWorkspaceTreesDir))) {
    fail(fmt::format("target directory '{}' lies inside the repository's .zelk/ directory", shown));
  }
}

// What a creation has made so far, removed again unless it completes: the
// record directory, the files written into the target that were not there
// before, and the directories made for them (deepest last).
class Undo {
 public:
  ~Undo() {
    if (done_) return;
    std::error_code ec;
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) fs::remove(*it, ec);
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) ::rmdir(it->c_str());
    if (record_) fs::remove_all(*record_, ec);
  }

  void record_dir(fs::path dir) { record_ = std::move(dir); }
  // Creates `dir` and the missing directories above it, noting each one made.
  void make_directories(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path at = dir; !at.empty() && !fsutil::path_occupied(at); at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) break;
    }
    layout::create_directories(dir);
    dirs_.insert(dirs_.end(), missing.rbegin(), missing.rend());
  }
  void new_file(fs::path file) { files_.push_back(std::move(file)); }
  void keep() { done_ = true; }

 private:
  std::optional<fs::path> record_;
  std::vector<fs::path> dirs_;
  std::vector<fs::path> files_;
  bool done_ = false;
};

void copy_spec_heads(const fs::path& from_dir, const fs::path& to_dir) {
  for (const std::string& name : fsutil::list_regular_files(from_dir / layout::kSpecHeadsDir)) {
    fsutil::atomic_write(to_dir / layout::kSpecHeadsDir / name,
                         fsutil::read_file(from_dir / layout::kSpecHeadsDir / name));
  }
}

// Writes every file of `index` below `target` through the working-tree
// guard, after checking every path first.
void materialize(const Repository& repo, const index::Index& index, const fs::path& target, Undo& undo) {
  for (const auto& [path, entry] : index.entries) worktree::check_target(target, path);
  for (const auto& [path, entry] : index.entries) {
    const std::string content = repo.objects().retrieve(entry.hash);
    const fs::path file = target / path;
    undo.make_directories(file.parent_path());
    if (!fsutil::path_occupied(file)) undo.new_file(file);
    worktree::write_file(target, path, content);
  }
}

std::uint64_t count_specs(const std::vector<spec::Spec>& specs, std::string_view name) {
  const bool main = name == layout::kMainWorkspace;
  return static_cast<std::uint64_t>(std::count_if(specs.begin(), specs.end(), [&](const spec::Spec& s) {
    return s.workspace ? *s.workspace == name : main;
  }));
}

// Whether `target` is the working directory of workspace `name` of this
// repository, by the pointer it holds.
bool holds_own_pointer(const Repository& repo, const fs::path& target, std::string_view name) {
  try {
    const WorkspacePointer pointer =
        WorkspacePointer::from_toml(fsutil::read_utf8_file(target / layout::kWorkspacePointerFile));
    return pointer.workspace == name && fsutil::resolved_path(pointer.parent) == fsutil::resolved_path(repo.repo_dir());
  } catch (const ZelkError&) {
    return false;
  }
}

void remove_working_directory(const Repository& repo, const fs::path& target, std::string_view name) {
  if (!fsutil::path_occupied(target)) return;
  const fs::path root = fsutil::resolved_path(repo.root());
  const fs::path at = fsutil::resolved_path(target);
  if (at == root || is_within(root, at) || !holds_own_pointer(repo, target, name)) {
    notice(fmt::format("workspace '{}': left {} in place: it is not marked as this workspace's directory", name,
                       target.string()));
    return;
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) throw ZelkError::io(ec);
}

}  // namespace

WorkspaceInfo Repository::create_workspace(std::string_view name, const std::optional<std::string>& path,
                                           const std::optional<std::string>& from_workspace) const {
  workspace::validate_workspace_name(name);
  const fs::path record_dir = layout::workspace_dir(repo_dir(), name);
  if (fsutil::path_occupied(record_dir)) fail(fmt::format("workspace '{}' already exists", name));
  const std::string source = from_workspace.value_or(workspace());
  workspace::validate_workspace_name(source);
  const fs::path source_dir = layout::workspace_dir(repo_dir(), source);
  if (!fsutil::path_occupied(source_dir)) fail(fmt::format("source workspace '{}' does not exist", source));
  const fs::path target = !path ? default_target(*this, name) : fs::path(*path).is_absolute() ? fs::path(*path)
                                                                                               : root() / *path;
  check_target(*this, target);
  const index::Index index = index::Index::load(source_dir / layout::kIndexFile);
  const std::optional<std::string> ancestor = read_head_file(source_dir, true);

  Undo undo;
  layout::create_directories(record_dir.parent_path());
  undo.record_dir(record_dir);
  layout::create_directories(record_dir / layout::kSpecHeadsDir);
  fsutil::atomic_write(record_dir / layout::kHeadFile, ancestor.value_or(""));
  index.save(record_dir / layout::kIndexFile);
  copy_spec_heads(source_dir, record_dir);
  const WorkspaceConfig config{std::string(name), text::lossy_utf8(target.string()), ancestor, source};
  fsutil::atomic_write(record_dir / layout::kWorkspaceConfigFile, config.to_toml());

  undo.make_directories(target);
  materialize(*this, index, target, undo);
  const fs::path pointer = target / layout::kWorkspacePointerFile;
  undo.new_file(pointer);
  workspace::write_workspace_pointer(pointer, {fsutil::resolved_path(repo_dir()).string(), std::string(name)});
  undo.keep();
  return {std::string(name), fsutil::resolved_path(target), ancestor, 0, false};
}

std::vector<WorkspaceInfo> Repository::list_workspaces() const {
  const fs::path dir = repo_dir() / layout::kWorkspacesDir;
  if (!fsutil::path_occupied(dir)) return {};
  const std::vector<spec::Spec> specs = list_specs();
  std::vector<WorkspaceInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().string();
    WorkspaceInfo info{name, {}, read_head_file(it->path(), false), count_specs(specs, name),
                       name == layout::kMainWorkspace};
    if (info.is_main) {
      info.path = root();
    } else {
      const std::optional<WorkspaceConfig> config = read_config(it->path());
      info.path = config ? fs::path(config->path) : default_target(*this, name);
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

void Repository::delete_workspace(std::string_view name, bool keep_files) const {
  workspace::validate_workspace_name(name);
  if (name == layout::kMainWorkspace) throw ZelkError(ErrorKind::InvalidInput, "cannot delete the main workspace");
  const fs::path record_dir = layout::workspace_dir(repo_dir(), name);
  if (!fsutil::path_occupied(record_dir)) fail(fmt::format("workspace '{}' does not exist", name));
  std::optional<fs::path> target;
  const fs::path config_file = record_dir / layout::kWorkspaceConfigFile;
  if (fsutil::path_occupied(config_file)) {
    const std::string text = fsutil::read_utf8_file(config_file);
    try {
      target = fs::path(WorkspaceConfig::from_toml(text).path);
    } catch (const ZelkError& err) {
      fail(fmt::format("failed to parse workspace config for '{}': {}", name, err.text()));
    }
  }
  {
    const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir());
    for (spec::Spec& record : list_specs()) {
      if (record.workspace != name) continue;
      record.workspace.reset();
      save_spec(record);
    }
  }
  std::error_code ec;
  fs::remove_all(record_dir, ec);
  if (ec) throw ZelkError::io(ec);
  if (!keep_files && target) remove_working_directory(*this, *target, name);
}

void Repository::assign_spec_to_workspace(std::string_view spec_id, std::string_view workspace_name) const {
  workspace::validate_workspace_name(workspace_name);
  if (!fsutil::path_occupied(layout::workspace_dir(repo_dir(), workspace_name))) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("workspace '{}' does not exist", workspace_name));
  }
  const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir());
  spec::Spec record = load_spec(spec_id);
  record.workspace = std::string(workspace_name);
  save_spec(record);
}

void Repository::unassign_spec_from_workspace(std::string_view spec_query) const {
  const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir());
  spec::Spec record = resolve_spec(spec_query);
  record.workspace.reset();
  save_spec(record);
}

}  // namespace zelk
