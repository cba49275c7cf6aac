// Reading operations back from their rows.

#include <map>

#include "operation_journal/columns.hpp"
#include "operation_journal/journal.hpp"
#include "sql_support.hpp"

namespace operation_journal {

using detail::store_failure;
using git_domain::operations::CancellationBehavior;
using git_domain::operations::Initiator;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationType;
using git_domain::operations::Precondition;
using git_domain::operations::RefMovement;
using git_domain::operations::RiskLevel;
using git_domain::operations::RollbackPlan;
using git_domain::operations::StepStatus;
using git_domain::operations::ValidationResult;

std::string_view phase_text(StepPhase phase) { return phase == StepPhase::Planned ? "planned" : "executed"; }

namespace {

std::string lenient_text(const app_store::Statement& row, int index) {
  auto value = row.text(index);
  return value ? std::move(*value) : std::string();
}

std::optional<std::string> lenient_optional_text(const app_store::Statement& row, int index) {
  auto value = row.optional_text(index);
  return value ? std::move(*value) : std::nullopt;
}

// Reads one JSON column strictly into `out`; the first damaged column names
// itself and the operation.
template <class T>
Status read_json_column(const std::string& text, std::string_view label, const std::string& id, T& out) {
  auto value = git_domain::json::read_text<T>(text);
  if (!value) {
    return git_domain::fail(KvrError::store("corrupt " + std::string(label) + " in operation " + id + ": " +
                                            value.error().to_string()));
  }
  out = std::move(*value);
  return {};
}

}  // namespace

OperationRow OperationRow::from_row(const app_store::Statement& row) {
  OperationRow r;
  r.id = lenient_text(row, 0);
  r.repository_id = lenient_optional_text(row, 1);
  r.type = lenient_text(row, 2);
  r.intent = lenient_text(row, 3);
  r.initiator = lenient_text(row, 4);
  r.origin = lenient_text(row, 5);
  r.risk_level = lenient_text(row, 6);
  r.recipe_version = lenient_optional_text(row, 7);
  r.preconditions_json = lenient_text(row, 8);
  r.input_parameters_json = lenient_text(row, 9);
  r.affected_refs_json = lenient_text(row, 10);
  r.affected_paths_json = lenient_text(row, 11);
  r.checkpoint_id = lenient_optional_text(row, 12);
  r.simulation_id = lenient_optional_text(row, 13);
  r.started_at = lenient_text(row, 14);
  r.completed_at = lenient_optional_text(row, 15);
  r.validation_results_json = lenient_text(row, 16);
  r.rollback_plan_json = lenient_text(row, 17);
  r.status = lenient_text(row, 18);
  r.redacted_error = lenient_optional_text(row, 19);
  return r;
}

Result<OperationTransaction> OperationRow::to_transaction(std::vector<OperationStep> planned,
                                                          std::vector<OperationStep> executed,
                                                          std::vector<CommandRecord> records) const {
  OperationTransaction t;
  t.id = id;
  t.repository_id = repository_id;
  t.intent = intent;
  t.recipe_version = recipe_version;
  t.checkpoint_id = checkpoint_id;
  t.simulation_id = simulation_id;
  t.started_at = started_at;
  t.completed_at = completed_at;
  t.redacted_error = redacted_error;

  // A damaged enumeration never hides the operation: it reads as the
  // vocabulary's default.
  t.type = parse_json_string<OperationType>(type).value_or(OperationType::Commit);
  t.initiator = parse_json_string<Initiator>(initiator).value_or(Initiator::User);
  t.origin = parse_json_string<OperationOrigin>(origin).value_or(OperationOrigin::Desktop);
  t.risk_level = parse_json_string<RiskLevel>(risk_level).value_or(RiskLevel::Safe);

  KVR_TRY_STATUS(read_json_column(preconditions_json, "preconditions", id, t.preconditions));
  KVR_TRY_STATUS(read_json_column(input_parameters_json, "input parameters", id, t.input_parameters));
  KVR_TRY_STATUS(read_json_column(affected_refs_json, "affected refs", id, t.affected_refs));
  KVR_TRY_STATUS(read_json_column(affected_paths_json, "affected paths", id, t.affected_paths));
  KVR_TRY_STATUS(read_json_column(validation_results_json, "validation results", id, t.validation_results));
  KVR_TRY_STATUS(read_json_column(rollback_plan_json, "rollback plan", id, t.rollback_plan));

  t.status = parse_json_string<OperationStatus>(status).value_or(OperationStatus::Failed);
  t.planned_steps = std::move(planned);
  t.executed_steps = std::move(executed);
  t.command_records = std::move(records);
  return t;
}

Result<std::vector<OperationStep>> Journal::read_steps(std::string_view operation_id, StepPhase phase) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto failed = [](const app_store::SqlError& e) { return store_failure("cannot read steps", e); };
  auto stmt = detail::prepare(guard.connection(),
                              "SELECT sequence, step_type, status, redacted_command, started_at, completed_at, "
                              "result_summary, cancellation_behavior FROM operation_steps "
                              "WHERE operation_id = ?1 AND phase = ?2 ORDER BY sequence",
                              operation_id, phase_text(phase));
  if (!stmt) return failed(stmt.error());
  std::vector<OperationStep> steps;
  for (;;) {
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) break;
    OperationStep step;
    auto sequence = stmt->int64(0);
    if (!sequence) return failed(sequence.error());
    step.sequence = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*sequence));
    auto step_type = stmt->text(1);
    if (!step_type) return failed(step_type.error());
    step.step_type = std::move(*step_type);
    auto status = stmt->text(2);
    if (!status) return failed(status.error());
    step.status = parse_json_string<StepStatus>(*status).value_or(StepStatus::Pending);
    auto command = stmt->optional_text(3);
    if (!command) return failed(command.error());
    step.redacted_command = std::move(*command);
    auto started = stmt->optional_text(4);
    if (!started) return failed(started.error());
    step.started_at = std::move(*started);
    auto completed = stmt->optional_text(5);
    if (!completed) return failed(completed.error());
    step.completed_at = std::move(*completed);
    auto summary = stmt->optional_text(6);
    if (!summary) return failed(summary.error());
    step.result_summary = std::move(*summary);
    auto behavior = stmt->text(7);
    if (!behavior) return failed(behavior.error());
    step.cancellation_behavior =
        parse_json_string<CancellationBehavior>(*behavior).value_or(CancellationBehavior::SafeAnytime);
    steps.push_back(std::move(step));
  }
  return steps;
}

Result<std::vector<CommandRecord>> Journal::read_command_records(std::string_view operation_id) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto failed = [](const app_store::SqlError& e) { return store_failure("cannot read command records", e); };
  auto stmt = detail::prepare(guard.connection(),
                              "SELECT argv_json, cwd, git_version, backend, exit_code, duration_ms, stdout_summary, "
                              "stderr_summary FROM command_records WHERE operation_id = ?1 ORDER BY sequence",
                              operation_id);
  if (!stmt) return failed(stmt.error());
  std::vector<CommandRecord> records;
  for (;;) {
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) break;
    CommandRecord record;
    auto argv = stmt->text(0);
    if (!argv) return failed(argv.error());
    // A damaged argument list is shown empty rather than hiding the record.
    record.argv = git_domain::json::read_text<std::vector<std::string>>(*argv).value_or(std::vector<std::string>{});
    auto cwd = stmt->text(1);
    if (!cwd) return failed(cwd.error());
    record.cwd = std::move(*cwd);
    auto version = stmt->text(2);
    if (!version) return failed(version.error());
    record.git_version = std::move(*version);
    auto backend = stmt->text(3);
    if (!backend) return failed(backend.error());
    record.backend = std::move(*backend);
    auto exit_code = stmt->optional_int64(4);
    if (!exit_code) return failed(exit_code.error());
    if (*exit_code) record.exit_code = static_cast<std::int32_t>(**exit_code);
    auto duration = stmt->optional_int64(5);
    if (!duration) return failed(duration.error());
    if (*duration) record.duration_ms = static_cast<std::uint64_t>(**duration);
    auto out = stmt->optional_text(6);
    if (!out) return failed(out.error());
    record.stdout_summary = std::move(*out);
    auto err = stmt->optional_text(7);
    if (!err) return failed(err.error());
    record.stderr_summary = std::move(*err);
    records.push_back(std::move(record));
  }
  return records;
}

Result<OperationTransaction> Journal::hydrate_ref(const OperationRow& row) {
  KVR_TRY(auto planned, read_steps(row.id, StepPhase::Planned));
  KVR_TRY(auto executed, read_steps(row.id, StepPhase::Executed));
  KVR_TRY(auto records, read_command_records(row.id));
  return row.to_transaction(std::move(planned), std::move(executed), std::move(records));
}

Result<std::optional<OperationTransaction>> Journal::get(std::string_view operation_id) {
  std::optional<OperationRow> found;
  {
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto failed = [&](const app_store::SqlError& e) {
      return store_failure("cannot read operation " + std::string(operation_id), e);
    };
    auto stmt = detail::prepare(guard.connection(),
                                "SELECT " + std::string(kOperationRowColumns) + " FROM operations WHERE id = ?1",
                                operation_id);
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) return std::optional<OperationTransaction>{};
    found = OperationRow::from_row(*stmt);
  }  // the lock is released before the hydration takes it again
  KVR_TRY(auto transaction, hydrate_ref(*found));
  return std::optional<OperationTransaction>(std::move(transaction));
}

Result<std::optional<OperationPreview>> Journal::get_plan(std::string_view operation_id) {
  std::optional<std::string> text;
  {
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto failed = [&](const app_store::SqlError& e) {
      return store_failure("cannot read plan " + std::string(operation_id), e);
    };
    auto stmt = detail::prepare(guard.connection(), "SELECT plan_json FROM operations WHERE id = ?1", operation_id);
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) return std::optional<OperationPreview>{};
    auto value = stmt->optional_text(0);
    if (!value) return failed(value.error());
    text = std::move(*value);
  }
  if (!text) return std::optional<OperationPreview>{};
  auto preview = git_domain::json::read_text<OperationPreview>(*text);
  if (!preview) return git_domain::fail(KvrError::store("corrupt plan row: " + preview.error().to_string()));
  return std::optional<OperationPreview>(std::move(*preview));
}

}  // namespace operation_journal
