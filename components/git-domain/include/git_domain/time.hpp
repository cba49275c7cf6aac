#pragma once
// One clock and one text form for instants. Every instant the system stores,
// sends or shows is whole seconds of UTC, written as 2026-12-13T04:08:14Z
// (four-digit year, two digits for the rest, no fractions), so stored texts
// of the years 1970-9999 sort in time order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace git_domain::time {

// The current time in the text form; a clock set before 1970 reads as
// 1970-01-01T00:00:00Z. Fractions of a second are dropped, not rounded.
std::string iso_now();

// The current time in whole seconds since 1970; 0 before 1970.
std::uint64_t epoch_now();

// The text form of an instant given in seconds since 1970. The year is
// zero-padded to four digits and grows a fifth digit after 9999.
std::string format_iso8601(std::uint64_t seconds);

// Reads a time stamp: "YYYY-MM-DDTHH:MM:SS", an optional fraction that is
// ignored, then nothing (UTC), "Z" or an offset "+HH:MM" / "-HH:MM". The
// result is seconds since 1970, or nothing for a text it does not accept or
// an instant before 1970.
std::optional<std::int64_t> parse_iso8601(std::string_view text);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative
// before it). The arguments are not checked: a day past the end of its month
// counts on into the next month.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

}  // namespace git_domain::time
