#pragma once
// What the interface asks of the operation machinery. Each request arrives
// as a parsed command argument and is only ever read, with the strict record
// rules: read them with json::read_value<T>(argument), and a settings patch
// list with json::read_value<std::vector<SettingsWritePatch>>(argument).

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/parameters.hpp"
#include "git_domain/record.hpp"

namespace git_domain::operations {

// Plan an operation (and, for direct execution, run it in the same call).
struct PlanOperationRequest {
  std::string request_id;  // repeating it with the same payload returns the stored plan
  std::string repository_id;
  OperationType type = OperationType::Commit;
  std::string intent;
  // Absent or null means no parameters. Kept ordered by name.
  std::optional<Parameters> parameters;

  friend bool operator==(const PlanOperationRequest&, const PlanOperationRequest&) = default;
};

// Execute an operation planned and confirmed before.
struct ExecuteOperationRequest {
  std::string operation_id;
  std::string confirmed_at;  // time stamp of the user's confirmation

  friend bool operator==(const ExecuteOperationRequest&, const ExecuteOperationRequest&) = default;
};

// Restore a repository from a checkpoint, a capsule or the refs of a flight event.
struct RestoreRequest {
  std::string repository_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> capsule_id;       // used when checkpoint_id is absent
  std::optional<std::string> flight_event_id;  // restores that event's refs instead of a capsule
  std::vector<CapsuleDomain> domains;

  friend bool operator==(const RestoreRequest&, const RestoreRequest&) = default;
};

// Change (value present) or remove (value absent) one user setting.
struct SettingsWritePatch {
  std::string group_id;
  std::string key;
  std::optional<std::string> value;

  friend bool operator==(const SettingsWritePatch&, const SettingsWritePatch&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::PlanOperationRequest> {
  using R = git_domain::operations::PlanOperationRequest;
  static constexpr std::string_view name = "PlanOperationRequest";
  // The array form may stop before "parameters": four elements mean none.
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("repositoryId", &R::repository_id), field("type", &R::type),
      field("intent", &R::intent), field("parameters", &R::parameters, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::ExecuteOperationRequest> {
  using R = git_domain::operations::ExecuteOperationRequest;
  static constexpr std::string_view name = "ExecuteOperationRequest";
  static constexpr auto fields = std::make_tuple(field("operationId", &R::operation_id),
                                                 field("confirmedAt", &R::confirmed_at));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::RestoreRequest> {
  using R = git_domain::operations::RestoreRequest;
  static constexpr std::string_view name = "RestoreRequest";
  static constexpr auto fields = std::make_tuple(
      field("repositoryId", &R::repository_id), field("checkpointId", &R::checkpoint_id),
      field("capsuleId", &R::capsule_id), field("flightEventId", &R::flight_event_id),
      field("domains", &R::domains));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::SettingsWritePatch> {
  using R = git_domain::operations::SettingsWritePatch;
  static constexpr std::string_view name = "SettingsWritePatch";
  static constexpr auto fields = std::make_tuple(field("groupId", &R::group_id), field("key", &R::key),
                                                 field("value", &R::value));
};
