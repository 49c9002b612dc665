/*
 * Serializes the pending convergence record to and from JSON and keeps it at one fixed path under
 * the .zelk directory. to_json and from_json define the file's shape. object_bytes and object_ids
 * use the same to_json output to derive the id set that garbage collection must keep. load, save
 * and remove are the only file operations.
 */
#include "core/store/convergence_pending.hpp"

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/store/layout.hpp"

namespace zelk::convergence_pending {
namespace {

namespace fs = std::filesystem;

fs::path file_path(const fs::path& zelk_dir) { return zelk_dir / layout::kConvergencePendingFile; }

}  // namespace

json::Value ShadowResult::to_json() const { return json::Value::array({path, object_id}); }

ShadowResult ShadowResult::from_json(const json::Value& value) {
  auto [path, object_id] = json::decode_string_pair(value);
  return {std::move(path), std::move(object_id)};
}

json::Value PendingConvergence::to_json() const {
  json::Value out = json::Value::object();
  out["type"] = kRecordType;
  out["specs"] = specs;
  out["merged_files"] = merged_files;
  out["is_clean"] = is_clean;
  out["timestamp"] = timestamp.to_rfc3339();
  out["shadow_results"] = json::array_of(shadow_results);
  return out;
}

PendingConvergence PendingConvergence::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  const json::Value& type = r.require("type");
  // The type is checked before any other key, so a record of another kind fails as an invalid
  // value of type.
  if (json::decode_string(type) != kRecordType) throw json::invalid_value(type, "\"convergence_v3\"");
  PendingConvergence out;
  out.specs = r.get<std::vector<std::string>>("specs");
  out.merged_files = r.get<std::vector<std::string>>("merged_files");
  out.is_clean = r.get<bool>("is_clean");
  out.timestamp = r.get<Timestamp>("timestamp");
  for (const json::Value& shadow : json::decode_array(r.require("shadow_results"))) {
    out.shadow_results.push_back(ShadowResult::from_json(shadow));
  }
  return out;
}

std::string PendingConvergence::object_bytes() const { return json::write_compact(to_json()); }

std::vector<std::string> PendingConvergence::object_ids() const {
  std::vector<std::string> ids;
  // One slot per shadow result plus one for the run record itself.
  ids.reserve(shadow_results.size() + 1);
  for (const ShadowResult& shadow : shadow_results) ids.push_back(shadow.object_id);
  // The record's own id is the hash of its compact bytes and comes last, after the shadow ids in
  // record order.
  ids.push_back(hash::hash_bytes(object_bytes()));
  return ids;
}

std::optional<PendingConvergence> load(const fs::path& zelk_dir) {
  const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(file_path(zelk_dir), {.utf8 = true});
  if (!file) return std::nullopt;
  return json::parse_record<PendingConvergence>(file->bytes);
}

void save(const fs::path& zelk_dir, const PendingConvergence& record) {
  fsutil::atomic_write(file_path(zelk_dir), json::write_pretty(record.to_json()));
}

void remove(const fs::path& zelk_dir) {
  // The error code absorbs both a missing file and a failed removal.
  std::error_code ignored;
  fs::remove(file_path(zelk_dir), ignored);
}

}  // namespace zelk::convergence_pending
