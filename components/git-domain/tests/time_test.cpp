#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "git_domain/time.hpp"

namespace {

namespace t = git_domain::time;

TEST(FormatIso8601, KnownInstants) {
  EXPECT_EQ(t::format_iso8601(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(t::format_iso8601(86400), "1970-01-02T00:00:00Z");
  EXPECT_EQ(t::format_iso8601(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(t::format_iso8601(1797134894), "2026-12-13T04:08:14Z");
  EXPECT_EQ(t::format_iso8601(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(t::format_iso8601(253402300800), "10000-01-01T00:00:00Z");
  // Even the largest input formats without overflowing into garbage.
  EXPECT_EQ(t::format_iso8601(UINT64_MAX).back(), 'Z');
}

TEST(DaysFromCivil, CountsAcrossEpochAndMonthEnds) {
  EXPECT_EQ(t::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(t::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(t::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(t::days_from_civil(1600, 1, 1), -135140);
  EXPECT_EQ(t::days_from_civil(0, 3, 1), -719468);
  EXPECT_EQ(t::days_from_civil(-1, 3, 1), -719468 - 366);  // year 0 is a leap year
  // Unchecked: 30 February is 1 March (leap year 2024).
  EXPECT_EQ(t::days_from_civil(2024, 2, 30), t::days_from_civil(2024, 3, 1));
}

TEST(ParseIso8601, InvertsFormatting) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<std::uint64_t> dist(0, 253402300799);
  for (std::uint64_t s : {std::uint64_t{0}, std::uint64_t{59}, std::uint64_t{951782400}, std::uint64_t{253402300799}}) {
    EXPECT_EQ(t::parse_iso8601(t::format_iso8601(s)), static_cast<std::int64_t>(s));
  }
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t s = dist(rng);
    ASSERT_EQ(t::parse_iso8601(t::format_iso8601(s)), static_cast<std::int64_t>(s)) << s;
  }
}

struct Iso8601Case {
  const char* text;
  std::optional<std::int64_t> expected;
};

class ParseIso8601Cases : public testing::TestWithParam<Iso8601Case> {};

TEST_P(ParseIso8601Cases, ReadsOrRefuses) {
  EXPECT_EQ(t::parse_iso8601(GetParam().text), GetParam().expected) << GetParam().text;
}

constexpr std::int64_t k20240601 = 1717243200;  // 2024-06-01T12:00:00Z

INSTANTIATE_TEST_SUITE_P(
    Time, ParseIso8601Cases,
    testing::Values(
        // Offsets.
        Iso8601Case{"1970-01-01T01:00:00+01:00", 0}, Iso8601Case{"1969-12-31T23:00:00-01:00", 0},
        Iso8601Case{"1969-12-31T23:59:59Z", std::nullopt}, Iso8601Case{"2024-06-01T17:30:00+05:30", k20240601},
        Iso8601Case{"2024-06-01T12:00:00+05:30trailing", k20240601 - 19800},
        // Fractions and designators.
        Iso8601Case{"2024-06-01T12:00:00.123456Z", k20240601}, Iso8601Case{"2024-06-01T12:00:00.", k20240601},
        Iso8601Case{"2024-06-01T12:00:00", k20240601}, Iso8601Case{"2024-06-01 12:00:00Z", k20240601},
        Iso8601Case{"2024-06-01T12:00:00Zjunk", k20240601}, Iso8601Case{"2024-06-01T12:00:00x", std::nullopt},
        Iso8601Case{"2024-06-01T12:00:00+0530", std::nullopt}, Iso8601Case{"2024-06-01T12:00:00+05", std::nullopt},
        Iso8601Case{"2024-06-01T12:00:00.5x", std::nullopt},
        // Ranges.
        Iso8601Case{"2024-02-30T00:00:00Z", 1709251200}, Iso8601Case{"2024-03-01T00:00:00Z", 1709251200},
        Iso8601Case{"2024-13-01T00:00:00Z", std::nullopt}, Iso8601Case{"2024-01-00T00:00:00Z", std::nullopt},
        Iso8601Case{"2024-01-32T00:00:00Z", std::nullopt}, Iso8601Case{"2024-01-01T24:00:00Z", 1704153600},
        Iso8601Case{"2024-01-02T00:00:00Z", 1704153600},
        // Signed one-digit fields.
        Iso8601Case{"2024-+6-01T12:00:00Z", k20240601}, Iso8601Case{"2024-06-01T12:-1:00Z", k20240601 - 60},
        Iso8601Case{"2024--6-01T12:00:00Z", std::nullopt}, Iso8601Case{"-999-06-01T12:00:00Z", std::nullopt},
        Iso8601Case{"+999-06-01T12:00:00Z", std::nullopt},
        // Shape.
        Iso8601Case{"", std::nullopt}, Iso8601Case{"2024-06-01T12:00:0", std::nullopt},
        Iso8601Case{"2024-1-01T00:00:00Z", std::nullopt}, Iso8601Case{"2024-06-01T1a:00:00Z", std::nullopt},
        Iso8601Case{"20x4-06-01T12:00:00Z", std::nullopt}, Iso8601Case{"2024-06-01T12:00:00 Z", std::nullopt},
        // A multi-byte separator shifts the fields off character boundaries.
        Iso8601Case{"2024\xE2\x80\x93" "06-01T12:00:00Z", std::nullopt}));

TEST(Clock, NowIsConsistentWithSystemClock) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t now = t::epoch_now();
  const std::string iso = t::iso_now();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(before) + 2);
  ASSERT_EQ(iso.size(), 20U);
  const auto parsed = t::parse_iso8601(iso);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, before + 2);
}

}  // namespace
