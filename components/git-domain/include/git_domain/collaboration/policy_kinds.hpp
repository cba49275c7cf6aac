/*
 * Each policy enum is paired with one table of its texts, and the JSON traits at the end are built
 * from that same table, so a value's spelling is written in one place. A new value needs an
 * enumerator, a table row at the matching position and a larger array size.
 */
#pragma once
// The effect of a policy rule and the level at which a policy applies. The
// scope order is also the order of precedence, broadest first.

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

namespace git_domain::collaboration {

enum class PolicyEffect : std::uint8_t {
  Advisory,
  Warning,
  ApprovalRequired,
  Blocking,
};

inline constexpr std::array<EnumEntry<PolicyEffect>, 4> policy_effect_table{{
    {PolicyEffect::Advisory, "advisory"},
    {PolicyEffect::Warning, "warning"},
    {PolicyEffect::ApprovalRequired, "approval-required"},
    {PolicyEffect::Blocking, "blocking"},
}};
static_assert(positions_match(policy_effect_table));

// Built-in comparison follows declaration order: Organization is 0 and Repository is 3, so a
// narrower scope compares greater.
enum class PolicyScope : std::uint8_t {
  Organization,
  Team,
  Workspace,
  Repository,
};

inline constexpr std::array<EnumEntry<PolicyScope>, 4> policy_scope_table{{
    {PolicyScope::Organization, "organization"},
    {PolicyScope::Team, "team"},
    {PolicyScope::Workspace, "workspace"},
    {PolicyScope::Repository, "repository"},
}};
static_assert(positions_match(policy_scope_table));

}  // namespace git_domain::collaboration

// Code that uses these traits must include this header first, since a specialization has to be
// declared before its first use.
template <>
struct git_domain::json::EnumTraits<git_domain::collaboration::PolicyEffect> {
  static constexpr std::string_view name = "PolicyEffect";
  static constexpr auto values = enum_text_pairs(git_domain::collaboration::policy_effect_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::collaboration::PolicyScope> {
  static constexpr std::string_view name = "PolicyScope";
  static constexpr auto values = enum_text_pairs(git_domain::collaboration::policy_scope_table);
};
