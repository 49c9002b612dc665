/*
 * Decodes the garbage-collection configuration from JSON and loads it from the repository's gc
 * directory. Each section has its own from_json, which reads required keys through an ObjectReader
 * that ignores unknown keys. GcConfig::from_json puts the sections together. load falls back to
 * the built-in configuration when no file is present.
 */
#include "core/store/gc_config.hpp"

#include <limits>
#include <optional>

#include "core/base/json.hpp"
#include "core/store/layout.hpp"
#include "core/base/fsutil.hpp"

namespace zelk::gc {
namespace {

namespace fs = std::filesystem;

// The order matches GcMode's enumerators, so an index and an enum value convert directly;
// reordering either one breaks both mode_name and decode_mode.
constexpr std::string_view kModeNames[] = {"manual", "scheduled", "daemon"};

std::uint8_t get_u8(const json::ObjectReader& r, std::string_view key) {
  const json::Value& value = r.require(key);
  const std::uint64_t number = json::decode_u64(value);
  // Values above 255 fail instead of wrapping: 300 is rejected rather than becoming 44.
  if (number > std::numeric_limits<std::uint8_t>::max()) throw json::invalid_value(value, "u8");
  return static_cast<std::uint8_t>(number);
}

GcMode decode_mode(const json::Value& value) {
  // decode_variant gives the position of the matching name, which is cast straight to GcMode.
  return static_cast<GcMode>(json::decode_variant(value, {kModeNames[0], kModeNames[1], kModeNames[2]}));
}

}  // namespace

std::string_view mode_name(GcMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

SpecGcConfig SpecGcConfig::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {r.get<std::uint64_t>("stale_timeout_secs"), r.get<std::uint64_t>("expiry_timeout_secs"),
          r.get<std::uint64_t>("retention_period_secs"), r.get<std::uint64_t>("grace_period_secs")};
}

StorageAllocation StorageAllocation::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {get_u8(r, "seal_pct"), get_u8(r, "working_state_pct"), get_u8(r, "security_event_pct"),
          get_u8(r, "headroom_pct")};
}

// Only the exact text "none" means uncompressed; "None" with level 3 still writes at level 3.
std::int32_t StorageConfig::object_store_level() const { return compression == "none" ? 0 : compression_level; }

StorageConfig StorageConfig::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {r.get<std::string>("compression"), r.get<std::int32_t>("compression_level"),
          r.get<std::uint64_t>("max_object_size_bytes")};
}

GcConfig GcConfig::development() { return {}; }

GcConfig GcConfig::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  GcConfig out;
  out.mode = decode_mode(r.require("mode"));
  out.budget_bytes = r.get<std::uint64_t>("budget_bytes");
  out.specs = r.get<SpecGcConfig>("specs");
  out.security_events = r.get<security::SecurityEventGcConfig>("security_events");
  out.allocation = r.get<StorageAllocation>("allocation");
  out.warning_threshold_pct = get_u8(r, "warning_threshold_pct");
  // storage is the one optional section; when it is absent, StorageConfig's defaults stay in
  // place.
  if (r.has("storage")) out.storage = r.get<StorageConfig>("storage");
  return out;
}

GcConfig GcConfig::load(const fs::path& zelk_dir) {
  const fs::path file = layout::store_dir(zelk_dir, layout::kGcDir) / layout::kGcConfigFile;
  const std::optional<fsutil::RegularFile> stored = fsutil::read_if_present(file, {.utf8 = true});
  // Only a missing file gives development(); a file that is present is parsed strictly, and any
  // failure propagates.
  return stored ? json::parse_record<GcConfig>(stored->bytes) : development();
}

}  // namespace zelk::gc
