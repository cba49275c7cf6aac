// Orchestrator assembly, leases, cancellation, and the routines that settle
// how a run ends.

#include "operation_orchestrator/orchestrator.hpp"
#include "plan_memory.hpp"
#include "restore/rollback.hpp"
#include "moved_refs.hpp"

#include "git_domain/fill.hpp"
#include "git_domain/log.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "operation_orchestrator/failure_outcomes.hpp"
#include "repo_reads/repo_queries.hpp"
#include "step_runner.hpp"
#include "operations/operation_record.hpp"

namespace operation_orchestrator {

using git_domain::text::textf;
using git_domain::fail;
using git_domain::operations::OperationProgress;
using git_domain::operations::OperationStatus;
using git_domain::operations::ValidationResult;
using git_domain::time::iso_now;

// ---- the two id sets ---------------------------------------------------------------

namespace detail {

// The test and the insertion are one step under the mutex, so of two threads adding the same id
// exactly one gets true. acquire_lease builds on this: the true is the lease, and a separate
// contains followed by an insert would let both callers in.
bool IdSet::insert(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ids_.insert(id).second;
}

// Erasing an id that is not there does nothing, so clear_cancel_request can call this whether or
// not a cancellation was noted here.
void IdSet::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

// The answer holds only for the moment the mutex was held; whoever must own an id afterwards has
// to go by the result of insert.
bool IdSet::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

// Keeps one entry per repository: emails read under a new configuration replace those read under
// the old one.
void KnownEmails::put(const std::string& repository_id, const std::string& configuration, Emails emails) {
  // Without a configuration to compare there is no way to tell later whether the emails still
  // apply, so nothing is kept; find refuses an empty one as well.
  if (configuration.empty()) return;
  std::lock_guard lock(mutex_);
  // The map is emptied as a whole once it is full, even when the id to be written is already in
  // it. That keeps its size at or below kLimit, and the forgotten repositories simply miss in
  // find.
  if (known_.size() >= kLimit) known_.clear();
  known_.insert_or_assign(repository_id, std::pair{configuration, std::move(emails)});
}

std::optional<KnownEmails::Emails> KnownEmails::find(const std::string& repository_id,
                                                     const std::string& configuration) const {
  if (configuration.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = known_.find(repository_id);
  // An entry counts only while the caller's configuration equals the one it was stored under. A
  // stale entry is not removed here; it stays until the next put overwrites it or the map is
  // cleared.
  if (found == known_.end() || found->second.first != configuration) return std::nullopt;
  return found->second.second;
}

void PlannedBases::put(const std::string& operation_id, PlannedBasis basis) {
  std::lock_guard lock(mutex_);
  // Plans that are never executed would otherwise pile up; forgetting them
  // costs only a full re-plan.
  if (bases_.size() >= kLimit) bases_.clear();
  // A second basis for the same operation replaces the first.
  bases_.insert_or_assign(operation_id, std::move(basis));
}

// Hands a basis out once: it leaves the map with the call, so a second take for the same operation
// gets nullopt, just as for a plan that was forgotten or never put.
std::optional<PlannedBasis> PlannedBases::take(const std::string& operation_id) {
  std::lock_guard lock(mutex_);
  auto it = bases_.find(operation_id);
  if (it == bases_.end()) return std::nullopt;
  // The basis is moved out before the erase, which destroys the map's element and leaves the
  // iterator invalid.
  PlannedBasis basis = std::move(it->second);
  bases_.erase(it);
  return basis;
}

// Does not tell the recorder that a change begins; the creator calls begin_own_change first, and
// this object supplies only the matching end. The recorder must not be null, since the destructor
// uses it unchecked.
OwnChange::OwnChange(std::shared_ptr<FlightRecorder> flight, repo_reads::GitCli git, std::string repository_id)
    : flight_(std::move(flight)), git_(std::move(git)), repository_id_(std::move(repository_id)) {}

// Ends the change when the last shared owner lets go, which makes one end for each begin on every
// way out, early error returns included. The recorder gets the reading passed to leave, or null
// when none was left.
OwnChange::~OwnChange() {
  std::lock_guard lock(mutex_);
  flight_->end_own_change(git_, repository_id_, left_ ? &*left_ : nullptr);
}

// Only stores the reading; the recorder sees it when the object is destroyed. A later call
// replaces an earlier reading, so the last one left is the one the change ends on.
void OwnChange::leave(RepoSnapshot reading) {
  std::lock_guard lock(mutex_);
  left_ = std::move(reading);
}

// The map does not own the change (find has to lock its entry), so being listed here never delays
// the end of a change. The entry for an ended change stays until the next put for that repository.
void OwnChanges::put(const std::string& repository_id, const std::shared_ptr<OwnChange>& change) {
  std::lock_guard lock(mutex_);
  changes_.insert_or_assign(repository_id, change);
}

// Null means either that no change was put for the repository or that the last one has ended. A
// pointer returned here shares ownership, so the change cannot end before the caller drops it.
std::shared_ptr<OwnChange> OwnChanges::find(const std::string& repository_id) const {
  std::lock_guard lock(mutex_);
  const auto found = changes_.find(repository_id);
  return found == changes_.end() ? nullptr : found->second.lock();
}

}  // namespace detail

// ---- lease guard ----------------------------------------------------------------------

LeaseGuard::LeaseGuard(std::string repository_id, std::shared_ptr<detail::IdSet> leases)
    : repository_id_(std::move(repository_id)), leases_(std::move(leases)) {}

// Lease and own change pass to the new guard together. The source ends up without a lease set,
// which makes its release a no-op; otherwise its destructor would free the repository while the
// new guard still holds it.
LeaseGuard::LeaseGuard(LeaseGuard&& other) noexcept
    : repository_id_(std::move(other.repository_id_)),
      leases_(std::move(other.leases_)),
      own_change_(std::move(other.own_change_)) {
  other.leases_.reset();
}

LeaseGuard& LeaseGuard::operator=(LeaseGuard&& other) noexcept {
  // The check matters because release would give up the very lease that is about to be moved. For
  // two different guards, the lease held so far is released first, since its id is about to be
  // overwritten.
  if (this != &other) {
    release();
    repository_id_ = std::move(other.repository_id_);
    leases_ = std::move(other.leases_);
    own_change_ = std::move(other.own_change_);
    other.leases_.reset();
  }
  return *this;
}

LeaseGuard::~LeaseGuard() { release(); }

void LeaseGuard::release() {
  // The recorder takes the state the change left before another change may
  // start.
  own_change_.reset();
  // An empty pointer means the lease was already released or moved away. Resetting it after the
  // erase keeps a second release, such as the destructor's, from erasing an id that another guard
  // has taken in the meantime.
  if (leases_) {
    leases_->erase(repository_id_);
    leases_.reset();
  }
}

// ---- assembly -----------------------------------------------------------------------------

Orchestrator::Orchestrator(app_store::Store store, checkpoint_store::CheckpointStore checkpoints,
                           std::shared_ptr<OrchestratorEvents> events,
                           std::optional<std::uint32_t> checkpoint_retention_days,
                           std::shared_ptr<FlightRecorder> flight)
    : journal_(std::move(store)),
      checkpoints_(std::move(checkpoints)),
      flight_(std::move(flight)),
      checkpoint_retention_days_(checkpoint_retention_days),
      events_(std::move(events)),
      leases_(std::make_shared<detail::IdSet>()),
      cancel_requests_(std::make_shared<detail::IdSet>()),
      memory_(std::make_shared<PlanMemory>()),
      run_changes_(std::make_shared<detail::OwnChanges>()) {}

// Const, yet it hands out a mutable reference: the readings live behind the shared pointer and
// guard themselves with their own mutex.
KnownReadings& Orchestrator::known_readings() const { return memory_->readings; }

// A null recorder is accepted: the routines that use it test for it first, and leases then carry
// no own change.
Orchestrator Orchestrator::with_flight(app_store::Store store, checkpoint_store::CheckpointStore checkpoints,
                                       std::shared_ptr<OrchestratorEvents> events,
                                       std::optional<std::uint32_t> checkpoint_retention_days,
                                       std::shared_ptr<FlightRecorder> flight) {
  return Orchestrator(std::move(store), std::move(checkpoints), std::move(events), checkpoint_retention_days,
                      std::move(flight));
}

void Orchestrator::set_policy_evaluator(std::shared_ptr<PolicyEvaluator> evaluator) {
  policy_evaluator_ = std::move(evaluator);
}

void Orchestrator::set_branch_lease_checker(std::shared_ptr<BranchLeaseChecker> checker) {
  branch_lease_checker_ = std::move(checker);
}

void Orchestrator::set_audit_sink(std::shared_ptr<AuditSink> sink) { audit_sink_ = std::move(sink); }

// ---- leases and cancellation -----------------------------------------------------------------

Result<LeaseGuard> Orchestrator::acquire_lease(const std::string& repository_id) {
  // Does not wait: a repository that is already leased fails at once. The guard is built only
  // after the insertion succeeded, so a refused caller never holds a guard whose destructor would
  // erase someone else's lease.
  if (!leases_->insert(repository_id)) return fail(KvrError::lease_busy(repository_id));
  return LeaseGuard(repository_id, leases_);
}

Result<LeaseGuard> Orchestrator::acquire_lease_for_change(const std::string& repository_id,
                                                          const repo_reads::GitCli& git) {
  KVR_TRY(LeaseGuard lease, acquire_lease(repository_id));
  if (flight_) {
    // The begin comes after the lease, so a busy repository tells the recorder nothing, and before
    // the OwnChange, whose destructor sends the end. The null says that no reading from before the
    // change is at hand.
    flight_->begin_own_change(git, repository_id, nullptr);
    lease.own_change_ = std::make_shared<detail::OwnChange>(flight_, git, repository_id);
  }
  return lease;
}

Result<Orchestrator::LeaseWithReading> Orchestrator::acquire_lease_for_change_with_reading(
    const std::string& repository_id, const repo_reads::GitCli& git) {
  KVR_TRY(LeaseGuard lease, acquire_lease(repository_id));
  // Read with the lease held, so no other holder of a lease from this set can change the
  // repository between the reading and the start of the change. It is read without a recorder too,
  // because the caller gets it back.
  Result<RepoSnapshot> before = memory_->readings.read(git);
  if (flight_) {
    // A failed reading does not fail the lease: the recorder is given null, and the error travels
    // to the caller inside the returned pair.
    flight_->begin_own_change(git, repository_id, before ? &*before : nullptr);
    lease.own_change_ = std::make_shared<detail::OwnChange>(flight_, git, repository_id);
  }
  return LeaseWithReading{std::move(lease), std::move(before)};
}

void Orchestrator::leave_change(const LeaseGuard& lease, RepoSnapshot after) {
  // Without a recorder the lease has no own change, and the reading is dropped.
  if (lease.own_change_) lease.own_change_->leave(std::move(after));
}

void Orchestrator::begin_run_change(const LeaseGuard& lease, const repo_reads::GitCli& git, const RepoSnapshot* before) {
  // A lease taken for a change has already begun one; a second begin here would replace its
  // OwnChange and so end the first in the middle of the run.
  if (!flight_ || lease.own_change_) return;
  flight_->begin_own_change(git, lease.repository_id(), before);
  lease.own_change_ = std::make_shared<detail::OwnChange>(flight_, git, lease.repository_id());
  // Listed by repository because record_flight is given no lease and has to find the change by id
  // to leave its reading on it.
  run_changes_->put(lease.repository_id(), lease.own_change_);
}

// The journal decides what a cancellation means for the operation's present state; this turns its
// outcome into an event, a noted request or an error. Success can mean that the operation was
// cancelled, or only that the run has been asked to stop.
Status Orchestrator::cancel(const std::string& operation_id) {
  KVR_TRY(const auto existing, journal_.get(operation_id));
  // Refuses operation types that cannot be stopped once started, but only while they execute or
  // validate; before that they are cancelled like the others. An unknown id skips this test and is
  // reported as not found by the outcome below.
  if (existing && operations::record_for(existing->type).cancel == operations::Cancel::NeverOnceStarted &&
      (existing->status == OperationStatus::Executing || existing->status == OperationStatus::Validating)) {
    return fail(KvrError::invalid_input(
        "Git LFS transfer has already started and cannot be cancelled by this desktop runtime"));
  }
  KVR_TRY(const auto outcome, journal_.request_cancellation(operation_id, iso_now()));
  using Kind = operation_journal::CancellationOutcome::Kind;
  switch (outcome.kind) {
    // The operation ended before it was executed, so the event is sent from here.
    case Kind::Cancelled: {
      OperationProgressEvent event;
      event.operation_id = operation_id;
      event.status = "cancelled";
      event.phase = "Cancelled before execution";
      events_->progress(event);
      return git_domain::ok();
    }
    case Kind::Requested:
      // Noted in memory as well as in the journal, so that is_cancel_requested can answer a
      // running operation without reading the journal.
      cancel_requests_->insert(operation_id);
      return git_domain::ok();
    // Cancelling twice is not an error: the caller already has what it asked for.
    case Kind::AlreadyCancelled:
      return git_domain::ok();
    case Kind::NotFound:
      return fail(KvrError::operation_not_found(operation_id));
    case Kind::AlreadyFinished:
      break;
  }
  return fail(KvrError::invalid_input(textf("operation {} already finished; there is nothing to cancel", operation_id)));
}

// Memory is asked first because it is cheap, then the journal, which also knows requests that
// never passed through this set. A journal that cannot be read gives an error, not false, so the
// caller must handle both.
Result<bool> Orchestrator::is_cancel_requested(const std::string& operation_id) {
  if (cancel_requests_->contains(operation_id)) return true;
  return journal_.cancellation_requested(operation_id);
}

Status Orchestrator::clear_cancel_request(const std::string& operation_id) {
  // Both places have to be cleared, since either one alone makes is_cancel_requested answer true.
  // If the journal write fails, the id is already gone from memory and the error goes to the
  // caller.
  cancel_requests_->erase(operation_id);
  return journal_.clear_cancellation_request(operation_id);
}

// ---- ends of a run ------------------------------------------------------------------------------

void Orchestrator::record_flight(const repo_reads::GitCli& git, const std::string& repository_id,
                                 const OperationTransaction& transaction, const std::string& before_state_hash,
                                 const RepoSnapshot* after) {
  if (!flight_) return;
  std::string after_hash;
  std::optional<RepoSnapshot> read;
  // A caller without a reading from after the run gets a fresh one. It lives in the local `read`,
  // which must outlast each later use of `after`. If that reading fails too, the operation is
  // still recorded, with an empty hash for the state after it.
  if (after == nullptr) {
    if (auto fresh = read_repo_snapshot(git)) read = std::move(*fresh);
    if (read) after = &*read;
  }
  if (after != nullptr) {
    after_hash = flight_->state_hash_of(*after);
    // Nothing of the run changes the repository after this reading: its
    // own change ends on it instead of reading again.
    if (auto change = run_changes_->find(repository_id)) change->leave(*after);
  }
  // A failed insert is only logged: the flight record comes after the run's work is done and must
  // not alter its result.
  auto recorded = flight_->record_operation(repository_id, transaction, before_state_hash, after_hash);
  if (!recorded) git_domain::log::warning("flight recorder insert failed: " + recorded.error().to_text());
}

void Orchestrator::audit(const std::string& repository_id, const OperationTransaction& transaction) {
  if (audit_sink_) audit_sink_->record(repository_id, transaction);
}

// Marks the operation failed and returns the error for the caller to pass on. If the journal
// cannot be written, its error is returned instead, and the first one survives only as text in the
// transaction. No flight record, audit entry or event is made.
KvrError Orchestrator::fail_in_place(OperationTransaction& transaction, KvrError error) {
  transaction.status = OperationStatus::Failed;
  transaction.redacted_error = error.to_text();
  transaction.completed_at = iso_now();
  if (auto written = journal_.update_operation(transaction); !written) return std::move(written).error();
  return error;
}

KvrError Orchestrator::fail_before_dispatch(OperationTransaction& transaction, KvrError error) {
  transaction.status = OperationStatus::Failed;
  transaction.redacted_error = error.to_text();
  transaction.completed_at = iso_now();
  auto written = journal_.update_operation(transaction);
  if (written) return error;
  // The journal's error takes the place of the original, so the original goes into its details
  // together with the operation's id; the caller then learns both why the operation failed and
  // that its end was not stored.
  nlohmann::json details = nlohmann::json::object();
  details["operationId"] = transaction.id;
  details["executionError"] = error.to_json_value();
  details["authorizationState"] = "claimed-terminalization-unknown";
  return std::move(written).error().with_details(std::move(details));
}

OperationTransaction Orchestrator::finish(const repo_reads::GitCli& git, const std::string& repository_id,
                                          OperationTransaction transaction, const std::string& before_state_hash,
                                          std::optional<std::pair<std::uint32_t, std::string>> progress_event,
                                          bool notify_changed) {
  // A run that ends here made no reading after its commands: the moves it
  // reports are read now, so a plan's move that did not happen is not one.
  exec::report_planned_moves_made(git, transaction);
  // The moves are corrected before this write, so the journal stores what really moved. If the
  // write fails, the other routine does its own recording, audit and events, and returning its
  // result directly keeps them from happening twice.
  if (auto written = journal_.update_operation(transaction); !written) {
    return requires_intervention_after_persistence_failure(git, repository_id, std::move(transaction),
                                                           written.error(), before_state_hash);
  }
  record_flight(git, repository_id, transaction, before_state_hash);
  audit(repository_id, transaction);
  if (progress_event) exec::progress(*events_, transaction, progress_event->first, progress_event->second);
  if (notify_changed) events_->changed(repository_id);
  return transaction;
}

// Settles a run that failed or was cancelled. With a checkpoint it rolls back and then compares
// the repository with it, and the status follows from what that shows: fully restored, restored
// except for effects outside the checkpoint, not fully restored, or rollback failed. Without one
// the operation is simply marked failed.
OperationTransaction Orchestrator::finish_failed(const repo_reads::GitCli& git, const std::string& repository_id,
                                                 OperationTransaction transaction,
                                                 const std::string& before_state_hash, bool cancelled,
                                                 restore::RunRecord run,
                                                 std::vector<std::string> beyond_checkpoint) {
  // A plan that offers no undo afterwards (a cleared stash, a removed
  // remote) still took its checkpoint for this moment: a run that failed
  // part-way is put back from it all the same.
  if (transaction.checkpoint_id) {
    exec::progress(*events_, transaction, 95, "Rolling back from checkpoint");
    const std::string checkpoint = *transaction.checkpoint_id;
    // A stash apply writes the entry's untracked files; they go with the
    // rest of what the run did (the entry keeps them).
    if (operations::record_for(transaction.type).stash == operations::StashUse::Applies) {
      // Has to be set before the rollback below, which learns from the run record what the run
      // did.
      if (const auto& stash = transaction.observations.stash_oid) run.applied_stash = *stash;
    }
    auto rolled_back = exec::rollback_from_checkpoint(checkpoints_, git, repository_id, checkpoint, run);
    // A rollback that returned without error is still checked against the checkpoint. Refs it kept
    // on purpose are passed along so the check knows of them. After a failed rollback the list is
    // empty and says nothing, which is why each branch tests `rolled_back` as well.
    const auto left = rolled_back
                          ? restore::rollback_leftovers(checkpoints_, git, repository_id, checkpoint,
                                                        rolled_back->kept_refs)
                          : std::vector<std::string>{};
    // Effects outside the checkpoint outrank a complete rollback: even a cancelled run then ends
    // as requiring intervention. One result is recorded as passed for what came back and one as
    // failed for what did not.
    if (rolled_back && left.empty() && !beyond_checkpoint.empty()) {
      // Refs and files are back; what the run changed outside them is not.
      transaction.status = OperationStatus::RequiresIntervention;
      std::string lines;
      // Joins with a separator only between entries: "a" and "b" become "a; b", and a single entry
      // stays as it is.
      for (const auto& line : beyond_checkpoint) lines += (lines.empty() ? "" : "; ") + line;
      transaction.validation_results.push_back(
          {textf("Refs, HEAD, the index and files were restored from checkpoint {} after the failure", checkpoint),
           true});
      transaction.validation_results.push_back(
          {textf("Not put back by the checkpoint: {}", lines), false});
      transaction.redacted_error =
          transaction.redacted_error.value_or("") + textf(" Not put back by the checkpoint: {}", lines);
    } else if (rolled_back && left.empty()) {
      // Only a rollback that left nothing behind may end as cancelled or rolled back, and
      // `cancelled` picks which.
      transaction.status = cancelled ? OperationStatus::Cancelled : OperationStatus::RolledBack;
      std::string restored = textf("Repository restored from checkpoint {} after the {}", checkpoint,
                                   cancelled ? "cancellation" : "failure");
      // Refs made or moved by someone else while the run was going are
      // theirs: kept, and named, so the result never reads as a plain
      // restore while the repository holds refs the checkpoint did not.
      if (!rolled_back->kept_refs.empty()) {
        std::string names;
        for (const auto& name : rolled_back->kept_refs) {
          names += (names.empty() ? "" : ", ") + git_domain::text::utf8_lossy(name);
        }
        restored += textf("; kept {} ref(s) made or moved by someone else while the run went: {}",
                          rolled_back->kept_refs.size(), names);
      }
      transaction.validation_results.push_back({std::move(restored), true});
    } else if (rolled_back) {
      // "rolled back" promises the repository is as it was; it is not.
      transaction.status = OperationStatus::RequiresIntervention;
      std::string lines;
      for (const auto& line : left) lines += (lines.empty() ? "" : "; ") + line;
      transaction.validation_results.push_back(
          {textf("Rollback from checkpoint {} did not bring everything back: {}", checkpoint, lines), false});
      // Appended to the run's own error, so the reason for the failure stays in front of what the
      // rollback left.
      transaction.redacted_error =
          transaction.redacted_error.value_or("") + textf(" Left after the rollback: {}", lines);
    } else {
      transaction.status = OperationStatus::RequiresIntervention;
      transaction.validation_results.push_back(
          {textf("Rollback from checkpoint failed: {}", rolled_back.error().to_text()), false});
    }
    transaction.completed_at = iso_now();
    // Listeners are told of a change whatever the rollback's outcome, since it may have rewritten
    // refs and files even when it failed part-way.
    return finish(git, repository_id, std::move(transaction), before_state_hash, std::nullopt, true);
  }
  transaction.status = OperationStatus::Failed;
  transaction.completed_at = iso_now();
  return finish(git, repository_id, std::move(transaction), before_state_hash, std::nullopt, false);
}

// A stop on a conflict counts as partial success, not failure: the error text is cleared and no
// checkpoint is applied, because a rollback would throw away the unresolved state the user is to
// work on.
OperationTransaction Orchestrator::finish_partial_for_conflict(const repo_reads::GitCli& git,
                                                               const std::string& repository_id,
                                                               OperationTransaction transaction,
                                                               const std::string& before_state_hash) {
  transaction.status = OperationStatus::PartiallySucceeded;
  transaction.completed_at = iso_now();
  transaction.redacted_error.reset();
  transaction.validation_results.push_back(
      {"Git stopped for conflict resolution; the repository remains in its real unresolved state and no automatic "
       "rollback was attempted.",
       true});
  transaction.progress = OperationProgress{100, "Paused for conflict resolution"};
  return finish(git, repository_id, std::move(transaction), before_state_hash,
                std::pair<std::uint32_t, std::string>{100, "Paused for conflict resolution"}, true);
}

// Ends a failed commit without a rollback. The reason is added after the error already recorded,
// and the final progress text warns against a retry.
OperationTransaction Orchestrator::finish_failed_commit_needs_review(const repo_reads::GitCli& git,
                                                                     const std::string& repository_id,
                                                                     OperationTransaction transaction,
                                                                     const std::string& reason,
                                                                     const std::string& before_state_hash) {
  const std::string previous = transaction.redacted_error.value_or("");
  transaction.status = OperationStatus::RequiresIntervention;
  transaction.completed_at = iso_now();
  transaction.redacted_error = previous + " " + reason;
  transaction.progress = OperationProgress{100, "Needs review"};
  return finish(git, repository_id, std::move(transaction), before_state_hash,
                std::pair<std::uint32_t, std::string>{100, "Needs review. Do not retry"}, true);
}

// Takes over when git has run but the journal could not store the result. It gathers what the
// repository itself can still prove, puts that into the transaction, and returns it as requiring
// intervention, since repeating the operation could apply it twice.
OperationTransaction Orchestrator::requires_intervention_after_persistence_failure(
    const repo_reads::GitCli& git, const std::string& repository_id, OperationTransaction transaction,
    const KvrError& journal_error, const std::string& before_state_hash) {
  using Kind = exec::CommitReconciliation::Kind;
  if (operations::record_for(transaction.type).commit != operations::MakesCommit::No) {
    const auto outcome = exec::reconcile_failed_commit(git, transaction);
    // The first ref is taken as the commit's destination. The list can be empty, for instance when
    // finish has just reduced the planned moves to those that happened and there were none, hence
    // the null.
    auto* first = transaction.affected_refs.empty() ? nullptr : &transaction.affected_refs.front();
    switch (outcome.kind) {
      case Kind::Proven:
        transaction.validation_results.push_back(
            {textf("The generated commit {} is present on the compare-and-swap destination ref", outcome.commit),
             true});
        if (first) first->after = outcome.commit;
        break;
      case Kind::Unchanged:
        transaction.validation_results.push_back(
            {"The compare-and-swap destination ref is unchanged after the journal failure", true});
        // Clears the planned value, so the result does not claim a commit the ref never received.
        // The unknown case does the same, because nothing there was proven.
        if (first) first->after.reset();
        break;
      case Kind::Unknown:
        transaction.validation_results.push_back(
            {"No authoritative resulting commit could be proven after the journal failure", false});
        if (first) first->after.reset();
        break;
    }
  } else if (const auto head = repo_reads::rev_parse(git, "HEAD")) {
    // Passed here means only that HEAD could be read; it does not say that the command did what
    // was planned.
    transaction.validation_results.push_back({textf("HEAD captured after command as {}", *head), true});
  } else {
    transaction.validation_results.push_back({"HEAD could not be captured after command", false});
  }
  transaction.status = OperationStatus::RequiresIntervention;
  transaction.completed_at = iso_now();
  transaction.redacted_error = textf(
      "Git was already invoked, but the operation journal could not be fully persisted: {}. Do not retry this "
      "operation. Inspect the repository and Activity details first.",
      journal_error.to_text());
  transaction.progress = OperationProgress{100, "Needs review"};
  // A second failure has no further fallback: the journal's recovery at the
  // next start turns a row left in flight into requires-intervention.
  (void)journal_.update_operation(transaction);
  // These steps repeat the tail of finish instead of calling it, because finish would come back
  // here if the journal failed again.
  record_flight(git, repository_id, transaction, before_state_hash);
  audit(repository_id, transaction);
  exec::progress(*events_, transaction, 100, "Needs review. Do not retry");
  events_->changed(repository_id);
  return transaction;
}

}  // namespace operation_orchestrator
