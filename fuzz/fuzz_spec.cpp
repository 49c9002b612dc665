// Spec files, `.zelk/specs/<id>.json`.
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/store/spec.hpp"
#include "fuzz/check.hpp"

namespace {

using zelk::spec::Spec;

// A text read directly is read as the strict reader reads it, and a record
// as written (pretty, as the store writes it) is read directly.
void check_direct_read(std::string_view text) {
  const std::optional<Spec> direct = zelk::spec::scan_written(text);
  const auto strict = zelk::fuzz::parsed_or_nothing([&] { return zelk::json::parse_record<Spec>(text); });
  if (direct) {
    zelk::fuzz::check(strict.has_value(), "a text read directly is refused by the strict reader", text);
    zelk::fuzz::check(*direct == *strict, "a text read directly differs from the strict reader's record", text);
  }
  if (!strict) return;
  const std::string written = zelk::json::write_pretty(strict->to_json());
  const std::optional<Spec> again = zelk::spec::scan_written(written);
  if (again) zelk::fuzz::check(*again == *strict, "a written record read directly differs", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelk::fuzz::as_text(data, size);
  zelk::fuzz::check_json_record<Spec>(text);
  check_direct_read(text);
  return 0;
}
