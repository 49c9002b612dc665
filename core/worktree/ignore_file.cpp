/*
 * Writes the ignore template into the project root through worktree::create_file and reports
 * whether it was written.
 */
#include "core/worktree/ignore_file.hpp"

#include "core/base/ignore.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::ignore_file {

bool create_zelkignore(const std::filesystem::path& root) {
  return worktree::create_file(root, ignore::kFileName, ignore::zelkignore_template(root));
}

}  // namespace zelk::ignore_file
