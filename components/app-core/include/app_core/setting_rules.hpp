#pragma once
// What the application core knows about user settings independently of any
// request: the built-in defaults, the retired settings, the value rules of
// the known keys and the parsers of the two numeric settings. Values are
// always text, also for flags and numbers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai_gateway/routing.hpp"
#include "git_domain/result.hpp"

namespace app_core {

// The `source` column texts.
inline constexpr std::string_view kSettingSourceGlobal = "global";
inline constexpr std::string_view kSettingSourceDefault = "default";
inline constexpr std::string_view kSettingSourceOrganizationPolicy = "organization-policy";

struct SettingDefault {
  std::string_view group;
  std::string_view key;
  std::string_view value;
};

// The eight built-in defaults, in reporting order.
inline constexpr std::array<SettingDefault, 8> kSettingDefaults{{
    {"appearance", "reducedMotion", "false"},
    {"appearance", "highContrast", "false"},
    {"appearance", "uiScale", "100"},
    {"safety", "flightRetentionEvents", "200"},
    {"updates", "autoCheck", "true"},
    {"diff-tools", "viewMode", "side-by-side"},
    {"diff-tools", "whitespace", "show"},
    {"diff-tools", "contextLines", "3"},
}};

struct SettingKey {
  std::string_view group;
  std::string_view key;
};

// Settings that no longer change anything, in the order start-up deletes
// their rows.
inline constexpr std::array<SettingKey, 11> kRetiredSettings{{
    {"appearance", "theme"},
    {"git-runtime", "lfsEnabled"},
    {"safety", "checkpointPolicy"},
    {"safety", "flightRetention"},
    {"safety", "flightSizeCap"},
    {"doctor", "scanOnOpen"},
    {"notifications", "operationComplete"},
    {"updates", "channel"},
    {"updates", "autoDownload"},
    {"telemetry", "productAnalytics"},
    {"telemetry", "crashReports"},
}};

inline constexpr std::uint64_t kFlightRetentionMin = 20;
inline constexpr std::uint64_t kFlightRetentionMax = 5000;
inline constexpr std::uint64_t kFlightRetentionDefault = 200;

bool is_retired_setting(std::string_view group, std::string_view key);

// Nothing when the value may be stored under the group and key (a deletion,
// `value` absent, always may), else the invalid-input error of the first
// rule that refuses it.
git_domain::Status validate_setting_value(std::string_view group, std::string_view key,
                                          const std::optional<std::string>& value);

// A whole number of flight events per repository, from 20 to 5000.
git_domain::Result<std::uint64_t> parse_flight_retention(std::string_view text);

namespace appearance {

// The interface scale in whole percent, within 80 to 200 once parsed.
class UiScale {
 public:
  static constexpr std::uint32_t kMin = 80;
  static constexpr std::uint32_t kMax = 200;

  static git_domain::Result<UiScale> parse(std::string_view text);
  [[nodiscard]] std::uint32_t percent() const { return percent_; }

 private:
  explicit UiScale(std::uint32_t percent) : percent_(percent) {}
  std::uint32_t percent_;
};

}  // namespace appearance

namespace ai {

// Where AI requests go: nowhere, or the hosted service. The AI gateway's
// routing is the one definition; the settings rules read it from there.
using AiRouting = ai_gateway::routing::AiRouting;

}  // namespace ai

}  // namespace app_core
