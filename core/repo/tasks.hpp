// The tasks family of the repository's operations: a task (a spec with a
// workspace of its own) and a plan (specs from descriptions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ops/tasks.hpp"

namespace zelk {

class Repository;

namespace tasks {

// A spec and a workspace for it in the configured workspaces directory
// (`workspace.root`, default "workspaces"), the spec assigned to it and
// that directory in `.gitignore` when it lies inside the project.
TaskCreationResult create_task(const Repository& repo, std::string_view title, const std::optional<std::string>& id);
// One pending spec per description, in order; stops at the first failure.
std::vector<PlanResult> plan(const Repository& repo, const std::vector<std::string>& descriptions);

}  // namespace tasks
}  // namespace zelk
