// The record a seal leaves beside the workspace index while it writes:
// `workspaces/<ws>/sealing.json`. A seal writes it once its id is final,
// before its seal file, and removes it after its last write; whatever a
// kill stopped in between, the record says what the seal replaces and
// what is left to write, so that the next call under the repository lock
// finishes that seal (its life: core/repo/sealing_record). Nothing else
// ever takes a seal for an unfinished one.
//
// Writers hold the repository lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json_fwd.hpp"
#include "core/store/applied_merge.hpp"

namespace zelk::sealing_record {

struct SealingRecord {
  std::string seal;                       // the seal's id
  std::optional<std::string> head;        // the HEAD it replaces (none: the workspace had none)
  std::optional<std::string> spec_head;   // the head of its spec it replaces, where it had one
  std::optional<std::string> made_from;   // HEAD's seal, where the seal was made from it (seal_writer::ParentHead)
  // The merge applied over HEAD that the seal records (core/repo/applied_merge).
  std::optional<applied_merge::AppliedMerge> applied;
  bool selective = false;  // a selective seal: its spec's claim and status stay

  bool operator==(const SealingRecord&) const = default;

  // {"seal", "head", "spec_head", "made_from", "applied", "selective"},
  // the optional ones null when absent; every key required, unknown keys
  // refused, every id a full seal id. ZelkError::Json.
  json::Value to_json() const;
  static SealingRecord from_json(const json::Value& value);
};

// The record of the workspace in `workspace_dir`; none when nothing is at
// its path. A record that is there but cannot be read is damage, never
// absence: Io or Json naming the file, saying what is wrong with it and
// that restoring a seal removes it (workspace_record::damaged).
std::optional<SealingRecord> load(const std::filesystem::path& workspace_dir);
// Replaces the record atomically. Io.
void save(const std::filesystem::path& workspace_dir, const SealingRecord& record);
// Removes whatever is at the record's path as itself
// (workspace_record::remove; crash point "sealing_record.removed").
void remove(const std::filesystem::path& workspace_dir);

}  // namespace zelk::sealing_record
