/*
 * Converts between seconds since the 1970 epoch and ISO 8601 text in UTC. Formatting splits the
 * seconds into calendar fields, while parsing reads fields at fixed positions, turns the date into
 * a day count and then applies the zone offset. Both calendar conversions use years that start on
 * 1 March, which puts the leap day last. Times before the epoch are not represented: the clock
 * reading is clamped to zero and the parser returns no value.
 */
#include "git_domain/time.hpp"

#include <chrono>
#include <cstdio>

namespace git_domain::time {

namespace {

struct CivilTime {
  std::uint64_t year;
  unsigned month;
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// Howard Hinnant's civil-from-days, on non-negative day counts only.
CivilTime civil_from_seconds(std::uint64_t seconds) {
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t secs_of_day = seconds % 86400;
  // Shifts the origin from 1970-01-01 to 0000-03-01. The calendar repeats every 400 years, or
  // 146097 days, which is one era.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era,
  // 0 to 399.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March, 0 to 11; five of them span 153 days. For second 0, doy is 306, mp
  // is 10 and the date comes out as 1 January.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began in the previous calendar year,
  // hence the added one.
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{year,
                   month,
                   day,
                   static_cast<unsigned>(secs_of_day / 3600),
                   static_cast<unsigned>((secs_of_day % 3600) / 60),
                   static_cast<unsigned>(secs_of_day % 60)};
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  // The end of the text counts as a boundary; anything beyond it does not.
  if (pos >= text.size()) return pos == text.size();
  const auto byte = static_cast<unsigned char>(text[pos]);
  return (byte & 0xC0) != 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Signs that may stand in place of a field's first digit: "+5" reads as 5 and, where minus is
// allowed, "-5" as -5.
enum class Signs { None, PlusOnly, PlusOrMinus };

// Reads the two-byte field [pos, pos + 2): two ASCII digits, or a sign the
// field allows followed by one digit.
std::optional<std::int64_t> read_two(std::string_view text, std::size_t pos, Signs signs) {
  if (pos + 2 > text.size() || !is_char_boundary(text, pos) || !is_char_boundary(text, pos + 2)) {
    return std::nullopt;
  }
  const char a = text[pos];
  const char b = text[pos + 1];
  // Each accepted form ends in a digit, so the second byte is settled before the first is
  // interpreted.
  if (!is_digit(b)) return std::nullopt;
  const std::int64_t low = b - '0';
  if (is_digit(a)) return (a - '0') * 10 + low;
  if (a == '+' && signs != Signs::None) return low;
  if (a == '-' && signs == Signs::PlusOrMinus) return -low;
  return std::nullopt;
}

// The year field [0, 4): four digits, or a sign and three digits.
std::optional<std::int64_t> read_year(std::string_view text) {
  if (text.size() < 4 || !is_char_boundary(text, 4)) return std::nullopt;
  std::int64_t value = 0;
  std::size_t first = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    first = 1;
  }
  for (std::size_t i = first; i < 4; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::uint64_t epoch_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string iso_now() { return format_iso8601(epoch_now()); }

std::string format_iso8601(std::uint64_t seconds) {
  const CivilTime t = civil_from_seconds(seconds);
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%04llu-%02u-%02uT%02u:%02u:%02uZ",
                              static_cast<unsigned long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Inverse of the date part of civil_from_seconds, but also valid for negative years. For
// 1970-01-01, y is 1969, era 4, doe 135080, and the result is 0.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t m = month;
  const std::int64_t y = m <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives era
  // -1 and yoe 399, keeping yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The bytes between the fields are not examined, so a space may stand where the T usually is. Text
// without a zone is taken as UTC.
std::optional<std::int64_t> parse_iso8601(std::string_view text) {
  const auto year = read_year(text);
  const auto month = read_two(text, 5, Signs::PlusOnly);
  const auto day = read_two(text, 8, Signs::PlusOnly);
  const auto hour = read_two(text, 11, Signs::PlusOrMinus);
  const auto minute = read_two(text, 14, Signs::PlusOrMinus);
  const auto second = read_two(text, 17, Signs::PlusOrMinus);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  std::int64_t t = days_from_civil(*year, static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day)) * 86400 +
                   *hour * 3600 + *minute * 60 + *second;

  // The seconds field ends at byte 19, and reading it has proved the text is that long. Fraction
  // digits are skipped without rounding.
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
  }
  if (pos < text.size()) {
    const char designator = text[pos];
    if (designator == '+' || designator == '-') {
      const auto offset_hours = read_two(text, pos + 1, Signs::PlusOrMinus);
      const auto offset_minutes = read_two(text, pos + 4, Signs::PlusOrMinus);
      if (!offset_hours || !offset_minutes) return std::nullopt;
      const std::int64_t offset = *offset_hours * 3600 + *offset_minutes * 60;
      // Local time with a plus offset is ahead of UTC, so the offset is subtracted:
      // 1970-01-01T02:00:00+02:00 gives 0.
      t = designator == '+' ? t - offset : t + offset;
    } else if (designator != 'Z') {
      return std::nullopt;
    }
  }
  // Tested after the offset is applied, so 1970-01-01T00:00:00+01:00, which is -3600, is refused.
  if (t < 0) return std::nullopt;
  return t;
}

}  // namespace git_domain::time
