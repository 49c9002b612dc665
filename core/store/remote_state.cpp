#include "core/store/remote_state.hpp"

#include <optional>

#include "core/store/layout.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"

namespace zelk::remote_state {
namespace {

namespace fs = std::filesystem;

// A missing file is the empty record.
template <class Record>
Record load(const fs::path& file) {
  const std::optional<fsutil::RegularFile> stored = fsutil::read_if_present(file);
  if (!stored) return Record{};
  return json::parse_record<Record>(stored->bytes);
}

template <class Record>
void save(const fs::path& file, const Record& record) {
  fsutil::atomic_write(file, json::write_pretty(record.to_json()));
}

}  // namespace

void check_remote_name(std::string_view name) { ids::check_path_component(name); }

json::Value RemoteEntry::to_json() const { return json::Value{{"path", path}}; }

RemoteEntry RemoteEntry::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {r.get<std::string>("path")};
}

json::Value RemoteConfig::to_json() const {
  json::Value entries = json::Value::object();
  for (const auto& [name, entry] : remotes) entries[name] = entry.to_json();
  return json::Value{{"remotes", std::move(entries)}};
}

RemoteConfig RemoteConfig::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  RemoteConfig config;
  const json::Value* remotes = r.find("remotes");
  if (remotes == nullptr) return config;
  if (!remotes->is_object()) throw json::invalid_type(*remotes, "a map");
  for (const auto& [name, entry] : remotes->items()) {
    check_remote_name(name);
    config.remotes.emplace(name, RemoteEntry::from_json(entry));
  }
  return config;
}

json::Value SyncState::to_json() const {
  json::Value v = json::Value::object();
  json::put_if_present(v, "last_push_at", last_push_at);
  json::put_if_present(v, "last_push_seal_id", last_push_seal_id);
  json::put_if_present(v, "last_pull_at", last_pull_at);
  json::put_if_present(v, "last_pull_seal_id", last_pull_seal_id);
  json::put_if_present(v, "remote_head", remote_head);
  return v;
}

SyncState SyncState::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {r.get_optional<Timestamp>("last_push_at"), r.get_optional<std::string>("last_push_seal_id"),
          r.get_optional<Timestamp>("last_pull_at"), r.get_optional<std::string>("last_pull_seal_id"),
          r.get_optional<std::string>("remote_head")};
}

json::Value BridgeState::to_json() const {
  json::Value v = json::Value::object();
  json::put_if_present(v, "last_imported_git_commit", last_imported_git_commit);
  json::put_if_present(v, "last_imported_seal_id", last_imported_seal_id);
  json::put_if_present(v, "imported_from_ref", imported_from_ref);
  json::put_if_present(v, "last_exported_seal_id", last_exported_seal_id);
  json::put_if_present(v, "exported_to_branch", exported_to_branch);
  json::put_if_present(v, "last_exported_git_commit", last_exported_git_commit);
  json::put_if_present(v, "last_sync_at", last_sync_at);
  return v;
}

BridgeState BridgeState::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Refuse,
                             {"last_imported_git_commit", "last_imported_seal_id", "imported_from_ref",
                              "last_exported_seal_id", "exported_to_branch", "last_exported_git_commit",
                              "last_sync_at"});
  return {r.get_optional<std::string>("last_imported_git_commit"),
          r.get_optional<std::string>("last_imported_seal_id"),
          r.get_optional<std::string>("imported_from_ref"),
          r.get_optional<std::string>("last_exported_seal_id"),
          r.get_optional<std::string>("exported_to_branch"),
          r.get_optional<std::string>("last_exported_git_commit"),
          r.get_optional<Timestamp>("last_sync_at")};
}

RemoteConfig load_remote_config(const fs::path& zelk_dir) { return load<RemoteConfig>(zelk_dir / layout::kRemotesFile); }

void save_remote_config(const fs::path& zelk_dir, const RemoteConfig& config) {
  for (const auto& [name, entry] : config.remotes) check_remote_name(name);
  save(zelk_dir / layout::kRemotesFile, config);
}

SyncState load_sync_state(const fs::path& zelk_dir) { return load<SyncState>(zelk_dir / layout::kSyncFile); }

void save_sync_state(const fs::path& zelk_dir, const SyncState& state) { save(zelk_dir / layout::kSyncFile, state); }

BridgeState load_bridge_state(const fs::path& zelk_dir) { return load<BridgeState>(zelk_dir / layout::kBridgeFile); }

void save_bridge_state(const fs::path& zelk_dir, const BridgeState& state) {
  save(zelk_dir / layout::kBridgeFile, state);
}

}  // namespace zelk::remote_state
