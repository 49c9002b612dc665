/*
 * Loads and saves the three bookkeeping records of the .zelk directory through one pair of
 * templates. load() turns an absent file into the default-constructed record and parses anything
 * else, and save() renders pretty JSON and hands it to fsutil::atomic_write. SyncState and
 * BridgeState map through field tables that omit empty optionals. RemoteConfig is built by hand,
 * so that each remote name is checked as a path component both when read and before it is written.
 */
#include "core/store/remote_state.hpp"

#include <optional>

#include "core/store/layout.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json_fields.hpp"

namespace zelk::remote_state {
namespace {

namespace fs = std::filesystem;

// A missing file is the empty record.
template <class Record>
Record load(const fs::path& file) {
  // When read_if_present finds nothing, the result is Record{}: every optional empty and no
  // remotes.
  const std::optional<fsutil::RegularFile> stored = fsutil::read_if_present(file);
  if (!stored) return Record{};
  return json::parse_record<Record>(stored->bytes);
}

template <class Record>
void save(const fs::path& file, const Record& record) {
  // The JSON is rendered whole before the write begins, so an exception while serializing leaves
  // the existing file as it was.
  fsutil::atomic_write(file, json::write_pretty(record.to_json()));
}

}  // namespace

void check_remote_name(std::string_view name) { ids::check_path_component(name); }

json::Value RemoteEntry::to_json() const { return json::Value{{"path", path}}; }

RemoteEntry RemoteEntry::from_json(const json::Value& value) {
  // Only the "path" string is kept; any other key in the entry is ignored.
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {r.get<std::string>("path")};
}

json::Value RemoteConfig::to_json() const {
  json::Value entries = json::Value::object();
  // Entries come out in the map's byte order of names, so equal configs always write identical
  // files.
  for (const auto& [name, entry] : remotes) entries[name] = entry.to_json();
  return json::Value{{"remotes", std::move(entries)}};
}

RemoteConfig RemoteConfig::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  RemoteConfig config;
  const json::Value* remotes = r.find("remotes");
  // An absent "remotes" key gives an empty config; a present one must be an object, so null or an
  // array throws.
  if (remotes == nullptr) return config;
  if (!remotes->is_object()) throw json::invalid_type(*remotes, "a map");
  for (const auto& [name, entry] : remotes->items()) {
    // A name read from disk is checked before use, so a file naming a remote "../x" throws
    // PathTraversal rather than yielding a name that could leave the directory when joined to a
    // path.
    check_remote_name(name);
    config.remotes.emplace(name, RemoteEntry::from_json(entry));
  }
  return config;
}

namespace {

constexpr json::Stored kOmitWhenEmpty = json::Stored::OmitWhenEmpty;

// Keys are written in this order, each only when set; a SyncState with nothing set writes no keys
// at all.
const auto kSyncStateFields = json::Fields(
    json::field("last_push_at", &SyncState::last_push_at, kOmitWhenEmpty),
    json::field("last_push_seal_id", &SyncState::last_push_seal_id, kOmitWhenEmpty),
    json::field("last_pull_at", &SyncState::last_pull_at, kOmitWhenEmpty),
    json::field("last_pull_seal_id", &SyncState::last_pull_seal_id, kOmitWhenEmpty),
    json::field("remote_head", &SyncState::remote_head, kOmitWhenEmpty));

const auto kBridgeStateFields = json::Fields(
    json::field("last_imported_git_commit", &BridgeState::last_imported_git_commit, kOmitWhenEmpty),
    json::field("last_imported_seal_id", &BridgeState::last_imported_seal_id, kOmitWhenEmpty),
    json::field("imported_from_ref", &BridgeState::imported_from_ref, kOmitWhenEmpty),
    json::field("last_exported_seal_id", &BridgeState::last_exported_seal_id, kOmitWhenEmpty),
    json::field("exported_to_branch", &BridgeState::exported_to_branch, kOmitWhenEmpty),
    json::field("last_exported_git_commit", &BridgeState::last_exported_git_commit, kOmitWhenEmpty),
    json::field("last_sync_at", &BridgeState::last_sync_at, kOmitWhenEmpty));

}  // namespace

json::Value SyncState::to_json() const { return kSyncStateFields.write(*this); }

SyncState SyncState::from_json(const json::Value& value) {
  return kSyncStateFields.read(value, json::UnknownKeys::Ignore);
}

json::Value BridgeState::to_json() const { return kBridgeStateFields.write(*this); }

BridgeState BridgeState::from_json(const json::Value& value) {
  // Unlike SyncState, which ignores unknown keys, a bridge.json holding any key outside the seven
  // above is refused.
  return kBridgeStateFields.read(value, json::UnknownKeys::Refuse);
}

RemoteConfig load_remote_config(const fs::path& zelk_dir) { return load<RemoteConfig>(zelk_dir / layout::kRemotesFile); }

void save_remote_config(const fs::path& zelk_dir, const RemoteConfig& config) {
  // Every name is checked before anything is written, so one bad name leaves the existing
  // config.json untouched.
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
