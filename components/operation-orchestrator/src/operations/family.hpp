#pragma once
// What the family files share: the support of their plans, commands and
// checks, and the short names a record is written with.

#include "checks/check_support.hpp"
#include "commands/command_support.hpp"
#include "operations/operation_record.hpp"
#include "operations/reflog_of_deletion.hpp"
#include "planner/plan_support.hpp"

namespace operation_orchestrator::operations::family {

using T = OperationType;
using git_domain::operations::InverseRequest;
using git_domain::operations::OperationTransaction;

// The command arm `Arm`, which needs neither the engine's observations nor
// an index file, as a record's builder.
template <auto Arm>
inline constexpr CommandsFn commands_of = [](const repo_reads::GitCli& git, OperationType type, const Params& params,
                                             const git_domain::operations::Observations&,
                                             const commands::IndexFile*) { return Arm(git, type, params); };
// The command arm `Arm`, which reads the engine's observations.
template <auto Arm>
inline constexpr CommandsFn observing_commands_of =
    [](const repo_reads::GitCli& git, OperationType type, const Params& params,
       const git_domain::operations::Observations& seen,
       const commands::IndexFile*) { return Arm(git, type, params, seen); };

// Short names for the traits, so that a record reads on a few lines.
using Scope = CheckpointScope;
using History = CheckpointHistory;
using Print = Fingerprint;
using Lease = BranchLease;
using Reading = PlanReading;
using Loss = WorkLoss;
using Commits = MakesCommit;
using Head = HeadCheck;
using Failed = AfterFailedChecks;

inline constexpr auto kNoParse = Part<ParseFn>::none();
inline constexpr auto kNoInverse = Part<InverseFn>::none();
inline constexpr auto kNoVerify = Part<CheckFn>::none();
inline constexpr auto kPathSelection = Part<ParseFn>::of(&parse_path_selection);

// A parameter's value, empty when it is missing.
inline std::string param(const OperationTransaction& tx, const std::string& key) {
  const auto it = tx.input_parameters.find(key);
  return it == tx.input_parameters.end() ? std::string() : it->second;
}

// What a run keeps for its undo in its observations, under `name`.
inline void keep_for_undo(OperationTransaction& tx, std::string_view name, std::string bytes) {
  if (!tx.observations.kept) tx.observations.kept.emplace();
  (*tx.observations.kept)[std::string(name)] = git_domain::Bytes{std::move(bytes)};
}
inline std::optional<std::string> kept_bytes(const OperationTransaction& row, std::string_view name) {
  if (!row.observations.kept) return std::nullopt;
  const auto it = row.observations.kept->find(std::string(name));
  if (it == row.observations.kept->end()) return std::nullopt;
  return it->second.value;
}

// After a run whose git reported a failure: keeps that git had left the
// repository as a finished run leaves it, or says in the run's results why
// its undo is not offered.
inline void keep_left_as_finished(OperationTransaction& tx, bool finished, const std::string& why_not) {
  if (finished) keep_for_undo(tx, exec::kKeptLeftAsFinished, "");
  else tx.validation_results.push_back({"The undo of this change is not offered here: " + why_not, true});
}
// Whether the run's undo may be the one a finished run gets: it finished,
// or it failed with the repository left as a finished run leaves it.
inline bool left_as_finished(const OperationTransaction& tx) {
  return tx.status == git_domain::operations::OperationStatus::Succeeded ||
         (tx.status == git_domain::operations::OperationStatus::Failed &&
          kept_bytes(tx, exec::kKeptLeftAsFinished).has_value());
}

// The journal row of the change `tx` undoes, named by its parameter `key`,
// when it is a change of type `type` in the same repository whose
// parameters pass `fits`.
template <class Fits>
std::optional<OperationTransaction> undone_row(const RunContext& ctx, const OperationTransaction& tx,
                                               std::string_view key, OperationType type, Fits fits) {
  const std::string id = param(tx, std::string(key));
  if (id.empty()) return std::nullopt;
  auto row = ctx.row(id);
  if (!row || row->type != type || row->repository_id != tx.repository_id || !fits(*row)) return std::nullopt;
  return row;
}

}  // namespace operation_orchestrator::operations::family

namespace operation_orchestrator::operations::family {

// A reset of the branch a run moved back to where it stood, `mode` "soft"
// or "keep": only while that branch is still checked out at the commit the
// run left it at, or the reset would undo later work too.
std::optional<InverseRequest> reset_of_head_movement(const OperationTransaction& tx, const std::string& repository_id,
                                                     std::string_view mode);
// A forced delete of the branch a run made, while it is still where the run
// left it: one that has moved since would lose its new commits.
std::optional<InverseRequest> delete_made_branch(const OperationTransaction& tx, const std::string& repository_id,
                                                 const std::string& name);

}  // namespace operation_orchestrator::operations::family
