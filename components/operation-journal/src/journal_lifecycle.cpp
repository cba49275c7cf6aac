// Cancellation requests, crash recovery, checkpoint references and listing.

#include <array>

#include "git_domain/log.hpp"
#include "git_domain/time.hpp"
#include "columns.hpp"
#include "operation_journal/journal.hpp"
#include "sql_support.hpp"

namespace operation_journal {

using app_store::Transaction;
using detail::store_failure;
using git_domain::operations::is_final;

namespace {

// Recovered in this order; each status in its scan order.
constexpr std::array kInFlight{OperationStatus::Ready, OperationStatus::Checkpointing, OperationStatus::Simulating,
                               OperationStatus::Executing, OperationStatus::Validating};

// Bound one by one in `has_incomplete_referencing`, whose SQL has seven placeholders for them. A
// status added here also needs a placeholder and an argument there.
constexpr std::array kFinal{OperationStatus::Succeeded,   OperationStatus::PartiallySucceeded,
                            OperationStatus::Failed,      OperationStatus::RolledBack,
                            OperationStatus::Compensated, OperationStatus::RequiresIntervention,
                            OperationStatus::Cancelled};

}  // namespace

// Reads the status, then acts on it: a missing or final operation is only reported, one awaiting
// confirmation becomes "cancelled" at once with `at` as its completion time, and any other, such
// as "executing", keeps its status and gets the flag that `cancellation_requested` reads.
Result<CancellationOutcome> Journal::request_cancellation(std::string_view operation_id, std::string_view at) {
  const std::string id(operation_id);
  // Declared before `txn`, so on an early return the transaction is gone before the lock is
  // released.
  KVR_TRY(app_store::Guard guard, store_.lock());
  app_store::Connection& connection = guard.connection();
  // The read and the compare-and-set share one immediate transaction, so a
  // claim cannot slip in between: the operation is either claimed first
  // (and gets the flag) or cancelled first (and the claim refuses).
  auto txn = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!txn) return store_failure("cannot begin cancellation request for " + id, txn.error());

  // Stays empty when no row has the id, which is how NotFound is told apart below. The block ends
  // the SELECT before the updates and the commit run.
  std::optional<std::string> status_text;
  {
    auto failed = [&](const app_store::SqlError& e) {
      return store_failure("cannot read operation " + id + " for cancellation", e);
    };
    auto stmt = detail::prepare(connection, "SELECT status FROM operations WHERE id = ?1", id);
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (*row) {
      auto text = stmt->text(0);
      if (!text) return failed(text.error());
      status_text = std::move(*text);
    }
  }

  CancellationOutcome outcome;
  if (!status_text) {
    outcome.kind = CancellationOutcome::Kind::NotFound;
  } else {
    // An unknown status text returns an error here, before anything is written.
    KVR_TRY(const OperationStatus status, parse_operation_status(*status_text, id));
    // Tested ahead of `is_final`, so that a repeated request reports AlreadyCancelled rather than
    // AlreadyFinished.
    if (status == OperationStatus::Cancelled) {
      outcome.kind = CancellationOutcome::Kind::AlreadyCancelled;
    } else if (is_final(status)) {
      outcome.kind = CancellationOutcome::Kind::AlreadyFinished;
      outcome.status = status;
    } else if (status == OperationStatus::AwaitingConfirmation) {
      // The flag is set along with the status, so `cancellation_requested` answers true for this
      // operation too.
      auto changed = detail::run(connection,
                                 "UPDATE operations SET status = 'cancelled', completed_at = ?2, "
                                 "cancellation_requested = 1 WHERE id = ?1 AND status = 'awaiting-confirmation'",
                                 id, at);
      if (!changed) return store_failure("cannot cancel operation " + id, changed.error());
      // The status was read in this same transaction, so exactly one row should match. Any other
      // count returns before the commit, and the update is not kept.
      if (*changed != 1) {
        return git_domain::fail(
            KvrError::store("cancellation CAS for " + id + " changed " + std::to_string(*changed) + " rows"));
      }
      outcome.kind = CancellationOutcome::Kind::Cancelled;
    } else {
      // Compares against the text just read and leaves `status` and `completed_at` alone: the
      // operation is only asked to stop, and its row still shows the phase it is in.
      auto changed = detail::run(connection,
                                 "UPDATE operations SET cancellation_requested = 1 WHERE id = ?1 AND status = ?2", id,
                                 *status_text);
      if (!changed) return store_failure("cannot persist cancellation request for " + id, changed.error());
      if (*changed != 1) {
        return git_domain::fail(
            KvrError::store("cancellation request for " + id + " changed " + std::to_string(*changed) + " rows"));
      }
      outcome.kind = CancellationOutcome::Kind::Requested;
    }
  }

  // The outcome is handed out only after the commit has succeeded, so a caller is never told
  // Cancelled or Requested for a write that was not stored. Outcomes that wrote nothing pass
  // through here as well.
  if (auto committed = txn->commit(); !committed) {
    return store_failure("cannot commit cancellation request for " + id, committed.error());
  }
  return outcome;
}

// An unknown id is an error, not false, so a caller can tell "not cancelled" from "no such
// operation".
Result<bool> Journal::cancellation_requested(std::string_view operation_id) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto failed = [&](const app_store::SqlError& e) {
    return store_failure("cannot read cancellation state for " + std::string(operation_id), e);
  };
  auto stmt =
      detail::prepare(guard.connection(), "SELECT cancellation_requested FROM operations WHERE id = ?1", operation_id);
  if (!stmt) return failed(stmt.error());
  auto row = stmt->step();
  if (!row) return failed(row.error());
  if (!*row) return git_domain::fail(KvrError::operation_not_found(operation_id));
  auto flag = stmt->int64(0);
  if (!flag) return failed(flag.error());
  return *flag != 0;
}

Status Journal::clear_cancellation_request(std::string_view operation_id) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto changed =
      detail::run(guard.connection(), "UPDATE operations SET cancellation_requested = 0 WHERE id = ?1", operation_id);
  if (!changed) {
    return store_failure("cannot clear cancellation request for " + std::string(operation_id), changed.error());
  }
  // SQLite counts a matched row as changed even when the value stays the same, so clearing a flag
  // that is already 0 succeeds and a count of 0 means the id has no row.
  if (*changed != 1) return git_domain::fail(KvrError::operation_not_found(operation_id));
  return {};
}

// For each in-flight status, collects the matching rows under the lock, then marks them one at a
// time in transactions of their own. Rows are chosen by status alone, so an operation that is
// really running would be marked too; call it before any is started. Operations awaiting
// confirmation are not touched. If a later row returns an error, the rows already committed stay
// recovered.
Result<std::vector<OperationTransaction>> Journal::recover_incomplete() {
  std::vector<OperationTransaction> recovered;
  for (const OperationStatus status : kInFlight) {
    const std::string status_text = operation_status_string(status);

    // The rows are named by rowid: even a row whose id column is damaged can
    // be marked, so it stops counting as in flight.
    struct Found {
      std::int64_t rowid = 0;
      std::optional<std::string> id;
    };
    // The scan finishes and releases the lock before any row is changed, because the loop below
    // takes the lock again for each row and `get` takes it too.
    std::vector<Found> found;
    {
      KVR_TRY(app_store::Guard guard, store_.lock());
      auto failed = [](const app_store::SqlError& e) { return store_failure("cannot scan operations", e); };
      auto stmt = detail::prepare(guard.connection(), "SELECT rowid, id FROM operations WHERE status = ?1", status_text);
      if (!stmt) return failed(stmt.error());
      auto scanned = detail::for_each_row(*stmt, [&]() -> app_store::SqlStatus {
        auto rowid = stmt->int64(0);
        if (!rowid) return std::unexpected(rowid.error());
        // An id that cannot be read as text is kept as absent instead of failing the scan, since
        // the rowid is enough to mark the row.
        auto id = stmt->text(1);
        found.push_back({*rowid, id ? std::optional<std::string>(std::move(*id)) : std::nullopt});
        return {};
      });
      if (!scanned) return failed(scanned.error());
    }

    for (const Found& row : found) {
      // Each row is recovered on its own by a compare-and-set on the status
      // it was found in; the rest of the row, its steps and its command
      // records stay exactly as they were. The row is read back only to
      // report it, so a damaged column cannot stop the recovery of this row
      // or of any other, and the next start-up does not find it in flight.
      {
        KVR_TRY(app_store::Guard guard, store_.lock());
        app_store::Connection& connection = guard.connection();
        // Used in error texts only: the id, or for example "#17" for a row with rowid 17 whose id
        // cannot be read.
        const std::string label = row.id.value_or("#" + std::to_string(row.rowid));
        auto txn = Transaction::begin(connection, Transaction::Kind::Immediate);
        if (!txn) return store_failure("cannot begin recovery of operation " + label, txn.error());
        auto changed = detail::run(connection,
                                   "UPDATE operations SET status = 'requires-intervention', redacted_error = ?3, "
                                   "completed_at = ?4 WHERE rowid = ?1 AND status = ?2",
                                   row.rowid, status_text, kCrashRecoveryError, git_domain::time::iso_now());
        if (!changed) return store_failure("cannot recover operation " + label, changed.error());
        if (auto committed = txn->commit(); !committed) {
          return store_failure("cannot commit recovery of operation " + label, committed.error());
        }
        // Checked after the commit, so the empty transaction is closed normally. The row is left
        // out of the result because this call did not change it.
        if (*changed == 0) continue;  // it moved on meanwhile; nothing to recover
      }
      if (!row.id) {
        git_domain::log::warning("recovered an operation whose id cannot be read",
                                 {{"rowid", std::to_string(row.rowid)}});
        continue;
      }
      // The block above has to end first: `get` takes the connection lock itself, and callers must
      // not hold it.
      auto transaction = get(*row.id);
      if (!transaction) {
        git_domain::log::warning("recovered an operation that cannot be read",
                                 {{"operationId", *row.id}, {"error", transaction.error().what_happened()}});
        continue;
      }
      // `get` can succeed with nothing when no row has the id any more; such an operation is not
      // reported.
      if (*transaction) recovered.push_back(std::move(**transaction));
    }
  }
  return recovered;
}

// Incomplete means "not one of the final statuses", so an operation awaiting confirmation counts,
// and so does a row with an unknown status text. That errs towards treating the checkpoint as
// still in use.
Result<bool> Journal::has_incomplete_referencing(std::string_view checkpoint_id) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  auto failed = [](const app_store::SqlError& e) { return store_failure("cannot check checkpoint references", e); };
  // SQLite numbers a bare ? one above the highest number so far, so after ?1 the seven become 2 to
  // 8 and line up with the arguments in order.
  auto stmt = detail::prepare(guard.connection(),
                              "SELECT EXISTS(SELECT 1 FROM operations WHERE checkpoint_id = ?1 AND status NOT IN "
                              "(?,?,?,?,?,?,?))",
                              checkpoint_id, operation_status_string(kFinal[0]), operation_status_string(kFinal[1]),
                              operation_status_string(kFinal[2]), operation_status_string(kFinal[3]),
                              operation_status_string(kFinal[4]), operation_status_string(kFinal[5]),
                              operation_status_string(kFinal[6]));
  if (!stmt) return failed(stmt.error());
  auto row = stmt->step();
  if (!row) return failed(row.error());
  // SELECT EXISTS gives one row whether or not anything matches, so an empty result is reported as
  // an error, not as false.
  if (!*row) return failed(app_store::SqlError{0, 0, "query returned no rows"});
  auto exists = stmt->int64(0);
  if (!exists) return failed(exists.error());
  return *exists != 0;
}

// Gives the operations newest first, for one repository or, without an id, for all of them. The
// rows are copied under the lock, and their steps and command records are read afterwards, so
// those can be newer than the row they are joined to.
Result<std::vector<OperationTransaction>> Journal::list_page(const std::optional<std::string>& repository_id,
                                                             std::optional<std::uint32_t> limit,
                                                             std::uint32_t offset) {
  // A limit of 900 becomes 500. An absent limit is not capped: it binds as NULL, COALESCE turns it
  // into -1, and SQLite reads a negative LIMIT as no limit.
  if (limit && *limit > kMaxListPage) limit = kMaxListPage;
  std::vector<OperationRow> rows;
  {
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto failed = [](const app_store::SqlError& e) { return store_failure("cannot list operations", e); };
    // Operations with the same `started_at` are ordered by rowid, the later insert first. Without
    // that tie-break, pages fetched with successive offsets could repeat or skip rows.
    auto stmt = detail::prepare(guard.connection(),
                                "SELECT " + std::string(kOperationRowColumns) +
                                    " FROM operations WHERE (?1 IS NULL OR repository_id = ?1) "
                                    "ORDER BY started_at DESC, rowid DESC LIMIT COALESCE(?2, -1) OFFSET ?3",
                                repository_id, limit, offset);
    if (!stmt) return failed(stmt.error());
    auto listed = detail::for_each_row(*stmt, [&]() -> app_store::SqlStatus {
      rows.push_back(OperationRow::from_row(*stmt));
      return {};
    });
    if (!listed) return failed(listed.error());
  }
  // The lock was released with the block above because `hydrate_ref` takes it for itself.
  std::vector<OperationTransaction> page;
  page.reserve(rows.size());
  for (const OperationRow& row : rows) {
    // One row that cannot be turned into a transaction fails the whole page, unlike
    // `recover_incomplete`, which logs such a row and goes on.
    KVR_TRY(auto transaction, hydrate_ref(row));
    page.push_back(std::move(transaction));
  }
  return page;
}

}  // namespace operation_journal
