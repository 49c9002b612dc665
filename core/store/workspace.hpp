// The records of a workspace other than "main": its configuration, kept at
// `.zelk/workspaces/<name>/config.toml`, and the pointer file
// `.zelk-workspace` that marks its working directory as belonging to a
// repository; plus the rule for workspace names. Creating, listing,
// deleting and converging workspaces build on these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::workspace {

// TOML with the keys in field order, one key per line; `ancestor_seal`
// and `created_in_existing_target` are left out when none. Text that is not
// UTF-8 is written with U+FFFD.
struct WorkspaceConfig {
  std::string name;
  std::string path;                          // the working directory
  std::optional<std::string> ancestor_seal;  // the source's head at creation
  std::string created_from;                  // the source workspace's name
  // Set only when the working directory was there before the workspace:
  // what creation adds to it, relative to it, in the order it makes it
  // (directories end in "/" and come before what they hold), written before
  // creation adds anything. Deleting the workspace removes exactly these
  // (those a creation that never finished did not make are not there), so
  // the directory and whatever else it holds stay; a directory creation
  // made itself is removed whole.
  std::optional<std::vector<std::string>> created_in_existing_target;

  bool operator==(const WorkspaceConfig&) const = default;
  std::string to_toml() const;
  // Other keys are ignored. Invalid TOML, a repeated key, a missing
  // required key or a value of another type throws ZelkError::Other
  // whose text is the parser's message alone, for callers to put in their
  // own context ("failed to parse workspace config for 'w': ...").
  static WorkspaceConfig from_toml(std::string_view text);
};

// Marks a working directory as a workspace's; deleting a workspace reads it
// back to make sure the directory it removes is that workspace's own.
struct WorkspacePointer {
  std::string parent;     // the owning repository's .zelk directory
  std::string workspace;  // the workspace's name

  bool operator==(const WorkspacePointer&) const = default;
  std::string to_toml() const;
  // Both keys required; errors as WorkspaceConfig::from_toml.
  static WorkspacePointer from_toml(std::string_view text);
};

// One workspace as creation and listing describe it.
struct WorkspaceInfo {
  std::string name;
  std::filesystem::path path;  // its working directory
  std::optional<std::string> head_seal;
  std::uint64_t spec_count = 0;
  bool is_main = false;

  bool operator==(const WorkspaceInfo&) const = default;
  // Every key, head_seal null when none; the path as its bytes.
  json::Value to_json() const;
};

// A name is one or more of a-z, 0-9 and "-", with no "-" at either end and
// no "--". Throws ZelkError::InvalidInput with the first broken rule, in
// that order; the invalid-character message names one whole character.
// "main" passes; there is no length limit.
void validate_workspace_name(std::string_view name);

// Replaces `file` (the caller passes <working directory>/.zelk-workspace)
// atomically with the pointer's TOML, through a temporary file of the
// working tree's form (fsutil::TempPlace); ZelkError::Io when writing fails.
void write_workspace_pointer(const std::filesystem::path& file, const WorkspacePointer& pointer);

// The names of the spec head files of the workspace whose record directory
// is `workspace_dir`, ascending: regular files of its `heads/` whose name
// can be a spec id. Temporary files, links, directories and names no spec
// can have are not heads and are left out (the doctor reports them); a link
// in place of `heads/` itself is Io naming it. A missing directory lists
// none.
std::vector<std::string> spec_head_names(const std::filesystem::path& workspace_dir);

// The seal id a head file holds (a workspace's HEAD or a spec head),
// trimmed; none when nothing is at `path` or it holds only white space. Io
// naming the file when it is not a regular file or not UTF-8.
std::optional<std::string> read_head_file(const std::filesystem::path& path);

}  // namespace zelk::workspace
