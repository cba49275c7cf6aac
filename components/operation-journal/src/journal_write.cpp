// Writing operations, their steps and their command records, and the
// execution claim.

#include <limits>

#include "columns.hpp"
#include "operation_journal/journal.hpp"
#include "sql_support.hpp"

namespace operation_journal {

using app_store::Transaction;
using detail::store_failure;
using git_domain::operations::OperationType;

namespace {

// The commit request id an insert must reserve, if any: a commit or amend of
// a known repository whose parameters carry "requestId".
std::optional<std::string> commit_request_id(const OperationTransaction& t) {
  // Other operation types get no reservation, even if their parameters contain a requestId.
  if (t.type != OperationType::Commit && t.type != OperationType::Amend) return std::nullopt;
  if (!t.repository_id) return std::nullopt;
  auto it = t.input_parameters.find("requestId");
  if (it == t.input_parameters.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Wraps the shared insert in a lock and a transaction of its own. The preview is optional: without
// one plan_json stays NULL, and get_plan later returns an empty optional for this operation.
Status Journal::insert_operation(const OperationTransaction& transaction,
                                 const std::optional<OperationPreview>& preview) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto txn = Transaction::begin(guard.connection(), Transaction::Kind::Immediate);
  if (!txn) return store_failure("cannot begin operation journal transaction for " + transaction.id, txn.error());
  // On failure the transaction rolls back as it goes out of scope.
  KVR_TRY_STATUS(insert_new_operation_on_connection(guard.connection(), transaction, preview));
  if (auto committed = txn->commit(); !committed) {
    return store_failure("cannot commit operation journal transaction for " + transaction.id, committed.error());
  }
  return {};
}

// Shared by insert_operation and insert_planned_operation. The caller must hold the lock and an
// open transaction, because the row, its steps and the reservation are separate statements that
// have to succeed or vanish together. Executed steps and command records in t are not written
// here; they reach the store through the update and record methods.
Status Journal::insert_new_operation_on_connection(app_store::Connection& connection,
                                                   const OperationTransaction& t,
                                                   const std::optional<OperationPreview>& preview) {
  // 1. A commit request may be journaled once per repository.
  const std::optional<std::string> request_id = commit_request_id(t);
  // Checked before anything is written, so that a repeat gets an error naming the earlier
  // operation instead of a bare failure from the insert below.
  if (request_id) {
    auto stmt = detail::prepare(connection,
                                "SELECT operation_id FROM commit_request_reservations "
                                "WHERE repository_id = ?1 AND request_id = ?2",
                                *t.repository_id, *request_id);
    auto failed = [&](const app_store::SqlError& e) {
      return store_failure("cannot check commit request reservation for " + *t.repository_id, e);
    };
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (*row) {
      auto reserved = stmt->text(0);
      if (!reserved) return failed(reserved.error());
      nlohmann::json details = nlohmann::json::object();
      details["kind"] = "commit-request-reservation-conflict";
      // commit_request_conflict_operation_id reads this key back, which lets a caller find the
      // operation that owns the request.
      details["operationId"] = *reserved;
      return git_domain::fail(
          KvrError::store("this commit request is already reserved by operation " + *reserved).with_details(details));
    }
  }

  // 2. Column texts.
  KVR_TRY(const std::string preconditions, json(t.preconditions));
  KVR_TRY(const std::string parameters, json(t.input_parameters));
  KVR_TRY(const std::string observations, json(t.observations));
  KVR_TRY(const std::string refs, json(t.affected_refs));
  KVR_TRY(const std::string paths, json(t.affected_paths));
  KVR_TRY(const std::string validation, json(t.validation_results));
  KVR_TRY(const std::string rollback, json(t.rollback_plan));
  // Stays empty without a preview and is then bound as NULL. Every JSON text is built before the
  // first write, so a value that cannot be serialised fails before an INSERT has run.
  std::optional<std::string> plan;
  if (preview) {
    KVR_TRY(plan, json(*preview));
  }

  // 3. The row.
  auto inserted = detail::run(
      connection,
      "INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, recipe_version, "
      "preconditions_json, input_parameters_json, affected_refs_json, affected_paths_json, checkpoint_id, "
      "simulation_id, started_at, completed_at, validation_results_json, rollback_plan_json, status, "
      "redacted_error, plan_json, observations_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)",
      t.id, t.repository_id, enum_column(t.type), t.intent, enum_column(t.initiator), enum_column(t.origin),
      enum_column(t.risk_level), t.recipe_version, preconditions, parameters, refs, paths, t.checkpoint_id,
      t.simulation_id, t.started_at, t.completed_at, validation, rollback, operation_status_string(t.status),
      t.redacted_error, plan, observations);
  if (!inserted) return store_failure("cannot journal operation " + t.id, inserted.error());

  // 4. Its planned steps.
  KVR_TRY_STATUS(write_steps_on_connection(connection, t.id, StepPhase::Planned, t.planned_steps));

  // 5. The commit request reservation, after the row it points to.
  if (request_id) {
    // The reservation takes the operation's own started_at as its creation time, not the clock at
    // the moment of writing.
    auto reserved = detail::run(connection,
                                "INSERT INTO commit_request_reservations (repository_id, request_id, operation_id, "
                                "created_at) VALUES (?1, ?2, ?3, ?4)",
                                *t.repository_id, *request_id, t.id, t.started_at);
    // The operation row and its planned steps are already inserted at this point, so the caller
    // has to let its transaction roll back on this error.
    if (!reserved) {
      return store_failure("cannot reserve commit request " + *request_id + " for " + *t.repository_id,
                           reserved.error());
    }
  }
  return {};
}

// Prepares the INSERT once and binds it anew for each step. Works for both phases and does not
// remove steps that are stored but absent from the list; a caller that wants an exact replacement
// must delete first, as update_operation_on_connection does.
Status Journal::write_steps_on_connection(app_store::Connection& connection, std::string_view operation_id,
                                          StepPhase phase, const std::vector<OperationStep>& steps) {
  // An empty list is a success that changes nothing, and no statement is prepared for it.
  if (steps.empty()) return {};
  auto stmt = app_store::Statement::prepare(
      connection,
      "INSERT OR REPLACE INTO operation_steps (operation_id, phase, sequence, step_type, status, redacted_command, "
      "started_at, completed_at, result_summary, cancellation_behavior) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!stmt) return store_failure("cannot journal step", stmt.error());
  for (const OperationStep& step : steps) {
    // The values follow the placeholders ?1 to ?10 by position. The phase text comes from
    // phase_text, which read_steps also uses in its filter.
    auto bound = detail::bind_all(*stmt, operation_id, phase_text(phase), step.sequence, step.step_type,
                                  enum_column(step.status), step.redacted_command, step.started_at,
                                  step.completed_at, step.result_summary, enum_column(step.cancellation_behavior));
    if (!bound) return store_failure("cannot journal step", bound.error());
    if (auto done = stmt->execute(); !done) return store_failure("cannot journal step", done.error());
  }
  return {};
}

// Writes to the executed phase only, so the planned steps stay as they were journaled. Stored
// executed steps missing from the list are kept, and the operation row is not touched;
// update_operation is the call that replaces the whole set and the row.
Status Journal::write_steps(std::string_view operation_id, const std::vector<OperationStep>& steps) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  return write_steps_on_connection(guard.connection(), operation_id, StepPhase::Executed, steps);
}

// Supplies the lock and the transaction; the actual work is in update_operation_on_connection,
// which record_command_and_update uses too.
Status Journal::update_operation(const OperationTransaction& t) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  app_store::Connection& connection = guard.connection();
  // The row and its executed steps change together: a crash between
  // deleting the old steps and writing the new ones must not leave an
  // operation that ran with no record of its steps.
  auto txn = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!txn) return store_failure("cannot begin operation update for " + t.id, txn.error());
  KVR_TRY_STATUS(update_operation_on_connection(connection, t));
  if (auto committed = txn->commit(); !committed) {
    return store_failure("cannot commit operation update for " + t.id, committed.error());
  }
  return {};
}

// Returns the sequence number given to the new record. It calls the helpers that work on a
// connection, not insert_command_record and update_operation, because those take the lock and
// would each commit on their own.
Result<std::uint32_t> Journal::record_command_and_update(const OperationTransaction& t, const CommandRecord& record) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  app_store::Connection& connection = guard.connection();
  // One commit, so one flush of the journal, where a command record and the
  // row's next state would otherwise take one each; a crash leaves either
  // both or neither, and the row stays in flight until its outcome lands.
  auto txn = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!txn) return store_failure("cannot begin operation update for " + t.id, txn.error());
  KVR_TRY(const std::uint32_t sequence, insert_command_record_on_connection(connection, t.id, record));
  // If t is not in the journal, this fails on the row count and the early return leaves the
  // transaction uncommitted, so the command record inserted just above disappears as well.
  KVR_TRY_STATUS(update_operation_on_connection(connection, t));
  if (auto committed = txn->commit(); !committed) {
    return store_failure("cannot commit operation update for " + t.id, committed.error());
  }
  return sequence;
}

// Must run inside the caller's transaction, since it updates the row, deletes the old executed
// steps and inserts the new ones. Only the columns in the UPDATE change: a new repository, type,
// intent, initiator, origin, risk level or recipe version in t is not saved, and the stored plan
// and planned steps stay as first journaled.
Status Journal::update_operation_on_connection(app_store::Connection& connection, const OperationTransaction& t) {
  // All JSON texts are built first, so a value that cannot be serialised stops the call before the
  // row is changed.
  KVR_TRY(const std::string preconditions, json(t.preconditions));
  KVR_TRY(const std::string validation, json(t.validation_results));
  KVR_TRY(const std::string rollback, json(t.rollback_plan));
  KVR_TRY(const std::string refs, json(t.affected_refs));
  KVR_TRY(const std::string paths, json(t.affected_paths));
  KVR_TRY(const std::string parameters, json(t.input_parameters));
  // The run adds what it learns to its observations (the commit it made,
  // the refs it left); an undo reads them back from here.
  KVR_TRY(const std::string observations, json(t.observations));

  auto updated = detail::run(
      connection,
      "UPDATE operations SET status = ?2, checkpoint_id = ?3, simulation_id = ?4, started_at = ?5, "
      "completed_at = ?6, redacted_error = ?7, preconditions_json = ?8, validation_results_json = ?9, "
      "rollback_plan_json = ?10, affected_refs_json = ?11, affected_paths_json = ?12, input_parameters_json = ?13, "
      "observations_json = ?14 WHERE id = ?1",
      t.id, operation_status_string(t.status), t.checkpoint_id, t.simulation_id, t.started_at, t.completed_at,
      t.redacted_error, preconditions, validation, rollback, refs, paths, parameters, observations);
  if (!updated) return store_failure("cannot update operation " + t.id, updated.error());
  // An update of an operation that is not journaled would otherwise report
  // success and leave orphan steps behind.
  if (*updated != 1) {
    // The count is the number of rows the UPDATE matched. SQLite also counts a row whose values
    // stay the same, so repeating an update does not end up here.
    return git_domain::fail(KvrError::store("cannot update operation " + t.id + ": it is not in the journal"));
  }

  // Clears the executed phase only. With three stored steps and two in t, writing without this
  // would leave the third one behind. It also makes an empty t.executed_steps mean no steps,
  // because the write below does nothing for an empty list.
  auto cleared = detail::run(connection, "DELETE FROM operation_steps WHERE operation_id = ?1 AND phase = ?2", t.id,
                             phase_text(StepPhase::Executed));
  if (!cleared) return store_failure("cannot rewrite steps for " + t.id, cleared.error());
  return write_steps_on_connection(connection, t.id, StepPhase::Executed, t.executed_steps);
}

// One lock covers both the choice of the sequence number and the insert, so another user of this
// store cannot take the same number in between.
Result<std::uint32_t> Journal::insert_command_record(std::string_view operation_id, const CommandRecord& record) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  return insert_command_record_on_connection(guard.connection(), operation_id, record);
}

// Returns the number under which the record was stored; the caller must hold the lock. Numbering
// is separate for each operation and sets the order in which read_command_records returns the
// records.
Result<std::uint32_t> Journal::insert_command_record_on_connection(app_store::Connection& connection,
                                                                   std::string_view operation_id,
                                                                   const CommandRecord& record) {
  // The argument list is kept as one JSON array, so arguments with spaces or quotes come back as
  // the same separate strings.
  KVR_TRY(const std::string argv, json(record.argv));
  std::uint32_t sequence = 0;
  {
    auto failed = [](const app_store::SqlError& e) { return store_failure("cannot sequence command record", e); };
    // MAX is NULL when the operation has no records, and COALESCE turns that into 0, so the first
    // number is 1. With records 1, 2 and 3 the next is 4. A gap lower down is not refilled.
    auto stmt = detail::prepare(connection,
                                "SELECT COALESCE(MAX(sequence), 0) + 1 FROM command_records WHERE operation_id = ?1",
                                operation_id);
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    // An aggregate without GROUP BY yields exactly one row even for an empty table, so this branch
    // only guards the read that follows.
    if (!*row) return failed(app_store::SqlError{0, 0, "query returned no rows"});
    auto next = stmt->int64(0);
    if (!next) return failed(next.error());
    // SQLite integers are 64 bits wide and the result has 32. 4294967295 is still accepted;
    // 4294967296 is refused, as the cast would turn it into 0 and break the order.
    if (*next < 0 || *next > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return failed(app_store::SqlError{0, 0, "out of range integral type conversion attempted"});
    }
    sequence = static_cast<std::uint32_t>(*next);
  }

  auto inserted = detail::run(connection,
                              "INSERT INTO command_records (operation_id, sequence, argv_json, cwd, git_version, "
                              "backend, exit_code, duration_ms, stdout_summary, stderr_summary) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                              operation_id, sequence, argv, record.cwd, record.git_version, record.backend,
                              record.exit_code, record.duration_ms, record.stdout_summary, record.stderr_summary);
  if (!inserted) return store_failure("cannot journal command record", inserted.error());
  return sequence;
}

// Moves an operation from awaiting-confirmation to ready for one caller only. The test and the
// change are one UPDATE: of two callers, the first changes one row and gets Claimed, the second
// changes none and gets NotAwaiting with the status ready. Losing the claim or naming an unknown
// id is an outcome, not an error.
Result<ClaimOutcome> Journal::claim_for_execution(std::string_view operation_id, std::string_view claimed_at) {
  const std::string id(operation_id);
  KVR_TRY(app_store::Guard guard, store_.lock());
  app_store::Connection& connection = guard.connection();
  auto txn = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!txn) return store_failure("cannot begin execution claim for " + id, txn.error());

  // A successful claim also replaces started_at with the claim time and clears a cancellation
  // request left from before, so that it does not carry over into this run.
  auto changed = detail::run(connection,
                             "UPDATE operations SET status = 'ready', started_at = ?2, cancellation_requested = 0 "
                             "WHERE id = ?1 AND status = 'awaiting-confirmation'",
                             id, claimed_at);
  if (!changed) return store_failure("cannot claim operation " + id + " for execution", changed.error());

  ClaimOutcome outcome;
  if (*changed == 1) {
    outcome.kind = ClaimOutcome::Kind::Claimed;
  } else if (*changed == 0) {
    auto failed = [&](const app_store::SqlError& e) {
      return store_failure("cannot resolve failed execution claim for " + id, e);
    };
    // Zero changed rows do not say why, so the status is read next. This happens in the same
    // immediate transaction, so no other writer can alter it between the UPDATE and this SELECT.
    auto stmt = detail::prepare(connection, "SELECT status FROM operations WHERE id = ?1", id);
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) {
      outcome.kind = ClaimOutcome::Kind::NotFound;
    } else {
      auto text = stmt->text(0);
      if (!text) return failed(text.error());
      // Strict on purpose of the answer: a status that does not parse gives an error, because the
      // outcome would otherwise report a state the row does not hold.
      KVR_TRY(const OperationStatus status, parse_operation_status(*text, id));
      outcome.kind = ClaimOutcome::Kind::NotAwaiting;
      outcome.status = status;
    }
  } else {
    // More than one row for an id breaks the rule that an id names one operation. The return comes
    // before the commit, so the changes are undone.
    return git_domain::fail(
        KvrError::store("execution claim for " + id + " changed " + std::to_string(*changed) + " rows"));
  }

  // The outcome is returned only once the commit has succeeded, so a caller that sees Claimed can
  // start the run knowing the ready status is stored. The other outcomes pass through here too,
  // with nothing to save.
  if (auto committed = txn->commit(); !committed) {
    return store_failure("cannot commit execution claim for " + id, committed.error());
  }
  return outcome;
}

}  // namespace operation_journal
