/*
 * Defines four small enumerations about recovery capsules, each paired with a constexpr table that
 * gives every value its stored text. A compile-time check ties each table to its enumeration, and
 * the JSON traits at the end build their value lists from the same tables, so a text is spelled in
 * one place only. Capsule types also carry a display name, which display_name looks up for
 * messages. Nothing here holds state or runs in a set order.
 */
#pragma once
// The classifications of a recovery capsule: its kind, the parts of the
// repository state it holds, who made it and how its last verification ended.
// The checkpoint store keeps the texts in its columns and manifests.

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

namespace git_domain::operations {

enum class CapsuleType : std::uint8_t {
  LightCheckpoint,
  Standard,
  Full,
  RepairEvidence,
  TeamSupport,
};

// Each row holds the value, its stored text and its display name. Changing a text in the second
// column leaves capsules already stored under the old one without a match; the third column serves
// messages.
inline constexpr std::array<EnumEntry<CapsuleType>, 5> capsule_type_table{{
    {CapsuleType::LightCheckpoint, "light-checkpoint", "LightCheckpoint"},
    {CapsuleType::Standard, "standard", "Standard"},
    {CapsuleType::Full, "full", "Full"},
    {CapsuleType::RepairEvidence, "repair-evidence", "RepairEvidence"},
    {CapsuleType::TeamSupport, "team-support", "TeamSupport"},
}};
// Stops the build when rows and enumerators fall out of step, for example after a new type is
// added in the middle of one list only.
static_assert(positions_match(capsule_type_table));

// Complete is a value of its own beside the seven parts. Nothing here expands it into them, so
// code that looks for Refs must also consider Complete.
enum class CapsuleDomain : std::uint8_t {
  Refs,
  Index,
  StagedChanges,
  WorkingChanges,
  UntrackedFiles,
  OperationState,
  Config,
  Complete,
};

inline constexpr std::array<EnumEntry<CapsuleDomain>, 8> capsule_domain_table{{
    {CapsuleDomain::Refs, "refs"},
    {CapsuleDomain::Index, "index"},
    {CapsuleDomain::StagedChanges, "staged-changes"},
    {CapsuleDomain::WorkingChanges, "working-changes"},
    {CapsuleDomain::UntrackedFiles, "untracked-files"},
    {CapsuleDomain::OperationState, "operation-state"},
    {CapsuleDomain::Config, "config"},
    {CapsuleDomain::Complete, "complete"},
}};
static_assert(positions_match(capsule_domain_table));

enum class CapsuleCreatedBy : std::uint8_t {
  User,
  Operation,
  Doctor,
  Agent,
};

inline constexpr std::array<EnumEntry<CapsuleCreatedBy>, 4> capsule_created_by_table{{
    {CapsuleCreatedBy::User, "user"},
    {CapsuleCreatedBy::Operation, "operation"},
    {CapsuleCreatedBy::Doctor, "doctor"},
    {CapsuleCreatedBy::Agent, "agent"},
}};
static_assert(positions_match(capsule_created_by_table));

// Verified has position 0, so a value-initialised CapsuleIntegrity is Verified. Code that has no
// verification result yet must name Unverified itself.
enum class CapsuleIntegrity : std::uint8_t {
  Verified,
  Unverified,
  Corrupt,
};

inline constexpr std::array<EnumEntry<CapsuleIntegrity>, 3> capsule_integrity_table{{
    {CapsuleIntegrity::Verified, "verified"},
    {CapsuleIntegrity::Unverified, "unverified"},
    {CapsuleIntegrity::Corrupt, "corrupt"},
}};
static_assert(positions_match(capsule_integrity_table));

// The name diagnostic messages print for a capsule type ("LightCheckpoint").
constexpr std::string_view display_name(CapsuleType value) { return display_of(capsule_type_table, value); }

}  // namespace git_domain::operations

// The specialisation stands after the namespace closes because C++ does not allow it inside
// git_domain::operations, which does not enclose the json template.
template <>
struct git_domain::json::EnumTraits<git_domain::operations::CapsuleType> {
  static constexpr std::string_view name = "CapsuleType";
  static constexpr auto values = enum_text_pairs(git_domain::operations::capsule_type_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::CapsuleDomain> {
  static constexpr std::string_view name = "CapsuleDomain";
  static constexpr auto values = enum_text_pairs(git_domain::operations::capsule_domain_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::CapsuleCreatedBy> {
  static constexpr std::string_view name = "CapsuleCreatedBy";
  static constexpr auto values = enum_text_pairs(git_domain::operations::capsule_created_by_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::CapsuleIntegrity> {
  static constexpr std::string_view name = "CapsuleIntegrity";
  static constexpr auto values = enum_text_pairs(git_domain::operations::capsule_integrity_table);
};
