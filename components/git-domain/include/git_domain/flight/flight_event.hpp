#pragma once
// One entry of a monitored repository's timeline: an operation of this
// application, a change made outside it, a checkpoint, a restore or an
// interrupted operation found after a crash. Only ever written as JSON; the
// flight recorder's store keeps the fields in columns of its own.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/flight/flight_kinds.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/origin.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/record.hpp"

namespace git_domain::flight {

struct FlightEvent {
  std::string id;
  std::string repository_id;
  std::string timestamp;
  operations::OperationOrigin origin = operations::OperationOrigin::Unknown;
  FlightInitiator initiator = FlightInitiator::Unknown;
  AttributionConfidence attribution_confidence = AttributionConfidence::Unattributed;
  FlightEventType type = FlightEventType::RefChange;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> operation_id;
  std::optional<operations::OperationType> operation_type;
  std::optional<std::string> agent_session_id;
  std::optional<std::string> checkpoint_id;  // a capsule identifier
  std::vector<operations::RefMovement> ref_movements;
  std::string before_state_hash;
  std::string after_state_hash;
  std::vector<FlightDomain> restorable_domains;
  std::optional<FlightOutcome> outcome;
  std::optional<std::string> attributed_command;

  friend bool operator==(const FlightEvent&, const FlightEvent&) = default;
};

}  // namespace git_domain::flight

template <>
struct git_domain::json::RecordTraits<git_domain::flight::FlightEvent> {
  using R = git_domain::flight::FlightEvent;
  static constexpr std::string_view name = "FlightEvent";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("repositoryId", &R::repository_id), field("timestamp", &R::timestamp),
      field("origin", &R::origin), field("initiator", &R::initiator),
      field("attributionConfidence", &R::attribution_confidence), field("type", &R::type),
      field("title", &R::title), field("detail", &R::detail), field("operationId", &R::operation_id),
      field("operationType", &R::operation_type), field("agentSessionId", &R::agent_session_id),
      field("checkpointId", &R::checkpoint_id), field("refMovements", &R::ref_movements),
      field("beforeStateHash", &R::before_state_hash), field("afterStateHash", &R::after_state_hash),
      field("restorableDomains", &R::restorable_domains), field("outcome", &R::outcome),
      field("attributedCommand", &R::attributed_command));
};
