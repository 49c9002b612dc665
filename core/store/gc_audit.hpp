// The garbage-collection audit log: `.zelk/gc/audit.jsonl`, one compact JSON
// record per executed plan, appended under an exclusive flock. Nothing in
// the system reads it back; it is for people and outside tools.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::gc_audit {

enum class GcTrigger : std::uint8_t { Manual, Scheduled };

// "manual" or "scheduled".
std::string_view trigger_name(GcTrigger trigger);

struct SkippedAction {
  std::string action;
  std::string reason;

  bool operator==(const SkippedAction&) const = default;
  json::Value to_json() const;
};

struct GcAuditRecord {
  std::string id;  // 16 lowercase hex characters
  Timestamp executed_at;
  GcTrigger triggered_by = GcTrigger::Manual;
  std::uint64_t actions_planned = 0;
  std::uint64_t actions_executed = 0;
  std::uint64_t actions_skipped = 0;
  std::uint64_t actions_failed = 0;
  std::uint64_t space_freed_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::vector<SkippedAction> skipped_details;  // left out of the JSON when empty

  // A record with a fresh id, executed now.
  static GcAuditRecord create(GcTrigger trigger, std::uint64_t planned, std::uint64_t executed,
                              std::uint64_t skipped, std::uint64_t failed, std::uint64_t space_freed_bytes,
                              std::uint64_t duration_ms, std::vector<SkippedAction> skipped_details);

  json::Value to_json() const;
};

// The id of a record made at `unix_nanos` with these random bytes: the first
// 16 hex characters of the BLAKE3 digest of "<nanos>:[b0, b1, ..., b15]".
std::string record_id(std::int64_t unix_nanos, const std::array<std::uint8_t, 16>& random);

class GcAuditLogger {
 public:
  explicit GcAuditLogger(std::filesystem::path log_path) : path_(std::move(log_path)) {}
  // The logger of `<zelk_dir>/gc/audit.jsonl`; Io naming a link in place
  // of `gc/` (layout::store_dir).
  static GcAuditLogger in_zelk_dir(const std::filesystem::path& zelk_dir);

  const std::filesystem::path& path() const { return path_; }
  // Appends the record as one line, creating the directory and file.
  void write_record(const GcAuditRecord& record) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zelk::gc_audit
