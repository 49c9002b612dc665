// The finishing family of the repository's operations: completed,
// uncommitted specs committed into the project's git repository (exactly
// at the root) and marked committed. Nothing in `.zelk/`, no workspace
// directory and no pointer file is ever staged or committed. Only work the
// working tree holds is committed: a spec whose seals HEAD's seal does not
// reach (History::reaches) is left out of every commit, a dry run's too,
// stays uncommitted and is named in the warnings, until a convergence
// brings its work into the tree.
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
