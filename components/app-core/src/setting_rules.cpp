/*
 * Decides whether a settings value may be stored, and turns the text of numeric settings into
 * bounded numbers. validate_setting_value is the gate: a reset passes at once, retired keys are
 * refused, and the remaining groups are tested one by one. parse_flight_retention and
 * UiScale::parse trim their text, share parse_unsigned and then apply their own range. The
 * settings reads call these same parsers on stored text, so a changed range affects rows already
 * in the table as well as new writes.
 */
#include "app_core/setting_rules.hpp"

#include <limits>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"

#include "git_domain/fill.hpp"

namespace app_core {

using git_domain::KvrError;

namespace {

constexpr std::string_view kRetiredMessage =
    "this setting no longer changes any product behaviour and cannot be stored";
constexpr std::string_view kEndpointMessage =
    "cloud service endpoints are release-managed and cannot be changed in settings";

// An unsigned decimal with one optional leading "+", digits only, at most
// `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // A lone "+" is empty by now and refused; in "++5" the second sign fails the digit test.
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n can neither wrap nor pass max. With max 4294967295 and n
    // 429496729, digit 5 gives a bound of 429496729 and passes, while digit 6 gives 429496728 and
    // is refused. The subtraction needs max to be at least 9.
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
  for (auto a : accepted) {
    if (value == a) return true;
  }
  return false;
}

}  // namespace

bool is_retired_setting(std::string_view group, std::string_view key) {
  for (const auto& retired : kRetiredSettings) {
    if (retired.group == group && retired.key == key) return true;
  }
  return false;
}

git_domain::Status validate_setting_value(std::string_view group, std::string_view key,
                                          const std::optional<std::string>& value) {
  // No value means a reset, allowed even for retired and endpoint keys, so a leftover row can
  // still be deleted.
  if (!value) return {};
  if (is_retired_setting(group, key)) return std::unexpected(KvrError::invalid_input(kRetiredMessage));
  const std::string_view v = *value;
  if (group == "ai" && key == "provider") {
    // The parsed result is only a test; the caller stores the text as it was given.
    if (auto parsed = ai::AiRouting::parse(v); !parsed) return std::unexpected(parsed.error());
    return {};
  }
  if ((group == "cloud" && one_of(key, {"apiUrl", "baseUrl", "authUrl"})) || (group == "updates" && key == "baseUrl")) {
    return std::unexpected(KvrError::invalid_input(kEndpointMessage));
  }
  if (group == "safety" && key == "flightRetentionEvents") {
    if (auto parsed = parse_flight_retention(v); !parsed) return std::unexpected(parsed.error());
    return {};
  }
  if (group == "appearance" && key == "uiScale") {
    if (auto parsed = appearance::UiScale::parse(v); !parsed) return std::unexpected(parsed.error());
    return {};
  }
  if (group == "diff-tools") {
    if (key == "viewMode" && !one_of(v, {"unified", "compact", "side-by-side"})) {
      return std::unexpected(KvrError::invalid_input("diff view must be side-by-side, unified, or compact"));
    }
    if (key == "whitespace" && !one_of(v, {"show", "ignore-all", "ignore-space-change"})) {
      return std::unexpected(
          KvrError::invalid_input("diff whitespace must be show, ignore-space-change, or ignore-all"));
    }
    // Compared as exact text, so "03" or " 3" is refused.
    if (key == "contextLines" && !one_of(v, {"3", "10", "20"})) {
      return std::unexpected(KvrError::invalid_input("diff context must be 3, 10, or 20 lines"));
    }
  }
  // A group or key without a rule above is accepted with whatever text it has.
  return {};
}

git_domain::Result<std::uint64_t> parse_flight_retention(std::string_view text) {
  const auto n = parse_unsigned(git_domain::text::trim(text), std::numeric_limits<std::uint64_t>::max());
  if (!n) {
    return std::unexpected(KvrError::invalid_input(
        git_domain::text::fill("flight retention is a whole number of events per repository, between {} and {}",
                     {std::to_string(kFlightRetentionMin), std::to_string(kFlightRetentionMax)})));
  }
  if (*n < kFlightRetentionMin || *n > kFlightRetentionMax) {
    return std::unexpected(KvrError::invalid_input(
        git_domain::text::fill("flight retention must be between {} and {} events per repository; {} would delete history "
                     "that cannot be recovered",
                     {std::to_string(kFlightRetentionMin), std::to_string(kFlightRetentionMax), std::to_string(*n)})));
  }
  return *n;
}

namespace appearance {

git_domain::Result<UiScale> UiScale::parse(std::string_view text) {
  const auto trimmed = git_domain::text::trim(text);
  // The 32-bit limit keeps the cast below lossless; a larger number gets the "not a whole percent"
  // message.
  const auto n = parse_unsigned(trimmed, std::numeric_limits<std::uint32_t>::max());
  if (!n) {
    return std::unexpected(KvrError::invalid_input(
        git_domain::text::fill("interface scale \"{}\" is not a whole percent; expected {} to {}",
                     {trimmed, std::to_string(kMin), std::to_string(kMax)})));
  }
  if (*n < kMin || *n > kMax) {
    return std::unexpected(KvrError::invalid_input(
        git_domain::text::fill("interface scale {}% is outside the supported range {}\u2013{}%",
                     {std::to_string(*n), std::to_string(kMin), std::to_string(kMax)})));
  }
  return UiScale(static_cast<std::uint32_t>(*n));
}

}  // namespace appearance

}  // namespace app_core
