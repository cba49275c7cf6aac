// The flight recorder facade and its orchestrator adapter.

#include "flight_recorder/flight_recorder.hpp"

#include "git_domain/log.hpp"

#include "flight_recorder/state.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"

namespace flight_recorder {

using git_domain::flight::AttributionConfidence;
using git_domain::flight::FlightDomain;
using git_domain::flight::FlightEventType;
using git_domain::flight::FlightOutcome;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;

namespace {

// Domains a crash event offers for restoring. Without a checkpoint there is nothing to restore
// from, so the list stays empty. With one, the five parts are named singly, whereas a checkpoint's
// own event lists Complete.
std::vector<FlightDomain> checkpoint_domains(const OperationTransaction& transaction) {
  if (!transaction.checkpoint_id) return {};
  return {FlightDomain::Refs, FlightDomain::Index, FlightDomain::StagedChanges, FlightDomain::WorkingChanges,
          FlightDomain::UntrackedFiles};
}

std::string type_text(OperationType type) { return std::string(git_domain::json::to_text(type)); }

// Common base of the events built here rather than by the orchestrator. Every call makes a new id,
// so the store's duplicate check has to go by content, and the timestamp is the moment of this
// call, not of whatever the event describes. Type, title and outcome are left for the caller to
// set.
FlightEvent app_event(const std::string& repository_id) {
  FlightEvent event;
  event.id = "fe-" + git_domain::new_uuid_v4();
  event.timestamp = git_domain::time::iso_now();
  event.repository_id = repository_id;
  event.origin = OperationOrigin::Desktop;
  event.initiator = FlightInitiator::App;
  event.attribution_confidence = AttributionConfidence::Exact;
  return event;
}

// Links the event to its operation. Type, title, outcome and restorable domains are not touched,
// so the caller still sets those itself.
void take_transaction(FlightEvent& event, const OperationTransaction& transaction) {
  event.operation_id = transaction.id;
  event.operation_type = transaction.type;
  event.checkpoint_id = transaction.checkpoint_id;
  event.ref_movements = transaction.affected_refs;
}

}  // namespace

// Cuts the text at each dash and joins the words with spaces: for "capsule-create" the first dash
// is at 7, giving "Capsule", then start becomes 8 and the rest gives "Create", so the result is
// "Capsule Create". An empty text gives an empty title, and a doubled dash gives two spaces,
// because the empty word between still gets its separator.
std::string title_case(std::string_view kebab) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto dash = kebab.find('-', start);
    std::string word(kebab.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    // Operation type texts are ASCII, so the first byte is the first letter.
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    // start is 0 only for the first word, so the space goes before each later word and none trails
    // the last one.
    if (start != 0) out += ' ';
    out += word;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return out;
}

// The orchestrator builds its operation and restore events; the recorder's
// timeline differs only in a title-cased type and in a restore's outcome.
FlightEvent operation_event(const std::string& repository_id, const OperationTransaction& transaction,
                            const std::string& before_state_hash, const std::string& after_state_hash) {
  FlightEvent event =
      operation_orchestrator::operation_flight_event(repository_id, transaction, before_state_hash, after_state_hash);
  // Replaces the orchestrator's title. The title is one of the fields the store compares to
  // recognise a repeated event, so an event worded differently here no longer matches a stored
  // one.
  event.title = title_case(type_text(transaction.type)) + ": " + transaction.intent;
  return event;
}

// Keeps the orchestrator's restore event and sets only its outcome, from the transaction's status
// at this moment; call it once the restore has reached its final status.
FlightEvent restore_event(const std::string& repository_id, const OperationTransaction& transaction) {
  FlightEvent event = operation_orchestrator::restore_flight_event(repository_id, transaction);
  if (transaction.status == OperationStatus::Succeeded) {
    event.outcome = FlightOutcome::Success;
  } else if (transaction.status == OperationStatus::RequiresIntervention) {
    event.outcome = FlightOutcome::Incomplete;
  } else {
    // Every other status lands here, including one that is not final yet.
    event.outcome = FlightOutcome::Failed;
  }
  return event;
}

FlightEvent checkpoint_event(const std::string& repository_id, const RecoveryCapsule& capsule,
                             FlightInitiator initiator) {
  FlightEvent event = app_event(repository_id);
  // Replaces the App initiator that app_event put in, since the caller says who asked for the
  // checkpoint.
  event.initiator = initiator;
  event.type = FlightEventType::CheckpointCreated;
  event.title = "Checkpoint created: " + capsule.label;
  event.operation_id = capsule.operation_id;
  event.operation_type = OperationType::CapsuleCreate;
  event.checkpoint_id = capsule.id;
  event.restorable_domains = {FlightDomain::Complete};
  event.outcome = FlightOutcome::Success;
  return event;
}

// The event is stamped with the time the interruption was detected, not when the operation ran. A
// transaction without a repository gets an empty repository id here; record_crash_incomplete
// filters those out beforehand.
FlightEvent crash_event(const OperationTransaction& transaction) {
  FlightEvent event = app_event(transaction.repository_id.value_or(""));
  event.type = FlightEventType::CrashIncompleteDetected;
  event.title = "Interrupted operation detected: " + type_text(transaction.type);
  event.detail = std::string(kCrashDetail);
  take_transaction(event, transaction);
  event.restorable_domains = checkpoint_domains(transaction);
  event.outcome = FlightOutcome::Incomplete;
  return event;
}

// The recorder and the reconciler each get a clone of the handle, so events written directly and
// events found by reconciling go through separate FlightStore objects.
FlightRecorder::FlightRecorder(const app_store::Store& store)
    : store_(store.clone()), reconciler_(std::make_shared<reconciler::Reconciler>(store::FlightStore(store.clone()))) {}

// Success has two forms: an id when the event was stored, and an empty optional when it merely
// repeated the newest one. The other record methods that return an id pass the same distinction
// on.
git_domain::Result<std::optional<std::string>> FlightRecorder::record(const FlightEvent& event) const {
  return store_.insert(event);
}

git_domain::Result<std::optional<std::string>> FlightRecorder::record_operation(
    const std::string& repository_id, const OperationTransaction& transaction, const std::string& before_state_hash,
    const std::string& after_state_hash) const {
  return store_.insert(operation_event(repository_id, transaction, before_state_hash, after_state_hash));
}

git_domain::Result<std::optional<std::string>> FlightRecorder::record_restore(
    const std::string& repository_id, const OperationTransaction& transaction) const {
  return store_.insert(restore_event(repository_id, transaction));
}

git_domain::Result<std::optional<std::string>> FlightRecorder::record_checkpoint_created(
    const std::string& repository_id, const RecoveryCapsule& capsule, FlightInitiator initiator) const {
  return store_.insert(checkpoint_event(repository_id, capsule, initiator));
}

git_domain::Result<std::optional<std::string>> FlightRecorder::record_app_ref_changes(
    const std::string& repository_id, const std::string& title,
    const std::vector<git_domain::operations::RefMovement>& movements) const {
  // No movement means no event. The caller sees the same empty optional as for a duplicate, not an
  // error.
  if (movements.empty()) return std::optional<std::string>();
  FlightEvent event = app_event(repository_id);
  event.type = FlightEventType::RefChange;
  event.title = title;
  event.ref_movements = movements;
  event.outcome = FlightOutcome::Success;
  return store_.insert(event);
}

// Stops at the first failed insert and returns its error. Events stored before it stay, because
// the store opens no transaction around them, and the remaining transactions go unrecorded.
git_domain::Status FlightRecorder::record_crash_incomplete(
    const std::vector<OperationTransaction>& transactions) const {
  for (const OperationTransaction& transaction : transactions) {
    // History is kept per repository, so a transaction without one has no timeline to appear in.
    if (!transaction.repository_id) continue;
    KVR_TRY(const auto stored, store_.insert(crash_event(transaction)));
    (void)stored;
  }
  return git_domain::ok();
}

// The lifecycle's own reading: an operation's before and after hashes are
// taken from the snapshots it reads for its checks anyway.
git_domain::Result<std::string> OrchestratorFlight::capture_state_hash(const git_native_adapter::GitCli& git) {
  return operation_orchestrator::repo_state_hash(git);
}

// Drops the event id, so a duplicate that was not stored also reports ok; only a failed insert
// becomes an error.
git_domain::Status OrchestratorFlight::record_operation(const std::string& repository_id,
                                                        const OperationTransaction& transaction,
                                                        const std::string& before_state_hash,
                                                        const std::string& after_state_hash) {
  KVR_TRY(const auto stored,
          recorder_->record_operation(repository_id, transaction, before_state_hash, after_state_hash));
  (void)stored;
  return git_domain::ok();
}

git_domain::Status OrchestratorFlight::record_restore(const std::string& repository_id,
                                                      const OperationTransaction& transaction) {
  KVR_TRY(const auto stored, recorder_->record_restore(repository_id, transaction));
  (void)stored;
  return git_domain::ok();
}

namespace {

// A null snapshot stays absent instead of becoming an empty reading, which would claim a
// repository without refs.
std::optional<state::RefsReading> refs_reading(const operation_orchestrator::RepoSnapshot* snapshot) {
  if (snapshot == nullptr) return std::nullopt;
  // Filled by position, so the order must follow the fields of RefsReading: swapping the two
  // directories, or head and head_ref, would still compile. refs_unread goes along so that an
  // empty map from a failed read is not taken for deleted refs.
  return state::RefsReading{snapshot->git_dir, snapshot->common_dir, snapshot->head,
                            snapshot->head_ref, snapshot->refs,       snapshot->refs_unread};
}

}  // namespace

void OrchestratorFlight::begin_own_change(const git_native_adapter::GitCli& git, const std::string& repository_id,
                                          const operation_orchestrator::RepoSnapshot* reading) {
  // A failure is only logged: this method returns nothing, so the caller's change goes ahead even
  // when the recorder has no reading from before it.
  if (auto begun = recorder_->reconciler()->begin_own_change(git, repository_id, refs_reading(reading)); !begun) {
    git_domain::log::warning("flight recorder could not read the repository before a change: " +
                                 begun.error().to_text(),
                             {{"repo", repository_id}});
  }
}

// Counterpart of begin_own_change for the same repository, called once the change is done. The
// snapshot passed here must be read after the change, since one from before would show the old
// refs.
void OrchestratorFlight::end_own_change(const git_native_adapter::GitCli& git, const std::string& repository_id,
                                        const operation_orchestrator::RepoSnapshot* reading) {
  if (auto ended = recorder_->reconciler()->end_own_change(git, repository_id, refs_reading(reading)); !ended) {
    git_domain::log::warning("flight recorder could not read the repository after a change: " +
                                 ended.error().to_text(),
                             {{"repo", repository_id}});
  }
}

git_domain::Result<std::optional<FlightEvent>> OrchestratorFlight::get(const std::string& repository_id,
                                                                       const std::string& event_id) {
  return recorder_->get(repository_id, event_id);
}

}  // namespace flight_recorder
