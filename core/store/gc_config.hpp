// The garbage-collection configuration: `.zelk/gc/config.json`, the storage
// budget and pressure threshold, spec lifecycle timeouts, security-event
// retentions and the object-store settings. The system only reads the file
// (afresh on every use); a missing file means the built-in configuration.
// Reading is strict: every key is required (except `storage`), values must
// fit their field exactly, a repeated key fails; unknown keys are ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json_fwd.hpp"
#include "core/store/security.hpp"

namespace zelk::gc {

enum class GcMode : std::uint8_t { Manual, Scheduled, Daemon };

// "manual", "scheduled" or "daemon".
std::string_view mode_name(GcMode mode);

// Idle times, in seconds, after which the plan moves or removes specs.
struct SpecGcConfig {
  std::uint64_t stale_timeout_secs = 7200;
  std::uint64_t expiry_timeout_secs = 86400;
  std::uint64_t retention_period_secs = 604800;
  std::uint64_t grace_period_secs = 3600;
  bool operator==(const SpecGcConfig&) const = default;
  static SpecGcConfig from_json(const json::Value& value);
};

// Shares of the budget in percent; held, not enforced (they need not sum
// to 100).
struct StorageAllocation {
  std::uint8_t seal_pct = 60;
  std::uint8_t working_state_pct = 25;
  std::uint8_t security_event_pct = 10;
  std::uint8_t headroom_pct = 5;
  bool operator==(const StorageAllocation&) const = default;
  static StorageAllocation from_json(const json::Value& value);
};

// The object-store settings every opening of a repository derives.
struct StorageConfig {
  std::string compression = "zstd";  // exactly "none" stores objects uncompressed
  std::int32_t compression_level = 3;
  std::uint64_t max_object_size_bytes = 104857600;  // decompression limit
  bool operator==(const StorageConfig&) const = default;

  // compression "zstd", level 3, limit 104857600.
  static StorageConfig defaults() { return {}; }
  // The level the object store writes with: 0 (uncompressed) when
  // `compression` is exactly "none", otherwise `compression_level`.
  std::int32_t object_store_level() const;
  static StorageConfig from_json(const json::Value& value);
};

struct GcConfig {
  GcMode mode = GcMode::Manual;
  std::uint64_t budget_bytes = 5368709120;  // 5 GiB
  SpecGcConfig specs;
  security::SecurityEventGcConfig security_events;
  StorageAllocation allocation;
  std::uint8_t warning_threshold_pct = 80;
  StorageConfig storage;
  bool operator==(const GcConfig&) const = default;

  // The built-in configuration: every default above (retentions 730, 180
  // and 30 days).
  static GcConfig development();
  // Reads `gc/config.json` in the `.zelk` directory `zelk_dir` by fsutil's
  // rules. Nothing there gives development(); anything but a readable
  // regular UTF-8 file (a link, a directory): Io naming it; not a valid
  // configuration: Json with the reader's message.
  static GcConfig load(const std::filesystem::path& zelk_dir);
  static GcConfig from_json(const json::Value& value);
};

}  // namespace zelk::gc
