/*
 * Defines two independent enumerations, the channel and the initiator, each with a checked text
 * table from which its JSON traits are built. Neither is derived from the other here, so a caller
 * has to supply both.
 */
#pragma once
// Through which channel an operation or a change reached the repository, and
// who started it.

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

namespace git_domain::operations {

// Unknown is last, at position 4, so a value-initialised origin is Desktop; an unknown channel has
// to be named explicitly.
enum class OperationOrigin : std::uint8_t {
  Desktop,
  TerminalIntegration,
  Provider,
  Api,
  Unknown,
};

inline constexpr std::array<EnumEntry<OperationOrigin>, 5> operation_origin_table{{
    {OperationOrigin::Desktop, "desktop"},
    {OperationOrigin::TerminalIntegration, "terminal-integration"},
    {OperationOrigin::Provider, "provider"},
    {OperationOrigin::Api, "api"},
    {OperationOrigin::Unknown, "unknown"},
}};
static_assert(positions_match(operation_origin_table));

// Shares names with CapsuleCreatedBy but not positions: Agent is 2 here and 3 there, so convert by
// name, never by cast.
enum class Initiator : std::uint8_t {
  User,
  External,
  Agent,
  Automation,
};

inline constexpr std::array<EnumEntry<Initiator>, 4> initiator_table{{
    {Initiator::User, "user"},
    {Initiator::External, "external"},
    {Initiator::Agent, "agent"},
    {Initiator::Automation, "automation"},
}};
static_assert(positions_match(initiator_table));

}  // namespace git_domain::operations

template <>
struct git_domain::json::EnumTraits<git_domain::operations::OperationOrigin> {
  static constexpr std::string_view name = "OperationOrigin";
  static constexpr auto values = enum_text_pairs(git_domain::operations::operation_origin_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::Initiator> {
  static constexpr std::string_view name = "Initiator";
  static constexpr auto values = enum_text_pairs(git_domain::operations::initiator_table);
};
