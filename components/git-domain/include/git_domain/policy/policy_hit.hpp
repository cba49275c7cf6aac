#pragma once
// A policy rule that fired for an operation, and a recorded override of one.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/collaboration/policy_kinds.hpp"
#include "git_domain/json.hpp"
#include "git_domain/record.hpp"

namespace git_domain::policy {

struct PolicyHit {
  std::string policy_id;
  std::string policy_name;
  std::string rule_id;
  collaboration::PolicyEffect effect = collaboration::PolicyEffect::Advisory;
  std::string description;
  std::string source;
  collaboration::PolicyScope scope = collaboration::PolicyScope::Repository;
  std::optional<std::string> precedence_note;

  friend bool operator==(const PolicyHit&, const PolicyHit&) = default;
};

// One override: who let an operation through despite a policy, and why.
struct PolicyOverride {
  std::string id;
  std::optional<std::string> operation_id;
  std::string policy_id;
  std::string policy_name;
  std::string actor;
  std::string reason;
  std::string created_at;

  friend bool operator==(const PolicyOverride&, const PolicyOverride&) = default;
};

// The hits as the generic JSON value that the policy errors carry as their
// details: an array in list order whose objects list their keys in
// ascending byte order ("description", "effect", "policyId", ...).
json::Value hits_to_value(const std::vector<PolicyHit>& hits);

}  // namespace git_domain::policy

template <>
struct git_domain::json::RecordTraits<git_domain::policy::PolicyHit> {
  using R = git_domain::policy::PolicyHit;
  static constexpr std::string_view name = "PolicyHit";
  static constexpr auto fields = std::make_tuple(
      field("policyId", &R::policy_id), field("policyName", &R::policy_name), field("ruleId", &R::rule_id),
      field("effect", &R::effect), field("description", &R::description), field("source", &R::source),
      field("scope", &R::scope), field("precedenceNote", &R::precedence_note));
};

template <>
struct git_domain::json::RecordTraits<git_domain::policy::PolicyOverride> {
  using R = git_domain::policy::PolicyOverride;
  static constexpr std::string_view name = "PolicyOverride";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("operationId", &R::operation_id), field("policyId", &R::policy_id),
      field("policyName", &R::policy_name), field("actor", &R::actor), field("reason", &R::reason),
      field("createdAt", &R::created_at));
};
