#pragma once
// operation_orchestrator::Orchestrator: the one facade through which the rest
// of the system plans, executes and cancels repository operations.
//
// Planning turns a request into a reviewed preview journaled as awaiting
// confirmation (idempotent by the client's request id). Execution claims the
// journaled plan once, takes the repository's lease, plans again and refuses
// if anything material changed, applies the policy gate, takes a safety
// checkpoint for risky plans, runs the git commands one by one with a
// command record and a cancellation check for each, validates the outcome
// and records it. Immediate and direct execution plan and run in one call.
//
// The application core builds one orchestrator, installs the optional
// services, and shares it between worker threads. Apart from the two small
// sets of leases and cancellation requests (each behind its own mutex, held
// for one insert, remove or lookup) it keeps no state: durable state lives in
// the journal, the checkpoint store and the flight recorder.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/operations/requests.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "operation_journal/journal.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/flight.hpp"
#include "repo_reads/parameters.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "operation_orchestrator/run_record.hpp"
#include "operation_orchestrator/services.hpp"

namespace operation_orchestrator {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::operations::ExecuteOperationRequest;
using git_domain::operations::Observations;
using git_domain::operations::OperationPreview;
using git_domain::operations::PlanOperationRequest;

namespace exec {
struct CommitBasisReading;
}  // namespace exec
namespace plan {
struct PlanReads;
class RefAnswers;
}  // namespace plan
struct PlanMemory;
class KnownReadings;

namespace detail {
// A mutex-guarded set of ids, shared by the orchestrator and its guards.
class IdSet {
 public:
  // False when the id was already present.
  bool insert(const std::string& id);
  void erase(const std::string& id);
  [[nodiscard]] bool contains(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> ids_;
};

// What a plan was made from, kept from planning until the execution that
// checks it: the repository fingerprint (see RepoSnapshot) and how many
// warnings the planner itself wrote before the policy added its own.
struct PlannedBasis {
  std::string fingerprint;
  std::size_t planner_warnings = 0;
  // The facts the policy was given at planning, and the identity of the
  // configuration files they were partly read from (see
  // `configuration_identity`): with both unchanged, execution gives the
  // policy the same facts instead of reading them again.
  std::optional<OpFactsLite> policy_facts;
  std::string configuration;
  // The commands a discard or staging of whole paths was planned with. They
  // follow from the index and the paths alone, which the fingerprint
  // covers: with it unchanged, execution runs these instead of asking git
  // again which of the paths are tracked.
  std::optional<std::vector<commands::PlannedCommand>> commands;
  // The folders the plan's reading found: the reading before execution
  // then only lists the refs.
  std::optional<RepoFolders> folders;
  // What the plan asked about refs and objects, and what those answers rest
  // on (see RefAnswers): a re-plan whose reading shows the same refs and
  // the same configuration takes them, and the plan's commands and policy
  // facts with them.
  std::string ref_identity;
  std::shared_ptr<plan::RefAnswers> ref_answers;
  // The plan's whole reading, kept for a staging or an unstaging, which no
  // ref decides: the reading before its run takes HEAD and the refs from it
  // and reads again only the Git folder's files (the index, the markers,
  // the hooks).
  std::optional<RepoSnapshot> reading;
};

// The planned commands worth keeping for `PlannedBasis::commands`: those of
// a discard, a staging or an unstaging; none for other types.
std::optional<std::vector<commands::PlannedCommand>> reusable_commands(
    git_domain::operations::OperationType type, std::optional<std::vector<commands::PlannedCommand>> commands);

// Whether a plan of `type` keeps its answers about refs and objects for the
// re-plan before its run (see PlannedBasis::ref_answers).
bool keeps_ref_answers(git_domain::operations::OperationType type);

// A mutex-guarded map of operation id to planned basis. Only a cache: an
// operation without an entry (planned by an earlier run of the program, or
// dropped when too many plans were never executed) is planned again in full.
class PlannedBases {
 public:
  void put(const std::string& operation_id, PlannedBasis basis);
  // Removes and returns the entry.
  std::optional<PlannedBasis> take(const std::string& operation_id);

 private:
  static constexpr std::size_t kLimit = 512;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, PlannedBasis> bases_;
};
// The policy's two e-mail addresses as last read for each repository, with
// the identity of the configuration files they were read from (see
// `configuration_identity`): while those files are unchanged, a plan takes
// the addresses from here instead of asking git for them again.
class KnownEmails {
 public:
  struct Emails {
    std::optional<std::string> user_email;
    std::optional<std::string> global_user_email;
  };
  void put(const std::string& repository_id, const std::string& configuration, Emails emails);
  // None unless `configuration` is the one they were read under (and not
  // empty: an identity that could not be taken matches nothing).
  [[nodiscard]] std::optional<Emails> find(const std::string& repository_id, const std::string& configuration) const;

 private:
  static constexpr std::size_t kLimit = 256;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::pair<std::string, Emails>> known_;
};

// The flight recorder's "own change" of one lease: begun when the lease was
// taken (or, for a run, once its first reading was taken) and ended when
// the last holder lets go, with the run's last reading when it left one.
class OwnChange {
 public:
  OwnChange(std::shared_ptr<FlightRecorder> flight, repo_reads::GitCli git, std::string repository_id);
  OwnChange(const OwnChange&) = delete;
  OwnChange& operator=(const OwnChange&) = delete;
  ~OwnChange();
  // The repository as the change leaves it: read after its last command.
  void leave(RepoSnapshot reading);

 private:
  std::shared_ptr<FlightRecorder> flight_;
  repo_reads::GitCli git_;
  std::string repository_id_;
  std::mutex mutex_;
  std::optional<RepoSnapshot> left_;
};

// The own changes of the runs under way, by repository, so a run's last
// reading reaches its lease's own change.
class OwnChanges {
 public:
  void put(const std::string& repository_id, const std::shared_ptr<OwnChange>& change);
  [[nodiscard]] std::shared_ptr<OwnChange> find(const std::string& repository_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<OwnChange>> changes_;
};
}  // namespace detail

// Proof that the holder runs the only mutation of a repository in this
// process; the repository is released when the guard goes away (from any
// thread).
class LeaseGuard {
 public:
  LeaseGuard(LeaseGuard&& other) noexcept;
  LeaseGuard& operator=(LeaseGuard&& other) noexcept;
  LeaseGuard(const LeaseGuard&) = delete;
  LeaseGuard& operator=(const LeaseGuard&) = delete;
  ~LeaseGuard();

  [[nodiscard]] const std::string& repository_id() const { return repository_id_; }

 private:
  friend class Orchestrator;
  LeaseGuard(std::string repository_id, std::shared_ptr<detail::IdSet> leases);
  void release();

  std::string repository_id_;
  std::shared_ptr<detail::IdSet> leases_;
  // Ends the flight recorder's "own change" when the last holder lets go;
  // empty for a lease taken without one.
  // A run may begin it on a lease its caller holds (see begin_run_change).
  mutable std::shared_ptr<detail::OwnChange> own_change_;
};

// The identity of a plan request: the parameters as sent, the type after
// amend normalisation, and the compact JSON payload replays are matched on.
struct CanonicalPlanRequest {
  repo_reads::Params parameters;
  OperationType type = OperationType::Commit;
  std::string payload;
};

// A policy verdict with the evaluator that gave it (overrides are recorded
// there) and the facts it was given.
struct PolicyEvaluation {
  PolicyDecision decision;
  std::shared_ptr<PolicyEvaluator> evaluator;
  OpFactsLite facts;
};

struct ExecutionOptions {
  bool refuse_risky = false;  // refuse a re-planned risk of caution or higher
  bool hold_lease = true;     // take the repository lease for the run
  // The caller's lease when it holds one instead; taken without the flight
  // recorder's own change, the run begins that change on it (see
  // Orchestrator::begin_run_change).
  const LeaseGuard* caller_lease = nullptr;
  // A reading the caller took moments before under the same lease (an
  // immediate commit's plan reading), standing for the reading before the
  // run instead of a second one.
  const RepoSnapshot* reading_before = nullptr;
};

// The largest distance between a confirmation and its execution.
inline constexpr std::int64_t kConfirmationWindowSeconds = 300;

// The "reason" in the details of the refusal of a run whose plan, built
// again just before it, differs from the confirmed preview.
inline constexpr std::string_view kPreviewChanged = "preview-changed";

namespace engine {
class Execution;
class Planning;
}

class Orchestrator {
 public:
  // The journal over `store`, the given checkpoint store, event sink,
  // retention period (passed to every checkpoint) and optional flight
  // recorder; no policy evaluator, branch-lease checker or audit sink.
  static Orchestrator with_flight(app_store::Store store, checkpoint_store::CheckpointStore checkpoints,
                                  std::shared_ptr<OrchestratorEvents> events,
                                  std::optional<std::uint32_t> checkpoint_retention_days,
                                  std::shared_ptr<FlightRecorder> flight);

  // Installed once during assembly, before the orchestrator is shared; a
  // second call replaces the first service.
  void set_policy_evaluator(std::shared_ptr<PolicyEvaluator> evaluator);
  void set_branch_lease_checker(std::shared_ptr<BranchLeaseChecker> checker);
  void set_audit_sink(std::shared_ptr<AuditSink> sink);

  // ---- planning ----
  // The journaled preview (its operationId set), or the stored preview of an
  // earlier identical request.
  Result<OperationPreview> plan(const repo_reads::GitCli& git, const std::string& repository_id,
                                const PlanOperationRequest& request);
  // The same, opening the repository through `open` only when the request
  // is not one delivered again: a replay is answered from the journal, and
  // the journal is asked once either way.
  using OpenGit = std::function<Result<repo_reads::GitCli>()>;
  Result<OperationPreview> plan(OpenGit open, const std::string& repository_id, const PlanOperationRequest& request);
  // What the status a repository's screen reads gives a later plan: git's
  // records of the tracked paths, byte for byte as `status --porcelain=v2
  // --untracked-files=no -z` prints them, and the commit HEAD named when
  // git read them.
  struct TrackedStatusRead {
    std::string records;
    std::string head;
  };
  // Reads the screen's status through `read_status` (called once, on this
  // thread) and, beside it, what the first change in a repository would
  // otherwise read while the user waits, each kept under the key its use
  // checks: the policy's two e-mail addresses, HEAD and the refs, and what
  // every checkpoint records of the program and the configuration. What is known already is
  // not read again. The working tree's witness is armed (or brought up to
  // date) before the status starts, and keeps the tracked records it gives
  // as the status it vouched for when nothing changed while git read it:
  // the next plan that reads the whole tree's status (a hard reset's) then
  // asks git only about what changed since.
  void prepare_for_changes(const repo_reads::GitCli& git, const std::string& repository_id,
                           const std::function<std::optional<TrackedStatusRead>()>& read_status);
  // The stored preview of an earlier identical request, if any.
  Result<std::optional<OperationPreview>> replay_plan_request(const std::string& repository_id,
                                                              const PlanOperationRequest& request);
  static Result<CanonicalPlanRequest> canonical_plan_request(const std::string& repository_id,
                                                             const PlanOperationRequest& request);
  static Result<OperationTransaction> new_transaction(const std::string& repository_id, OperationType type,
                                                      const std::string& intent, const repo_reads::Params& parameters,
                                                      const Observations& seen, const OperationPreview& preview);
  // Adds the policy lines to the preview (and raises a blocked plan's risk);
  // nothing without an evaluator. The policy is given the lease basis from
  // `seen` among its facts.
  // `facts`: the facts read for the same state already, if any; otherwise
  // they are read, with the branch from `snapshot` when one is given.
  std::optional<PolicyEvaluation> evaluate_and_decorate_policy(const repo_reads::GitCli& git, OperationType type,
                                                               const repo_reads::Params& parameters,
                                                               const Observations& seen, OperationPreview& preview,
                                                               const OpFactsLite* facts = nullptr,
                                                               const RepoSnapshot* snapshot = nullptr);

  // ---- execution ----
  Result<OperationTransaction> execute(const repo_reads::GitCli& git, const std::string& repository_id,
                                       const ExecuteOperationRequest& request);
  Result<OperationTransaction> execute_with_options_inner(const repo_reads::GitCli& git, const std::string& repository_id,
                                                          const ExecuteOperationRequest& request,
                                                          ExecutionOptions options);
  // No waiting: a repository that is already leased fails at once. A lease
  // taken this way whose holder changes the repository only through one
  // run of this orchestrator (`execute_immediate_safe_under_lease`) lets the
  // run tell the flight recorder, from its own readings.
  Result<LeaseGuard> acquire_lease(const std::string& repository_id);
  // The lease of a change to the repository: while it is held, the flight
  // recorder counts everything that changes there as the application's own
  // (an operation, a restore, staging, a conflict resolution, a repair).
  // Every path that writes to a repository takes its lease this way.
  Result<LeaseGuard> acquire_lease_for_change(const std::string& repository_id, const repo_reads::GitCli& git);
  // The same lease, for a holder that reads the repository itself right
  // after taking it: the reading is taken here (once the lease is held) and
  // the flight recorder takes it as the state before the change instead of
  // reading its own. `before` is the reading's error when it failed; the
  // lease holds either way.
  struct LeaseWithReading;
  // The readings of HEAD and the refs this orchestrator keeps for the next
  // reading of the same repository (see KnownReadings).
  [[nodiscard]] KnownReadings& known_readings() const;
  Result<LeaseWithReading> acquire_lease_for_change_with_reading(const std::string& repository_id,
                                                                 const repo_reads::GitCli& git);
  // The repository as the change under `lease` leaves it, read after its
  // last write: the flight recorder takes it when the lease ends instead of
  // reading its own.
  static void leave_change(const LeaseGuard& lease, RepoSnapshot after);
  Status cancel(const std::string& operation_id);
  Result<bool> is_cancel_requested(const std::string& operation_id);
  Status clear_cancel_request(const std::string& operation_id);

  // ---- immediate and direct execution ----
  Result<OperationTransaction> execute_immediate(const repo_reads::GitCli& git, const std::string& repository_id,
                                                 OperationType type, const std::string& intent,
                                                 repo_reads::Params parameters);
  // `lease`: the caller's guard for this repository, when it holds one.
  Result<OperationTransaction> execute_immediate_with_options(const repo_reads::GitCli& git,
                                                              const std::string& repository_id, OperationType type,
                                                              const std::string& intent, repo_reads::Params parameters,
                                                              const LeaseGuard* lease, bool refuse_risky,
                                                              const exec::CommitBasisReading* basis = nullptr);
  // `basis`: a commit's basis the caller has just read and checked, taken
  // over instead of being read again (see exec::read_commit_basis).
  Result<OperationTransaction> execute_immediate_safe_under_lease(const LeaseGuard& lease, const repo_reads::GitCli& git,
                                                                  const std::string& repository_id,
                                                                  OperationType type, const std::string& intent,
                                                                  repo_reads::Params parameters,
                                                                  const exec::CommitBasisReading* basis = nullptr);
  Result<OperationTransaction> execute_direct_safe_request(const repo_reads::GitCli& git,
                                                           const std::string& repository_id,
                                                           const PlanOperationRequest& request);

  // ---- restore ----
  // Puts a repository back from a capsule (checkpointId or capsuleId) or
  // re-creates the refs a flight event removed (see restore.hpp).
  Result<OperationTransaction> restore(const repo_reads::GitCli& git,
                                       const git_domain::operations::RestoreRequest& request);
  // The working-tree files that restore would write over and that changed
  // after the change the checkpoint was taken for (edited, deleted or
  // staged since, or made where the restore writes a tracked file), for its
  // preview: the restore's own checkpoint keeps them. Reads only the paths
  // the restore writes and holds no lease. Empty when it overwrites nothing
  // newer; none when that cannot be told without reading the whole tree.
  Result<std::optional<std::vector<std::string>>> restore_overwrites(
      const repo_reads::GitCli& git, const git_domain::operations::RestoreRequest& request);

  // ---- parts, for the restore and repair roads built on this lifecycle ----
  [[nodiscard]] operation_journal::Journal& journal() { return journal_; }
  [[nodiscard]] const checkpoint_store::CheckpointStore& checkpoints() const { return checkpoints_; }
  [[nodiscard]] OrchestratorEvents& events() const { return *events_; }
  [[nodiscard]] const std::shared_ptr<FlightRecorder>& flight() const { return flight_; }
  [[nodiscard]] std::optional<std::uint32_t> checkpoint_retention_days() const { return checkpoint_retention_days_; }
  [[nodiscard]] const std::shared_ptr<AuditSink>& audit_sink() const { return audit_sink_; }

  // ---- ends of a run (shared with the restore and repair roads) ----
  // Records the operation's flight event; best effort, never fails. `after`:
  // the reading the caller already took once the commands ended, if any.
  void record_flight(const repo_reads::GitCli& git, const std::string& repository_id,
                     const OperationTransaction& transaction, const std::string& before_state_hash,
                     const RepoSnapshot* after = nullptr);
  // A refusal after the claim and before any git command ran: journaled as
  // failed; always returns an error.
  KvrError fail_before_dispatch(OperationTransaction& transaction, KvrError error);
  // A git command failed (or a step could not be prepared after others ran):
  // rolled back from the checkpoint whenever the run has one, whatever the
  // plan said an undo could do afterwards. `run`: the refs the run's own
  // commands made or could have moved; the rollback touches no other ref.
  // `beyond_checkpoint`: changes the run made that a rollback does not put
  // back, one line each; with any, the run needs the user's review.
  OperationTransaction finish_failed(const repo_reads::GitCli& git, const std::string& repository_id,
                                     OperationTransaction transaction, const std::string& before_state_hash,
                                     bool cancelled = false, restore::RunRecord run = {},
                                     std::vector<std::string> beyond_checkpoint = {});
  OperationTransaction finish_partial_for_conflict(const repo_reads::GitCli& git, const std::string& repository_id,
                                                   OperationTransaction transaction,
                                                   const std::string& before_state_hash);
  OperationTransaction finish_failed_commit_needs_review(const repo_reads::GitCli& git, const std::string& repository_id,
                                                         OperationTransaction transaction, const std::string& reason,
                                                         const std::string& before_state_hash);
  OperationTransaction requires_intervention_after_persistence_failure(const repo_reads::GitCli& git,
                                                                       const std::string& repository_id,
                                                                       OperationTransaction transaction,
                                                                       const KvrError& journal_error,
                                                                       const std::string& before_state_hash);

 private:
  // The steps of `plan` and `execute` work on the journal, the stores and
  // the services directly.
  friend class engine::Execution;
  friend class engine::Planning;

  Orchestrator(app_store::Store store, checkpoint_store::CheckpointStore checkpoints,
               std::shared_ptr<OrchestratorEvents> events, std::optional<std::uint32_t> checkpoint_retention_days,
               std::shared_ptr<FlightRecorder> flight);

  // The reading a plan of this type is checked against at execution; none
  // for types that are always planned again in full.
  std::optional<RepoSnapshot> plan_snapshot(const repo_reads::GitCli& git, OperationType type);
  // The policy's facts: the branch and its upstream from `snapshot` when it
  // names them, the two addresses from the plan memory while the
  // configuration files are those they were read under (kept for the next
  // plan when they had to be read).
  OpFactsLite read_facts(const repo_reads::GitCli& git, const std::string& repository_id, const RepoSnapshot* snapshot);
  // The policy's two addresses, asked of git and kept for the repository's
  // configuration as it is, unless they are kept already.
  void read_policy_emails_ahead(const repo_reads::GitCli& git, const std::string& repository_id);
  // Begins the flight recorder's own change on a lease taken without one,
  // from the run's reading before anything ran (null: none); the run's last
  // reading, the one its flight event is hashed from, ends it.
  void begin_run_change(const LeaseGuard& lease, const repo_reads::GitCli& git, const RepoSnapshot* before);
  // What a plan can take over from the readings of its own phase.
  static plan::PlanReads plan_reads(const std::optional<exec::CommitBasisReading>& basis,
                                    const std::optional<RepoSnapshot>& snapshot, OperationType type);
  // Status failed with the error's text, journaled; returns the error (or the
  // journal's).
  KvrError fail_in_place(OperationTransaction& transaction, KvrError error);
  // The journal write, flight event, audit record, progress and notice that
  // end the finishing routines.
  OperationTransaction finish(const repo_reads::GitCli& git, const std::string& repository_id,
                              OperationTransaction transaction, const std::string& before_state_hash,
                              std::optional<std::pair<std::uint32_t, std::string>> progress_event, bool notify_changed);
  void audit(const std::string& repository_id, const OperationTransaction& transaction);

  operation_journal::Journal journal_;
  checkpoint_store::CheckpointStore checkpoints_;
  std::shared_ptr<FlightRecorder> flight_;
  std::optional<std::uint32_t> checkpoint_retention_days_;
  std::shared_ptr<OrchestratorEvents> events_;
  std::shared_ptr<detail::IdSet> leases_;
  std::shared_ptr<detail::IdSet> cancel_requests_;
  // What plans read, kept for their runs and the plans after them.
  std::shared_ptr<PlanMemory> memory_;
  std::shared_ptr<detail::OwnChanges> run_changes_;
  std::shared_ptr<PolicyEvaluator> policy_evaluator_;
  std::shared_ptr<BranchLeaseChecker> branch_lease_checker_;
  std::shared_ptr<AuditSink> audit_sink_;
};

// A lease for a change and the reading taken as soon as it was held.
struct Orchestrator::LeaseWithReading {
  LeaseGuard lease;
  Result<RepoSnapshot> before;
};

}  // namespace operation_orchestrator
