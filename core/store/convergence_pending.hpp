// The pending record of a seal-tree convergence:
// `.zelk/convergence_v3_pending.json`. A run stores each merged text as an
// object (its "shadow result") and its own record as an object, then writes
// this file; materializing the run writes the shadow results into the
// working tree and removes the file. Until then the file is the only place
// that names those objects, so garbage collection keeps every object it
// names.
//
// Writers store the objects and write this file under one hold of the
// repository lock: collection holds that lock from its scan of the objects
// to its last deletion, so it sees either both or neither.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::convergence_pending {

// The value of the record's "type" key.
inline constexpr std::string_view kRecordType = "convergence_v3";

// One merged text: the path it belongs at and the object holding it.
struct ShadowResult {
  std::string path;
  std::string object_id;

  bool operator==(const ShadowResult&) const = default;
  // A [path, object id] list.
  json::Value to_json() const;
  static ShadowResult from_json(const json::Value& value);
};

struct PendingConvergence {
  std::vector<std::string> specs;         // the spec ids as the caller passed them
  std::vector<std::string> merged_files;  // the merged paths, in report order
  bool is_clean = true;
  Timestamp timestamp;
  std::vector<ShadowResult> shadow_results;  // one per merged file, same order

  bool operator==(const PendingConvergence&) const = default;

  // Keys "type", "specs", "merged_files", "is_clean", "timestamp",
  // "shadow_results" (a list of [path, object id] pairs), in that order.
  json::Value to_json() const;
  // Every key is required and "type" must be kRecordType; other keys are
  // ignored. ZelkError::Json.
  static PendingConvergence from_json(const json::Value& value);

  // The run record as it is stored in the object store: the compact JSON
  // of to_json(). Its object id is the run's convergence seal id.
  std::string object_bytes() const;

  // The object ids the record names: every shadow result's and the run
  // record's own (the id of object_bytes()).
  std::vector<std::string> object_ids() const;
};

// The record in `zelk_dir`; none when nothing is at its path. Io when it
// cannot be read or is not UTF-8, Json when it does not parse.
std::optional<PendingConvergence> load(const std::filesystem::path& zelk_dir);
// Removes the file once its run is materialized; nothing there, or a
// failure to remove it, changes nothing else. Never fails.
void remove(const std::filesystem::path& zelk_dir);
// Replaces the file atomically with the record's pretty JSON, so that
// collection never reads half a record. Io.
void save(const std::filesystem::path& zelk_dir, const PendingConvergence& record);

}  // namespace zelk::convergence_pending
