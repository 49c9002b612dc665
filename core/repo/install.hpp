// Installing a project in one call: the install family of the repository's
// operations.
#pragma once

#include <filesystem>

#include "core/ops/install.hpp"

namespace zelk::install {

// Initializes or opens the project at `path`, writes `.zelkignore` when
// missing, detects the agent tools and imports the git HEAD unless the
// bridge already holds it. Import failures are reported in the result;
// init, open, the ignore file and the bridge state raise theirs. The empty
// path is the current directory, as for Repository::init.
InitResult init_project(const std::filesystem::path& path);

}  // namespace zelk::install
