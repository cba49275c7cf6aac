#pragma once
// An agent session's lease on a branch, how binding it is, and the status of
// an agent session. The lease store keeps the scope as bare text in its
// column and reads it back with read_stored_text<LeaseScope>.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/history.hpp"

namespace git_domain::agents {

enum class LeaseScope : std::uint8_t {
  LocalAdvisory,
  TeamEnforced,
};

inline constexpr std::array<EnumEntry<LeaseScope>, 2> lease_scope_table{{
    {LeaseScope::LocalAdvisory, "local-advisory"},
    {LeaseScope::TeamEnforced, "team-enforced"},
}};
static_assert(positions_match(lease_scope_table));

// Nothing stores or exchanges these values yet; they name the stages an agent
// session goes through so the runtime can speak of them.
enum class AgentSessionStatus : std::uint8_t {
  Active,
  Paused,
  Completed,
  Abandoned,
};

// One lease, as the lease store rebuilds it from its row; it has no JSON form.
struct BranchLease {
  std::string id;
  std::string repository_id;
  std::string branch;
  std::optional<std::string> owner_session_id;
  std::optional<Person> owner_person;
  std::string base_oid;
  std::string expires_at;  // ISO-8601 text, kept as stored
  std::vector<std::string> allowed_operations;
  LeaseScope scope = LeaseScope::LocalAdvisory;

  friend bool operator==(const BranchLease&, const BranchLease&) = default;
};

}  // namespace git_domain::agents

template <>
struct git_domain::json::EnumTraits<git_domain::agents::LeaseScope> {
  static constexpr std::string_view name = "LeaseScope";
  static constexpr auto values = enum_text_pairs(git_domain::agents::lease_scope_table);
};
