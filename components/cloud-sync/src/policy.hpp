#pragma once
// Organisation policy locks on settings, and the stable JSON text that the
// audit queue signs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_domain/result.hpp"

namespace cloud_sync::policy {

struct PolicyLock {
  std::string group_id;
  std::string key;
  std::string value;   // the only value the locked setting may be written with
  std::string reason;  // empty when the document gives none
  friend bool operator==(const PolicyLock&, const PolicyLock&) = default;
};

// The locks of a policy document ("lockedSettings"), in document order;
// malformed elements are skipped.
std::vector<PolicyLock> locks_of(const nlohmann::json& document);

// Nothing when writing `value` (none: resetting) to group/key is allowed by
// the document, else the policy-locked error of the first lock that
// disagrees.
git_domain::Status check_write(const nlohmann::json& document, std::string_view group, std::string_view key,
                               const std::optional<std::string>& value);

// Canonical compact text: object members sorted by their whole encoded
// member text, minimal string escaping, no white space.
std::string stable_json(const nlohmann::json& value);

}  // namespace cloud_sync::policy
