#pragma once
// The secret scanner: everything that leaves the device (AI requests) or goes
// into a diagnostic file (the support bundle) passes through it first.
//
// It is a fixed sequence of hand-written left-to-right scans (private-key
// blocks, also cut off before their END line; bearer tokens; Basic and
// token authorization credentials; URL passwords and user names that are
// tokens; virtual-repository access tokens; capability headers; assignments
// (blanks around "=" allowed, a quoted value taken whole) and "key: value"
// fields whose name is a secret's, in any letter case; vendor token
// prefixes). Each recognised value becomes "[REDACTED:<kind>]"
// and is counted by kind. No regular-expression engine, no configuration,
// no state, no failure.
//
// The scans read text as text. A structured value (a JSON document) is
// redacted value by value with redact_json before it is written out: written
// JSON hides boundaries behind escapes ("\t" reads as a letter) and gives a
// value no end a text scan can see.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ai_gateway::redact {

struct RedactionHit {
  std::string kind;
  std::uint32_t count = 0;
  friend bool operator==(const RedactionHit&, const RedactionHit&) = default;
};

struct RedactionReport {
  // One entry per kind replaced at least once, kinds in ascending byte order.
  std::vector<RedactionHit> hits;

  [[nodiscard]] std::uint32_t total() const;
  // {"hits":[{"count":n,"kind":"..."}...]}
  [[nodiscard]] nlohmann::json to_json() const;
  friend bool operator==(const RedactionReport&, const RedactionReport&) = default;
};

// Running counts by kind, ordered by kind.
using Counts = std::map<std::string, std::uint32_t, std::less<>>;

RedactionReport report_from(const Counts& counts);

struct RedactedText {
  std::string text;
  RedactionReport report;
};

struct RedactedJson {
  nlohmann::json value;
  RedactionReport report;
};

RedactedText redact_text(std::string_view text);
// Every string value is redacted; object keys are never scanned.
RedactedJson redact_json(const nlohmann::json& value);
nlohmann::json redact_value(const nlohmann::json& value, Counts& counts);

// Shapes of the cloud service's capability header values.
bool is_virtual_repository_raw_capability(std::string_view value);
bool is_virtual_repository_signed_capability(std::string_view value);

// The four-character prefix of the cloud service's virtual-repository access
// tokens (70 characters in all).
inline constexpr std::string_view kVirtualRepositoryTokenPrefix = "kvr_";

struct PrefixRule {
  std::string_view kind;
  std::string_view prefix;
  bool (*body_char)(unsigned char c);
  std::size_t min_body;
};

// The vendor token rules, in the order they are applied.
const std::vector<PrefixRule>& prefix_rules();

// The bearer-token pass on its own, over the running counts.
std::string redact_bearer(std::string text, Counts& counts);

}  // namespace ai_gateway::redact
