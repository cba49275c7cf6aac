// The policy errors: they name every rule that fired and carry the hits as
// their details so the interface can show each one.

#include <string>

#include "git_domain/kvr_error.hpp"
#include "git_domain/policy/policy_hit.hpp"

namespace git_domain::error {

namespace {

// "r1 (P, D); r2 (Q, E)": rule id, then policy name and description.
std::string hit_list(const std::vector<policy::PolicyHit>& hits) {
  std::string out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) out += "; ";
    out += hits[i].rule_id;
    out += " (";
    out += hits[i].policy_name;
    out += ", ";
    out += hits[i].description;
    out += ')';
  }
  return out;
}

// The hits as details, or null when they cannot be written as JSON text (a
// text that is not UTF-8): an error must stay printable whatever it carries.
nlohmann::json details_of(const std::vector<policy::PolicyHit>& hits) {
  nlohmann::json value = policy::hits_to_value(hits);
  try {
    (void)value.dump();
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
  return value;
}

}  // namespace

KvrError KvrError::policy_approval_required(const std::vector<policy::PolicyHit>& hits) {
  return make("KVR-POLICY-0002", "A policy requires an explicit approval for this operation.",
              "Approval-required rules fired: " + hit_list(hits) +
                  ". The operation was NOT executed; an override with your name and a reason is recorded when "
                  "you proceed (POL-006).",
              "Nothing was executed; the repository is unchanged.",
              "Re-run with a policy override (actor + reason), or ask an admin to adjust the policy.")
      .with_details(details_of(hits));
}

KvrError KvrError::policy_blocked(const std::vector<policy::PolicyHit>& hits) {
  return make("KVR-POLICY-0003", "A policy blocks this operation.",
              "Blocking rules fired: " + hit_list(hits) + ". The operation was NOT executed.",
              "Nothing was executed; the repository is unchanged.",
              "Ask an organization admin to change the policy: local users cannot weaken it (POL-007).")
      .with_details(details_of(hits));
}

}  // namespace git_domain::error
