// Reading operations back from their rows.

#include <map>

#include "git_domain/kvr_error.hpp"
#include "columns.hpp"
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

// Rebuilds journaled operations from the database. get copies one row into an OperationRow under
// the store lock, drops the lock and passes the row to hydrate_ref; that reads planned steps,
// executed steps and command records, each under a lock of its own, and to_transaction joins them
// into one value. Damage is treated in two ways: plain texts and enumerations fall back to a
// default, while the JSON columns of the operation row and stored plans turn into an error. An
// operation or plan that is absent is a success with an empty optional, not an error.
std::string_view phase_text(StepPhase phase) { return phase == StepPhase::Planned ? "planned" : "executed"; }

namespace {

// A failed read becomes an empty string and its error is dropped, so one unreadable column does
// not stop the row from loading. The caller cannot tell this apart from a column that really holds
// empty text.
std::string lenient_text(const app_store::Statement& row, int index) {
  auto value = row.text(index);
  return value ? std::move(*value) : std::string();
}

// Folds two cases into one: a NULL column and a column whose read failed both come back as
// nullopt. For observations_json this matters, because to_transaction takes nullopt to mean that
// the observations must be derived from the input parameters.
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
  // Assigned only after the parse succeeded, so on an error the caller's field keeps the value it
  // had.
  out = std::move(*value);
  return {};
}

}  // namespace

// Reads by position, so indexes 0 to 20 must keep the order of kOperationRowColumns, the list that
// get selects with. Moving a column in one place only would put text into the wrong field without
// an error, since the fields are plain or optional strings. Nothing fails here; strictness is left
// to to_transaction. The plan is not part of the row and is read by get_plan.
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
  r.observations_json = lenient_optional_text(row, 20);
  return r;
}

// Copies the row's own texts and takes over the steps and records, which come from other tables.
// The first JSON column that does not parse ends the conversion with an error, so a caller gets a
// complete transaction or none.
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
  // Observations have a fallback the other JSON columns lack: without stored text they are built
  // from the input parameters. This must therefore stay after the read that fills
  // t.input_parameters. Stored text that does not parse is still an error and does not use the
  // fallback.
  if (observations_json) {
    KVR_TRY_STATUS(read_json_column(*observations_json, "observations", id, t.observations));
  } else {
    t.observations = git_domain::operations::Observations::from_parameters(t.input_parameters);
  }
  KVR_TRY_STATUS(read_json_column(affected_refs_json, "affected refs", id, t.affected_refs));
  KVR_TRY_STATUS(read_json_column(affected_paths_json, "affected paths", id, t.affected_paths));
  KVR_TRY_STATUS(read_json_column(validation_results_json, "validation results", id, t.validation_results));
  KVR_TRY_STATUS(read_json_column(rollback_plan_json, "rollback plan", id, t.rollback_plan));

  // A status that does not parse reads as Failed here, whereas claim_for_execution parses the same
  // column strictly and returns an error.
  t.status = parse_json_string<OperationStatus>(status).value_or(OperationStatus::Failed);
  t.planned_steps = std::move(planned);
  t.executed_steps = std::move(executed);
  t.command_records = std::move(records);
  // The kind of a failed git step is no column of its own: it follows from
  // the failed command's words, which are journaled, so a failure read back
  // carries the kind the run handed back.
  if (t.redacted_error) {
    // Walks back from the newest record, relying on the ascending sequence order of
    // read_command_records. With exit codes 0, 128, 0 the last record is passed over and the
    // middle one decides, provided it has a stderr summary.
    for (auto record = t.command_records.rbegin(); record != t.command_records.rend(); ++record) {
      // A record without an exit code counts as 0 and is passed over like a successful one. A
      // failed record without a stderr summary is passed over too, since it has no words to
      // classify.
      if (record->exit_code.value_or(0) == 0 || !record->stderr_summary) continue;
      if (auto kind = git_domain::error::git_failure_kind(*record->stderr_summary)) {
        t.failure_kind = std::string(git_domain::error::to_text(*kind));
      }
      // Only the newest usable failure is looked at: if its text matches no kind, failure_kind is
      // left alone and older failures are not tried.
      break;
    }
  }
  return t;
}

// Takes the store lock itself and keeps it until the rows are read, so it must be called without
// the lock. The phase is matched as text, and the writer uses the same phase_text, so both sides
// agree on the stored words. An operation without steps in this phase gives an empty vector, not
// an error.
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
  auto read_all = detail::for_each_row(*stmt, [&]() -> app_store::SqlStatus {
    OperationStep step;
    std::int64_t sequence = 0;
    std::string status;
    std::string behavior;
    // The targets must stand in the order of the SELECT list. sequence, status and behavior go
    // through locals because their fields have types other than the stored ones and are converted
    // below.
    if (auto read = detail::read_columns(*stmt, sequence, step.step_type, status, step.redacted_command,
                                         step.started_at, step.completed_at, step.result_summary, behavior);
        !read) {
      return read;
    }
    step.sequence = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sequence));
    // An unknown status or cancellation behavior gets a default, so the step stays in the list; a
    // column that cannot be read at all fails the whole call instead.
    step.status = parse_json_string<StepStatus>(status).value_or(StepStatus::Pending);
    step.cancellation_behavior =
        parse_json_string<CancellationBehavior>(behavior).value_or(CancellationBehavior::SafeAnytime);
    steps.push_back(std::move(step));
    return {};
  });
  if (!read_all) return failed(read_all.error());
  return steps;
}

// Locks for itself, like read_steps, and gives an empty vector for an operation without records.
// The ascending sequence is part of the result's meaning, because to_transaction searches from the
// back for the latest failure.
Result<std::vector<CommandRecord>> Journal::read_command_records(std::string_view operation_id) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto failed = [](const app_store::SqlError& e) { return store_failure("cannot read command records", e); };
  auto stmt = detail::prepare(guard.connection(),
                              "SELECT argv_json, cwd, git_version, backend, exit_code, duration_ms, stdout_summary, "
                              "stderr_summary FROM command_records WHERE operation_id = ?1 ORDER BY sequence",
                              operation_id);
  if (!stmt) return failed(stmt.error());
  std::vector<CommandRecord> records;
  auto read_all = detail::for_each_row(*stmt, [&]() -> app_store::SqlStatus {
    CommandRecord record;
    std::string argv;
    std::optional<std::int64_t> exit_code;
    std::optional<std::int64_t> duration;
    if (auto read = detail::read_columns(*stmt, argv, record.cwd, record.git_version, record.backend, exit_code,
                                         duration, record.stdout_summary, record.stderr_summary);
        !read) {
      return read;
    }
    // A damaged argument list is shown empty rather than hiding the record.
    record.argv = git_domain::json::read_text<std::vector<std::string>>(argv).value_or(std::vector<std::string>{});
    // NULL stays an empty optional instead of turning into 0, so a command without an exit code
    // remains distinct from one that exited with 0.
    if (exit_code) record.exit_code = static_cast<std::int32_t>(*exit_code);
    if (duration) record.duration_ms = static_cast<std::uint64_t>(*duration);
    records.push_back(std::move(record));
    return {};
  });
  if (!read_all) return failed(read_all.error());
  return records;
}

// Each of the three reads takes and releases the store lock, so the caller must have let go of it.
// If one read fails, the operation is not returned without that part; the error goes up.
Result<OperationTransaction> Journal::hydrate_ref(const OperationRow& row) {
  KVR_TRY(auto planned, read_steps(row.id, StepPhase::Planned));
  KVR_TRY(auto executed, read_steps(row.id, StepPhase::Executed));
  KVR_TRY(auto records, read_command_records(row.id));
  return row.to_transaction(std::move(planned), std::move(executed), std::move(records));
}

Result<std::optional<OperationTransaction>> Journal::get(std::string_view operation_id) {
  // Lives outside the block so that the copied row survives the statement and the guard, which
  // both end with it.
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
    // A step that yields no row means the id is unknown, which is a success with an empty
    // optional; only a failing query is an error.
    if (!*row) return std::optional<OperationTransaction>{};
    found = OperationRow::from_row(*stmt);
  }  // the lock is released before the hydration takes it again
  KVR_TRY(auto transaction, hydrate_ref(*found));
  return std::optional<OperationTransaction>(std::move(transaction));
}

// An empty optional covers two cases: no operation has this id, or it was journaled without a
// preview and its plan_json is NULL. A caller that must tell them apart has to ask get as well.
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
  // Parsed after the block, when the lock is already released. A plan that does not parse is an
  // error, so it cannot be mistaken for an operation without a plan.
  auto preview = git_domain::json::read_text<OperationPreview>(*text);
  if (!preview) return git_domain::fail(KvrError::store("corrupt plan row: " + preview.error().to_string()));
  return std::optional<OperationPreview>(std::move(*preview));
}

}  // namespace operation_journal
