/*
 * Tests Timestamp, an instant counted in nanoseconds from the Unix epoch, whose range ends at the
 * signed 64-bit limits, 1677-09-21 and 2262-04-11. to_rfc3339 and to_rfc3339_offset write UTC.
 * parse_rfc3339 reads any offset back into UTC, and expected_rfc3339 says why a refused text
 * failed. format expands %-directives. A default Timestamp is the epoch, so
 * Timestamp().plus_nanos(n) builds any instant from a count.
 */
#include "core/base/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace zelk {
namespace {

constexpr std::int64_t kSec = Timestamp::kNanosPerSecond;
constexpr std::int64_t k20240102 = 1'704'164'645 * kSec;  // 2024-01-02T03:04:05Z

// Pairs an instant with its one canonical RFC 3339 text.
struct WriteCase {
  std::int64_t nanos;
  std::string text;
};

// Each canonical text is also read back to the same instant.
TEST(TimestampRfc3339, WritesFewestFractionDigitsAndReadsBack) {
  // The fraction is written in groups of three digits, trimmed to the fewest that keep it exact:
  // 120 ms gives ".120" and 100 ns gives ".000000100". -kSec / 2 is half a second before the
  // epoch, so the second floors to 23:59:59 and the fraction is .500.
  const WriteCase cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {k20240102, "2024-01-02T03:04:05Z"},
      {k20240102 + 120'000'000, "2024-01-02T03:04:05.120Z"},
      {k20240102 + 123'456'000, "2024-01-02T03:04:05.123456Z"},
      {k20240102 + 123'456'789, "2024-01-02T03:04:05.123456789Z"},
      {k20240102 + 1'000, "2024-01-02T03:04:05.000001Z"},
      {k20240102 + 100, "2024-01-02T03:04:05.000000100Z"},
      {951'825'600 * kSec, "2000-02-29T12:00:00Z"},
      // Before 1970 the second and the fraction must both round downwards.
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {-kSec, "1969-12-31T23:59:59Z"},
      {-kSec / 2, "1969-12-31T23:59:59.500Z"},
      {-2'203'891'200 * kSec, "1900-03-01T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
      {std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    const auto ts = Timestamp().plus_nanos(c.nanos);
    EXPECT_EQ(ts.to_rfc3339(), c.text) << c.nanos;
    const auto parsed = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, ts) << c.text;
    // The offset form differs only in its last characters, and reads back too.
    const std::string offset_text = c.text.substr(0, c.text.size() - 1) + "+00:00";
    EXPECT_EQ(ts.to_rfc3339_offset(), offset_text) << c.nanos;
    EXPECT_EQ(Timestamp::parse_rfc3339(offset_text), ts) << offset_text;
  }
}

struct ParseCase {
  std::string text;
  std::int64_t nanos;
};

// Every text here names the same instant after its offset is applied. For example, 22:34:05-04:30
// plus four and a half hours is 03:04:05 on the next day.
TEST(TimestampRfc3339, ReadsAnyOffsetAndSpellingAsUtc) {
  const ParseCase cases[] = {
      {"2024-01-02T05:04:05+02:00", k20240102},
      {"2024-01-01T22:34:05-04:30", k20240102},
      {"2024-01-02T03:04:05-00:00", k20240102},
      {"2024-01-02t03:04:05z", k20240102},
      {"2024-01-02 03:04:05Z", k20240102},
      {"2024-01-02T03:04:05.5Z", k20240102 + 500'000'000},
      {"2024-01-02T05:04:05.000000001+02:00", k20240102 + 1},
      // Digits below a nanosecond are truncated.
      {"2024-01-02T03:04:05.1234567899Z", k20240102 + 123'456'789},
      // A leap second reads as the last nanosecond before the next minute.
      {"2016-12-31T23:59:60Z", 1'483'228'799 * kSec + kSec - 1},
      {"2017-01-01T00:59:60.5+01:00", 1'483'228'799 * kSec + kSec - 1},
  };
  for (const auto& c : cases) {
    const auto parsed = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->unix_nanos(), c.nanos) << c.text;
  }
  // Parsing keeps no offset, so writing back always gives the Z form.
  EXPECT_EQ(Timestamp::parse_rfc3339("2024-01-02T05:04:05+02:00")->to_rfc3339(), "2024-01-02T03:04:05Z");
}

// Second 60 is refused on 2024-06-15 but read on 2016-12-31 above, so a leap-second slot depends
// on the date.
TEST(TimestampRfc3339, RefusesInvalidText) {
  const char* cases[] = {
      "",
      "2024-01-02",
      "2024-01-02T03:04:05",            // no offset
      "2024-01-02T03:04Z",              // no seconds
      "2024-1-02T03:04:05Z",            // one-digit month
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-02-30T00:00:00Z",
      "2023-02-29T00:00:00Z",           // not a leap year
      "1900-02-29T00:00:00Z",           // centuries are not leap years
      "2024-04-31T00:00:00Z",
      "2024-01-02T24:00:00Z",
      "2024-01-02T03:60:00Z",
      "2024-06-15T12:00:60Z",           // second 60 outside a leap-second slot
      "2024-01-02T03:04:61Z",
      "2024-01-02X03:04:05Z",
      "2024-01-02T03:04:05Zjunk",
      "2024-01-02T03:04:05Z ",
      " 2024-01-02T03:04:05Z",
      "2024-01-02T03:04:05.Z",          // empty fraction
      "2024-01-02T03:04:05,5Z",
      "2024-01-02T03:04:05+2:00",
      "2024-01-02T03:04:05+0200",
      "2024-01-02T03:04:05+02",
      "2024-01-02T03:04:05+24:00",
      "2024-01-02T03:04:05+02:60",
      "2024-01-02T03:04:05+02:00Z",
      "2262-04-11T23:47:16.854775808Z",  // one past the representable range
      "1600-01-01T00:00:00Z",
      "9999-12-31T23:59:59Z",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Timestamp::parse_rfc3339(text).has_value()) << text;
  }
}

// expected_rfc3339 names what the text should have been, and the range messages say which end it
// fell past.
TEST(TimestampParse, SaysWhetherARefusedTextIsATimeTheRangeCannotHold) {
  constexpr std::string_view kMalformed = "an RFC 3339 date-time";
  constexpr std::string_view kAfter = "a time the store can hold: times after 2262 cannot be stored";
  constexpr std::string_view kBefore = "a time the store can hold: times before 1677 cannot be stored";
  const struct {
    const char* text;
    std::string_view expected;
  } cases[] = {
      {"yesterday", kMalformed},
      {"2999-02-30T00:00:00Z", kMalformed},  // no such day, in any range
      {"2999-01-01T00:00:00Z", kAfter},
      {"2262-04-11T23:47:16.854775808Z", kAfter},  // one past the last instant
      {"2262-04-12T00:00:00+00:10", kAfter},       // the offset moves it back, not far enough
      {"9999-12-31T23:59:60Z", kAfter},
      {"1600-01-01T00:00:00Z", kBefore},
      {"0000-01-01T00:00:00Z", kBefore},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Timestamp::parse_rfc3339(c.text).has_value()) << c.text;
    EXPECT_EQ(Timestamp::expected_rfc3339(c.text), c.expected) << c.text;
  }
}

// The 999 ms fraction is dropped rather than rounded, and -1 ns floors into the previous day's
// last second; "%%" writes a single percent sign.
TEST(TimestampFormat, ExpandsDirectivesInUtc) {
  const struct {
    std::int64_t nanos;
    const char* pattern;
    std::string expected;
  } cases[] = {
      {k20240102 + 999'000'000, "%Y%m%d-%H%M%S", "20240102-030405"},
      {k20240102, "%Y-%m-%dT%H:%M:%SZ", "2024-01-02T03:04:05Z"},
      {-1, "%Y%m%d-%H%M%S", "19691231-235959"},
      {0, "prop-%Y 100%%", "prop-1970 100%"},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Timestamp().plus_nanos(c.nanos).format(c.pattern), c.expected) << c.pattern;
  }
}

// Both an unknown letter and a "%" at the end of the pattern throw invalid_argument.
TEST(TimestampFormat, RefusesUnknownDirectives) {
  for (const char* pattern : {"%Q", "%Y%"}) {
    EXPECT_THROW(Timestamp().plus_nanos(0).format(pattern), std::invalid_argument) << pattern;
  }
}

TEST(TimestampValue, OrdersByInstantNotByText) {
  // As text the first sorts after the second; as instants it is earlier.
  const auto east = *Timestamp::parse_rfc3339("2024-01-02T03:04:05+02:00");
  // The +02:00 text above is 01:04:05 in UTC, an hour before this one.
  const auto utc = *Timestamp::parse_rfc3339("2024-01-02T02:04:05Z");
  EXPECT_LT(east, utc);
  EXPECT_GT(utc, east);
  EXPECT_EQ(*Timestamp::parse_rfc3339("2024-01-02T04:04:05+02:00"), utc);
  EXPECT_LT(Timestamp().plus_nanos(-1), Timestamp());
  EXPECT_LT(utc, utc.plus_nanos(1));
}

// Flooring, not truncation: -1 ns is second -1, and -kSec - 1 is second -2.
TEST(TimestampValue, UnixSecondsRoundTowardNegativeInfinity) {
  const struct {
    std::int64_t nanos;
    std::int64_t seconds;
  } cases[] = {{0, 0}, {kSec + kSec / 2, 1}, {-1, -1}, {-kSec, -1}, {-kSec - 1, -2}};
  for (const auto& c : cases) {
    EXPECT_EQ(Timestamp().plus_nanos(c.nanos).unix_seconds(), c.seconds) << c.nanos;
  }
  EXPECT_EQ(Timestamp::from_unix_seconds(-5).unix_nanos(), -5 * kSec);
}

// Counts only complete seconds from since up to now. 1 s + 1 ns back gives 1, 1 s − 1 ns back
// gives 0, and a since after now gives 0.
TEST(TimestampValue, WholeSecondsSinceTruncateAndNeverGoBelowZero) {
  const Timestamp now = Timestamp::from_unix_seconds(100);
  const struct {
    Timestamp since;
    std::uint64_t seconds;
  } cases[] = {
      {Timestamp::from_unix_seconds(40), 60},
      {now.plus_nanos(-kSec - 1), 1},
      {now.plus_nanos(-kSec + 1), 0},
      {now, 0},
      {Timestamp::from_unix_seconds(500), 0},
      // The two ends of the range are further apart than 64 signed bits of nanoseconds.
      {Timestamp().plus_nanos(std::numeric_limits<std::int64_t>::min()), 9223372136u},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_seconds_since(c.since, now), c.seconds) << c.since.unix_nanos();
}

// Only checks that now() reads a plausible current time, since the exact value varies between
// runs.
TEST(TimestampValue, NowReadsTheRealTimeClock) {
  EXPECT_GT(Timestamp::now(), *Timestamp::parse_rfc3339("2020-01-01T00:00:00Z"));
}

}  // namespace
}  // namespace zelk
