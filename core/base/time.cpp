#include "core/base/time.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>

namespace zelk {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

struct CivilTime {
  CivilDate date;
  unsigned hour, minute, second;
  std::int64_t nanos;  // 0..999'999'999
};

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date. Eras of 400 years
// make the arithmetic exact for any year without tables or the C library.
constexpr std::int64_t days_from_civil(CivilDate d) {
  const std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;                                // [0, 399]
  const std::int64_t mp = (d.month + 9) % 12;                            // March = 0
  const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;               // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;        // [0, 146096]
  return era * 146'097 + doe - 719'468;
}

constexpr CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool is_leap_year(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

CivilTime to_civil(std::int64_t unix_nanos) {
  const std::int64_t seconds = floor_div(unix_nanos, Timestamp::kNanosPerSecond);
  // Taken as a remainder: seconds * 1e9 itself can leave the int64 range.
  std::int64_t nanos = unix_nanos % Timestamp::kNanosPerSecond;
  if (nanos < 0) nanos += Timestamp::kNanosPerSecond;
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const auto second_of_day = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  return {civil_from_days(days), second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, nanos};
}

// A cursor over the text being parsed; every reader fails softly so the
// parser can stay a straight sequence of steps.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek_digit() const { return !at_end() && is_digit(text_[pos_]); }

  // Exactly `width` decimal digits.
  std::optional<unsigned> digits(std::size_t width) {
    if (text_.size() - pos_ < width) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += width;
    return value;
  }

  // Consumes one character if it is one of `choices`; returns it or '\0'.
  char one_of(std::string_view choices) {
    if (at_end() || choices.find(text_[pos_]) == std::string_view::npos) return '\0';
    return text_[pos_++];
  }

  char next() { return text_[pos_++]; }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// One or more digits after the dot. Digits past the ninth are below our
// resolution and are dropped (truncation, so the instant never moves forward).
std::optional<std::int64_t> parse_fraction(Cursor& in) {
  if (!in.peek_digit()) return std::nullopt;
  std::int64_t nanos = 0;
  std::int64_t scale = Timestamp::kNanosPerSecond;
  while (in.peek_digit()) {
    const int digit = in.next() - '0';
    if (scale > 1) {
      scale /= 10;
      nanos += digit * scale;
    }
  }
  return nanos;
}

// "Z"/"z" gives 0; "+hh:mm"/"-hh:mm" gives the offset east of UTC in seconds.
std::optional<std::int64_t> parse_offset(Cursor& in) {
  if (in.one_of("Zz")) return 0;
  const char sign = in.one_of("+-");
  if (!sign) return std::nullopt;
  const auto hours = in.digits(2);
  if (!hours || *hours > 23 || !in.one_of(":")) return std::nullopt;
  const auto minutes = in.digits(2);
  if (!minutes || *minutes > 59) return std::nullopt;
  const std::int64_t offset = *hours * 3600 + *minutes * 60;
  return sign == '-' ? -offset : offset;
}

std::optional<CivilDate> parse_date(Cursor& in) {
  const auto year = in.digits(4);
  if (!year || !in.one_of("-")) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.one_of("-")) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return CivilDate{*year, *month, *day};
}

// seconds * 1e9 + fraction, or nullopt when it leaves the int64 range. Near
// the lower limit the whole second alone does not fit while the sum does, so
// a negative second borrows one from the fraction first.
std::optional<std::int64_t> checked_nanos(std::int64_t seconds, std::int64_t fraction) {
  if (seconds < 0 && fraction > 0) {
    seconds += 1;
    fraction -= Timestamp::kNanosPerSecond;
  }
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(seconds, Timestamp::kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, fraction, &nanos)) {
    return std::nullopt;
  }
  return nanos;
}

// A leap second is only ever inserted as 23:59:60 UTC on the last day of a
// month. Unix time has no slot for it, so it reads as the last nanosecond of
// 23:59:59: order with its neighbours is kept and nothing valid is refused.
bool is_leap_second_slot(std::int64_t unix_nanos) {
  const CivilTime utc = to_civil(unix_nanos);
  const bool at_month_end = utc.date.day == days_in_month(utc.date.year, utc.date.month);
  return utc.hour == 23 && utc.minute == 59 && utc.second == 59 && at_month_end;
}

// The instant a well-formed RFC 3339 text names, in seconds since the epoch
// and nanoseconds past them, whatever its year (0000..9999); none when the
// text is not one. A second 60 reads as the last nanosecond of second 59.
struct Instant {
  std::int64_t seconds = 0;
  std::int64_t fraction = 0;
  bool leap = false;
};

std::optional<Instant> parse_instant(std::string_view text) {
  Cursor in(text);
  const auto date = parse_date(in);
  if (!date || !in.one_of("Tt ")) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.one_of(":")) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.one_of(":")) return std::nullopt;
  const auto second = in.digits(2);
  if (!second || *second > 60) return std::nullopt;
  std::int64_t fraction = 0;
  if (in.one_of(".")) {
    const auto parsed = parse_fraction(in);
    if (!parsed) return std::nullopt;
    fraction = *parsed;
  }
  const auto offset = parse_offset(in);
  if (!offset || !in.at_end()) return std::nullopt;
  const bool leap = *second == 60;
  const std::int64_t seconds = days_from_civil(*date) * kSecondsPerDay + *hour * 3600 + *minute * 60 +
                               (leap ? 59 : *second) - *offset;
  return Instant{seconds, leap ? Timestamp::kNanosPerSecond - 1 : fraction, leap};
}

}  // namespace

Timestamp Timestamp::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Timestamp(static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec);
}

std::int64_t Timestamp::unix_seconds() const { return floor_div(nanos_, kNanosPerSecond); }

std::uint64_t whole_seconds_since(Timestamp since, Timestamp now) {
  // The difference of two 64-bit nanosecond counts may pass 64 bits.
  __extension__ using Wide = __int128;
  const Wide nanos = Wide(now.unix_nanos()) - Wide(since.unix_nanos());
  return nanos > 0 ? static_cast<std::uint64_t>(nanos / Timestamp::kNanosPerSecond) : 0;
}

namespace {

// `value` as exactly `width` decimal digits at `at`; returns their end.
char* put_digits(char* at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

// The longest text put_date_time writes, with room for an offset.
constexpr std::size_t kDateTimeRoom = 40;

// "YYYY-MM-DDTHH:MM:SS" and the fewest fraction digits (none, 3, 6 or 9)
// that hold `unix_nanos` exactly, at `at`; returns their end. Written digit
// by digit: a log writes a time for every seal it lists.
char* put_date_time(char* at, std::int64_t unix_nanos) {
  const CivilTime t = to_civil(unix_nanos);
  // The int64 range spans the years 1677..2262, so the year is always four digits.
  at = put_digits(at, static_cast<std::uint64_t>(t.date.year), 4);
  *at++ = '-';
  at = put_digits(at, t.date.month, 2);
  *at++ = '-';
  at = put_digits(at, t.date.day, 2);
  *at++ = 'T';
  at = put_digits(at, t.hour, 2);
  *at++ = ':';
  at = put_digits(at, t.minute, 2);
  *at++ = ':';
  at = put_digits(at, t.second, 2);
  const auto nanos = static_cast<std::uint64_t>(t.nanos);
  if (nanos == 0) return at;  // a whole second has no fraction
  *at++ = '.';
  if (nanos % 1'000'000 == 0) return put_digits(at, nanos / 1'000'000, 3);
  if (nanos % 1'000 == 0) return put_digits(at, nanos / 1'000, 6);
  return put_digits(at, nanos, 9);
}

std::string date_time_with(std::int64_t unix_nanos, std::string_view offset) {
  char text[kDateTimeRoom];
  char* end = put_date_time(text, unix_nanos);
  end = std::copy(offset.begin(), offset.end(), end);
  return std::string(text, end);
}

}  // namespace

std::string Timestamp::to_rfc3339() const { return date_time_with(nanos_, "Z"); }

std::string Timestamp::to_rfc3339_offset() const { return date_time_with(nanos_, "+00:00"); }

std::optional<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
  const std::optional<Instant> instant = parse_instant(text);
  if (!instant) return std::nullopt;
  const auto checked = checked_nanos(instant->seconds, instant->fraction);
  if (!checked) return std::nullopt;
  if (instant->leap && !is_leap_second_slot(*checked)) return std::nullopt;
  return Timestamp(*checked);
}

std::string_view Timestamp::expected_rfc3339(std::string_view refused) {
  const std::optional<Instant> instant = parse_instant(refused);
  if (!instant || checked_nanos(instant->seconds, instant->fraction)) return "an RFC 3339 date-time";
  return instant->seconds > 0 ? "a time the store can hold: times after 2262 cannot be stored"
                              : "a time the store can hold: times before 1677 cannot be stored";
}

std::string Timestamp::format(const char* pattern) const {
  const CivilTime t = to_civil(nanos_);
  std::string out;
  auto out_it = std::back_inserter(out);
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'Y': fmt::format_to(out_it, "{:04}", t.date.year); break;
      case 'm': fmt::format_to(out_it, "{:02}", t.date.month); break;
      case 'd': fmt::format_to(out_it, "{:02}", t.date.day); break;
      case 'H': fmt::format_to(out_it, "{:02}", t.hour); break;
      case 'M': fmt::format_to(out_it, "{:02}", t.minute); break;
      case 'S': fmt::format_to(out_it, "{:02}", t.second); break;
      case '%': out += '%'; break;
      default:
        // Patterns are constants of our own code: an unknown directive is a
        // programming error, not something to guess about.
        throw std::invalid_argument(std::string("unsupported time format pattern: ") + pattern);
    }
  }
  return out;
}

}  // namespace zelk
