#pragma once
// How an operation can be undone. The orchestrator compares the plan of a
// freshly re-planned preview with the stored one, so every field counts in
// equality: a reworded step is a changed plan.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/record.hpp"

namespace git_domain::operations {

struct RollbackPlan {
  bool available = false;
  std::optional<std::string> checkpoint_id;    // the capsule the undo restores
  std::optional<std::string> retention_until;  // how long that capsule is kept
  std::vector<std::string> steps;              // sentences for the user, in display order
  std::optional<std::string> limitations;      // what the undo does not cover

  friend bool operator==(const RollbackPlan&, const RollbackPlan&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::RollbackPlan> {
  using R = git_domain::operations::RollbackPlan;
  static constexpr std::string_view name = "RollbackPlan";
  static constexpr auto fields = std::make_tuple(
      field("available", &R::available), field("checkpointId", &R::checkpoint_id),
      field("retentionUntil", &R::retention_until), field("steps", &R::steps), field("limitations", &R::limitations));
};
