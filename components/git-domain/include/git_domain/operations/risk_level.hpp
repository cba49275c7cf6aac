#pragma once
// How dangerous an operation is, in rising order: code asks whether a risk
// lies above a level by comparing values (`risk > RiskLevel::Safe`).

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

namespace git_domain::operations {

enum class RiskLevel : std::uint8_t {
  Informational,
  Safe,
  Caution,
  Destructive,
  Blocked,
};

inline constexpr std::array<EnumEntry<RiskLevel>, 5> risk_level_table{{
    {RiskLevel::Informational, "informational", "Informational"},
    {RiskLevel::Safe, "safe", "Safe"},
    {RiskLevel::Caution, "caution", "Caution"},
    {RiskLevel::Destructive, "destructive", "Destructive"},
    {RiskLevel::Blocked, "blocked", "Blocked"},
}};
static_assert(positions_match(risk_level_table));

// The name used where the system's own prose names a risk ("Destructive").
constexpr std::string_view display_name(RiskLevel value) { return display_of(risk_level_table, value); }

}  // namespace git_domain::operations

template <>
struct git_domain::json::EnumTraits<git_domain::operations::RiskLevel> {
  static constexpr std::string_view name = "RiskLevel";
  static constexpr auto values = enum_text_pairs(git_domain::operations::risk_level_table);
};
