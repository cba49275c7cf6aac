/*
 * Supplies the closed vocabularies that a FlightEvent is built from, along with the rule that
 * turns an operation's final status into an outcome. Each vocabulary is an enumeration, a table of
 * its texts and a build-time check that both agree in order. The EnumTraits at the end hand those
 * same tables to the JSON code, so enumeration, table and trait stay in step. The values are
 * independent of one another: nothing here ties an event type to an initiator or an outcome.
 */
#pragma once
// The classifications of a flight-recorder timeline entry: what happened, who
// caused it, how sure that attribution is, how it ended and which parts of
// the repository state can be put back as they were before it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "git_domain/enum_table.hpp"
#include "git_domain/operations/operation_status.hpp"

namespace git_domain::flight {

// Values are identified by position, so inserting one in the middle renumbers those after it.
// Appending keeps the existing numbers.
enum class FlightEventType : std::uint8_t {
  RefChange,
  HeadChange,
  IndexChange,
  WorktreeChange,
  StashChange,
  ConfigChange,
  Operation,
  ExternalReconciliation,
  CheckpointCreated,
  Restore,
  CrashIncompleteDetected,
};

inline constexpr std::array<EnumEntry<FlightEventType>, 11> flight_event_type_table{{
    {FlightEventType::RefChange, "ref-change"},
    {FlightEventType::HeadChange, "head-change"},
    {FlightEventType::IndexChange, "index-change"},
    {FlightEventType::WorktreeChange, "worktree-change"},
    {FlightEventType::StashChange, "stash-change"},
    {FlightEventType::ConfigChange, "config-change"},
    {FlightEventType::Operation, "operation"},
    {FlightEventType::ExternalReconciliation, "external-reconciliation"},
    {FlightEventType::CheckpointCreated, "checkpoint-created"},
    {FlightEventType::Restore, "restore"},
    {FlightEventType::CrashIncompleteDetected, "crash-incomplete-detected"},
}};
// CrashIncompleteDetected, the last row, has number 10 and index 10. A row moved out of order
// stops the build.
static_assert(positions_match(flight_event_type_table));

// Unknown is number 4, not 0, so a zeroed value would read as App. FlightEvent therefore sets
// Unknown explicitly as its default.
enum class FlightInitiator : std::uint8_t {
  App,
  External,
  Agent,
  Provider,
  Unknown,
};

inline constexpr std::array<EnumEntry<FlightInitiator>, 5> flight_initiator_table{{
    {FlightInitiator::App, "app"},
    {FlightInitiator::External, "external"},
    {FlightInitiator::Agent, "agent"},
    {FlightInitiator::Provider, "provider"},
    {FlightInitiator::Unknown, "unknown"},
}};
static_assert(positions_match(flight_initiator_table));

// Runs from the surest to the least sure, so a larger number means less confidence. A zeroed value
// would claim Exact, which is why FlightEvent starts at Unattributed.
enum class AttributionConfidence : std::uint8_t {
  Exact,
  Inferred,
  Unattributed,
};

inline constexpr std::array<EnumEntry<AttributionConfidence>, 3> attribution_confidence_table{{
    {AttributionConfidence::Exact, "exact"},
    {AttributionConfidence::Inferred, "inferred"},
    {AttributionConfidence::Unattributed, "unattributed"},
}};
static_assert(positions_match(attribution_confidence_table));

// Held as an optional in FlightEvent: an event without an outcome is different from one that ended
// as Incomplete.
enum class FlightOutcome : std::uint8_t {
  Success,
  Failed,
  Partial,
  Incomplete,
};

inline constexpr std::array<EnumEntry<FlightOutcome>, 4> flight_outcome_table{{
    {FlightOutcome::Success, "success"},
    {FlightOutcome::Failed, "failed"},
    {FlightOutcome::Partial, "partial"},
    {FlightOutcome::Incomplete, "incomplete"},
}};
static_assert(positions_match(flight_outcome_table));

// These are plain numbers, not bit flags, and an event lists several of them in a vector.
// Combining Index (1) and StagedChanges (2) with a bitwise or would give 3, which is
// WorkingChanges.
enum class FlightDomain : std::uint8_t {
  Refs,
  Index,
  StagedChanges,
  WorkingChanges,
  UntrackedFiles,
  Complete,
};

inline constexpr std::array<EnumEntry<FlightDomain>, 6> flight_domain_table{{
    {FlightDomain::Refs, "refs"},
    {FlightDomain::Index, "index"},
    {FlightDomain::StagedChanges, "staged-changes"},
    {FlightDomain::WorkingChanges, "working-changes"},
    {FlightDomain::UntrackedFiles, "untracked-files"},
    {FlightDomain::Complete, "complete"},
}};
static_assert(positions_match(flight_domain_table));

// The outcome an operation's flight event records for its final status;
// nothing while the operation is unfinished (or compensated).
constexpr std::optional<FlightOutcome> outcome_for_status(operations::OperationStatus status) {
  using operations::OperationStatus;
  switch (status) {
    case OperationStatus::Succeeded:
      return FlightOutcome::Success;
    // A rolled-back operation is recorded as Partial, not as Failed, so the timeline cannot tell
    // it from a partial success by outcome alone.
    case OperationStatus::PartiallySucceeded:
    case OperationStatus::RolledBack:
      return FlightOutcome::Partial;
    case OperationStatus::Failed:
      return FlightOutcome::Failed;
    // Cancelling is not counted as a failure; it shares Incomplete with operations that wait for
    // someone to step in.
    case OperationStatus::RequiresIntervention:
    case OperationStatus::Cancelled:
      return FlightOutcome::Incomplete;
    // Catches each status not named above, so a status added later yields no outcome without any
    // compiler warning. Add a case here if the new status is final.
    default:
      return std::nullopt;
  }
}

}  // namespace git_domain::flight

template <>
struct git_domain::json::EnumTraits<git_domain::flight::FlightEventType> {
  static constexpr std::string_view name = "FlightEventType";
  // Takes value and text from each row and leaves out the display name, which these tables do not
  // set.
  static constexpr auto values = enum_text_pairs(git_domain::flight::flight_event_type_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::flight::FlightInitiator> {
  static constexpr std::string_view name = "FlightInitiator";
  static constexpr auto values = enum_text_pairs(git_domain::flight::flight_initiator_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::flight::AttributionConfidence> {
  static constexpr std::string_view name = "AttributionConfidence";
  static constexpr auto values = enum_text_pairs(git_domain::flight::attribution_confidence_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::flight::FlightOutcome> {
  static constexpr std::string_view name = "FlightOutcome";
  static constexpr auto values = enum_text_pairs(git_domain::flight::flight_outcome_table);
};

template <>
struct git_domain::json::EnumTraits<git_domain::flight::FlightDomain> {
  static constexpr std::string_view name = "FlightDomain";
  // The pairs keep the table's order, so index 5 holds Complete with "complete".
  static constexpr auto values = enum_text_pairs(git_domain::flight::flight_domain_table);
};
