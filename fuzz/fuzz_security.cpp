// Lines of the security event log and the retention settings of the
// garbage-collection configuration; the first byte picks the record.
#include "core/store/security.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace security = zelk::security;
  const std::string_view text = zelk::fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    zelk::fuzz::check_json_record<security::SecurityEvent>(text);
  } else {
    zelk::fuzz::check_json_record<security::SecurityEventGcConfig>(text);
  }
  return 0;
}
