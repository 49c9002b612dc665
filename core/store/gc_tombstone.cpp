/*
 * Serializes tombstones as compact JSON lines and appends the whole batch to the gc directory's
 * tombstone log in one call.
 */
#include "core/store/gc_tombstone.hpp"

#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/store/layout.hpp"

namespace zelk::gc {

json::Value Tombstone::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["object_type"] = object_type;
  out["final_state"] = final_state;
  out["cleaned_at"] = cleaned_at.to_rfc3339();
  out["reason"] = reason;
  return out;
}

void write_tombstones(const std::filesystem::path& gc_dir, const std::vector<Tombstone>& tombstones) {
  // An empty batch returns before touching the log, so no file is created.
  if (tombstones.empty()) return;
  std::string lines;
  for (const Tombstone& tombstone : tombstones) {
    json::append_compact(lines, tombstone.to_json());
    lines += '\n';
  }
  // One append for the whole batch keeps its lines together.
  fsutil::append_locked(gc_dir / layout::kGcTombstonesFile, lines);
}

}  // namespace zelk::gc
