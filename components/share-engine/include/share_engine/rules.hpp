#pragma once
// The one way share rules enter the sharing engine: normalised by the
// share-rule logic and digested, or refused with the KVR-SHARE error the
// user sees. Rules leave the computer only in this form.

#include <string>
#include <vector>

#include "git_domain/result.hpp"
#include "git_domain/sharing/share_rule.hpp"

namespace share_engine::rules {

struct RuleSet {
  std::vector<git_domain::sharing::ShareRule> rules;  // canonical, in canonical order
  std::string digest;                                  // 64 lower-case hexadecimal digits

  friend bool operator==(const RuleSet&, const RuleSet&) = default;
};

// KVR-SHARE-0001 to KVR-SHARE-0005 on refusal; an empty list is refused.
git_domain::Result<RuleSet> normalize_rules(std::vector<git_domain::sharing::ShareRule> rules);

}  // namespace share_engine::rules
