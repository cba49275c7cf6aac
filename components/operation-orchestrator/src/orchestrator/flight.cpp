// Flight events of operations and the in-memory recorder.

#include "operation_orchestrator/flight.hpp"

#include <algorithm>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/record.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/redact.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"

namespace operation_orchestrator {

using git_domain::flight::AttributionConfidence;
using git_domain::flight::FlightDomain;
using git_domain::flight::FlightEventType;
using git_domain::flight::FlightInitiator;
using git_domain::flight::FlightOutcome;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationStatus;

namespace {

// Fills the fields that operation and restore events share; the caller sets type and title. Each
// call makes a new id and takes the current time, so two events built from one transaction differ,
// and the timestamp tells when the event was built, not when the operation ran.
FlightEvent base_event(const std::string& repository_id, const OperationTransaction& tx) {
  FlightEvent event;
  event.id = "fe-" + git_domain::new_uuid_v4();
  event.repository_id = repository_id;
  event.timestamp = git_domain::time::iso_now();
  event.origin = OperationOrigin::Desktop;
  event.initiator = FlightInitiator::App;
  event.attribution_confidence = AttributionConfidence::Exact;
  event.detail = tx.redacted_error;
  event.operation_id = tx.id;
  event.operation_type = tx.type;
  event.checkpoint_id = tx.checkpoint_id;
  event.ref_movements = tx.affected_refs;
  event.outcome = git_domain::flight::outcome_for_status(tx.status);
  return event;
}

}  // namespace

FlightEvent operation_flight_event(const std::string& repository_id, const OperationTransaction& transaction,
                                   const std::string& before_state_hash, const std::string& after_state_hash) {
  FlightEvent event = base_event(repository_id, transaction);
  event.type = FlightEventType::Operation;
  std::string words(git_domain::json::to_text(transaction.type));
  // A type spelled "a-b" with the intent "x" gets the title "a b: x".
  std::ranges::replace(words, '-', ' ');
  event.title = words + ": " + transaction.intent;
  event.before_state_hash = before_state_hash;
  event.after_state_hash = after_state_hash;
  // Restoring needs a checkpoint to read from, so without one no domain is listed here.
  if (transaction.checkpoint_id) {
    event.restorable_domains = {FlightDomain::Refs, FlightDomain::Index, FlightDomain::StagedChanges,
                                FlightDomain::WorkingChanges, FlightDomain::UntrackedFiles};
  }
  // Only the first command is attributed. Its arguments are joined by spaces without quoting, so
  // the line is for reading, not for running again, and redaction is applied to the joined line
  // before it is stored in the event.
  if (!transaction.command_records.empty()) {
    std::string line;
    for (const std::string& arg : transaction.command_records.front().argv) {
      if (!line.empty()) line += ' ';
      line += arg;
    }
    event.attributed_command = git_native_adapter::redact::redact(line);
  }
  return event;
}

// Unlike an operation's event, this one is given no state hashes, restorable domains or command.
FlightEvent restore_flight_event(const std::string& repository_id, const OperationTransaction& transaction) {
  FlightEvent event = base_event(repository_id, transaction);
  event.type = FlightEventType::Restore;
  event.title = transaction.intent;
  return event;
}

// Takes a new reading on every call, and a failed reading is returned as the error instead of a
// hash.
git_domain::Result<std::string> repo_state_hash(const repo_reads::GitCli& git) {
  KVR_TRY(const RepoSnapshot snapshot, read_repo_snapshot(git));
  return snapshot.state_hash();
}

// Works without the lock, since it touches none of the recorder's members and reading the
// repository can take a while.
git_domain::Result<std::string> InMemoryFlightRecorder::capture_state_hash(const repo_reads::GitCli& git) {
  return repo_state_hash(git);
}

git_domain::Status InMemoryFlightRecorder::record_operation(const std::string& repository_id,
                                                            const OperationTransaction& transaction,
                                                            const std::string& before_state_hash,
                                                            const std::string& after_state_hash) {
  return insert(operation_flight_event(repository_id, transaction, before_state_hash, after_state_hash));
}

git_domain::Status InMemoryFlightRecorder::record_restore(const std::string& repository_id,
                                                          const OperationTransaction& transaction) {
  return insert(restore_flight_event(repository_id, transaction));
}

// Both ids must match, so an event of another repository is not returned. An unknown id is a
// success holding an empty optional, not an error. The event is copied because a reference into
// events_ could dangle once the lock is released and another insert grows the vector.
git_domain::Result<std::optional<FlightEvent>> InMemoryFlightRecorder::get(const std::string& repository_id,
                                                                           const std::string& event_id) {
  std::lock_guard lock(mutex_);
  for (const FlightEvent& e : events_) {
    if (e.repository_id == repository_id && e.id == event_id) return std::optional<FlightEvent>(e);
  }
  return std::optional<FlightEvent>();
}

// Gives a copy in the order of insertion; later inserts do not show in it.
std::vector<FlightEvent> InMemoryFlightRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// While set, operation and restore events are both refused; events already held stay readable.
void InMemoryFlightRecorder::fail_inserts(bool fail) {
  std::lock_guard lock(mutex_);
  fail_inserts_ = fail;
}

// Both record methods end here, with the event built before the lock is taken. The refusal comes
// before push_back, so a refused event leaves the list as it was. Nothing looks for duplicates:
// recording one transaction twice stores two events.
git_domain::Status InMemoryFlightRecorder::insert(FlightEvent event) {
  std::lock_guard lock(mutex_);
  if (fail_inserts_) return git_domain::fail(git_domain::KvrError::store("flight event insert refused"));
  events_.push_back(std::move(event));
  return git_domain::ok();
}

}  // namespace operation_orchestrator
