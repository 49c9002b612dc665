// The workspaces family of the repository's operations: other working
// copies with their own HEAD, index and spec heads under
// `.zelk/workspaces/<name>/`. Names are checked
// (workspace::validate_workspace_name) before any path is built from them;
// records and pointers are replaced atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/workspace.hpp"

namespace zelk {

class Repository;

namespace workspaces {

// Creates workspace `name` from `from_workspace` (default: the current
// one) in `path` (relative to the root; default `.zelk/ws/<name>`),
// writing its files there. Refuses a path holding a NUL
// (fsutil::check_no_nul), the project root, a directory above
// it, one holding `.zelk` or a pointer, a given one inside `.zelk` (only
// the default lies there), one inside or around another workspace's place,
// one inside a `.git` directory, an index holding a path the working-tree
// guard refuses as a stored path, and an existing directory holding a file
// the workspace would write with other bytes, before anything is written;
// a later failure removes what this call created.
// Runs outside the repository lock, as copying the files can outlast the
// lock's wait: the record directory, made exclusively, claims the name.
workspace::WorkspaceInfo create_workspace(const Repository& repo, std::string_view name,
                                          const std::optional<std::string>& path,
                                          const std::optional<std::string>& from_workspace);
// create_workspace's checks alone, with its errors; writes nothing.
void check_new_workspace(const Repository& repo, std::string_view name, const std::optional<std::string>& path,
                         const std::optional<std::string>& from_workspace);
// "main" first, then the others by name.
std::vector<workspace::WorkspaceInfo> list_workspaces(const Repository& repo);
// Unassigns the workspace's specs (under the write lock), removes its
// working directory as Removal (core/repo/workspace_removal.hpp) allows,
// unless `keep_files`, and then its record. Removal's refusals (another
// workspace's place inside the directory, work no call captured behind
// this workspace's pointer, a link on the way to the directory) come
// before anything changes.
void delete_workspace(const Repository& repo, std::string_view name, bool keep_files);
// The spec's `workspace` field set (InvalidInput for a workspace that does
// not exist) or cleared, under the write lock.
void assign_spec_to_workspace(const Repository& repo, std::string_view spec_id, std::string_view workspace_name);
void unassign_spec_from_workspace(const Repository& repo, std::string_view spec_query);

}  // namespace workspaces
}  // namespace zelk
