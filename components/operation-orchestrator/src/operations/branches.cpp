// Branches: switch, check out a remote branch, create, delete, rename, and
// set or unset the branch a branch tracks.

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "operation_orchestrator/loss_guard.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operation_orchestrator/reads.hpp"
#include "operations/family.hpp"
#include "operations/reflog_of_deletion.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

constexpr std::string_view kTrackingOnly =
    "Only this branch's local Git tracking configuration changes; commits and files are not touched.";

}  // namespace

namespace {

Status plan_switch(const PlanContext& ctx, PlanParts& parts) {
  KVR_TRY(const std::string ref, params_get(ctx.params, "ref"));
  const std::string from = params_opt(ctx.params, "fromBranch").value_or("current branch");
  const bool stash = params_bool(ctx.params, "stash");
  const auto target = ctx.resolve(ref + "^{commit}");
  add(parts, textf("{} resolves to a commit", named_rev(ctx.git, ref, in_quotes(ref))), target.has_value());
  if (stash || !target) {
    // A stash carries every local change out of the way first.
    add(parts, "Local changes do not block the checkout", true);
  } else {
    // The paths HEAD and the target differ in: the objects alone decide.
    const auto touched =
        restore::paths_a_checkout_writes(ctx.git, ref + "^{commit}", ctx.reads ? ctx.reads->ref_answers.get() : nullptr)
            .value_or(std::vector<std::string>{});
    // Git writes those paths alone: their local changes are all the plan
    // needs, judged from the index file and the files' cached data where
    // those settle it, from their status otherwise.
    std::optional<std::vector<std::string>> blocking;
    if (!ctx.status() && ctx.reads != nullptr && ctx.reads->index_file) {
      blocking = restore::local_changes_where_checkout_writes(ctx.git, ref + "^{commit}", ctx.reads->ref_answers.get(),
                                                              *ctx.reads->index_file, ctx.git.cwd());
    }
    if (!blocking) {
      const std::optional<std::string> local = ctx.status() ? ctx.status() : tracked_status_at(ctx.git, touched);
      blocking = local_changes_in_the_way(local, touched, false);
    }
    add_local_changes_precondition(parts, "checkout", *blocking, "Local changes do not block the checkout");
  }
  const auto head = ctx.resolve("HEAD");
  (void)note_detached_commits_left(ctx, head, target, parts);
  parts.ref_movements.push_back({"HEAD", head, target});
  if (stash) {
    parts.exact_commands = {
        textf("git stash push --include-untracked -m \"WIP on {} before switching to {}\"", from, ref),
        textf("git checkout {}", ref), "git stash pop"};
    parts.summary = is_full_commit_id(ref)
                        ? textf("Stash uncommitted changes, check out {}, then re-apply the stash.",
                                named_rev(ctx.git, ref, shown(ref)))
                        : textf("Stash uncommitted changes, check out {} ({}), then re-apply the stash.", shown(ref),
                                short_oid(target));
    parts.working_tree_implication =
        "Your working-tree changes are protected in a stash, moved to the target branch, and restored afterward. If "
        "they conflict with the target branch, the pop stops for resolution.";
  } else {
    parts.exact_commands = {textf("git checkout {}", ref)};
    // A commit named by its subject carries its short id already.
    parts.summary = is_full_commit_id(ref)
                        ? textf("HEAD leaves {} and {}.", where_head_is(ctx), where_head_goes(ctx, ref))
                        : textf("HEAD leaves {} and {} ({}).", where_head_is(ctx), where_head_goes(ctx, ref),
                                short_oid(target));
    parts.working_tree_implication = "Working tree changes travel with you unless they conflict with the target.";
  }
  parts.risk_level = RiskLevel::Caution;
  set_rollback(parts, {"Check out the previous ref again"}, true);
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
  return git_domain::ok();
}

Status plan_checkout_remote(const PlanContext& ctx, PlanParts& parts) {
  KVR_TRY(const std::string remote_ref, params_get(ctx.params, "remoteRef"));
  KVR_TRY(const std::string local, params_get(ctx.params, "localBranch"));
  const std::string from = params_opt(ctx.params, "fromBranch").value_or("current branch");
  const bool stash = params_bool(ctx.params, "stash");
  const auto target = rev_parse(ctx.git, remote_ref + "^{commit}");
  add(parts, textf("{} resolves to a commit", in_quotes(remote_ref)), target.has_value());
  const bool exists = gitops::local_branch_exists(ctx.git, local);
  if (exists) {
    const auto upstream = gitops::upstream_of_branch(ctx.git, local);
    if (!upstream) {
      add(parts,
          textf("Local {} exists with no upstream; choose a different local name, or set its upstream deliberately",
               in_quotes(local)),
          false);
    } else if (*upstream == remote_ref) {
      add(parts, textf("Local {} already tracks {}", in_quotes(local), in_quotes(remote_ref)), true);
    } else {
      add(parts,
          textf("Local {} already tracks {}; choose a different local name, or change its upstream deliberately",
               in_quotes(local), in_quotes(*upstream)),
          false);
    }
  }
  if (const auto elsewhere = gitops::branch_checked_out_elsewhere(ctx.git, local)) {
    add(parts,
        textf("{} is checked out in another worktree at {}; open that worktree, or create a new one", in_quotes(local),
             shown(*elsewhere)),
        false);
  }
  parts.ref_movements.push_back({"HEAD", rev_parse(ctx.git, "HEAD"), target});
  if (!exists) parts.ref_movements.push_back({"refs/heads/" + local, std::nullopt, target});
  const std::string checkout_line =
      exists ? textf("git checkout {}", local) : textf("git checkout -b {} --track {}", local, remote_ref);
  if (stash) {
    parts.exact_commands = {
        textf("git stash push --include-untracked -m \"WIP on {} before checking out {}\"", from, local), checkout_line,
        "git stash pop"};
    parts.working_tree_implication =
        "Your working-tree changes, including untracked files, are stashed, carried to the branch, and restored "
        "afterward. If they conflict there, the pop stops for resolution.";
  } else {
    parts.exact_commands = {checkout_line};
    parts.working_tree_implication =
        "HEAD stays attached to a local branch, so later commits belong to it and Push has an upstream to push to.";
  }
  parts.summary = exists ? textf("Switch to local {}, which tracks {} ({}).", in_quotes(local), shown(remote_ref), short_oid(target))
                         : textf("Create local {} tracking {} ({}), and switch to it.", in_quotes(local), shown(remote_ref),
                                short_oid(target));
  parts.risk_level = RiskLevel::Caution;
  if (exists) {
    set_rollback(parts, {"Check out the previous branch again", "The local branch is unchanged"}, true);
  } else {
    set_rollback(parts, {"Check out the previous branch again", textf("Delete the created local branch {}", in_quotes(local))},
                 true);
  }
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
  return git_domain::ok();
}

Status plan_delete(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  KVR_TRY(const std::string name, params_get(ctx.params, "name"));
  const std::string ref = "refs/heads/" + name;
  const auto tip = rev_parse(ctx.git, ref);
  add(parts, textf("Branch {} exists", shown(name)), tip.has_value());
  const auto current = ctx.current_branch();
  add(parts, "Not the currently checked-out branch", !current || *current != name);
  // The commits only this branch reaches; "unknown" must not read as "none".
  std::optional<gitops::UnreachableSample> stranded = gitops::UnreachableSample{};
  if (tip) stranded = gitops::commits_only_on(ctx.git, *tip, ref, {});
  if (stranded) {
    for (const auto& entry : stranded->sample) parts.commits_unreachable.push_back({entry.oid, entry.subject, false});
  }
  const bool force = params_bool(ctx.params, "force");
  const bool loses_commits = !stranded || stranded->count > 0;
  if (loses_commits) {
    parts.risk_level = RiskLevel::Destructive;
    if (stranded) {
      add(parts, textf("{} commit(s) exist only on {}: force deletion confirmed", stranded->count, shown(name)), force);
    } else {
      add(parts, textf("Commits that may exist only on {} could not be counted: force deletion confirmed", shown(name)), force);
    }
    parts.alternatives = std::vector<OperationAlternative>{
        {textf("Keep {} or merge it first", shown(name)), "Nothing is lost; the commits stay reachable.", true}};
  }
  parts.ref_movements.push_back({ref, tip, std::nullopt});
  if (!stranded) {
    parts.summary = textf(
        "Branch {} is deleted. Its commits could not be checked against other branches and tags, so some may become "
        "unreachable (recoverable via reflog until it expires).",
        shown(name));
  } else if (stranded->count > 0) {
    parts.summary = textf(
        "Branch {} is deleted. {} commit(s) become unreachable from any branch or tag (recoverable via reflog until it "
        "expires).",
        shown(name), stranded->count);
  } else {
    parts.summary = textf("Branch {} is deleted; all its commits remain reachable elsewhere.", shown(name));
  }
  parts.working_tree_implication = kTreeUntouched;
  set_rollback(parts, {textf("Recreate {} at its previous tip (recorded in this journal)", shown(name))}, true);
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

}  // namespace

Status branch(const PlanContext& ctx, PlanParts& parts) {
  switch (ctx.type) {
    case T::SwitchBranch: return plan_switch(ctx, parts);
    case T::BranchCheckoutRemote: return plan_checkout_remote(ctx, parts);
    case T::BranchDelete: return plan_delete(ctx, parts);
    case T::BranchCreate: {
      parts.risk_level = RiskLevel::Safe;
      KVR_TRY(const std::string name, params_get(ctx.params, "name"));
      add(parts, textf("{} is a valid, unused branch name", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
      const std::string start = params_opt(ctx.params, "startPoint").value_or("HEAD");
      const auto start_id = rev_parse(ctx.git, start);
      parts.ref_movements.push_back({"refs/heads/" + name, std::nullopt, start_id});
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      if (!params_bool(ctx.params, "switch")) {
        parts.summary = textf("New branch {} at {}.", shown(name), named_rev(ctx.git, start, shown(start)));
        parts.working_tree_implication = kTreeUntouched;
        set_rollback(parts, {textf("Delete branch {}", shown(name))}, true);
        parts.checkpoint_scope = kNoCheckpoint;
        return git_domain::ok();
      }
      // The checkout after the branch is made moves HEAD and, from another
      // start point, rewrites files: planned like any other switch.
      parts.summary = textf("New branch {} at {}; HEAD leaves {} and enters branch {}.",
                            git_domain::text::display_name(name), git_domain::text::display_name(start),
                            where_head_is(ctx), git_domain::text::display_name(name));
      const auto head = rev_parse(ctx.git, "HEAD");
      parts.working_tree_implication =
          start_id && head && *start_id == *head
              ? "The new branch starts at the current commit, so your files stay as they are; only the checked-out "
                "branch changes."
              : textf("Your files change to match {}; local changes travel with you unless they conflict with it.",
                      shown(start));
      parts.risk_level = RiskLevel::Caution;
      set_rollback(parts, {"Check out the previous branch again", textf("Delete branch {}", shown(name))}, true);
      parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
      return git_domain::ok();
    }
    case T::BranchRename: {
      KVR_TRY(const std::string old_name, params_get(ctx.params, "oldName"));
      KVR_TRY(const std::string new_name, params_get(ctx.params, "newName"));
      const auto old_tip = rev_parse(ctx.git, "refs/heads/" + old_name);
      add(parts, textf("Branch {} exists", in_quotes(old_name)), old_tip.has_value());
      add(parts, textf("New name {} is not already in use", in_quotes(new_name)), !rev_parse(ctx.git, "refs/heads/" + new_name));
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Rename branch {} to {}.", in_quotes(old_name), in_quotes(new_name));
      parts.working_tree_implication = "Only the ref name changes; no commits are rewritten.";
      parts.exact_commands = {textf("git branch -m {} {}", old_name, new_name)};
      parts.ref_movements.push_back({"refs/heads/" + old_name, old_tip, std::nullopt});
      parts.ref_movements.push_back({"refs/heads/" + new_name, std::nullopt, old_tip});
      set_rollback(parts, {textf("Rename the branch back: git branch -m {} {}", shown(new_name), shown(old_name))}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = kNoCheckpoint;
      return git_domain::ok();
    }
    case T::BranchSetUpstream: {
      KVR_TRY(const std::string raw_branch, params_get(ctx.params, "branch"));
      KVR_TRY(const std::string raw_remote, params_get(ctx.params, "remote"));
      KVR_TRY(const std::string raw_upstream, params_get(ctx.params, "upstreamBranch"));
      const std::string name = trimmed(raw_branch);
      const std::string remote_name = trimmed(raw_remote);
      const std::string upstream_branch = trimmed(raw_upstream);
      const auto current = gitops::upstream_of_branch(ctx.git, name);
      add(parts, textf("Local branch {} exists", in_quotes(name)), rev_parse(ctx.git, "refs/heads/" + name).has_value());
      add(parts, textf("Remote {} is configured", in_quotes(remote_name)), gitops::remote_exists(ctx.git, remote_name));
      add(parts, textf("Remote-tracking branch {} exists (fetch it first if needed)", in_quotes(remote_name + "/" + upstream_branch)),
          rev_parse(ctx.git, "refs/remotes/" + remote_name + "/" + upstream_branch).has_value());
      parts.risk_level = RiskLevel::Safe;
      const std::string wanted = remote_name + "/" + upstream_branch;
      if (!current) {
        parts.summary = textf("Set {} as the tracking branch for {}.", in_quotes(wanted), in_quotes(name));
      } else if (*current == wanted) {
        parts.summary = textf("Branch {} already tracks {}.", in_quotes(name), in_quotes(*current));
      } else {
        parts.summary = textf("Change branch {} to track {} instead of {}.", in_quotes(name), in_quotes(wanted),
                             in_quotes(*current));
      }
      parts.working_tree_implication = kTrackingOnly;
      parts.remote_implication =
          "No network connection is made. Future pull and push defaults for this branch use the selected tracking "
          "branch.";
      if (current) {
        set_rollback(parts, {textf("Restore the previous tracking branch: git branch --set-upstream-to={} {}", shown(*current), shown(name))},
                     true);
      } else {
        set_rollback(parts, {textf("Remove the tracking branch: git branch --unset-upstream {}", shown(name))}, true);
      }
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = kNoCheckpointConfig;
      return git_domain::ok();
    }
    case T::BranchUnsetUpstream: {
      KVR_TRY(const std::string raw_branch, params_get(ctx.params, "branch"));
      const std::string name = trimmed(raw_branch);
      const auto upstream = gitops::upstream_of_branch(ctx.git, name);
      add(parts, textf("Local branch {} exists", in_quotes(name)), rev_parse(ctx.git, "refs/heads/" + name).has_value());
      add(parts, textf("Branch {} has a tracking branch", in_quotes(name)), upstream.has_value());
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Remove the tracking branch from {}.", in_quotes(name));
      parts.working_tree_implication = kTrackingOnly;
      parts.remote_implication =
          "No network connection is made. Future pull and push actions will require an explicit remote or a new "
          "upstream.";
      if (upstream) {
        set_rollback(parts,
                     {textf("Restore the previous tracking branch: git branch --set-upstream-to={} {}", shown(*upstream), shown(name))},
                     true);
      } else {
        set_rollback(parts, {"No tracking configuration was changed."}, false);
      }
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = kNoCheckpointConfig;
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

Commands branch(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::SwitchBranch: {
      KVR_TRY(const std::string ref, params_get(params, "ref"));
      const bool stash = params_bool(params, "stash");
      const std::string from = params_opt(params, "fromBranch").value_or("current branch");
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, ref));
      if (stash) {
        commands.push_back(PlannedCommand::cmd(
            {"stash", "push", "--include-untracked", "-m", textf("WIP on {} before switching to {}", from, ref)},
            "stash-create"));
      }
      commands.push_back(PlannedCommand::cmd({"checkout", ref}, "checkout"));
      if (stash) commands.push_back(PlannedCommand::cmd({"stash", "pop"}, "stash-apply"));
      return commands;
    }
    case T::BranchCheckoutRemote: {
      KVR_TRY(const std::string remote_ref, params_get(params, "remoteRef"));
      KVR_TRY(const std::string local, params_get(params, "localBranch"));
      const bool stash = params_bool(params, "stash");
      const std::string from = params_opt(params, "fromBranch").value_or("current branch");
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, remote_ref));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, local));
      if (stash) {
        commands.push_back(PlannedCommand::cmd(
            {"stash", "push", "--include-untracked", "-m", textf("WIP on {} before checking out {}", from, local)},
            "stash-create"));
      }
      if (gitops::local_branch_exists(git, local)) {
        commands.push_back(PlannedCommand::cmd({"checkout", local}, "checkout"));
      } else {
        commands.push_back(
            PlannedCommand::cmd({"checkout", "-b", local, "--track", remote_ref}, "branch-checkout-remote"));
      }
      if (stash) commands.push_back(PlannedCommand::cmd({"stash", "pop"}, "stash-apply"));
      return commands;
    }
    case T::BranchCreate: {
      KVR_TRY(const std::string name, params_get(params, "name"));
      const auto start = params_opt(params, "startPoint");
      KVR_TRY_STATUS(gitops::validate_branch_name(git, name));
      if (start) KVR_TRY_STATUS(gitops::validate_ref_arg(git, *start));
      std::vector<std::string> args = {"branch", name};
      if (start) args.push_back(*start);
      commands.push_back(PlannedCommand::cmd(std::move(args), "branch-create"));
      if (params_bool(params, "switch")) commands.push_back(PlannedCommand::cmd({"checkout", name}, "checkout"));
      return commands;
    }
    case T::BranchDelete: {
      KVR_TRY(const std::string name, params_get(params, "name"));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, name));
      commands.push_back(
          PlannedCommand::cmd({"branch", params_bool(params, "force") ? "-D" : "-d", name}, "branch-delete"));
      return commands;
    }
    case T::BranchRename: {
      KVR_TRY(const std::string old_name, params_get(params, "oldName"));
      KVR_TRY(const std::string new_name, params_get(params, "newName"));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, old_name));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, new_name));
      commands.push_back(PlannedCommand::cmd({"branch", "-m", old_name, new_name}, "branch-rename"));
      return commands;
    }
    case T::BranchSetUpstream: {
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY(const std::string remote_name, get_trimmed(params, "remote"));
      KVR_TRY(const std::string upstream, get_trimmed(params, "upstreamBranch"));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, remote_name));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, upstream));
      commands.push_back(PlannedCommand::cmd(
          {"branch", textf("--set-upstream-to={}/{}", remote_name, upstream), branch_name},
          "branch-set-upstream"));
      return commands;
    }
    case T::BranchUnsetUpstream: {
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));
      commands.push_back(PlannedCommand::cmd({"branch", "--unset-upstream", branch_name}, "branch-unset-upstream"));
      return commands;
    }
    default: break;
  }
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

void verify_upstream_set(const CheckInput& in, Results& results) {
  const gitops::Params& params = in.tx.input_parameters;
  const std::string branch = param(params, "branch");
  const std::string wanted = param(params, "remote") + "/" + param(params, "upstreamBranch");
  const auto upstream = gitops::upstream_of_branch(in.git, branch);
  results.add(textf("Branch {} now tracks {}", in_quotes(branch), in_quotes(wanted)), upstream && *upstream == wanted);
}

void verify_upstream_unset(const CheckInput& in, Results& results) {
  const std::string branch = param(in.tx.input_parameters, "branch");
  results.add(textf("Branch {} no longer has a tracking branch", in_quotes(branch)),
              !gitops::upstream_of_branch(in.git, branch));
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kBranchPlan = Part<PlanFn>::of(&plan::arms::branch);
constexpr auto kBranchCommands = Part<CommandsFn>::of(commands_of<&commands::arms::branch>);

// A branch made without a switch is deleted again; one made with a switch
// is undone by that run's checkpoint, if any.
std::optional<InverseRequest> unmake_branch(const OperationTransaction& tx, const std::string& repository_id) {
  if (param(tx, "switch") == "true") return std::nullopt;
  return delete_made_branch(tx, repository_id, param(tx, "name"));
}

// A deleted branch comes back at its old tip, while no branch of that name
// has been made since.
std::optional<InverseRequest> undelete_branch(const OperationTransaction& tx, const std::string& repository_id) {
  const std::string name = param(tx, "name");
  if (name.empty()) return std::nullopt;
  const std::string ref = "refs/heads/" + name;
  std::optional<std::string> before;
  for (const auto& movement : tx.affected_refs) {
    if (movement.ref == ref) {
      before = movement.before;
      break;
    }
  }
  if (!before || before->empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::BranchCreate;
  inverse.parameters = {{"name", name}, {"startPoint", *before}};
  // The reflog git deleted with the branch comes back with it.
  if (tx.observations.ref_log && !tx.observations.ref_log->empty()) {
    inverse.parameters[std::string(exec::kReflogOfDeletion)] = tx.id;
  }
  inverse.expect = git_domain::operations::UndoExpectation{{{ref, std::nullopt}}, std::nullopt};
  return inverse;
}

// A checkout writes only the paths HEAD and its target differ in: every
// other index entry and file stays as it is, local changes included. Its
// plan reads the status of those paths alone, and the files in the target's
// way are looked for near them; no walk of the whole tree, which in a large
// one costs more than the checkout itself.
constexpr OperationSpec kBranchSpecs[] = {
    {.type = T::SwitchBranch,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::PathsItWrites,
     .checkpoint = Scope::PathsItWrites,
     .history = History::KeepWhenDetached,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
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
     .parks_work = true,
     .reuse = PlanReuse::RefAnswers},
    {.type = T::BranchCheckoutRemote,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::PathsItWrites,
     .checkpoint = Scope::WholeTree,
     .history = History::KeepWhenDetached,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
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
     .parks_work = true},
    {.type = T::BranchCreate,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&unmake_branch),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::BranchDelete,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::NamedBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&undelete_branch),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
    {.type = T::BranchRename,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::NamedBranch,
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
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
    {.type = T::BranchSetUpstream,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Upstream,
     .verify = Part<CheckFn>::of(&checks::verify_upstream_set),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::BranchUnsetUpstream,
     .family = Family::Branches,
     .parse = kNoParse,
     .plan = kBranchPlan,
     .commands = kBranchCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Upstream,
     .verify = Part<CheckFn>::of(&checks::verify_upstream_unset),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
};

}  // namespace

std::span<const OperationSpec> branch_records() { return kBranchSpecs; }

namespace family {

std::optional<InverseRequest> delete_made_branch(const OperationTransaction& tx, const std::string& repository_id,
                                                 const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::string ref = "refs/heads/" + name;
  const auto left = ref_left_at(tx, ref);
  if (!left) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::BranchDelete;
  inverse.parameters = {{"force", "true"}, {"name", name}};
  inverse.expect = git_domain::operations::UndoExpectation{{{ref, *left}}, std::nullopt};
  return inverse;
}

}  // namespace family

}  // namespace operation_orchestrator::operations
