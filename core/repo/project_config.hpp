// The project configuration as an operation reads it. Loading it may
// migrate a legacy `settings.json` into a new `config.toml`: a write like
// any other, so it is made under the write lock (two loaders never migrate
// at once), while a load that writes nothing takes no lock.
#pragma once

#include <optional>

#include "core/store/config.hpp"

namespace zelk {

class Repository;

namespace project_config {

// The loaded configuration; none when it cannot be read or parsed, or when
// the write lock a migration takes stays held by another writer. The
// caller must not hold that lock itself.
std::optional<config::ProjectConfig> load(const Repository& repo);

}  // namespace project_config
}  // namespace zelk
