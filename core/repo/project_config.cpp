#include "core/repo/project_config.hpp"

#include "core/base/error.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/write_lock.hpp"

namespace zelk::project_config {

std::optional<config::ProjectConfig> load(const Repository& repo) {
  const auto read = [&] { return config::ProjectConfig::load(repo.repo_dir()); };
  try {
    if (!config::ProjectConfig::migration_pending(repo.repo_dir())) return read();
    return repo::with_write_lock(repo, read);
  } catch (const ZelkError&) {
    // Unreadable, unparsable, or the lock for a migration stayed taken: the
    // caller goes on with the defaults.
    return std::nullopt;
  }
}

}  // namespace zelk::project_config
