// The finishing family of the repository's operations: completed,
// uncommitted specs committed into the project's git repository (exactly
// at the root) and marked committed. Nothing in `.zelk/`, no workspace
// directory and no pointer file is ever staged or committed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ops/finish.hpp"

namespace zelk {

class Repository;

namespace finish {

FinishResult finish(const Repository& repo, std::string_view strategy, const std::optional<std::string>& message,
                    bool dry_run, const std::optional<std::vector<std::string>>& spec_ids);

}  // namespace finish
}  // namespace zelk
