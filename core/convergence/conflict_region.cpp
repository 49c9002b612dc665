/*
 * Converts a ConflictRegion to and from JSON: to_json writes its four line fields, and from_json
 * reads them back into a fresh region, so `unaligned` keeps its default false after a round trip.
 */
#include "core/convergence/conflict_region.hpp"

#include "core/base/json.hpp"

namespace zelk::convergence {

json::Value ConflictRegion::to_json() const {
  return json::Value{{"base_start", base_start},
                     {"base_lines", base_lines},
                     {"left_lines", left_lines},
                     {"right_lines", right_lines}};
}

ConflictRegion ConflictRegion::from_json(const json::Value& value) {
  // Keys other than the four named here are skipped, not refused.
  const json::ObjectReader reader(value, json::UnknownKeys::Ignore,
                                  {"base_start", "base_lines", "left_lines", "right_lines"});
  ConflictRegion region;
  region.base_start = reader.get<std::uint64_t>("base_start");
  region.base_lines = reader.get<std::vector<std::string>>("base_lines");
  region.left_lines = reader.get<std::vector<std::string>>("left_lines");
  region.right_lines = reader.get<std::vector<std::string>>("right_lines");
  return region;
}

}  // namespace zelk::convergence
