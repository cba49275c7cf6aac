/*
 * Normalizes a rule list and pairs it with its canonical digest, or passes on the normalization
 * error as a KvrError.
 */
#include "share_engine/rules.hpp"

#include "git_domain/sharing/rule_encoding.hpp"
#include "git_domain/sharing/rule_normalization.hpp"

namespace share_engine::rules {

git_domain::Result<RuleSet> normalize_rules(std::vector<git_domain::sharing::ShareRule> rules) {
  auto normalized = git_domain::sharing::normalize_rules(rules);
  if (!normalized) return git_domain::fail(git_domain::sharing::to_kvr_error(normalized.error()));
  RuleSet set;
  // The digest comes first because the next line moves the rules away.
  set.digest = git_domain::sharing::canonical_digest(*normalized);
  set.rules = std::move(*normalized);
  return set;
}

}  // namespace share_engine::rules
