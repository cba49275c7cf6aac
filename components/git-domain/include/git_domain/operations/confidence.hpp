/*
 * Defines two confidence scales with their text tables and JSON traits, and a constexpr function
 * that turns a rehearsal rating into the overall confidence. The scales run in opposite
 * directions, so that function, not a cast or a comparison of positions, is the way from one to
 * the other.
 */
#pragma once
// How sure the system is of a preview or finding (`Confidence`, rising), and
// how far a rehearsal in a temporary worktree predicts an operation's outcome
// (`SimulationConfidence`).

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

namespace git_domain::operations {

enum class Confidence : std::uint8_t {
  Low,
  Medium,
  High,
  Confirmed,
};

inline constexpr std::array<EnumEntry<Confidence>, 4> confidence_table{{
    {Confidence::Low, "low"},
    {Confidence::Medium, "medium"},
    {Confidence::High, "high"},
    {Confidence::Confirmed, "confirmed"},
}};
static_assert(positions_match(confidence_table));

// Strongest first, the reverse of Confidence: Deterministic is 0 here while Confirmed is 3 there.
// High is 1 here and 2 there, though both are written "high".
enum class SimulationConfidence : std::uint8_t {
  Deterministic,
  High,
  Advisory,
  Unavailable,
};

inline constexpr std::array<EnumEntry<SimulationConfidence>, 4> simulation_confidence_table{{
    {SimulationConfidence::Deterministic, "deterministic"},
    {SimulationConfidence::High, "high"},
    {SimulationConfidence::Advisory, "advisory"},
    {SimulationConfidence::Unavailable, "unavailable"},
}};
static_assert(positions_match(simulation_confidence_table));

// The overall confidence a preview takes from its rehearsal rating.
constexpr Confidence confidence_from_simulation(SimulationConfidence simulation) {
  // Without a default label, compilers that check enum switches can warn when a new rating has no
  // case.
  switch (simulation) {
    case SimulationConfidence::Deterministic: return Confidence::Confirmed;
    case SimulationConfidence::High: return Confidence::High;
    case SimulationConfidence::Advisory: return Confidence::Medium;
    case SimulationConfidence::Unavailable: return Confidence::Low;
  }
  // Reached only by a value outside the four enumerators, such as one cast from a number; it gets
  // the weakest confidence.
  return Confidence::Low;
}

}  // namespace git_domain::operations

template <>
struct git_domain::json::EnumTraits<git_domain::operations::Confidence> {
  static constexpr std::string_view name = "Confidence";
  static constexpr auto values = enum_text_pairs(git_domain::operations::confidence_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::SimulationConfidence> {
  static constexpr std::string_view name = "SimulationConfidence";
  static constexpr auto values = enum_text_pairs(git_domain::operations::simulation_confidence_table);
};
