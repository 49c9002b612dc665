// Seal files: a seal that reads writes the same bytes again, which matters
// because its id is the hash of exactly those bytes; and a text the direct
// reader of written seal files takes, the strict reader takes as the same
// seal, so that the fast road never reads what the strict one refuses.
#include "core/base/json.hpp"
#include "core/store/seal.hpp"
#include "fuzz/check.hpp"

namespace {

namespace fuzz = zelk::fuzz;
using zelk::seal::Seal;

void check_direct_reader(std::string_view text) {
  const std::optional<Seal> scanned = zelk::seal::scan_written(text);
  if (!scanned) return;
  const std::optional<Seal> strict = fuzz::parsed_or_nothing([&] { return zelk::json::parse_record<Seal>(text); });
  fuzz::check(strict.has_value(), "the direct reader takes a seal the strict reader refuses", text);
  fuzz::check(*strict == *scanned, "the direct reader reads a seal the strict reader reads otherwise", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  fuzz::check_json_record<Seal>(text);
  check_direct_reader(text);
  return 0;
}
