// RFC 3339 reading: any accepted date-time writes a UTC text that reads
// back to the same instant and writes identically again.
#include "core/base/time.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = zelk::fuzz;
  using zelk::Timestamp;
  const std::optional<Timestamp> parsed = Timestamp::parse_rfc3339(fuzz::as_text(data, size));
  if (!parsed) return 0;
  const std::string written = parsed->to_rfc3339();
  const std::optional<Timestamp> again = Timestamp::parse_rfc3339(written);
  fuzz::check(again.has_value(), "written time does not read back", written);
  fuzz::check(*again == *parsed, "written time reads back as another instant", written);
  fuzz::check(again->to_rfc3339() == written, "time writes differently the second time", written);
  return 0;
}
