// The garbage-collection configuration, `.zelk/gc/config.json`. It has no
// writer of its own; its retention part has, and must read back.
#include "core/base/json.hpp"
#include "core/store/gc_config.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = zelk::fuzz;
  using zelk::gc::GcConfig;
  const auto config = fuzz::parsed_or_nothing(
      [&] { return zelk::json::parse_record<GcConfig>(fuzz::as_text(data, size)); });
  if (!config) return 0;
  fuzz::check_json_record<zelk::security::SecurityEventGcConfig>(
      zelk::json::write_compact(config->security_events.to_json()));
  return 0;
}
