// Idempotent plan and commit requests: a request id delivered twice has its
// effect once. Reservations are written in the same transaction as the
// operation they point to, so neither exists without the other.

#include "columns.hpp"
#include "operation_journal/journal.hpp"
#include "sql_support.hpp"

namespace operation_journal {

using app_store::Transaction;
using detail::store_failure;

// Makes plan requests repeatable and finds operations by their request ids.
// insert_planned_operation looks for an earlier reservation of the same repository and request id,
// then either returns its stored preview or writes the operation and a new reservation in one
// transaction. The lookup is reserved_plan_on_connection, which get_plan_by_request shares; it
// expects its caller to hold the store lock. Commit requests use a separate table that is only
// read here: insert_new_operation_on_connection fills it and raises the conflict error that
// commit_request_conflict_operation_id recognises.
Result<OperationPreview> Journal::insert_planned_operation(const OperationTransaction& transaction,
                                                           const OperationPreview& preview,
                                                           std::string_view request_id, std::string_view payload) {
  // The reservation is keyed by repository and request id, so without a repository there is
  // nothing to key it with. Both input checks run before the lock is taken and leave the store
  // untouched.
  if (!transaction.repository_id) {
    return git_domain::fail(KvrError::invalid_input("a planned operation must have a repository"));
  }
  // reserved_plan_on_connection demands the same match when it reads the plan back. A preview
  // stored with another id would be accepted now and refused at each repeated delivery.
  if (!preview.operation_id || *preview.operation_id != transaction.id) {
    return git_domain::fail(KvrError::invalid_input("the persisted preview must authorize its own operation id"));
  }
  const std::string& repository = *transaction.repository_id;

  KVR_TRY(app_store::Guard guard, store_.lock());
  app_store::Connection& connection = guard.connection();
  auto txn = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!txn) return store_failure("cannot begin operation plan reservation for " + transaction.id, txn.error());

  // Inside the immediate transaction a concurrent delivery of the same
  // request, from this process or another, waits and then finds this one.
  KVR_TRY(auto reserved, reserved_plan_on_connection(connection, repository, request_id, payload));
  if (reserved) {
    txn->rollback();
    // The stored preview is returned, not the one passed in, and its operation id can differ from
    // transaction.id. If the first delivery stored operation A and a repeat arrives prepared as B
    // with the same payload, the caller gets A's preview and B is not written.
    return std::move(*reserved);
  }

  // The preview goes into plan_json of the new row, where a later delivery finds it through the
  // reservation. An error here returns before the commit, so no reservation is left.
  KVR_TRY_STATUS(insert_new_operation_on_connection(connection, transaction, preview));
  auto inserted = detail::run(connection,
                              "INSERT INTO operation_plan_request_reservations (repository_id, request_id, "
                              "request_payload_json, operation_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                              repository, request_id, payload, transaction.id, transaction.started_at);
  // Returning without a commit also undoes the operation row and the planned steps inserted just
  // before.
  if (!inserted) {
    return store_failure("cannot reserve operation plan request " + std::string(request_id) + " for " + repository,
                         inserted.error());
  }
  if (auto committed = txn->commit(); !committed) {
    return store_failure("cannot commit operation plan reservation for " + transaction.id, committed.error());
  }
  return preview;
}

// Needs the store lock held by the caller and opens no transaction, so it can run inside the one
// of insert_planned_operation. An unused request id gives an empty optional. A used one gives the
// stored preview if the payload matches, and an error otherwise.
Result<std::optional<OperationPreview>> Journal::reserved_plan_on_connection(app_store::Connection& connection,
                                                                             std::string_view repository_id,
                                                                             std::string_view request_id,
                                                                             std::string_view payload) {
  std::string operation_id;
  std::string stored_payload;
  std::optional<std::string> plan;
  {
    auto failed = [&](const app_store::SqlError& e) {
      return store_failure(
          "cannot read operation plan request " + std::string(request_id) + " for " + std::string(repository_id), e);
    };
    // The LEFT JOIN keeps a reservation whose operation row is gone, with a NULL plan. An inner
    // join would return no row, and the request id would look unused.
    auto stmt = detail::prepare(
        connection,
        "SELECT reservation.operation_id, reservation.request_payload_json, operation.plan_json "
        "FROM operation_plan_request_reservations AS reservation "
        "LEFT JOIN operations AS operation ON operation.id = reservation.operation_id "
        "WHERE reservation.repository_id = ?1 AND reservation.request_id = ?2",
        repository_id, request_id);
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) return std::optional<OperationPreview>{};
    if (auto read = detail::read_columns(*stmt, operation_id, stored_payload, plan); !read) {
      return failed(read.error());
    }
  }

  // Byte for byte: a request id names one request for good.
  if (stored_payload != payload) {
    // The comparison is on text, not on parsed JSON, so {"a":1} and {"a": 1} count as different
    // payloads. The details name the operation that holds the request id.
    nlohmann::json details = nlohmann::json::object();
    details["authorizationCreated"] = false;
    details["kind"] = "operation-plan-request-payload-mismatch";
    details["lifecyclePhase"] = "planning";
    details["operationId"] = operation_id;
    details["requestId"] = std::string(request_id);
    return git_domain::fail(
        KvrError::invalid_input("requestId was already used for a different operation plan payload")
            .with_details(std::move(details)));
  }
  // NULL means either that the operation is gone or that it has no plan. This comes after the
  // payload check, so a mismatch is reported as such even when the plan is missing.
  if (!plan) {
    return git_domain::fail(KvrError::store("operation plan reservation references missing preview " + operation_id));
  }
  auto preview = git_domain::json::read_text<OperationPreview>(*plan);
  if (!preview) {
    return git_domain::fail(
        KvrError::store("corrupt plan row " + operation_id + ": " + preview.error().to_string()));
  }
  if (!preview->operation_id || *preview->operation_id != operation_id) {
    return git_domain::fail(KvrError::store("operation plan reservation " + std::string(request_id) +
                                            " references a mismatched preview id"));
  }
  return std::optional<OperationPreview>(std::move(*preview));
}

// Looks up without writing, so an empty result reserves nothing. The payload is still compared,
// and a request id used with another payload gives the same error as in insert_planned_operation.
Result<std::optional<OperationPreview>> Journal::get_plan_by_request(std::string_view repository_id,
                                                                     std::string_view request_id,
                                                                     std::string_view payload) {
  KVR_TRY(app_store::Guard guard, store_.lock());
  return reserved_plan_on_connection(guard.connection(), repository_id, request_id, payload);
}

// Works in two stages: the reservation is read under the lock, then get loads the operation after
// the block has released it, because get locks for itself. Unlike the plan lookup, it compares no
// payload.
Result<std::optional<OperationTransaction>> Journal::get_by_commit_request(std::string_view repository_id,
                                                                           std::string_view request_id) {
  std::string operation_id;
  {
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto failed = [&](const app_store::SqlError& e) {
      return store_failure("cannot read commit request reservation for " + std::string(repository_id), e);
    };
    auto stmt = detail::prepare(guard.connection(),
                                "SELECT operation_id FROM commit_request_reservations "
                                "WHERE repository_id = ?1 AND request_id = ?2",
                                repository_id, request_id);
    if (!stmt) return failed(stmt.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) return std::optional<OperationTransaction>{};
    auto id = stmt->text(0);
    if (!id) return failed(id.error());
    operation_id = std::move(*id);
  }
  KVR_TRY(auto transaction, get(operation_id));
  // get treats an unknown id as a normal empty result. Here the id came from a reservation, so a
  // missing operation means the tables disagree, and that is an error.
  if (!transaction) {
    return git_domain::fail(KvrError::store("commit request reservation references missing operation " + operation_id));
  }
  return transaction;
}

// Picks the id of the already journaled operation out of the error made by
// insert_new_operation_on_connection; the key names and the kind text must stay equal in both
// places. A plan payload mismatch also carries an operationId, but its kind differs, so it gives
// nullopt.
std::optional<std::string> Journal::commit_request_conflict_operation_id(const KvrError& error) {
  const auto& details = error.details();
  if (!details || !details->is_object()) return std::nullopt;
  auto kind = details->find("kind");
  // The type is tested before get is called, since get throws when the value is not a string.
  if (kind == details->end() || !kind->is_string() || kind->get<std::string>() != "commit-request-reservation-conflict") {
    return std::nullopt;
  }
  auto id = details->find("operationId");
  if (id == details->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace operation_journal
