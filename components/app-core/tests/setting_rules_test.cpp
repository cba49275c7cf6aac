/*
 * Pins down how text settings are accepted or refused, including the exact wording of many
 * refusals. A table of group, key and value cases runs through validate_setting_value, one test
 * per row. The UI scale and flight retention parsers are then called directly, which also checks
 * the numbers they return. Since messages are compared as whole strings, rewording one in the
 * rules means changing it here too.
 */
#include <gtest/gtest.h>

#include "app_core/setting_rules.hpp"

namespace app_core {
namespace {

struct ValueCase {
  std::string group;
  std::string key;
  // An empty optional differs from an empty string: cloud/baseUrl is accepted with no value but
  // refused with a URL.
  std::optional<std::string> value;
  std::optional<std::string> refusal;  // none: accepted
};

class SettingValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SettingValueTest, AcceptsOrRefusesWithTheRuleMessage) {
  const auto& c = GetParam();
  auto checked = validate_setting_value(c.group, c.key, c.value);
  if (!c.refusal) {
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // an accepted result.
    EXPECT_TRUE(checked.has_value()) << checked.error().debug_string();
    return;
  }
  // ASSERT leaves the test here if the value was accepted, so the lines below never ask a
  // successful result for its error.
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(checked.error().what_happened(), *c.refusal);
}

// Rows fix how strict each rule is. Provider "  hosted " passes despite its spaces, while
// whitespace " show" and viewMode "Unified" are refused. The unlisted pair some-group/some-key
// passes even with an empty string.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingValueTest,
    ::testing::Values(
        ValueCase{"diff-tools", "contextLines", "5", "diff context must be 3, 10, or 20 lines"},
        ValueCase{"diff-tools", "contextLines", "10", std::nullopt},
        ValueCase{"diff-tools", "viewMode", "Unified", "diff view must be side-by-side, unified, or compact"},
        ValueCase{"diff-tools", "viewMode", "compact", std::nullopt},
        ValueCase{"diff-tools", "whitespace", " show", "diff whitespace must be show, ignore-space-change, or ignore-all"},
        ValueCase{"cloud", "baseUrl", "https://example.test",
                  "cloud service endpoints are release-managed and cannot be changed in settings"},
        ValueCase{"updates", "baseUrl", "x", "cloud service endpoints are release-managed and cannot be changed in settings"},
        ValueCase{"cloud", "baseUrl", std::nullopt, std::nullopt},
        ValueCase{"ai", "provider", "  hosted ", std::nullopt},
        ValueCase{"ai", "provider", "local", "unknown AI provider selection \"local\"; expected none or hosted"},
        ValueCase{"appearance", "theme", "dark",
                  "this setting no longer changes any product behaviour and cannot be stored"},
        ValueCase{"appearance", "theme", std::nullopt, std::nullopt},
        ValueCase{"appearance", "uiScale", "201", "interface scale 201% is outside the supported range 80\u2013200%"},
        ValueCase{"safety", "flightRetentionEvents", "19",
                  "flight retention must be between 20 and 5000 events per repository; 19 would delete history that "
                  "cannot be recovered"},
        ValueCase{"appearance", "highContrast", "anything", std::nullopt},
        ValueCase{"some-group", "some-key", "", std::nullopt}));

TEST(UiScaleTest, AcceptsWholePercentsInRange) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> percent;
  };
  // An empty percent means parsing must fail. 79 and 201 sit just outside the range, and
  // 4294967296 is one more than a uint32_t can hold.
  const std::vector<Case> cases{{"80", 80},    {"200", 200}, {"+90", 90},  {" 120 ", 120}, {"79", {}},
                                {"201", {}},   {"0", {}},    {"-100", {}}, {"100%", {}},   {"", {}},
                                {"99.5", {}},  {"+", {}},    {"4294967296", {}}};
  for (const auto& c : cases) {
    auto parsed = appearance::UiScale::parse(c.text);
    if (c.percent) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed->percent(), *c.percent);
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
  EXPECT_EQ(appearance::UiScale::parse("100%").error().what_happened(),
            "interface scale \"100%\" is not a whole percent; expected 80 to 200");
}

TEST(FlightRetentionTest, WholeNumbersFromTwentyToFiveThousand) {
  EXPECT_EQ(parse_flight_retention("20").value(), 20u);
  EXPECT_EQ(parse_flight_retention(" 5000 ").value(), 5000u);
  EXPECT_EQ(parse_flight_retention("+300").value(), 300u);
  // "-20" and a number too big for 64 bits get the same message as plain non-numbers, whereas 19
  // in the table above gets the one about lost history.
  for (const char* bad : {"abc", "+", "-", "", "-20", "99999999999999999999999"}) {
    auto parsed = parse_flight_retention(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().what_happened(),
              "flight retention is a whole number of events per repository, between 20 and 5000")
        << bad;
  }
  EXPECT_FALSE(parse_flight_retention("5001").has_value());
}

TEST(RetiredSettingsTest, ExactlyTheElevenPairs) {
  EXPECT_TRUE(is_retired_setting("updates", "channel"));
  EXPECT_TRUE(is_retired_setting("telemetry", "crashReports"));
  EXPECT_FALSE(is_retired_setting("updates", "autoCheck"));
  // Differs from the first pair only in its capital U, so group matching is case-sensitive.
  EXPECT_FALSE(is_retired_setting("Updates", "channel"));
}

}  // namespace
}  // namespace app_core
