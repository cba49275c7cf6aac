#pragma once
// The record of one operation from planning to its end, with its steps, one
// record per git process it started and the last progress noted on it.
//
// These records are only written as JSON (command results); the journal
// rebuilds them from its own rows, never from their JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/operations/operation_status.hpp"
#include "git_domain/operations/observations.hpp"
#include "git_domain/operations/parameters.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/origin.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/operations/risk_level.hpp"
#include "git_domain/operations/rollback_plan.hpp"
#include "git_domain/operations/undo_route.hpp"
#include "git_domain/record.hpp"

namespace git_domain::operations {

struct OperationStep {
  std::uint32_t sequence = 0;  // unique within its list, from 1 in list order
  std::string step_type;       // "checkpoint", "command", "validate", a restore action, a recipe step kind
  StepStatus status = StepStatus::Pending;
  std::optional<std::string> redacted_command;  // display line, credentials redacted
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> result_summary;
  CancellationBehavior cancellation_behavior = CancellationBehavior::SafeBeforeStart;

  friend bool operator==(const OperationStep&, const OperationStep&) = default;
};

struct CommandRecord {
  std::vector<std::string> argv;  // the program and its arguments as run
  std::string cwd;
  std::string git_version;  // "unknown" when it could not be read
  std::string backend;      // "native"
  std::optional<std::int32_t> exit_code;  // absent when the process gave no exit status
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> stdout_summary;
  std::optional<std::string> stderr_summary;

  friend bool operator==(const CommandRecord&, const CommandRecord&) = default;
};

struct OperationProgress {
  std::uint32_t percent = 0;
  std::string phase;

  friend bool operator==(const OperationProgress&, const OperationProgress&) = default;
};

struct OperationTransaction {
  std::string id;
  std::optional<std::string> repository_id;
  std::optional<std::string> change_set_id;
  OperationType type = OperationType::Commit;
  std::string intent;
  Initiator initiator = Initiator::User;
  OperationOrigin origin = OperationOrigin::Desktop;
  RiskLevel risk_level = RiskLevel::Safe;
  std::optional<std::string> recipe_version;
  std::vector<Precondition> preconditions;
  Parameters input_parameters;  // written in ascending byte order of names
  // What the engine read and pinned the run to, beside the caller's
  // parameters. Journaled in its own column; not part of the record handed
  // to the interface.
  Observations observations;
  std::vector<RefMovement> affected_refs;
  std::vector<std::string> affected_paths;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> simulation_id;
  std::vector<OperationStep> planned_steps;
  std::vector<OperationStep> executed_steps;
  std::vector<CommandRecord> command_records;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::vector<ValidationResult> validation_results;
  RollbackPlan rollback_plan;
  OperationStatus status = OperationStatus::Requested;
  std::optional<std::string> redacted_error;
  // The kind of a failed git step ("authentication", "unreachable",
  // "local-changes", "untracked-in-the-way"), beside the sentence, so the
  // interface decides on a name rather than on git's words.
  std::optional<std::string> failure_kind;
  std::optional<OperationProgress> progress;  // not journaled: only on a transaction handed back directly
  std::optional<UndoRoute> undo_route;         // not journaled: proposed when handed to the interface
  std::optional<RefEnd> refs_without_after;    // not journaled: the type's word, added when handed to the interface

  friend bool operator==(const OperationTransaction&, const OperationTransaction&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::OperationStep> {
  using R = git_domain::operations::OperationStep;
  static constexpr std::string_view name = "OperationStep";
  static constexpr auto fields = std::make_tuple(
      field("sequence", &R::sequence), field("stepType", &R::step_type), field("status", &R::status),
      field("redactedCommand", &R::redacted_command), field("startedAt", &R::started_at),
      field("completedAt", &R::completed_at), field("resultSummary", &R::result_summary),
      field("cancellationBehavior", &R::cancellation_behavior));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::CommandRecord> {
  using R = git_domain::operations::CommandRecord;
  static constexpr std::string_view name = "CommandRecord";
  static constexpr auto fields = std::make_tuple(
      field("argv", &R::argv), field("cwd", &R::cwd), field("gitVersion", &R::git_version),
      field("backend", &R::backend), field("exitCode", &R::exit_code), field("durationMs", &R::duration_ms),
      field("stdoutSummary", &R::stdout_summary), field("stderrSummary", &R::stderr_summary));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::OperationProgress> {
  using R = git_domain::operations::OperationProgress;
  static constexpr std::string_view name = "OperationProgress";
  static constexpr auto fields = std::make_tuple(field("percent", &R::percent), field("phase", &R::phase));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::OperationTransaction> {
  using R = git_domain::operations::OperationTransaction;
  static constexpr std::string_view name = "OperationTransaction";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("repositoryId", &R::repository_id), field("changeSetId", &R::change_set_id),
      field("type", &R::type), field("intent", &R::intent), field("initiator", &R::initiator),
      field("origin", &R::origin), field("riskLevel", &R::risk_level), field("recipeVersion", &R::recipe_version),
      field("preconditions", &R::preconditions), field("inputParameters", &R::input_parameters),
      field("affectedRefs", &R::affected_refs), field("affectedPaths", &R::affected_paths),
      field("checkpointId", &R::checkpoint_id), field("simulationId", &R::simulation_id),
      field("plannedSteps", &R::planned_steps), field("executedSteps", &R::executed_steps),
      field("commandRecords", &R::command_records), field("startedAt", &R::started_at),
      field("completedAt", &R::completed_at), field("validationResults", &R::validation_results),
      field("rollbackPlan", &R::rollback_plan), field("status", &R::status),
      field("redactedError", &R::redacted_error), field("failureKind", &R::failure_kind),
      field("progress", &R::progress), field("undoRoute", &R::undo_route),
      field("refsWithoutAfter", &R::refs_without_after, WhenAbsent::Skip, WhenMissing::Default));
};
