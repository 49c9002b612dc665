/*
 * Gathers the report's inputs afresh on each call (the spec list, the clock, the project and user
 * configuration, the current history and the working tree) and hands them to build_status, which
 * makes the report. A user configuration that fails to load becomes none, so settings_from gets a
 * null pointer for it just as for a missing one.
 */
#include "core/repo/status.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/repo/history.hpp"
#include "core/repo/project_config.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/config.hpp"
#include "core/store/global_config.hpp"
#include "core/store/seal.hpp"
#include "core/worktree/state.hpp"

namespace zelk::status {
namespace {

std::optional<config::GlobalConfig> user_config() {
  try {
    return config::GlobalConfig::load();
  } catch (const ZelkError&) {
    return std::nullopt;  // the report shows the defaults; it decides nothing
  }
}

// Only the paths of the changes reach the report, in the working state's order; their kinds are
// dropped.
std::vector<std::string> changed_paths(const state::WorkingState& state) {
  std::vector<std::string> paths;
  paths.reserve(state.changes.size());
  for (const state::FileState& change : state.changes) paths.push_back(change.path);
  return paths;
}

}  // namespace

StatusOutput report(const Repository& repo) {
  const std::vector<spec::Spec> specs = specs::list_specs(repo);
  const Timestamp now = Timestamp::now();
  const std::optional<config::ProjectConfig> project = project_config::load(repo);
  const std::optional<config::GlobalConfig> user = user_config();
  const StatusSettings settings = settings_from(project ? &*project : nullptr, user ? &*user : nullptr);
  const std::vector<seal::Seal> history = history::current_history(repo);
  const state::WorkingState state = repo.state();
  return build_status(specs, history, changed_paths(state), settings, now);
}

}  // namespace zelk::status
