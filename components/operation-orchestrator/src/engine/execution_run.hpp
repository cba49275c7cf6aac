#pragma once
// One execution of a planned, journaled operation, as its steps in order.
//
// `Run` holds what the steps up to the commands hand on: the request, the
// journaled transaction, the lease, the reading before the commands, the
// plan built again and the commands. `Execution` owns the steps; each takes
// the run, and either lets it go on or ends it with the answer the caller
// gets (an error, or the transaction as it ended). From the commands on,
// what a step finds (what the commands left, the reading after them) is
// the value it returns to the next.
//
// A run lives on the stack of the call that executes it and is never moved:
// the readers started beside the steps hold pointers into it, and its
// members are declared so that those readers are joined before what they
// read goes away.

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
  OperationPreview confirmed;  // the preview the user confirmed
  std::optional<LeaseGuard> lease;  // held until the run ends

  // The repository before anything runs, and what the plan left for the run.
  std::optional<detail::PlannedBasis> planned_basis;
  std::optional<Result<RepoSnapshot>> before_read;
  std::string before_hash;  // the flight event's state before
  std::optional<exec::InProgressBefore> in_progress_reader;

  // The plan built again, the policy's verdict on it, and what its reads
  // leave to the rest of the run (its commands, the whole-tree status).
  std::optional<OperationPreview> fresh;
  std::optional<PolicyEvaluation> policy;
  plan::PlanTaken replanned;
  // What the re-plan knew about HEAD, the refs and objects (HEAD's tree
  // against a target's), for the steps after it.
  std::shared_ptr<plan::RefAnswers> ref_answers;
  // The plan's status with its witness, and whether the re-plan took that
  // status over (the checkpoint then may too, once it asks the witness
  // again).
  std::optional<repo_reads::WitnessedStatus> witnessed;
  bool status_witnessed = false;

  // What the checkpoint wrote, flushed with the "executing" row just
  // before the commands run.
  checkpoint_store::DurablePoint durable;

  std::vector<commands::PlannedCommand> to_run;
  exec::EnvPairs author_env;
  std::optional<exec::RunRefRecorder> run_refs;

  // What a checkpoint does not keep, read just before the commands, so
  // that a run whose command fails can tell what it changed there.
  std::optional<RepoSnapshot> files_before_commands;
  exec::BeforeCommands before_commands;

  [[nodiscard]] const RepoSnapshot* before() const { return before_read && *before_read ? &**before_read : nullptr; }
  [[nodiscard]] std::uint32_t total() const { return static_cast<std::uint32_t>(to_run.size()); }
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
  Ended claim(Run& run);
  Ended check_confirmation(Run& run);
  Ended take_lease(Run& run);
  Ended read_before(Run& run);
  Ended recheck_plan(Run& run);
  Ended check_preconditions(Run& run);
  Ended policy_gate(Run& run);
  Ended prepare_commands(Run& run);
  Ended checkpoint(Run& run);
  Ended begin_executing(Run& run);
  Goes<GivenBack> run_commands(Run& run);
  operations::RunContext hook_context(const Run& run);
  // Goes on with the reading taken once the commands ended.
  Goes<Result<RepoSnapshot>> validate(Run& run, InProgressKindBefore in_progress_before, GivenBack given_back);
  Result<OperationTransaction> settle(Run& run, const Result<RepoSnapshot>& after_read);

  // Parts of the steps above.
  bool reuse_plan(Run& run);
  // `on_disk`, when given: the tracked-only status the re-plan takes (none:
  // it asks git), in place of the witnessed one.
  Status replan(Run& run, const std::optional<std::string>* on_disk = nullptr);
  Ended refuse_changed_plan(Run& run);
  // `found`: what the checkpoint's creation found; none when the run goes
  // on without a checkpoint.
  Ended confirm_on_disk(Run& run, const checkpoint_store::CaptureFindings* found);
  KvrError precondition_error(Run& run, const git_domain::operations::Precondition& failed);
  checkpoint_store::CaptureInput capture_input(Run& run, std::optional<std::vector<std::string>> scope);
  Ended run_step(Run& run, std::uint32_t k, StepsSoFar& so_far);
  Ended skip_stash_apply(Run& run, std::uint32_t k, const commands::PlannedCommand& command,
                         const StepsSoFar& so_far);
  Ended command_failed(Run& run, const KvrError& error);
  OperationTransaction cancel_between_steps(Run& run);
  OperationTransaction finish_failed(Run& run);
  std::vector<std::string> note_failed_changes(Run& run);
  OperationTransaction persistence_failed(Run& run, const KvrError& error);

  Orchestrator& o_;
};

}  // namespace operation_orchestrator::engine
