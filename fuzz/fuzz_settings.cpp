// The settings file, `.zelk/settings.json`.
#include "core/store/settings.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every byte of the input is the settings text; no first byte chooses a record.
  zelk::fuzz::check_json_record<zelk::settings::ZelkSettings>(zelk::fuzz::as_text(data, size));
  return 0;
}
