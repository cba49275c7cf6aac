#pragma once
// Everything the engine knows about one operation type, in one record: how
// its parameters read, how it is planned and which git commands it runs,
// what its checkpoint keeps, what the plan's fingerprint covers, which
// branch lease it needs, how it stops on conflicts, what is checked after
// it ran and how it is undone. One file per family of types under
// operations/ defines the records; `record_for` finds one by its type. The
// engine asks the record and never tests the type itself.
//
// Every field starts unset and every record sets each one, to a value or
// to an explicit "none", so that a new type cannot be half described: the
// registry's table test fails on any field left unset.
//
// The records are constant and built at compile time; any thread may read
// them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/partial_diff.hpp"
#include "checkpoint_store/capture_input.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/planner.hpp"

namespace operation_orchestrator::checks {
struct CheckInput;
class Results;
}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

using git_domain::operations::OperationType;
using repo_reads::Params;

// One part of a record that is either given or explicitly absent.
template <class Fn>
struct Part {
  enum class State : std::uint8_t { Unset, None, Given };
  State state = State::Unset;
  Fn fn = nullptr;

  static constexpr Part none() { return {State::None, nullptr}; }
  static constexpr Part of(Fn given) { return {State::Given, given}; }
  constexpr bool given() const { return state == State::Given; }
  constexpr bool set() const { return state != State::Unset; }
};

enum class Family : std::uint8_t {
  Unset,
  WorkingTree,
  Staging,
  Branches,
  Tags,
  Stash,
  Remotes,
  Network,
  History,
  Sequencer,
  Worktrees,
  LfsAndSubmodules,
  // Types other parts of the system run (capsules, repairs, clones...): the
  // engine neither plans nor runs them.
  NotRunHere,
};

// How a run may stop for the user to resolve conflicts, which is reported
// as stopped rather than failed and validated against the stopped state.
enum class Conflicts : std::uint8_t {
  Unset,
  Never,
  // Stops with git's merge, rebase, cherry-pick or revert in progress.
  StopsInProgress,
  // Leaves conflicted entries in the index with nothing in progress (a
  // stash applied over changes).
  LeavesMarkers,
};

// What the checkpoint taken before a run keeps.
enum class CheckpointScope : std::uint8_t {
  Unset,
  // Nothing: what the run changes lies outside the repository's refs and
  // tree (a worktree folder, a submodule, large-file content) or is fetched
  // again at will.
  None,
  // The paths it names, when it names them, else the whole tree.
  Paths,
  // The paths the record's `paths_it_writes` names (a checkout's: where
  // HEAD and the target differ, and the files in the target's way), with
  // HEAD and every ref: git touches no other path. The whole tree where it
  // names none.
  PathsItWrites,
  // Every local change of a tracked file (which the checkpoint finds
  // itself) and the paths the record's `paths_beside_changes` names, with
  // HEAD and every ref; the whole tree where it names none.
  ChangesAndPathsItWrites,
  WholeTree,
};

// Whether the checkpoint keeps the commits the run could leave to git's
// cleanup.
enum class CheckpointHistory : std::uint8_t {
  Unset,
  // The run moves no ref and drops no stash entry.
  None,
  Keep,
  // Leaving a branch leaves its commits on it; leaving a detached HEAD may
  // leave its commit to nothing.
  KeepWhenDetached,
};

// What the plan's fingerprint of the repository covers: a run whose
// fingerprint still matches may reuse the plan's reading.
enum class Fingerprint : std::uint8_t {
  Unset,
  None,
  // The snapshot of HEAD, the index and the refs.
  Snapshot,
  // That and the identity of each path it names.
  SnapshotAndPaths,
};

// Which branch an agent's lease must cover before the run.
enum class BranchLease : std::uint8_t {
  Unset,
  None,
  // The branch checked out: the run moves it.
  CurrentBranch,
  // The branch the "name" parameter names.
  NamedBranch,
};

// What the plan reads of the status before its parts.
enum class PlanReading : std::uint8_t {
  Unset,
  // How many paths are staged, from the index against HEAD.
  StagedCount,
  // Only the paths it names; never a walk of the whole tree.
  NamedPaths,
  // Only the paths its commands write, which the plan works out from the
  // refs and objects and reads the status of itself (a checkout writes
  // where HEAD and its target differ, and nowhere else).
  PathsItWrites,
  // Tracked changes only, without the walk for untracked files.
  TrackedOnly,
  WholeStatus,
  None,
};

// Work a run can lose beyond what its checkpoint keeps.
enum class WorkLoss : std::uint8_t {
  Unset,
  None,
  // Deletes files the checkpoint may not hold (ignored, oversized,
  // unnameable): the plan names them and asks for the loss to be accepted.
  DeletesFiles,
};

// What is checked after a run, beside the refs it moved. The postconditions
// check a commit and a ref moved from where the preview showed it
// themselves, from the reading they take after the commands; every other
// kind is checked by the record's `verify`.
enum class Checks : std::uint8_t {
  Unset,
  None,
  // The paths it names, from their status.
  Paths,
  // The paths it names, each left with its file as its index entry records
  // it (a discard writes the index's content to the file, a staging the
  // file's content to the index): the data the index caches for them can
  // settle them without asking git.
  PathsMatchIndex,
  Commit,
  // The ref it moves was, when git moved it, where the preview showed it:
  // git moves it from whatever it holds when it runs (a reset), so a commit
  // made meanwhile would be left behind without a word.
  MovedFromPlanned,
  Push,
  Upstream,
  RecoveredBranch,
  Remote,
  StashCreated,
  Stash,
  Worktree,
  Submodule,
  Lfs,
};

// Whether HEAD is compared with where the plan said it would be.
enum class HeadCheck : std::uint8_t { Unset, Checked, Skipped };

// A run whose checks after it fail: put back from its checkpoint, or kept
// as it is (a commit made, a push sent, a remote branch deleted cannot be
// taken back by putting the local repository back).
enum class AfterFailedChecks : std::uint8_t { Unset, RollsBack, Keeps };

// Whether the run makes a commit, and how.
enum class MakesCommit : std::uint8_t { Unset, No, NewCommit, Amend };

// How a finished run is undone.
enum class Undo : std::uint8_t {
  Unset,
  // Only by its checkpoint.
  CheckpointOnly,
  // By its inverse even when it has a checkpoint: a restore puts refs back
  // but never removes a ref made after the checkpoint.
  InverseFirst,
  // By its checkpoint when it has one, else by its inverse.
  CheckpointFirst,
};

// What a run does with a stash entry it names.
enum class StashUse : std::uint8_t {
  Unset,
  None,
  // Writes the entry's changes and untracked files into the working tree.
  Applies,
  // Drops the entry.
  Drops,
};

// Whether a run can be cancelled once its git command started.
enum class Cancel : std::uint8_t {
  Unset,
  // Only before its command starts, like any operation.
  BeforeStart,
  // Not even then: once its transfer starts it runs to its end (large-file
  // content fetched from a server the runtime cannot interrupt cleanly).
  NeverOnceStarted,
};

// The remote tip a run overwrites, read at planning and checked again just
// before its commands.
enum class RemoteTip : std::uint8_t {
  NotChecked,
  Checked,
  // Checked, and the tip it replaces is kept under a recovery ref first.
  CheckedAndKept,
};

// What the run after a plan takes over from it while the plan's fingerprint
// or refs still hold.
enum class PlanReuse : std::uint8_t {
  None,
  // Its commands, which follow from the index and the paths it names alone.
  Commands,
  // Its commands and its whole reading of the repository: no ref decides
  // the plan, so the run reads again only the Git folder's files.
  CommandsAndReading,
  // Its answers about refs and objects and its commands, for a re-plan
  // against the same refs and configuration.
  RefAnswers,
};

// The refs after a run: read again, or the ones read before it (a run that
// moves no ref, where a move by another program meanwhile is not its own).
enum class RefsAfter : std::uint8_t { ReadAgain, AsBefore };

// The parameters of a type, read once into their typed form.
struct PathSelection {
  std::vector<std::string> paths;
  std::optional<git_domain::PartialDiffMutationRequest> partial;
};
using Parsed = std::variant<PathSelection>;

using ParseFn = git_domain::Result<Parsed> (*)(const Params&);
using PlanFn = git_domain::Status (*)(const plan::PlanContext&, plan::PlanParts&);
using CommandsFn = git_domain::Result<std::vector<commands::PlannedCommand>> (*)(
    const repo_reads::GitCli&, OperationType, const Params&, const git_domain::operations::Observations&,
    const commands::IndexFile*);
// A type's own checks after its run, adding to the run's results.
using CheckFn = void (*)(const checks::CheckInput&, checks::Results&);
// The inverse of a finished run in `repository_id`; none when this run
// cannot be undone that way (it has moved on, or recorded too little).
using InverseFn = std::optional<git_domain::operations::InverseRequest> (*)(
    const git_domain::operations::OperationTransaction&, const std::string& repository_id);

// Whether a run with these parameters replaces what the remote holds (a
// forced push) rather than only adding to it.
using ReplacesFn = bool (*)(const Params&);

// What the record's part that sizes a checkpoint reads of the run about to
// start.
struct CheckpointReading {
  const repo_reads::GitCli& git;
  const std::vector<commands::PlannedCommand>& commands;
  // From the reading of the repository before the run: its Git folders
  // (empty when there was no reading), HEAD's commit, and whether git's
  // markers of an operation in progress were there.
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  std::optional<std::string> head;
  bool in_progress = false;
  // The untracked and ignored files in a target's way that the re-plan found.
  const std::vector<std::string>& in_the_way;
  plan::RefAnswers* answers = nullptr;
};
// The paths whose index entries and files a checkpoint keeps beside every
// local change of a tracked file; none: it keeps the whole tree.
using PathsBesideChangesFn = std::optional<std::vector<std::string>> (*)(const CheckpointReading&);
// The paths a `CheckpointScope::PathsItWrites` checkpoint keeps, and HEAD's
// side of each where the comparison they came from gives it (the capsule
// then needs no staged patch read where the index holds just that).
struct PathsItWrites {
  std::optional<std::vector<std::string>> paths;  // none: the whole tree
  std::optional<checkpoint_store::HeadEntries> head_entries;
};
using PathsItWritesFn = PathsItWrites (*)(const CheckpointReading&);

// What a record's hooks around a run may use.
struct RunContext {
  const repo_reads::GitCli& git;
  // The repository's common Git folder and the worktree's own (HEAD and
  // its reflog); empty when they could not be read.
  std::filesystem::path common_dir;
  std::filesystem::path git_dir;
  // The journal row of an earlier operation; none when it cannot be read.
  std::function<std::optional<git_domain::operations::OperationTransaction>(const std::string& id)> row;
  // The worktree's index file as the reading before the run names it; none
  // when that reading cannot tell.
  std::optional<commands::IndexFile> index;
};
// Reads into the run's observations what its undo needs, just before git
// runs (so that it is in the journal row before anything changes) or just
// after its commands. A note for the run's results where something could
// not be kept.
using KeepFn = void (*)(const RunContext&, git_domain::operations::OperationTransaction&);
// After the commands of a run: what git's command does not put back itself
// when the run undoes an earlier one (a reflog, a branch's settings), put
// back and compared, each said in the run's results. False when something
// was not put back exactly.
using AfterCommandsFn = bool (*)(const RunContext&, git_domain::operations::OperationTransaction&);

struct OperationSpec {
  OperationType type = OperationType::Init;
  Family family = Family::Unset;
  Part<ParseFn> parse;
  Part<PlanFn> plan;
  Part<CommandsFn> commands;
  PlanReading reading = PlanReading::Unset;
  CheckpointScope checkpoint = CheckpointScope::Unset;
  CheckpointHistory history = CheckpointHistory::Unset;
  Fingerprint fingerprint = Fingerprint::Unset;
  Conflicts conflicts = Conflicts::Unset;
  BranchLease lease = BranchLease::Unset;
  WorkLoss loss = WorkLoss::Unset;
  MakesCommit commit = MakesCommit::Unset;
  Checks checks = Checks::Unset;
  Part<CheckFn> verify;
  HeadCheck head_check = HeadCheck::Unset;
  AfterFailedChecks after_failed_checks = AfterFailedChecks::Unset;
  Undo undo = Undo::Unset;
  Part<InverseFn> inverse;
  StashUse stash = StashUse::Unset;
  Cancel cancel = Cancel::Unset;

  // Traits few types have: every other type keeps the default.
  // The type a run is planned as when its "amend" parameter is true.
  std::optional<OperationType> with_amend = std::nullopt;
  RemoteTip remote_tip = RemoteTip::NotChecked;
  // Whether the run replaces the remote tip it checks: only a tip replaced
  // is kept under a recovery ref (`RemoteTip::CheckedAndKept`).
  ReplacesFn replaces_remote_tip = nullptr;
  // An unmet precondition of a run behind its upstream is refused as a
  // non-fast-forward, naming how far behind.
  bool refuses_when_behind = false;
  PlanReuse reuse = PlanReuse::None;
  RefsAfter refs_after = RefsAfter::ReadAgain;
  // What a `CheckpointScope::ChangesAndPathsItWrites` checkpoint keeps
  // beside the local changes, worked out as the checkpoint is taken.
  PathsBesideChangesFn paths_beside_changes = nullptr;
  // What a `CheckpointScope::PathsItWrites` checkpoint keeps.
  PathsItWritesFn paths_it_writes = nullptr;
  // Of a `CheckpointScope::WholeTree` checkpoint: the tracked paths the run
  // writes, whose bytes on disk it keeps where git's checkout would write
  // others for them; none: it keeps no such bytes.
  PathsBesideChangesFn paths_rewritten = nullptr;
  // A rollback after failed checks takes where the run moved the branch
  // from out of ORIG_HEAD, which git wrote, rather than from the plan.
  bool rollback_reads_orig_head = false;
  // What the run keeps for its undo before git runs, and what it keeps or
  // puts back after its commands.
  KeepFn keep_before = nullptr;
  AfterCommandsFn after_commands = nullptr;
  // What a run whose git reported a failure after changing the repository
  // left, read as the failure is noted (when no checkpoint puts it back):
  // its undo is offered only where that is what a finished run leaves, and
  // the run's results say why not otherwise.
  KeepFn keep_after_failure = nullptr;
  // Where a ref among its movements ends when the movement gives no new
  // value (deleted, at a commit the run makes …); absent: only known once
  // it has run. The interface words its previews and results from this.
  std::optional<git_domain::operations::RefEnd> refs_without_after = std::nullopt;
  // The parameter of its inverse that names a commit the inverse sends from
  // this repository: that undo is offered only while the commit is here.
  std::string_view inverse_needs_commit = {};
  // Why a finished run has no way back here, for a type whose preview
  // offers a step to take by hand but says nothing of why.
  std::string_view no_undo_reason = {};
};

// The record of `type`; every type has one.
const OperationSpec& record_for(OperationType type);

// The records of one family's file, and all of them in type order.
std::span<const OperationSpec> working_tree_records();
std::span<const OperationSpec> staging_records();
std::span<const OperationSpec> branch_records();
std::span<const OperationSpec> tag_records();
std::span<const OperationSpec> stash_records();
std::span<const OperationSpec> remote_records();
std::span<const OperationSpec> network_records();
std::span<const OperationSpec> history_records();
std::span<const OperationSpec> sequencer_records();
std::span<const OperationSpec> worktree_records();
std::span<const OperationSpec> lfs_and_submodule_records();
std::span<const OperationSpec> not_run_here_records();

// ---- shared pieces of the family files ----------------------------------------

// Reads "paths" and "partialDiff" (the paths as a JSON array; a partial
// diff names the one path it changes).
git_domain::Result<Parsed> parse_path_selection(const Params& params);

// A ref's value after the run, when the run recorded one.
std::optional<std::string> ref_left_at(const git_domain::operations::OperationTransaction& tx, std::string_view ref);

}  // namespace operation_orchestrator::operations
