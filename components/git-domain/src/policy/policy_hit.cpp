/*
 * Converts policy hits to a generic JSON value for callers.
 */
#include "git_domain/policy/policy_hit.hpp"

namespace git_domain::policy {

json::Value hits_to_value(const std::vector<PolicyHit>& hits) { return json::to_value(hits); }

}  // namespace git_domain::policy
