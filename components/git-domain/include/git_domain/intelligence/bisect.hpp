#pragma once
// The state of a repository's bisect as the bisect driver reports it, and
// the verdict the interface sends for the commit under test.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/record.hpp"

namespace git_domain::intelligence {

enum class BisectVerdict : std::uint8_t { Good, Bad, Skip };

inline constexpr std::array<EnumEntry<BisectVerdict>, 3> bisect_verdict_table{{
    {BisectVerdict::Good, "good"},
    {BisectVerdict::Bad, "bad"},
    {BisectVerdict::Skip, "skip"},
}};
static_assert(positions_match(bisect_verdict_table));

// One verdict recorded during a bisect.
struct BisectStep {
  std::string oid;
  BisectVerdict verdict = BisectVerdict::Good;

  friend bool operator==(const BisectStep&, const BisectStep&) = default;
};

struct BisectState {
  bool active = false;  // a bisect log exists and no first bad commit was found yet
  std::string good_oid;
  std::string bad_oid;
  std::optional<std::string> current_oid;  // written as null when unknown
  std::vector<BisectStep> steps;           // oldest first
  std::optional<std::string> found_oid;    // left out until bisect found it
  std::uint32_t remaining_estimate = 0;

  friend bool operator==(const BisectState&, const BisectState&) = default;
};

}  // namespace git_domain::intelligence

template <>
struct git_domain::json::EnumTraits<git_domain::intelligence::BisectVerdict> {
  static constexpr std::string_view name = "BisectVerdict";
  static constexpr auto values = enum_text_pairs(git_domain::intelligence::bisect_verdict_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::BisectStep> {
  using R = git_domain::intelligence::BisectStep;
  static constexpr std::string_view name = "BisectStep";
  static constexpr auto fields = std::make_tuple(field("oid", &R::oid), field("verdict", &R::verdict));
};

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::BisectState> {
  using R = git_domain::intelligence::BisectState;
  static constexpr std::string_view name = "BisectState";
  static constexpr auto fields = std::make_tuple(
      field("active", &R::active), field("goodOid", &R::good_oid), field("badOid", &R::bad_oid),
      field("currentOid", &R::current_oid, WhenAbsent::Null), field("steps", &R::steps),
      field("foundOid", &R::found_oid), field("remainingEstimate", &R::remaining_estimate));
};
