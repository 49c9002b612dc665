// The working-state scan: the project tree compared with the index, giving
// the new, modified and deleted files. Every seal, state, diff and status
// call runs it, so it walks each directory once, reads each file once
// through one reusable buffer and never holds a whole tree or file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ignore.hpp"
#include "core/base/json_fwd.hpp"
#include "core/store/index.hpp"

namespace zelk::stat_cache {
class StatCache;
}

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

// Receives the contents of a new or modified file exactly as the scan read
// and hashed them (`change.hash` is their SHA-256), on one of the scan's
// hashing threads: it must be safe to call from several threads at once.
// A caller that needs the contents (to store or to diff them) takes them
// here rather than reading the file a second time, when a link or a FIFO
// may have taken its place.
using ContentSink = std::function<void(const FileState& change, std::string_view contents)>;

// Walks `root` (followed if it is a link; nothing below it is) and compares
// every regular file that the rules keep with `index`. The root itself is
// never tested against the ignore names, an entry named `.git` is left out
// wherever it stands whatever the rules list, and a directory below the
// root that holds a workspace pointer file is not entered. A file named exactly like the
// temporary file of a working-tree replacement
// (fsutil::is_working_tree_temp_name) is passed over like an ignored one,
// unless the index tracks its path or `shown` holds it (a tracked file is
// the user's whatever its name). Files are opened without following a
// link and without blocking, and only a regular file is read. An
// unreadable file (or one that is no longer a regular file), and every tracked
// file under an unreadable directory, counts as present and unchanged. A
// file or directory whose name is not valid UTF-8 cannot be tracked under
// its true name: it is passed over with a warning notice, issued on the
// calling thread (files are hashed on a few threads of the scan's own).
// With a `sink`, each new or modified file is handed to it once, before the
// scan returns. With a `cache` (loaded for `index`), a file whose metadata
// matches what the cache knows is not read: its digest is the cached one
// (without a sink, for any file; with one, only for a tracked file the
// cache shows unchanged, since the sink needs the contents of the others),
// and what the scan finds is recorded in it for the caller to save. Fails
// only with what the sink throws (after every hashing thread has stopped).
WorkingState compute_state(const std::filesystem::path& root, const index::Index& index,
                           const ignore::IgnoreRules& rules, const ContentSink& sink = {},
                           stat_cache::StatCache* cache = nullptr,
                           const std::function<bool(std::string_view path)>& shown = {});

}  // namespace zelk::state
