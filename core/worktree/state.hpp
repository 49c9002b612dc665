// The working-state scan: the project tree compared with the index, giving
// the new, modified and deleted files. Every seal, state, diff and status
// call runs it, so it walks each directory once, reads each file once
// through one reusable buffer and never holds a whole tree or file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ignore.hpp"
#include "core/store/index.hpp"
#include "core/base/json.hpp"

namespace zelk::state {

enum class FileStatus : std::uint8_t { New, Modified, Deleted };

// "new", "modified", "deleted".
std::string_view to_string(FileStatus status);

// One change. `hash` is the object id of the current contents; none for a
// deleted file.
struct FileState {
  std::string path;
  FileStatus status = FileStatus::New;
  std::optional<std::string> hash;

  bool operator==(const FileState&) const = default;
  // {"path", "status", "hash"}, hash null when absent.
  json::Value to_json() const;
};

struct WorkingState {
  std::vector<FileState> changes;  // sorted by the bytes of the path
  std::uint64_t tracked_count = 0;  // entries in the compared index

  bool operator==(const WorkingState&) const = default;
  // {"changes": [...], "tracked_count": n}.
  json::Value to_json() const;
};

// The file whose presence marks a directory as another workspace's checkout.
inline constexpr std::string_view kWorkspacePointerName = ".zelk-workspace";

// Walks `root` (followed if it is a link; nothing below it is) and compares
// every regular file that the rules keep with `index`. The root itself is
// never tested against the ignore names, and a directory below it that holds
// a workspace pointer file is not entered. A file named exactly like the
// temporary file of an atomic replacement (fsutil::is_replacement_temp_name)
// is passed over like an ignored one. An unreadable file, and every tracked
// file under an unreadable directory, counts as present and unchanged. A
// file or directory whose name is not valid UTF-8 cannot be tracked under
// its true name: it is passed over with a warning notice, issued on the
// calling thread (files are hashed on a few threads of the scan's own).
// Never fails.
WorkingState compute_state(const std::filesystem::path& root, const index::Index& index,
                           const ignore::IgnoreRules& rules);

}  // namespace zelk::state
