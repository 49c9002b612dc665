/*
 * Turns the results of a garbage-collection run into audit records and appends each one as a
 * compact JSON line. A record's id is built from a clock reading and 16 random bytes, hashed and
 * cut to 16 hex characters, and then the run's counts are copied in. to_json writes the keys in a
 * fixed order and drops skipped_details when it is empty. The logger appends the line with a
 * trailing newline.
 */
#include "core/store/gc_audit.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/store/layout.hpp"
#include "core/base/crypto.hpp"
#include "core/base/fsutil.hpp"

namespace zelk::gc_audit {

namespace {
constexpr std::size_t kIdLength = 16;
}  // namespace

std::string_view trigger_name(GcTrigger trigger) {
  // Any trigger other than Scheduled is named "manual".
  return trigger == GcTrigger::Scheduled ? "scheduled" : "manual";
}

json::Value SkippedAction::to_json() const {
  json::Value out = json::Value::object();
  out["action"] = action;
  out["reason"] = reason;
  return out;
}

std::string record_id(std::int64_t unix_nanos, const std::array<std::uint8_t, 16>& random) {
  // Example: nanos 1700 and bytes 0 through 15 give the seed "1700:[0, 1, 2, ..., 15]"; the bytes
  // are written as decimal numbers, not as characters.
  const std::string seed = fmt::format("{}:[{}]", unix_nanos, fmt::join(random, ", "));
  // Only the first 16 hex characters (64 bits) of the digest are kept.
  return crypto::blake3_hex(seed).substr(0, kIdLength);
}

GcAuditRecord GcAuditRecord::create(GcTrigger trigger, std::uint64_t planned, std::uint64_t executed,
                                    std::uint64_t skipped, std::uint64_t failed, std::uint64_t space_freed_bytes,
                                    std::uint64_t duration_ms, std::vector<SkippedAction> skipped_details) {
  std::array<std::uint8_t, 16> random{};
  crypto::fill_random(random);
  GcAuditRecord out;
  // The id uses a clock reading of its own, so it cannot be rebuilt from the record's executed_at.
  out.id = record_id(Timestamp::now().unix_nanos(), random);
  // A second reading of the clock, after the id.
  out.executed_at = Timestamp::now();
  out.triggered_by = trigger;
  out.actions_planned = planned;
  out.actions_executed = executed;
  out.actions_skipped = skipped;
  out.actions_failed = failed;
  out.space_freed_bytes = space_freed_bytes;
  out.duration_ms = duration_ms;
  out.skipped_details = std::move(skipped_details);
  return out;
}

json::Value GcAuditRecord::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["executed_at"] = executed_at.to_rfc3339();
  out["triggered_by"] = trigger_name(triggered_by);
  out["actions_planned"] = actions_planned;
  out["actions_executed"] = actions_executed;
  out["actions_skipped"] = actions_skipped;
  out["actions_failed"] = actions_failed;
  out["space_freed_bytes"] = space_freed_bytes;
  out["duration_ms"] = duration_ms;
  // With no details, the key is left out entirely rather than written as an empty array.
  if (!skipped_details.empty()) {
    json::Value list = json::Value::array();
    for (const SkippedAction& s : skipped_details) list.push_back(s.to_json());
    out["skipped_details"] = std::move(list);
  }
  return out;
}

GcAuditLogger GcAuditLogger::in_zelk_dir(const std::filesystem::path& zelk_dir) {
  return GcAuditLogger(layout::store_dir(zelk_dir, layout::kGcDir) / layout::kGcAuditFile);
}

void GcAuditLogger::write_record(const GcAuditRecord& record) const {
  // The trailing newline makes each record exactly one line of the JSONL log.
  fsutil::append_locked(path_, json::write_compact(record.to_json()) + "\n");
}

}  // namespace zelk::gc_audit
