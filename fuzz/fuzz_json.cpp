// The strict JSON reader: whatever it accepts, both writer layouts turn into
// text that reads back to the same value, and the field decoders agree with
// each other about numbers.
#include "fuzz/check.hpp"

#include "core/base/json.hpp"

namespace {

using zelk::json::Value;
namespace fuzz = zelk::fuzz;

void check_writers(const Value& value) {
  const std::string compact = zelk::json::write_compact(value);
  const Value again = fuzz::must_reparse(compact, [&] { return zelk::json::parse_strict(compact); });
  fuzz::check(zelk::json::write_compact(again) == compact, "compact text changes on a second round", compact);
  const std::string pretty = zelk::json::write_pretty(value);
  const Value from_pretty = fuzz::must_reparse(pretty, [&] { return zelk::json::parse_strict(pretty); });
  fuzz::check(zelk::json::write_compact(from_pretty) == compact, "pretty text reads back differently", pretty);
}

// An integer that more than one decoder accepts must mean the same number
// to each of them.
void check_decoders(const Value& v) {
  const auto u64 = fuzz::parsed_or_nothing([&] { return zelk::json::decode_u64(v); });
  const auto u32 = fuzz::parsed_or_nothing([&] { return zelk::json::decode_u32(v); });
  const auto i64 = fuzz::parsed_or_nothing([&] { return zelk::json::decode_i64(v); });
  const auto i32 = fuzz::parsed_or_nothing([&] { return zelk::json::decode_i32(v); });
  const auto f64 = fuzz::parsed_or_nothing([&] { return zelk::json::decode_f64(v); });
  if (u32) fuzz::check(u64 && *u64 == *u32, "decode_u32 accepts what decode_u64 reads differently");
  if (i32) fuzz::check(i64 && *i64 == *i32, "decode_i32 accepts what decode_i64 reads differently");
  if (u64 && i64) fuzz::check(static_cast<std::uint64_t>(*i64) == *u64 && *i64 >= 0, "u64 and i64 disagree");
  if (u64 || i64) fuzz::check(f64.has_value(), "decode_f64 refuses an integer");
  fuzz::parsed_or_nothing([&] { return zelk::json::decode_string(v); });
  fuzz::parsed_or_nothing([&] { return zelk::json::decode_bool(v); });
  fuzz::parsed_or_nothing([&] { return zelk::json::decode_timestamp(v); });
  fuzz::parsed_or_nothing([&] { return zelk::json::decode_string_list(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = fuzz::parsed_or_nothing([&] { return zelk::json::parse_strict(fuzz::as_text(data, size)); });
  if (!value) return 0;
  check_writers(*value);
  check_decoders(*value);
  if (value->is_array()) {
    for (const Value& item : *value) check_decoders(item);
  }
  return 0;
}
