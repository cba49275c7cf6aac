#pragma once
// One table per closed enumeration.
//
// Each value of an enumeration of the operation model has a position (its
// number, stored as one byte), a kebab-case text (JSON, database columns) and
// sometimes a display name for prose. Keeping the three in one table means a
// value cannot gain a text without a name or drift from its position:
//
//   inline constexpr std::array<EnumEntry<RiskLevel>, 5> risk_level_table{{
//       {RiskLevel::Informational, "informational", "Informational"}, ...}};
//   static_assert(positions_match(risk_level_table));
//   template <> struct json::EnumTraits<RiskLevel> {
//     static constexpr std::string_view name = "RiskLevel";
//     static constexpr auto values = enum_text_pairs(risk_level_table);
//   };

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "git_domain/record.hpp"

namespace git_domain {

template <class E>
struct EnumEntry {
  E value;
  std::string_view text;
  std::string_view display = {};  // empty when the enumeration has no display names
};

// The (value, text) pairs that json::EnumTraits<E>::values expects, in table order.
template <class E, std::size_t N>
consteval std::array<std::pair<E, std::string_view>, N> enum_text_pairs(const std::array<EnumEntry<E>, N>& table) {
  std::array<std::pair<E, std::string_view>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = {table[i].value, table[i].text};
  return out;
}

// True when every entry stands at the position its value holds: other code
// compares values by position and stores them as that number.
template <class E, std::size_t N>
consteval bool positions_match(const std::array<EnumEntry<E>, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].value) != i) return false;
  }
  return true;
}

template <class E, std::size_t N>
constexpr std::string_view display_of(const std::array<EnumEntry<E>, N>& table, E value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.display;
  }
  return {};
}

// Reads an enumeration kept as its bare text in a database column: the text
// is put between JSON quotes and read by the JSON reader, so a stored value
// obeys exactly the rules of a JSON one (only white space may follow it).
template <json::JsonEnum E>
json::ReadResult<E> read_stored_text(std::string_view column) {
  std::string quoted;
  quoted.reserve(column.size() + 2);
  quoted += '"';
  quoted += column;
  quoted += '"';
  return json::read_text<E>(quoted);
}

}  // namespace git_domain
