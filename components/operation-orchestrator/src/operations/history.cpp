// What rewrites or adds to history: merge, rebase, interactive rebase,
// cherry-pick, revert.

#include <set>

#include "git_domain/fill.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "repo_reads/nul_fields.hpp"
#include "operations/family.hpp"
#include "operations/kept_endings.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

// "refs/remotes/origin/main" as the user knows it: origin/main.
std::string remote_named(std::string_view ref) {
  // A ref outside refs/remotes/, such as refs/heads/main, comes back unchanged. The result is a
  // copy of its own, so it does not depend on the text behind `ref`.
  constexpr std::string_view kRemotes = "refs/remotes/";
  return std::string(ref.starts_with(kRemotes) ? ref.substr(kRemotes.size()) : ref);
}

}  // namespace

namespace {

// Said for a merge that is not a fast-forward and for a plain rebase; an interactive rebase states
// its own limits.
constexpr std::string_view kConflictDepends = "Conflict outcome depends on the actual file contents.";

// The paths a list of commits changes against their parents (the given
// mainline parent of a merge commit).
std::vector<std::string> paths_changed_by(const GitCli& git, const std::vector<std::string>& oids,
                                          const std::optional<std::string>& mainline) {
  // The list may repeat a path: two commits that both change a.txt put it here twice, since
  // nothing below removes duplicates.
  std::vector<std::string> paths;
  for (const auto& oid : oids) {
    // With mainline "1" the commit is compared as "oid^1" against "oid", so a merge shows what it
    // brought into its first parent. Without a mainline, diff-tree compares with the commit's own
    // parent, and --root lets a first commit, which has none, list all its files. --no-renames
    // reports a renamed file under both its old and its new path, as local edits to either one
    // matter. -z keeps unusual file names unquoted.
    auto changed = mainline ? ls_files(git, {"diff", "--name-only", "-z", "--no-renames", oid + "^" + *mainline, oid, "--"})
                            : ls_files(git, {"diff-tree", "-r", "--root", "--no-commit-id", "--name-only", "-z",
                                             "--no-renames", oid, "--"});
    paths.insert(paths.end(), std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()));
  }
  return paths;
}

}  // namespace

// Fills `parts` with the preview of one history change: preconditions, risk, ref movements,
// summary and warnings. It only asks git questions. A missing or bad parameter ends it with an
// error, while a ref that does not resolve merely becomes an unmet precondition, so the user still
// gets a plan. A type without a case leaves `parts` as it came.
Status history(const PlanContext& ctx, PlanParts& parts) {
  // May be empty, so the merge case tests it before dereferencing; the ref movements take it as it
  // is.
  const auto head = rev_parse(ctx.git, "HEAD");
  switch (ctx.type) {
    case T::Merge: {
      KVR_TRY(const std::string ref, params_get(ctx.params, "ref"));
      parts.preconditions.push_back(no_operation_in_progress(ctx.git));
      // "^{commit}" peels an annotated tag to the commit it points at, and makes a name that leads
      // to a tree or a blob count as unresolved.
      add(parts, textf("{} resolves to a commit", in_quotes(ref)), rev_parse(ctx.git, ref + "^{commit}").has_value());
      // True when the branch has nothing of its own: with history A-B-C-D, HEAD at B and `ref` at
      // D, B is an ancestor of D and the branch can just advance. Without a HEAD commit it is
      // false.
      const bool fast_forward = head && repo_reads::is_ancestor(ctx.git, *head, ref);
      const auto incoming = repo_reads::commit_list(ctx.git, "HEAD", ref, 10);
      // A commit is made when the histories have diverged, or when noFf asks for one although a
      // fast-forward is possible. The check for local changes is told which of the two it is.
      const bool merge_commit = !fast_forward || params_bool(ctx.params, "noFf");
      // The three dots compare the merge base with `ref`, not HEAD with `ref`. If HEAD's side
      // changed a.txt since the base and the other side changed b.txt, only b.txt is listed,
      // because only the incoming changes are of interest here.
      add_local_changes_precondition(
          parts, "merge",
          local_changes_in_the_way(
              ctx, ls_files(ctx.git, {"diff", "--name-only", "-z", "--no-renames", "HEAD..." + ref, "--"}),
              merge_commit));
      parts.risk_level = RiskLevel::Caution;
      // The last field, the tip afterwards, stays empty because the plan does not work it out.
      parts.ref_movements.push_back({ctx.head, head, std::nullopt});
      parts.summary = fast_forward
                          ? textf("Fast-forward: {} incoming commit(s); your branch simply moves forward.", incoming.size())
                          : textf("Merge commit: {} incoming commit(s) are merged into {}. Conflicts are possible.",
                                 incoming.size(), shown(short_ref(ctx.head)));
      parts.working_tree_implication =
          ctx.dirty().unstaged != 0 || ctx.dirty().conflicted != 0
              ? "You have uncommitted changes; the merge refuses to touch conflicting files."
              : "Working tree is updated to the merge result.";
      set_rollback(parts, {"Abort the merge (if conflicts) or reset to the pre-merge tip from the checkpoint"}, true);
      parts.simulation_confidence = fast_forward ? SimulationConfidence::High : SimulationConfidence::Advisory;
      if (!fast_forward) parts.simulation_limitations = std::string(kConflictDepends);
      // Derived from the risk level, so it has to follow the line that sets that.
      parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
      return git_domain::ok();
    }
    case T::Rebase:
    case T::InteractiveRebase: {
      KVR_TRY(const std::string onto, params_get(ctx.params, "onto"));
      parts.preconditions.push_back(no_operation_in_progress(ctx.git));
      // Kept as an optional: when `onto` does not resolve, the precondition below fails and the
      // summary is still written from the empty value.
      const auto onto_id = rev_parse(ctx.git, onto + "^{commit}");
      add(parts, textf("{} resolves to a commit", in_quotes(onto)), onto_id.has_value());
      // The commits HEAD has and `onto` lacks, oldest first: the remote check below takes the
      // front as the oldest and the back as the newest.
      const auto replay = repo_reads::commit_list(ctx.git, onto, "HEAD", 20);
      for (const auto& entry : replay) {
        // A placeholder stands for the new id, which exists only once git has written the replayed
        // commit.
        parts.commits_rewritten.push_back({entry.oid, std::string(git_domain::operations::kNewIdPlaceholder), entry.subject});
      }
      if (ctx.type == T::InteractiveRebase && !ctx.commands.empty() && ctx.commands.front().rebase_todo) {
        for (const auto& [oid, subject] : ctx.commands.front().rebase_todo->dropped_commits) {
          parts.commits_unreachable.push_back({oid, subject, false});
        }
      }
      parts.risk_level = RiskLevel::Caution;
      parts.ref_movements.push_back({ctx.head, head, std::nullopt});
      parts.summary = textf("{} commit(s) are replayed onto {} and get new ids. Conflicts are possible mid-run.",
                           replay.size(), short_oid(onto_id));
      // Replaying commits a remote already has rewrites published history,
      // which the reset preview warns about too. A remote that has a later
      // commit of the run has the earlier ones, so two answers tell all,
      // some or none.
      if (!replay.empty()) {
        const auto newest = repo_reads::read_first_remote_ref_containing(ctx.git, replay.back().oid);
        // With a single commit, newest and oldest are the same one, and git is asked once. For c1,
        // c2, c3 and a remote standing at c2, the newest is not found and the oldest is, which
        // means some are published; a remote at c3 has both, which means all are.
        const auto oldest = replay.size() == 1 ? newest : repo_reads::read_first_remote_ref_containing(ctx.git, replay.front().oid);
        // Two levels are told apart here: a failed lookup has no value at all, while a lookup that
        // worked and found no remote holds an empty optional. One failure is enough for this
        // warning, as silence would read as "not published".
        if (!newest || !oldest) {
          parts.provider_policy_warnings.push_back(
              "Whether the commits being replayed are already on a remote could not be checked; a rebase may rewrite "
              "published history.");
        } else if (*newest) {
          // The wording follows the count: one commit gives "The commit replayed is already on
          // origin/main", three give "All 3 commits replayed are already on origin/main".
          parts.provider_policy_warnings.push_back(textf(
              "{} {} replayed {} already on {}; the rebase rewrites published history, and publishing the result "
              "needs a force push.",
              replay.size() == 1 ? "The" : "All", replay.size() == 1 ? "commit" : textf("{} commits", replay.size()),
              replay.size() == 1 ? "is" : "are", remote_named(**newest)));
        } else if (*oldest) {
          // Reached only when the newest commit is on no remote but the oldest is. When neither is
          // found, no warning is added.
          parts.provider_policy_warnings.push_back(textf(
              "Some of the commits replayed are already on {}; the rebase rewrites published history, and publishing "
              "the result needs a force push.",
              remote_named(**oldest)));
        }
      }
      parts.working_tree_implication = "Working tree must be clean; it is updated to the rebased result.";
      set_rollback(parts,
                   {"While the rebase is stopped on a conflict, Abort puts the branch back as it was",
                    "Once it has finished, Undo restores the original tip from the checkpoint"},
                   true);
      parts.simulation_confidence = SimulationConfidence::Advisory;
      parts.simulation_limitations =
          ctx.type == T::Rebase ? std::string(kConflictDepends)
                                : std::string("Only pick, squash, fixup, and drop are available; Git may still stop "
                                              "for conflicts.");
      parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
      return git_domain::ok();
    }
    case T::CherryPick:
    case T::Revert: {
      KVR_TRY(const auto oids, repo_reads::param_oids(ctx.params, "oids"));
      parts.preconditions.push_back(no_operation_in_progress(ctx.git));
      // The paths of all the chosen commits are checked together before the first is applied,
      // because one git command runs them all. The final `true` stands where the merge case passes
      // whether a commit will be made.
      add_local_changes_precondition(
          parts, ctx.type == T::CherryPick ? "cherry-pick" : "revert",
          local_changes_in_the_way(ctx, paths_changed_by(ctx.git, oids, params_opt(ctx.params, "mainline")), true));
      parts.risk_level = RiskLevel::Safe;
      parts.ref_movements.push_back({ctx.head, head, std::nullopt});
      parts.summary = textf("{} commit(s) {} {} as new commit(s).", oids.size(),
                           ctx.type == T::CherryPick ? "applied to" : "reverted on", shown(short_ref(ctx.head)));
      parts.working_tree_implication = "Conflicts pause the operation for manual resolution.";
      set_rollback(parts, {"Abort the operation, or reset to the prior tip"}, true);
      parts.simulation_confidence = SimulationConfidence::High;
      // Set outright, not derived from the risk level as in the cases above.
      parts.checkpoint_scope = kNoCheckpoint;
      return git_domain::ok();
    }
    default: break;
  }
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;
using git_domain::Result;
using git_domain::Status;

// Turns the parameters into the git command to run, one command for each type handled here.
// Parameters are read and checked before the command is built, so a bad one returns an error and
// no half-made list.
Commands history(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::Merge: {
      KVR_TRY(const std::string ref, params_get(params, "ref"));
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, ref));
      // --ff is spelled out because the command line outranks the user's merge.ff setting: a
      // configured "false" or "only" would otherwise change what the merge does.
      commands.push_back(
          cmd_with({"merge", params_bool(params, "noFf") ? "--no-ff" : "--ff", ref}, "merge", kBeforeStart,
                   Does::working_tree().merges(ref).moves_head()));
      return commands;
    }
    case T::Rebase: {
      KVR_TRY(const std::string onto, params_get(params, "onto"));
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, onto));
      commands.push_back(cmd_with({"rebase", onto}, "rebase", kNonCancellable, rebases()));
      return commands;
    }
    case T::InteractiveRebase: {
      KVR_TRY(const std::string onto, params_get(params, "onto"));
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, onto));
      KVR_TRY(const std::string text, params_get(params, "actions"));
      // `actions` arrives as JSON text. A parse error is handed on inside the message, so the
      // caller sees what was wrong with the list.
      auto actions = git_domain::json::read_text<std::vector<RebaseAction>>(text);
      if (!actions) {
        return fail(KvrError::invalid_input("actions is not a valid action list: " + actions.error().to_string()));
      }
      if (actions->empty()) return fail(KvrError::invalid_input("actions must not be empty"));
      // `base` is the commit just below the range to replay. It is empty when the range reaches
      // down to the first commit, which has no parent to name.
      KVR_TRY(const auto base, validate_interactive_rebase_range(git, *actions));
      RebaseTodo todo;
      todo.onto = onto;
      todo.base = base;
      for (const auto& action : *actions) {
        todo.todo_text += action.action + " " + action.oid + "\n";
        if (action.action == "drop") todo.dropped_commits.emplace_back(action.oid, action.subject.value_or(""));
      }
      // With history A-B-C-D and base B, "rebase -i --onto X B" replays C and D on X. Without a
      // base, --root takes the place of the lower end and the replay starts at the first commit.
      std::vector<std::string> args = base ? std::vector<std::string>{"rebase", "-i", "--onto", onto, *base}
                                           : std::vector<std::string>{"rebase", "-i", "--root", "--onto", onto};
      PlannedCommand command = cmd_with(std::move(args), "interactive-rebase", kNonCancellable, rebases());
      command.rebase_todo = std::move(todo);
      commands.push_back(std::move(command));
      return commands;
    }
    case T::CherryPick:
    case T::Revert: {
      KVR_TRY(const auto oids, repo_reads::param_oids(params, "oids"));
      KVR_TRY(const auto mainline, merge_mainline(git, oids, params));
      std::vector<std::string> args;
      if (type == T::CherryPick) {
        args = {"cherry-pick"};
      } else {
        // git revert may open an editor for the message, which would leave the run waiting;
        // --no-edit takes the default message. A cherry-pick reuses the commit's message without
        // asking.
        args = {"revert", "--no-edit"};
      }
      // git needs -m to know which parent of a merge commit to compare with. For mainline "1" and
      // a revert of X the arguments become: revert --no-edit -m 1 X.
      if (mainline) {
        args.push_back("-m");
        args.push_back(*mainline);
      }
      // All ids go into one command in the order given, so git treats them as one sequence: after
      // a stop on a conflict, continuing goes on with the rest and an abort takes back the whole.
      args.insert(args.end(), oids.begin(), oids.end());
      commands.push_back(cmd_with(std::move(args), type == T::CherryPick ? "cherry-pick" : "revert", kBeforeStart,
                                  Does::working_tree().moves_head()));
      return commands;
    }
    default: break;
  }
  // Unlike the preview, which lets an unhandled type pass, a type without a command is an error,
  // since there would be nothing to run.
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

}  // namespace operation_orchestrator::commands::arms

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// All five records share this pair; each function picks its case by the operation type it is
// given.
constexpr auto kHistoryPlan = Part<PlanFn>::of(&plan::arms::history);
constexpr auto kHistoryCommands = Part<CommandsFn>::of(commands_of<&commands::arms::history>);

// A cherry-pick or revert is undone by a reset of the branch it moved, while
// that branch is still checked out at the commit it made. The reset keeps
// local changes: a pick runs over unrelated unstaged edits, and its undo
// must leave them (git refuses it when one is in a file the pick changed).
std::optional<InverseRequest> unpick(const OperationTransaction& tx, const std::string& repository_id) {
  // Empty when the branch is no longer checked out at the commit the run left, and then no inverse
  // is offered: the reset would take later work with it.
  auto inverse = reset_of_head_movement(tx, repository_id, "keep");
  // The reset gives back the bytes the pick found on disk, which the row
  // kept where git's checkout writes others.
  if (inverse && kept_endings::kept_any(tx)) inverse->parameters[std::string(exec::kUndoOf)] = tx.id;
  return inverse;
}

// A pick or revert writes the files its commits change: where git's
// checkout would write them with other bytes than they have on disk, the
// row keeps those bytes for the undo, before git runs.
void keep_bytes_of_picked_paths(const RunContext& ctx, OperationTransaction& tx) {
  // Without a readable list of commits there are no paths to look up, and nothing is kept.
  const auto oids = repo_reads::param_oids(tx.input_parameters, "oids");
  if (!oids) return;
  std::vector<std::string> paths;
  // Tells which paths are already listed. The same file can turn up for several commits, and with
  // -m also once for each parent of a merge.
  std::set<std::string> seen;
  for (const std::string& oid : *oids) {
    // -m compares a merge with each of its parents, so the paths cover whichever mainline the run
    // uses. Listing a path too many is harmless to the undo, while one left out would not have its
    // bytes considered.
    auto out = ctx.git.run_allow_failure(
        {"diff-tree", "-r", "-z", "--name-only", "--no-renames", "--no-commit-id", "-m", "--root", oid, "--"});
    // A commit whose files cannot be listed is passed over, and the others still have their bytes
    // looked after.
    if (!out || !out->success()) continue;
    for (std::string& path : repo_reads::split_nul_bytes(out->stdout)) {
      // Empty pieces from the split are not paths. The set takes its copy before the path is moved
      // into the list; the other way round it would record an emptied string.
      if (!path.empty() && seen.insert(path).second) paths.push_back(std::move(path));
    }
  }
  // Has to happen before git writes the files, while the bytes are still on disk. `unpick` later
  // asks whether the row kept any, and only then names this run in the reset's parameters.
  kept_endings::keep(ctx, tx, paths);
}

// The five records agree in everything but their undo. Merge and both rebases have no inverse and
// rely on the checkpoint alone. Cherry-pick and revert also carry `unpick`, and with it
// `keep_before`, which supplies the bytes that inverse looks for: the two belong together. The
// fields must stay in the order in which OperationSpec declares them, as C++ requires of
// designated initializers.
constexpr OperationSpec kHistorySpecs[] = {
    {.type = T::Merge,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::Rebase,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::InteractiveRebase,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::CherryPick,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&unpick),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_bytes_of_picked_paths,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::Revert,
     .family = Family::History,
     .parse = kNoParse,
     .plan = kHistoryPlan,
     .commands = kHistoryCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&unpick),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_bytes_of_picked_paths,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
};

}  // namespace

// The span points into a constant array with static storage, so callers may hold on to it for as
// long as the program runs.
std::span<const OperationSpec> history_records() { return kHistorySpecs; }

}  // namespace operation_orchestrator::operations
