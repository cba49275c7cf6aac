#pragma once
// Where a journaled operation stands in its lifecycle, and the state of one
// of its steps. The journal selects statuses by position groups, so the order
// of each list is fixed.

#include <array>
#include <cstdint>
#include <string_view>

#include "git_domain/enum_table.hpp"

namespace git_domain::operations {

enum class OperationStatus : std::uint8_t {
  Requested,
  Preflighted,
  Checkpointing,
  Ready,
  Simulating,
  AwaitingConfirmation,
  Executing,
  Validating,
  Succeeded,
  PartiallySucceeded,
  Failed,
  RolledBack,
  Compensated,
  RequiresIntervention,
  Cancelled,
};

inline constexpr std::array<EnumEntry<OperationStatus>, 15> operation_status_table{{
    {OperationStatus::Requested, "requested"},
    {OperationStatus::Preflighted, "preflighted"},
    {OperationStatus::Checkpointing, "checkpointing"},
    {OperationStatus::Ready, "ready"},
    {OperationStatus::Simulating, "simulating"},
    {OperationStatus::AwaitingConfirmation, "awaiting-confirmation"},
    {OperationStatus::Executing, "executing"},
    {OperationStatus::Validating, "validating"},
    {OperationStatus::Succeeded, "succeeded"},
    {OperationStatus::PartiallySucceeded, "partially-succeeded"},
    {OperationStatus::Failed, "failed"},
    {OperationStatus::RolledBack, "rolled-back"},
    {OperationStatus::Compensated, "compensated"},
    {OperationStatus::RequiresIntervention, "requires-intervention"},
    {OperationStatus::Cancelled, "cancelled"},
}};
static_assert(positions_match(operation_status_table));

// The state of one planned or executed step.
enum class StepStatus : std::uint8_t {
  Pending,
  Started,
  Completed,
  Skipped,
  Failed,
};

inline constexpr std::array<EnumEntry<StepStatus>, 5> step_status_table{{
    {StepStatus::Pending, "pending"},
    {StepStatus::Started, "started"},
    {StepStatus::Completed, "completed"},
    {StepStatus::Skipped, "skipped"},
    {StepStatus::Failed, "failed"},
}};
static_assert(positions_match(step_status_table));

// When a step may be cancelled.
enum class CancellationBehavior : std::uint8_t {
  SafeAnytime,
  SafeBeforeStart,
  NonCancellable,
};

inline constexpr std::array<EnumEntry<CancellationBehavior>, 3> cancellation_behavior_table{{
    {CancellationBehavior::SafeAnytime, "safe-anytime"},
    {CancellationBehavior::SafeBeforeStart, "safe-before-start"},
    {CancellationBehavior::NonCancellable, "non-cancellable"},
}};
static_assert(positions_match(cancellation_behavior_table));

// Succeeded through cancelled: nothing more happens to the operation. Every
// other status is unfinished.
constexpr bool is_final(OperationStatus status) { return status >= OperationStatus::Succeeded; }

// The statuses an operation holds only while a process of this application
// works on it; finding one after a restart means that process died.
constexpr bool is_in_flight(OperationStatus status) {
  switch (status) {
    case OperationStatus::Checkpointing:
    case OperationStatus::Ready:
    case OperationStatus::Simulating:
    case OperationStatus::Executing:
    case OperationStatus::Validating:
      return true;
    default:
      return false;
  }
}

}  // namespace git_domain::operations

template <>
struct git_domain::json::EnumTraits<git_domain::operations::OperationStatus> {
  static constexpr std::string_view name = "OperationStatus";
  static constexpr auto values = enum_text_pairs(git_domain::operations::operation_status_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::StepStatus> {
  static constexpr std::string_view name = "StepStatus";
  static constexpr auto values = enum_text_pairs(git_domain::operations::step_status_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::operations::CancellationBehavior> {
  static constexpr std::string_view name = "CancellationBehavior";
  static constexpr auto values = enum_text_pairs(git_domain::operations::cancellation_behavior_table);
};
