// Tombstones: `.zelk/gc/tombstones.jsonl`, one compact JSON line for every
// spec, object or abandoned temporary file that garbage collection
// deleted. Lines are only appended; nothing in the system reads them back,
// they tell people and outside tools what went and why.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::gc {

// The kinds of deleted things, as `object_type` names them.
inline constexpr std::string_view kSpecTombstone = "spec";
inline constexpr std::string_view kObjectTombstone = "object";
// A temporary file of a write that never finished (its path below
// `objects/` stands as its id).
inline constexpr std::string_view kTemporaryTombstone = "temporary";

struct Tombstone {
  std::string id;           // the spec id, object id or temporary file's path
  std::string object_type;  // one of the kinds above
  std::string final_state;  // a spec's lifecycle state, "orphaned" or "abandoned"
  Timestamp cleaned_at;
  std::string reason;

  bool operator==(const Tombstone&) const = default;
  // Keys in field order, `cleaned_at` as RFC 3339.
  json::Value to_json() const;
};

// Appends the tombstones to `<gc_dir>/tombstones.jsonl` as whole lines in
// one write under the log's lock, creating the directory and file as
// needed. Io.
void write_tombstones(const std::filesystem::path& gc_dir, const std::vector<Tombstone>& tombstones);

}  // namespace zelk::gc
