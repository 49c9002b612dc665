// Tasks and plans: a spec with a workspace of its own in one call, and a
// list of pending specs from a list of descriptions.
#include "core/repo/tasks.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ignore.hpp"
#include "core/base/text.hpp"
#include "core/ops/tasks.hpp"
#include "core/repo/project_config.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/config.hpp"
#include "core/store/layout.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitignore = ".gitignore";

// The configured directory of task workspaces; the default when the
// configuration cannot be read or names none.
std::string workspaces_root(const Repository& repo) {
  const std::optional<config::ProjectConfig> config = project_config::load(repo);
  if (config && config->workspace && config->workspace->root) return *config->workspace->root;
  return std::string(tasks::kDefaultWorkspacesRoot);
}

// `directory` relative to the project root when it lies inside it; none
// for a directory outside, which `.gitignore` cannot name.
std::optional<std::string> inside_project(const fs::path& root, std::string_view directory) {
  const fs::path dir(directory);
  const std::optional<fs::path> relative =
      fsutil::relative_within((dir.is_absolute() ? dir : root / dir).lexically_normal(), root.lexically_normal());
  if (!relative || *relative == ".") return std::nullopt;
  return relative->generic_string();
}

// Adds `directory` (relative to `root`) to the project's `.gitignore` under
// its comment line unless a line already names it; the file is written
// through the working-tree guard.
void ensure_workspaces_gitignored(const fs::path& root, std::string_view directory) {
  const std::optional<std::string> existing = worktree::read_file(root, kGitignore);
  if (const std::optional<std::string> text = ignore::gitignore_with_entry(
          existing, "# zelk workspace directories", tasks::gitignore_entry(directory))) {
    worktree::replace_file(root, kGitignore, *text);
  }
}

}  // namespace

namespace tasks {

TaskCreationResult create_task(const Repository& repo, std::string_view title, const std::optional<std::string>& id) {
  const std::optional<std::string> given = id ? std::optional<std::string>(text::trim(*id)) : std::nullopt;
  const spec::Spec record = specs::titled_spec(given, std::string(title), "");
  const std::string name = given ? *given : tasks::workspace_name_for(record.slug, record.id);
  const std::string directory = workspaces_root(repo);
  const fs::path base = fs::path(directory).is_absolute() ? fs::path(directory) : repo.root() / directory;
  const std::string target = (base / name).string();

  // Whatever would refuse the workspace refuses the task before the spec is
  // written; the spec's own refusals (a taken id) come before any write.
  workspaces::check_new_workspace(repo, name, target, std::nullopt);
  const spec::Spec added = specs::add_spec(repo, record);
  const workspace::WorkspaceInfo created = workspaces::create_workspace(repo, name, target, std::nullopt);
  workspaces::assign_spec_to_workspace(repo, added.id, name);
  // Only a directory inside the project can be named in its `.gitignore`.
  if (const std::optional<std::string> relative = inside_project(repo.root(), directory)) {
    ensure_workspaces_gitignored(repo.root(), *relative);
  }
  return {added.id, std::string(title), created.path, name, tasks::suggested_prompt(title)};
}

std::vector<PlanResult> plan(const Repository& repo, const std::vector<std::string>& descriptions) {
  std::vector<tasks::PlanResult> planned;
  for (const std::string& description : descriptions) {
    const spec::Spec added = specs::add_spec(repo, specs::titled_spec(std::nullopt, description, ""));
    planned.push_back({added.id, added.slug, description});
  }
  return planned;
}

}  // namespace tasks
}  // namespace zelk
