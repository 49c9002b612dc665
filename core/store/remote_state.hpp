// The bookkeeping files of remote synchronization and the git bridge, all in
// the `.zelk` directory: `config.json` (the directory remotes), `sync.json`
// (last push and pull) and `bridge.json` (last git import and export). Each
// is pretty JSON in field order with absent optionals left out, and each is
// replaced atomically so that a crash never leaves half a file.
//
// Loading: a file whose metadata cannot be read is the empty record; an
// unreadable file is ZelkError::Io; one that does not parse is
// ZelkError::Json. Remote names must be one plain path component
// (ZelkError::PathTraversal), since a remote's name can end up in a path.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::remote_state {

struct RemoteEntry {
  std::string path;  // the remote directory as it was given
  bool operator==(const RemoteEntry&) const = default;
  json::Value to_json() const;
  static RemoteEntry from_json(const json::Value& value);  // other keys ignored
};

struct RemoteConfig {
  std::map<std::string, RemoteEntry> remotes;  // by name, byte order
  bool operator==(const RemoteConfig&) const = default;
  json::Value to_json() const;
  // A missing `remotes` is empty, null is refused; other keys ignored.
  static RemoteConfig from_json(const json::Value& value);
};

struct SyncState {
  std::optional<Timestamp> last_push_at;
  std::optional<std::string> last_push_seal_id;
  std::optional<Timestamp> last_pull_at;
  std::optional<std::string> last_pull_seal_id;
  std::optional<std::string> remote_head;
  bool operator==(const SyncState&) const = default;
  json::Value to_json() const;
  static SyncState from_json(const json::Value& value);  // other keys ignored
};

struct BridgeState {
  std::optional<std::string> last_imported_git_commit;
  std::optional<std::string> last_imported_seal_id;
  std::optional<std::string> imported_from_ref;
  std::optional<std::string> last_exported_seal_id;
  std::optional<std::string> exported_to_branch;
  std::optional<std::string> last_exported_git_commit;
  std::optional<Timestamp> last_sync_at;
  bool operator==(const BridgeState&) const = default;
  json::Value to_json() const;
  static BridgeState from_json(const json::Value& value);  // other keys refused
};

// Throws ZelkError::PathTraversal unless `name` is one plain path component.
void check_remote_name(std::string_view name);

RemoteConfig load_remote_config(const std::filesystem::path& zelk_dir);
void save_remote_config(const std::filesystem::path& zelk_dir, const RemoteConfig& config);
SyncState load_sync_state(const std::filesystem::path& zelk_dir);
void save_sync_state(const std::filesystem::path& zelk_dir, const SyncState& state);
BridgeState load_bridge_state(const std::filesystem::path& zelk_dir);
void save_bridge_state(const std::filesystem::path& zelk_dir, const BridgeState& state);

}  // namespace zelk::remote_state
