#pragma once
// The fixed list of requests the intent resolver understands. Compiled in;
// nothing adds, removes or changes an entry at run time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "git_domain/intelligence/intents.hpp"

namespace intent_engine {

using git_domain::intelligence::IntentCategory;
using git_domain::intelligence::IntentDefinition;
using git_domain::operations::OperationType;
using git_domain::operations::RiskLevel;

struct IntentSpec {
  std::string_view id;
  std::string_view utterance;  // shown to the user; the main text requests are scored against
  std::string_view title;      // becomes the definition's "description"
  std::vector<std::string_view> phrases;  // further wordings, scored with a lower weight
  OperationType operation_type;
  RiskLevel risk_level;
  IntentCategory category;
  std::uint8_t status = 0;  // 0: shipped; anything else keeps the entry out
  bool works_offline = true;

  [[nodiscard]] IntentDefinition definition() const;
};

namespace catalogue {

// Every entry, shipped or not, in catalogue order.
const std::vector<IntentSpec>& entries();

// The shipped entries (status 0) in catalogue order. Built once on first use
// (safe from any thread) and never changed afterwards.
const std::vector<IntentSpec>& all();

}  // namespace catalogue

}  // namespace intent_engine
