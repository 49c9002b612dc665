// UTC timestamps with nanosecond precision, written and read as RFC 3339.
// Times are compared as values, never as text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

class Timestamp {
 public:
  constexpr Timestamp() = default;
  static Timestamp from_unix_seconds(std::int64_t seconds) { return Timestamp(seconds * kNanosPerSecond); }
  // The real-time clock, nanosecond resolution.
  static Timestamp now();

  // "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the fewest fraction
  // digits (0, 3, 6 or 9) that hold the value exactly.
  std::string to_rfc3339() const;
  // The same text with the offset written "+00:00" instead of "Z": the form
  // the context report shows its times in.
  std::string to_rfc3339_offset() const;
  // Any RFC 3339 date-time ("T"/"t"/" " separator, "Z"/"z" or +hh:mm/-hh:mm
  // offset), converted to UTC; nullopt when invalid or outside the int64
  // nanosecond range (about 1677..2262). Fraction digits past the ninth are
  // truncated. A leap second (hh:mm:60 that is 23:59:60 UTC on a month's last
  // day) reads as 23:59:59.999999999; any other second 60 is invalid.
  static std::optional<Timestamp> parse_rfc3339(std::string_view text);
  // What a text parse_rfc3339 refused should have been, to end an error's
  // "expected ...": "an RFC 3339 date-time", or for a valid date-time the
  // range cannot hold, that times after 2262 (or before 1677) cannot be
  // stored, since no rewriting of the text mends that.
  static std::string_view expected_rfc3339(std::string_view refused);
  // Formats the UTC time with the directives %Y %m %d %H %M %S (zero-padded)
  // and %%, e.g. "%Y%m%d-%H%M%S"; other text is copied. Any other directive
  // throws std::invalid_argument. Independent of the C locale.
  std::string format(const char* pattern) const;

  constexpr std::int64_t unix_nanos() const { return nanos_; }
  // Whole seconds, rounded toward negative infinity.
  std::int64_t unix_seconds() const;

  constexpr auto operator<=>(const Timestamp&) const = default;
  Timestamp plus_nanos(std::int64_t delta) const { return Timestamp(nanos_ + delta); }

  static constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

 private:
  constexpr explicit Timestamp(std::int64_t nanos) : nanos_(nanos) {}
  std::int64_t nanos_ = 0;
};

// The whole seconds from `since` to `now`, truncated; 0 when `since` is
// not earlier. The idle ages of specs are counted this way.
std::uint64_t whole_seconds_since(Timestamp since, Timestamp now);

}  // namespace zelk
