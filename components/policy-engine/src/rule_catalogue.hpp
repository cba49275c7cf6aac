#pragma once
// The built-in rule catalogue: the fixed vocabulary a policy document may
// switch on. Only the entries marked `evaluated` have a check; the others are
// listed so the interface can explain what each id means and where it is
// covered instead.

#include <array>
#include <optional>
#include <string_view>

#include "git_domain/collaboration/policy_kinds.hpp"

namespace policy_engine {

using git_domain::collaboration::PolicyEffect;

struct RuleMeta {
  std::string_view id;
  PolicyEffect default_effect;
  bool evaluated;
  std::string_view description;
  std::string_view cover_note;  // empty when there is none
};

inline constexpr std::size_t kRuleCount = 15;

// The catalogue in its fixed order; evaluation walks it in this order.
const std::array<RuleMeta, kRuleCount>& rule_catalogue();

// The catalogue entry with this exact id, if any.
const RuleMeta* find_rule(std::string_view id);

}  // namespace policy_engine
