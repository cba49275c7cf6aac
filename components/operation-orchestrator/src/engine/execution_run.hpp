#pragma once
// One execution of a planned, journaled operation, as its steps in order.
//
// `Run` holds what every step may need: the request, the journaled
// transaction and the lease. `Execution` owns the steps; each takes the
// run, and either lets it go on or ends it with the answer the caller gets
// (an error, or the transaction as it ended). What a step finds (the
// confirmed preview, what the plan left in memory, the reading before the
// commands, the plan built again, the commands, the checkpoint's files
// waiting for the disk, what the commands left, the reading after them) is
// the value it returns, which the steps after it take by name.
//
// Those values live on the stack of `Execution::steps`, and neither they
// nor the run are ever moved once a reader started beside the steps holds
// a pointer into them: `steps` declares each reader after what it reads,
// so that it is joined before what it reads goes away.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint_store/durable_point.hpp"
#include "git_domain/operations/transaction.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "orchestrator/postconditions.hpp"
#include "orchestrator/step_runner.hpp"
#include "orchestrator/failed_changes.hpp"
#include "operations/operation_record.hpp"
#include "orchestrator/run_refs.hpp"
#include "repo_reads/tree_witness.hpp"

namespace operation_orchestrator::engine {

using git_domain::operations::OperationTransaction;

struct Run {
  Run(const repo_reads::GitCli& git, const std::string& repository_id, const ExecuteOperationRequest& request,
      ExecutionOptions options)
      : git(git), repository_id(repository_id), request(request), options(options), id(request.operation_id) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const repo_reads::GitCli& git;
  const std::string& repository_id;
  const ExecuteOperationRequest& request;
  ExecutionOptions options;
  const std::string& id;

  OperationTransaction tx;
  std::optional<LeaseGuard> lease;  // held until the run ends
};

// The repository before anything runs, and its hash for the flight event's
// state before.
struct Before {
  Result<RepoSnapshot> read;
  std::string hash;

  [[nodiscard]] const RepoSnapshot* reading() const { return read ? &*read : nullptr; }
};

// The commands as the re-plan built them, and the author an amend keeps.
struct PreparedCommands {
  std::vector<commands::PlannedCommand> to_run;
  exec::EnvPairs author_env;
};

// What the command loop runs and records, made once the run's "executing"
// row is journaled: the commands (a forced push's recovery ref first), the
// refs they moved so far, and what a checkpoint does not keep, read just
// before them, so that a run whose command fails can tell what it changed
// there.
struct CommandLoop {
  PreparedCommands commands;
  exec::RunRefRecorder run_refs;
  exec::BeforeCommands before_commands;

  [[nodiscard]] const std::vector<commands::PlannedCommand>& to_run() const { return commands.to_run; }
  [[nodiscard]] std::uint32_t total() const { return static_cast<std::uint32_t>(commands.to_run.size()); }
};

// What the plan left in memory for its run, taken once before the plan is
// checked again: the basis it was built on, and its status with the
// witness that can still vouch for it.
struct PlanLeft {
  std::optional<detail::PlannedBasis> basis;
  std::optional<repo_reads::WitnessedStatus> witnessed;
};

// The plan built again (or the confirmed one, where its inputs are
// unchanged), the policy's verdict on it, and what its reads leave to the
// steps after it.
struct Replanned {
  OperationPreview fresh;
  std::optional<PolicyEvaluation> policy;
  // Its commands, the whole-tree status and the files in the target's way.
  plan::PlanTaken taken;
  // What it knew about HEAD, the refs and objects (HEAD's tree against a
  // target's); none where the confirmed plan was reused.
  std::shared_ptr<plan::RefAnswers> ref_answers;
  // Whether it took the plan's witnessed status over, before any look at
  // the files themselves: the checkpoint may then take it too, once it
  // asks the witness again, and `confirm_on_disk` settles it.
  bool status_witnessed = false;
};

// What the run's commands so far hand to the ones after them: the commit a
// commit step made and, for a switch that parks the work in a stash, the
// newest entry before its push, the entry the push made, and whether the
// push ran.
struct StepsSoFar {
  std::optional<std::string> generated;
  std::optional<std::string> stash_before_push;
  std::optional<std::string> stash_pushed;
  bool push_ran = false;
};

// The answer that ends a run early; none lets it go on to the next step.
using Ended = std::optional<Result<OperationTransaction>>;

// What a step hands to the steps after it, or the answer that ends the run
// early.
template <class T>
using Goes = std::expected<T, Result<OperationTransaction>>;
inline std::unexpected<Result<OperationTransaction>> ends(Result<OperationTransaction> answer) {
  return std::unexpected(std::move(answer));
}
// A step that hands nothing on, as one that goes on with nothing.
inline Goes<void> goes_on(Ended ended) {
  if (ended) return ends(std::move(*ended));
  return {};
}

// The operation in progress before the commands, read beside the
// checkpoint for a type that cannot stop for conflicts, so that the checks
// after the commands do not take it for the run's.
using InProgressKindBefore = std::optional<std::optional<git_domain::OperationInProgressKind>>;

// Whether what the run puts back beside its commands (a recreated branch's
// earlier reflog) came back whole; in part, the run does not end as a plain
// success.
enum class GivenBack { Whole, InPart };

class Execution {
 public:
  explicit Execution(Orchestrator& orchestrator) : o_(orchestrator) {}

  Result<OperationTransaction> execute(Run& run);

 private:
  Goes<Result<OperationTransaction>> steps(Run& run);
  Ended claim(Run& run);
  Goes<OperationPreview> check_confirmation(Run& run);
  Ended take_lease(Run& run);
  PlanLeft take_plan_left(Run& run);
  Before read_before(Run& run, const PlanLeft& left);
  Goes<Replanned> recheck_plan(Run& run, const Before& before, const OperationPreview& confirmed, PlanLeft& left);
  Ended check_preconditions(Run& run, const Before& before, const OperationPreview& fresh);
  Ended policy_gate(Run& run, const std::optional<PolicyEvaluation>& verdict);
  Goes<PreparedCommands> prepare_commands(Run& run, plan::PlanTaken& taken);
  // Goes on with the checkpoint's files still waiting for the disk (none
  // without a checkpoint), flushed as the commands are next.
  Goes<checkpoint_store::DurablePoint> checkpoint(Run& run, const Before& before, const PreparedCommands& prepared,
                                                  const OperationPreview& confirmed, const PlanLeft& left,
                                                  Replanned& plan);
  Goes<CommandLoop> begin_executing(Run& run, const Before& before, PreparedCommands prepared,
                                    checkpoint_store::DurablePoint unflushed);
  Goes<GivenBack> run_commands(Run& run, const Before& before, CommandLoop& loop);
  operations::RunContext hook_context(const Run& run, const Before& before);
  // Goes on with the reading taken once the commands ended, checked
  // against the moves the plan built again names.
  Goes<Result<RepoSnapshot>> validate(Run& run, const Before& before, const CommandLoop& loop,
                                      const std::vector<git_domain::operations::RefMovement>& planned_moves,
                                      InProgressKindBefore in_progress_before, GivenBack given_back);
  Result<OperationTransaction> settle(Run& run, const Before& before, const CommandLoop& loop,
                                      const Result<RepoSnapshot>& after_read);

  // Parts of the steps above.
  // The confirmed plan with the policy asked again, when its inputs are
  // unchanged; none when they may not be.
  std::optional<Replanned> reuse_plan(Run& run, const Before& before, const OperationPreview& confirmed,
                                      PlanLeft& left);
  // `on_disk`, when given: the tracked-only status the re-plan takes (none:
  // it asks git), in place of the witnessed one.
  Result<Replanned> replan(Run& run, const Before& before, const PlanLeft& left,
                           const std::optional<std::string>* on_disk = nullptr);
  Result<OperationTransaction> refuse_changed_plan(Run& run, const OperationPreview& confirmed,
                                                   const OperationPreview& fresh);
  // `found`: what the checkpoint's creation found; none when the run goes
  // on without a checkpoint. A plan built again from what it found
  // replaces `plan`.
  Ended confirm_on_disk(Run& run, const Before& before, const OperationPreview& confirmed, const PlanLeft& left,
                        Replanned& plan, const checkpoint_store::CaptureFindings* found);
  Ended check_deletions(Run& run, const Before& before, const PreparedCommands& prepared, const Replanned& plan,
                        checkpoint_store::CheckpointStore::Created& created);
  Goes<checkpoint_store::DurablePoint> without_checkpoint(Run& run, const Before& before,
                                                          const OperationPreview& confirmed, const PlanLeft& left,
                                                          Replanned& plan, const KvrError& error);
  KvrError precondition_error(Run& run, const git_domain::operations::Precondition& failed);
  checkpoint_store::CaptureInput capture_input(Run& run, const Before& before, const PreparedCommands& prepared,
                                               const PlanLeft& left, const Replanned& plan,
                                               std::optional<std::vector<std::string>> scope);
  Ended run_step(Run& run, const Before& before, CommandLoop& loop, std::uint32_t k, StepsSoFar& so_far);
  Ended skip_stash_apply(Run& run, const Before& before, const CommandLoop& loop, std::uint32_t k,
                         const commands::PlannedCommand& command, const StepsSoFar& so_far);
  Ended command_failed(Run& run, const Before& before, const CommandLoop& loop, const KvrError& error);
  OperationTransaction cancel_between_steps(Run& run, const Before& before, const CommandLoop& loop);
  OperationTransaction finish_failed(Run& run, const Before& before, const CommandLoop& loop);
  std::vector<std::string> note_failed_changes(Run& run, const Before& before, const CommandLoop& loop);
  OperationTransaction persistence_failed(Run& run, const Before& before, const KvrError& error);

  Orchestrator& o_;
};

}  // namespace operation_orchestrator::engine
