/*
 * Plain value types with a table-driven JSON mapping: the records hold data only, and the trait
 * specialisations after the namespace pair each JSON key with a member. An IntentResolution
 * carries its operation preview by value, together with the parameters already known and the
 * questions still open. The category's text lives in one table that its traits reuse, so enum,
 * table and traits have to change together.
 */
#pragma once
// The intents a typed request can resolve to, the questions the resolver
// asks, and the resolution it returns.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/operations/risk_level.hpp"
#include "git_domain/record.hpp"

namespace git_domain::intelligence {

enum class IntentCategory : std::uint8_t { Recover, Change, Synchronize, Understand, CleanUp };

inline constexpr std::array<EnumEntry<IntentCategory>, 5> intent_category_table{{
    {IntentCategory::Recover, "recover"},
    {IntentCategory::Change, "change"},
    {IntentCategory::Synchronize, "synchronize"},
    {IntentCategory::Understand, "understand"},
    {IntentCategory::CleanUp, "clean-up"},
}};
// Stops the build when the table and the enum fall out of step, so a new category needs its row at
// the matching place, not just anywhere in the list.
static_assert(positions_match(intent_category_table));

struct IntentDefinition {
  std::string id;
  std::string utterance;
  std::string description;
  // These defaults only give an unfilled record defined values; a definition that skips them is
  // still written, as a fetch of informational risk that works offline.
  operations::OperationType operation_type = operations::OperationType::Fetch;
  operations::RiskLevel risk_level = operations::RiskLevel::Informational;
  bool works_offline = true;
  IntentCategory category = IntentCategory::Recover;

  friend bool operator==(const IntentDefinition&, const IntentDefinition&) = default;
};

struct MissingParameter {
  std::string key;
  std::string prompt;

  friend bool operator==(const MissingParameter&, const MissingParameter&) = default;
};

struct IntentResolution {
  std::string intent_id;
  // Order counts when two resolutions are compared: the same questions in another sequence make
  // them unequal, while the map below ignores insertion order and holds a key once.
  std::vector<MissingParameter> missing_parameters;
  std::map<std::string, std::string> parameters;  // written in ascending key order
  operations::OperationPreview preview;
  std::string plain_language_explanation;

  friend bool operator==(const IntentResolution&, const IntentResolution&) = default;
};

}  // namespace git_domain::intelligence

template <>
struct git_domain::json::EnumTraits<git_domain::intelligence::IntentCategory> {
  static constexpr std::string_view name = "IntentCategory";
  // JSON carries these exact, case-sensitive texts, so CleanUp travels as "clean-up" and renaming
  // the enumerator alone leaves the format unchanged.
  static constexpr auto values = enum_text_pairs(git_domain::intelligence::intent_category_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::IntentDefinition> {
  using R = git_domain::intelligence::IntentDefinition;
  static constexpr std::string_view name = "IntentDefinition";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("utterance", &R::utterance), field("description", &R::description),
      field("operationType", &R::operation_type), field("riskLevel", &R::risk_level),
      field("worksOffline", &R::works_offline), field("category", &R::category));
};

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::MissingParameter> {
  using R = git_domain::intelligence::MissingParameter;
  static constexpr std::string_view name = "MissingParameter";
  // Tuple order sets the order of the written keys and the meaning of each place in the array
  // form. Both members are strings, so swapping the two entries would still compile.
  static constexpr auto fields = std::make_tuple(field("key", &R::key), field("prompt", &R::prompt));
};

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::IntentResolution> {
  using R = git_domain::intelligence::IntentResolution;
  static constexpr std::string_view name = "IntentResolution";
  static constexpr auto fields = std::make_tuple(
      field("intentId", &R::intent_id), field("missingParameters", &R::missing_parameters),
      field("parameters", &R::parameters), field("preview", &R::preview),
      field("plainLanguageExplanation", &R::plain_language_explanation));
};
