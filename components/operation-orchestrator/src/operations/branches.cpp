// Branches: switch, check out a remote branch, create, delete, rename, and
// set or unset the branch a branch tracks.

#include <set>

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "analysis/checkout_writes.hpp"
#include "repo_reads/index_copy.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"
#include "operations/reflog_of_deletion.hpp"
#include "operations/branch_settings.hpp"
#include "operations/deleted_reflog.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

// Turns a branch operation into a plan shown before the run, the git commands that carry it out, a
// check of the result, and a request that undoes it. The plan arm and the command arm read the
// same parameters separately, so a change to what a parameter means must be made in both. What git
// would destroy or merge is recorded in the transaction by the keep_* hooks before the commands
// run. An undo runs as an operation of its own: its request can carry the id of the transaction it
// reverses, and the give_back_* hooks use that id to find the kept bytes after the commands. The
// records at the end tie these parts to the operation types.
constexpr std::string_view kTrackingOnly =
    "Only this branch's local Git tracking configuration changes; commits and files are not touched.";

}  // namespace

namespace {

// Plans `git checkout <ref>`, with a stash around it on request. The target is resolved through
// `^{commit}`, so an annotated tag gives the commit it points to. A ref that does not resolve
// leaves a failed precondition, not an error return, and the rest of the plan is still filled in.
Status plan_switch(const PlanContext& ctx, PlanParts& parts) {
  KVR_TRY(const std::string ref, params_get(ctx.params, "ref"));
  const std::string from = params_opt(ctx.params, "fromBranch").value_or("current branch");
  const bool stash = params_bool(ctx.params, "stash");
  const auto target = ctx.resolve(ref + "^{commit}");
  add(parts, textf("{} resolves to a commit", named_rev(ctx.git, ref, in_quotes(ref))), target.has_value());
  // With no target there is nothing to compare with HEAD, so this precondition passes and the
  // failed "resolves to a commit" one above is what stops the plan.
  if (stash || !target) {
    // A stash carries every local change out of the way first.
    add(parts, "Local changes do not block the checkout", true);
  } else {
    // The paths HEAD and the target differ in: the objects alone decide.
    const auto touched =
        analysis::paths_a_checkout_writes(ctx.git, ref + "^{commit}", ctx.reads ? ctx.reads->ref_answers.get() : nullptr)
            .value_or(std::vector<std::string>{});
    // Git writes those paths alone: their local changes are all the plan
    // needs, judged from the index file and the files' cached data where
    // those settle it, from their status otherwise.
    std::optional<std::vector<std::string>> blocking;
    // The index shortcut is tried when no status has been read yet and an index file is at hand; a
    // status already in the context costs nothing more to use. The shortcut may give no answer,
    // and then the block below decides, so an empty optional means "not settled" while an empty
    // list means "nothing blocks".
    if (!ctx.status() && ctx.reads != nullptr && ctx.reads->index_file) {
      blocking = analysis::local_changes_where_checkout_writes(ctx.git, ref + "^{commit}", ctx.reads->ref_answers.get(),
                                                              *ctx.reads->index_file, ctx.git.cwd());
    }
    if (!blocking) {
      // The status is asked for the touched paths and no others. If HEAD and the target differ in
      // a.txt and b.txt, a local edit of c.txt is not looked at, because the checkout leaves that
      // file alone and the edit cannot block it.
      const std::optional<std::string> local = ctx.status() ? ctx.status() : tracked_status_at(ctx.git, touched);
      blocking = local_changes_in_the_way(local, touched, false);
    }
    add_local_changes_precondition(parts, "checkout", *blocking, "Local changes do not block the checkout");
  }
  const auto head = ctx.resolve("HEAD");
  (void)note_detached_commits_left(ctx, head, target, parts);
  // `target` may be empty here when the ref did not resolve; the movement is recorded all the
  // same, beside the failed precondition.
  parts.ref_movements.push_back({"HEAD", head, target});
  if (stash) {
    // These strings are text for the plan. The run uses the argument lists built in
    // commands::arms::branch, so the stash message, its "current branch" fallback and the order of
    // the three steps have to be kept alike in both places.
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

// Plans the checkout of a remote branch through a local one, with three outcomes for the local
// name. If it is free, it is created with `--track`; if it exists and tracks `remoteRef`, it is
// simply checked out; if it exists with another upstream or none, a precondition fails. The
// existing branch's upstream is never changed as a side effect.
Status plan_checkout_remote(const PlanContext& ctx, PlanParts& parts) {
  KVR_TRY(const std::string remote_ref, params_get(ctx.params, "remoteRef"));
  KVR_TRY(const std::string local, params_get(ctx.params, "localBranch"));
  const std::string from = params_opt(ctx.params, "fromBranch").value_or("current branch");
  const bool stash = params_bool(ctx.params, "stash");
  const auto target = rev_parse(ctx.git, remote_ref + "^{commit}");
  add(parts, textf("{} resolves to a commit", in_quotes(remote_ref)), target.has_value());
  const bool exists = repo_reads::local_branch_exists(ctx.git, local);
  if (exists) {
    // The upstream is compared with `remoteRef` as text, so both must be in the same short form.
    // With remoteRef "origin/topic", a local topic that tracks "origin/topic" passes, and one that
    // tracks "fork/topic" fails with a message naming "fork/topic".
    const auto upstream = repo_reads::upstream_of_branch(ctx.git, local);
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
  // Git refuses to check out a branch that another worktree has checked out. Testing it here gives
  // the user the path of that worktree before anything runs, above all before a stash has moved
  // their changes away.
  if (const auto elsewhere = repo_reads::branch_checked_out_elsewhere(ctx.git, local)) {
    add(parts,
        textf("{} is checked out in another worktree at {}; open that worktree, or create a new one", in_quotes(local),
             shown(*elsewhere)),
        false);
  }
  parts.ref_movements.push_back({"HEAD", rev_parse(ctx.git, "HEAD"), target});
  // The missing "before" value says that the branch did not exist, so this movement belongs to the
  // plan only when the checkout creates it.
  if (!exists) parts.ref_movements.push_back({"refs/heads/" + local, std::nullopt, target});
  // This choice must follow the same test as the command arm, which asks again whether the local
  // branch exists. `-b` fails on an existing name, and a plain checkout of a missing one does not
  // state which remote branch to track.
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
  // Going back differs in one point: a branch made by this operation has to be deleted as well,
  // while one that was there before must be left alone.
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

// Plans a deletion and rates its risk by what becomes unreachable. The level starts at Safe and is
// raised to Destructive when commits exist on this branch alone or when that could not be found
// out; the steps at the end depend on the level that results.
Status plan_delete(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  KVR_TRY(const std::string name, params_get(ctx.params, "name"));
  const std::string ref = "refs/heads/" + name;
  const auto tip = rev_parse(ctx.git, ref);
  add(parts, textf("Branch {} exists", shown(name)), tip.has_value());
  const auto current = ctx.current_branch();
  // A detached HEAD has no current branch, so the deletion is not held back by this test then.
  add(parts, "Not the currently checked-out branch", !current || *current != name);
  // The commits only this branch reaches; "unknown" must not read as "none".
  std::optional<repo_reads::UnreachableSample> stranded = repo_reads::UnreachableSample{};
  // Two kinds of "nothing" are kept apart here. The optional starts out holding an empty sample,
  // so a branch that does not exist counts as stranding no commits and fails on the existence
  // precondition alone. It becomes empty only when the query itself gives no answer, and then the
  // plan treats commits as possibly lost.
  if (tip) stranded = repo_reads::commits_only_on(ctx.git, *tip, ref, {});
  if (stranded) {
    for (const auto& entry : stranded->sample) parts.commits_unreachable.push_back({entry.oid, entry.subject, false});
  }
  const bool force = params_bool(ctx.params, "force");
  const bool loses_commits = !stranded || stranded->count > 0;
  // The force precondition appears only when commits may be lost. With a count of 3 and no force,
  // the plan fails on "3 commit(s) exist only on ..."; with force it passes but stays Destructive.
  // With a count of 0 this block is skipped, the level stays Safe and force is not asked for.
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
    // The unknown case needs a wording of its own, and it must be tested first because the next
    // branch dereferences `stranded`.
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
  // git deletes the reflog with the branch; the journal keeps it for the
  // undo, unless it cannot, which the user learns before confirming.
  std::optional<std::string> reflog_left;
  if (tip) {
    // The common directory is asked for because branch reflogs are shared by linked worktrees and
    // do not lie in a worktree's own Git folder. If git cannot name it, the plan adds no note, and
    // keep_reflog reports the problem during the run.
    if (auto common = ctx.git.run_allow_failure({"rev-parse", "--path-format=absolute", "--git-common-dir"});
        common && common->success()) {
      // This is a trial: only the reason for a refusal is used and the bytes are dropped. The copy
      // the undo relies on is taken by keep_reflog before the deletion, so it also holds entries
      // written between the plan and the run.
      if (const auto why = exec::keep_branch_reflog(std::string(trimmed(common->stdout)), name).why_not) {
        reflog_left = textf("The reflog of {} is not kept for the undo: {}; the undo recreates the branch without its "
                            "earlier reflog.",
                            shown(name), *why);
      }
    }
  }
  set_rollback(parts, {textf("Recreate {} at its previous tip (recorded in this journal)", shown(name))}, true,
               reflog_left);
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  // The scope is derived from the final risk level, so this must stay below the block that can
  // raise it from Safe to Destructive.
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

// The remote a branch that tracks another branch of this repository names
// ("git branch -u main topic"), and how git names what such a branch tracks:
// the local branch alone.
constexpr std::string_view kThisRepository = ".";
// Builds the text that is compared with what upstream_of_branch reports, for example "origin" and
// "main" give "origin/main", while "." and "main" give "main". The plan, the check after the run
// and the expectation of an undo all use it; if they differed in form, a branch that tracks the
// right one would be taken for changed.
std::string tracked_name(std::string_view remote, std::string_view branch) {
  return remote == kThisRepository ? std::string(branch) : std::string(remote) + "/" + std::string(branch);
}

// An undo of a change of `branch`'s tracking that is refused once the
// tracking moved on since the change: it would undo that later change too.
void add_tracking_as_left(const PlanContext& ctx, PlanParts& parts, const std::string& branch) {
  // The parameter has three states. Absent means an ordinary request, and no precondition is
  // added. Present but empty means the change being undone left the branch without an upstream, so
  // it must still have none. Any other text is the upstream it left, which must still be in place.
  const auto left = ctx.params.find("expectedUpstream");
  if (left == ctx.params.end()) return;
  const auto now = repo_reads::upstream_of_branch(ctx.git, branch);
  if (left->second.empty()) {
    add(parts, textf("Branch {} still has no tracking branch, as the change left it", in_quotes(branch)), !now);
  } else {
    add(parts, textf("Branch {} still tracks {}, as the change left it", in_quotes(branch), in_quotes(left->second)),
        now && *now == left->second);
  }
}

}  // namespace

// Fills `parts` for the operation type in the context. A state of the repository that rules the
// operation out is recorded as a failed precondition, whereas a missing required parameter ends
// the function with an error. A type without a case leaves `parts` as it was and returns ok; the
// command arm refuses such a type.
Status branch(const PlanContext& ctx, PlanParts& parts) {
  switch (ctx.type) {
    case T::SwitchBranch: return plan_switch(ctx, parts);
    case T::BranchCheckoutRemote: return plan_checkout_remote(ctx, parts);
    case T::BranchDelete: return plan_delete(ctx, parts);
    case T::BranchCreate: {
      parts.risk_level = RiskLevel::Safe;
      KVR_TRY(const std::string name, params_get(ctx.params, "name"));
      // The test made here is that `refs/heads/<name>` resolves to nothing. The form of the name
      // is checked by validate_branch_name when the commands are built.
      add(parts, textf("{} is a valid, unused branch name", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
      const std::string start = params_opt(ctx.params, "startPoint").value_or("HEAD");
      const auto start_id = rev_parse(ctx.git, start);
      parts.ref_movements.push_back({"refs/heads/" + name, std::nullopt, start_id});
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      // Without a switch only a ref is added: HEAD, index and files stay, so the plan needs no
      // checkpoint and remains Safe. This return must come before the Caution settings that belong
      // to the checkout.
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
      // Commit ids are compared, not names, because different names can mean the same commit. With
      // no start point, "HEAD" is resolved on both sides and the user reads that files stay as
      // they are. A start point naming an older commit gives the second text, and so does one that
      // does not resolve.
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
      // A rename back is refused once the branch moved since the rename:
      // its reflog could no longer come back as it was.
      if (const auto left = params_opt(ctx.params, "expectedTip")) {
        // In a rename back the names are already swapped, so `oldName` is the one the first rename
        // gave. After a rename of a to b at commit X, the undo asks for b to a with expectedTip X;
        // one more commit on b makes this precondition fail.
        add(parts, textf("Branch {} is still at {}, where the rename left it", in_quotes(old_name), short_oid(*left)),
            old_tip && *old_tip == *left);
      }
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Rename branch {} to {}.", in_quotes(old_name), in_quotes(new_name));
      parts.working_tree_implication = "Only the ref name changes; no commits are rewritten.";
      parts.exact_commands = {textf("git branch -m {} {}", old_name, new_name)};
      // A rename is recorded as two movements, the old ref going away and the new one appearing at
      // the same tip, so both refs can be judged afterwards.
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
      // Surrounding blanks are removed before the names are looked up. The command arm reads these
      // parameters through get_trimmed, so the plan examines the same names that git will be
      // given.
      const std::string name = trimmed(raw_branch);
      const std::string remote_name = trimmed(raw_remote);
      const std::string upstream_branch = trimmed(raw_upstream);
      const auto current = repo_reads::upstream_of_branch(ctx.git, name);
      add(parts, textf("Local branch {} exists", in_quotes(name)), rev_parse(ctx.git, "refs/heads/" + name).has_value());
      // The remote "." stands for this repository. It has no configured remote entry and nothing
      // under refs/remotes, so the two checks below would fail for it; the branch to track is
      // looked up among the local ones instead.
      if (remote_name == kThisRepository) {
        add(parts, textf("Local branch {} to track exists", in_quotes(upstream_branch)),
            rev_parse(ctx.git, "refs/heads/" + upstream_branch).has_value());
      } else {
        add(parts, textf("Remote {} is configured", in_quotes(remote_name)), repo_reads::remote_exists(ctx.git, remote_name));
        add(parts, textf("Remote-tracking branch {} exists (fetch it first if needed)", in_quotes(remote_name + "/" + upstream_branch)),
            rev_parse(ctx.git, "refs/remotes/" + remote_name + "/" + upstream_branch).has_value());
      }
      add_tracking_as_left(ctx, parts, name);
      parts.risk_level = RiskLevel::Safe;
      const std::string wanted = tracked_name(remote_name, upstream_branch);
      if (!current) {
        parts.summary = textf("Set {} as the tracking branch for {}.", in_quotes(wanted), in_quotes(name));
      } else if (*current == wanted) {
        // Setting the upstream a branch already has is not an error: the plan says so in its
        // summary, adds no failed precondition, and the command still runs.
        parts.summary = textf("Branch {} already tracks {}.", in_quotes(name), in_quotes(*current));
      } else {
        parts.summary = textf("Change branch {} to track {} instead of {}.", in_quotes(name), in_quotes(wanted),
                             in_quotes(*current));
      }
      parts.working_tree_implication = kTrackingOnly;
      parts.remote_implication =
          "No network connection is made. Future pull and push defaults for this branch use the selected tracking "
          "branch.";
      // What was tracked before decides the way back: a former upstream is set again, and with
      // none the new one is removed. The undo itself is built by retrack from the kept settings,
      // so these lines serve as instructions for the user.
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
      const auto upstream = repo_reads::upstream_of_branch(ctx.git, name);
      add(parts, textf("Local branch {} exists", in_quotes(name)), rev_parse(ctx.git, "refs/heads/" + name).has_value());
      // Git's `--unset-upstream` fails on a branch without an upstream, so the plan requires one.
      add(parts, textf("Branch {} has a tracking branch", in_quotes(name)), upstream.has_value());
      add_tracking_as_left(ctx, parts, name);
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

// Builds the git commands in the order they must run. Parameters are read afresh, and branch
// names, remote names and refs are validated before they become arguments; an error is returned in
// place of the list, so no half-built list gets out. The third argument of a command declares what
// it writes, which paths_a_switch_writes later reads to decide how much of the tree to save.
Commands branch(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::SwitchBranch: {
      KVR_TRY(const std::string ref, params_get(params, "ref"));
      const bool stash = params_bool(params, "stash");
      const std::string from = params_opt(params, "fromBranch").value_or("current branch");
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, ref));
      if (stash) {
        // The stash comes first so that neither local edits nor untracked files can stand in the
        // way of the checkout. The message is one element of the argument list, so it needs no
        // shell quotes, unlike the text shown in the plan.
        commands.push_back(PlannedCommand::cmd(
            {"stash", "push", "--include-untracked", "-m", textf("WIP on {} before switching to {}", from, ref)},
            "stash-create", parks_work()));
      }
      // Without a stash this is the sole command. paths_a_switch_writes depends on that: a second
      // command in the list makes it fall back to the whole tree.
      commands.push_back(PlannedCommand::cmd({"checkout", ref}, "checkout", checks_out(ref)));
      if (stash) commands.push_back(PlannedCommand::cmd({"stash", "pop"}, "stash-apply", applies_parked_work()));
      return commands;
    }
    case T::BranchCheckoutRemote: {
      KVR_TRY(const std::string remote_ref, params_get(params, "remoteRef"));
      KVR_TRY(const std::string local, params_get(params, "localBranch"));
      const bool stash = params_bool(params, "stash");
      const std::string from = params_opt(params, "fromBranch").value_or("current branch");
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, remote_ref));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, local));
      if (stash) {
        commands.push_back(PlannedCommand::cmd(
            {"stash", "push", "--include-untracked", "-m", textf("WIP on {} before checking out {}", from, local)},
            "stash-create", parks_work()));
      }
      // Whether the branch exists is asked again, not handed over from the plan. Its upstream is
      // not looked at here; the plan's preconditions are what hold back a local branch that tracks
      // something else.
      if (repo_reads::local_branch_exists(git, local)) {
        commands.push_back(PlannedCommand::cmd({"checkout", local}, "checkout", checks_out(local)));
      } else {
        // One command makes the branch, records its upstream and moves HEAD, so the declared
        // effects have to name the tree, the new ref and the branch HEAD may end up on.
        // `remote_ref` serves as both start point and upstream.
        commands.push_back(PlannedCommand::cmd({"checkout", "-b", local, "--track", remote_ref},
                                               "branch-checkout-remote",
                                               Does::working_tree()
                                                   .checks_out(remote_ref, kMoreThanTarget)
                                                   .creates("refs/heads/" + local)
                                                   .may_leave_head_on("refs/heads/" + local)));
      }
      if (stash) commands.push_back(PlannedCommand::cmd({"stash", "pop"}, "stash-apply", applies_parked_work()));
      return commands;
    }
    case T::BranchCreate: {
      KVR_TRY(const std::string name, params_get(params, "name"));
      const auto start = params_opt(params, "startPoint");
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, name));
      // A missing start point is left off the command, and git then starts the branch at HEAD.
      // That matches the plan, which resolves "HEAD" in the same case.
      if (start) KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, *start));
      std::vector<std::string> args = {"branch", name};
      if (start) args.push_back(*start);
      commands.push_back(PlannedCommand::cmd(std::move(args), "branch-create", Does::quick().creates("refs/heads/" + name)));
      // The branch is made first and checked out by a command of its own, so the checkout finds
      // the name in place.
      if (params_bool(params, "switch")) {
        commands.push_back(PlannedCommand::cmd({"checkout", name}, "checkout", checks_out(name)));
      }
      return commands;
    }
    case T::BranchDelete: {
      KVR_TRY(const std::string name, params_get(params, "name"));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, name));
      // `-d` lets git refuse a branch that is not merged into its upstream, or into HEAD when it
      // has none; `-D` deletes it regardless. Force must therefore reflect the user's
      // confirmation, or an undo that removes a branch its own operation made.
      commands.push_back(
          PlannedCommand::cmd({"branch", params_bool(params, "force") ? "-D" : "-d", name}, "branch-delete",
                              Does::quick().moves("refs/heads/" + name)));
      return commands;
    }
    case T::BranchRename: {
      KVR_TRY(const std::string old_name, params_get(params, "oldName"));
      KVR_TRY(const std::string new_name, params_get(params, "newName"));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, old_name));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, new_name));
      // `-m` makes git refuse a new name that is already taken, where `-M` would overwrite that
      // branch. This holds even if the name was taken after the plan checked it.
      commands.push_back(PlannedCommand::cmd({"branch", "-m", old_name, new_name}, "branch-rename",
                                             Does::quick().renames("refs/heads/" + old_name, "refs/heads/" + new_name)));
      return commands;
    }
    case T::BranchSetUpstream: {
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY(const std::string remote_name, get_trimmed(params, "remote"));
      KVR_TRY(const std::string upstream, get_trimmed(params, "upstreamBranch"));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch_name));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, upstream));
      // A branch of this repository is named in full: a remote-tracking
      // branch of the same short name must not be taken for it.
      if (remote_name == plan::arms::kThisRepository) {
        commands.push_back(PlannedCommand::cmd({"branch", "--set-upstream-to=refs/heads/" + upstream, branch_name},
                                               "branch-set-upstream", Does::quick()));
        return commands;
      }
      KVR_TRY_STATUS(repo_reads::validate_remote_name(git, remote_name));
      // The remote and the branch are validated apart and joined only here: "origin" and
      // "feature/x" become `--set-upstream-to=origin/feature/x`. The slash inside the branch name
      // is no trouble, because the joined text is not split again in this code.
      commands.push_back(PlannedCommand::cmd(
          {"branch", textf("--set-upstream-to={}/{}", remote_name, upstream), branch_name}, "branch-set-upstream",
          Does::quick()));
      return commands;
    }
    case T::BranchUnsetUpstream: {
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch_name));
      commands.push_back(
          PlannedCommand::cmd({"branch", "--unset-upstream", branch_name}, "branch-unset-upstream", Does::quick()));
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

// Reads the upstream back after the command and compares it with the form tracked_name gives. For
// the remote "." the expected text is therefore "main", not "./main". A branch without any
// upstream fails the check.
void verify_upstream_set(const CheckInput& in, Results& results) {
  const repo_reads::Params& params = in.tx.input_parameters;
  const std::string branch = param(params, "branch");
  const std::string wanted = plan::arms::tracked_name(param(params, "remote"), param(params, "upstreamBranch"));
  const auto upstream = repo_reads::upstream_of_branch(in.git, branch);
  results.add(textf("Branch {} now tracks {}", in_quotes(branch), in_quotes(wanted)), upstream && *upstream == wanted);
}

void verify_upstream_unset(const CheckInput& in, Results& results) {
  const std::string branch = param(in.tx.input_parameters, "branch");
  results.add(textf("Branch {} no longer has a tracking branch", in_quotes(branch)),
              !repo_reads::upstream_of_branch(in.git, branch));
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;
using git_domain::text::textf;

// The branch records share these two parts; the functions behind them pick the case by operation
// type. A new type needs a case in both functions as well as a record.
constexpr auto kBranchPlan = Part<PlanFn>::of(&plan::arms::branch);
constexpr auto kBranchCommands = Part<CommandsFn>::of(commands_of<&commands::arms::branch>);

// A branch made without a switch is deleted again; one made with a switch
// is undone by that run's checkpoint, if any.
std::optional<InverseRequest> unmake_branch(const OperationTransaction& tx, const std::string& repository_id) {
  // A request with a switch has also moved HEAD, which deleting the branch would not reverse, and
  // git refuses to delete the branch that is checked out.
  if (param(tx, "switch") == "true") return std::nullopt;
  return delete_made_branch(tx, repository_id, param(tx, "name"));
}

using git_domain::Bytes;
using git_domain::operations::ValidationResult;

// The reflog of `branch` as git keeps it, or why it is not kept, which the
// run's result says.
void keep_reflog(const RunContext& ctx, OperationTransaction& tx, const std::string& branch) {
  exec::KeptReflog reflog;
  if (ctx.common_dir.empty()) {
    reflog.why_not = "the Git folder could not be found";
  } else {
    reflog = exec::keep_branch_reflog(ctx.common_dir, branch);
  }
  // The bytes and the reason are tested separately, and either is stored under its own name. The
  // undo can then tell a reflog that was kept from one that could not be, and repeat the reason in
  // the second case.
  if (reflog.bytes) keep_for_undo(tx, exec::kKeptReflog, std::move(*reflog.bytes));
  if (reflog.why_not) {
    // The result is entered as passed, because a reflog that cannot be kept limits the undo but is
    // no failure of the operation being run.
    tx.validation_results.push_back(
        {textf("The reflog of branch {} is not kept for the undo: {}", git_domain::text::display_name(branch),
               *reflog.why_not),
         true});
    // The reason is moved away here, so this must come after the message above that reads it.
    keep_for_undo(tx, exec::kKeptReflogWhyNot, std::move(*reflog.why_not));
  }
}

// The branch's settings, kept even when there are none: the undo then
// knows there were none.
void keep_settings(const RunContext& ctx, OperationTransaction& tx, std::string_view name, const std::string& branch) {
  // An empty string and no entry at all mean different things later. Empty says the branch had no
  // settings, so a rename's undo restores that state. No entry says git could not list them, so
  // the undo of a rename leaves the settings alone and retrack offers no undo.
  if (auto settings = exec::branch_settings(ctx.git, branch)) keep_for_undo(tx, name, std::move(*settings));
}

// git deletes the branch's reflog and settings with it.
void keep_deleted_branch(const RunContext& ctx, OperationTransaction& tx) {
  const std::string name = param(tx, "name");
  if (name.empty()) return;
  // Both copies must be taken before the command runs, since git removes the originals along with
  // the branch. undelete_branch looks at them to see whether there is something to bring back, and
  // give_back_deleted_branch does the restoring.
  keep_reflog(ctx, tx, name);
  keep_settings(ctx, tx, exec::kKeptSettings, name);
}

// A branch recreated as the undo of its deletion gets back the reflog and
// the settings git deleted with it.
bool give_back_deleted_branch(const RunContext& ctx, OperationTransaction& tx) {
  const std::string name = param(tx, "name");
  // This hook also runs after an ordinary creation. Such a request carries no id of a deletion, so
  // it ends here with success and leaves the new branch's reflog and settings as git made them.
  if (param(tx, std::string(exec::kReflogOfDeletion)).empty() || name.empty()) return true;
  // The id alone is not enough: the record must be of a deletion and must name this same branch.
  // Otherwise the reflog of one branch could be written over that of another.
  const auto row = undone_row(ctx, tx, exec::kReflogOfDeletion, T::BranchDelete,
                              [&](const OperationTransaction& r) { return param(r, "name") == name; });
  const std::string shown = git_domain::text::display_name(name);
  if (!row || ctx.common_dir.empty()) {
    tx.validation_results.push_back(
        {textf("The earlier reflog of branch {} was not put back: the record of its deletion could not be read", shown),
         false});
    return false;
  }
  // The two restorations are independent. If the reflog fails, the settings are still tried, each
  // outcome gets its own line in the results, and one failure makes the return value false.
  bool whole = true;
  // A stored reason is passed on as well as stored bytes, so the undo's results account for a
  // reflog that was never kept.
  if (exec::kept_reflog(*row) || exec::reflog_not_kept(*row)) {
    tx.validation_results.push_back(exec::give_back_reflog(ctx.git, ctx.common_dir, name, *row));
    whole = whole && tx.validation_results.back().passed;
  }
  // Settings kept as empty are skipped, because there was nothing to bring back. The empty key
  // list passed below means every key, not none.
  if (const auto settings = kept_bytes(*row, exec::kKeptSettings); settings && !settings->empty()) {
    tx.validation_results.push_back(exec::give_back_settings(ctx.git, name, *settings, {}));
    whole = whole && tx.validation_results.back().passed;
  }
  return whole;
}

// A deleted branch comes back at its old tip, while no branch of that name
// has been made since, with its reflog and settings.
std::optional<InverseRequest> undelete_branch(const OperationTransaction& tx, const std::string& repository_id) {
  const std::string name = param(tx, "name");
  if (name.empty()) return std::nullopt;
  const std::string ref = "refs/heads/" + name;
  std::optional<std::string> before;
  // The first recorded movement of the ref supplies the tip from before the deletion. Without it,
  // or with an empty one, there is no commit to recreate the branch at, so no undo is offered
  // here.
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
  // There is no "switch" parameter, so the creation brings the ref back without touching HEAD or
  // files. A topic deleted at commit A becomes a creation of topic with start point A.
  inverse.parameters = {{"name", name}, {"startPoint", *before}};
  // What git deleted with the branch comes back with it (or the undo says
  // what did not).
  const auto settings = kept_bytes(tx, exec::kKeptSettings);
  if ((exec::kept_reflog(tx) && !exec::kept_reflog(tx)->empty()) || exec::reflog_not_kept(tx) ||
      (settings && !settings->empty())) {
    // The id is added only if there is content to restore or a reason to report. Without it,
    // give_back_deleted_branch returns at its first test.
    inverse.parameters[std::string(exec::kReflogOfDeletion)] = tx.id;
  }
  // The ref is expected to be absent. A branch of that name made since the deletion breaks the
  // expectation, so its commits are not mixed up with the old branch.
  inverse.expect = git_domain::operations::UndoExpectation{{{ref, std::nullopt}}, std::nullopt};
  return inverse;
}

// A rename carries the branch's reflog and settings along; its undo checks
// that they come back as they were.
void keep_renamed_branch(const RunContext& ctx, OperationTransaction& tx) {
  const std::string old_name = param(tx, "oldName");
  const std::string new_name = param(tx, "newName");
  if (old_name.empty() || new_name.empty()) return;
  // The reflog of the old name is enough, but settings are kept for both names. The new name can
  // have leftover settings without having a branch, and the rename would merge them with the
  // branch's own, after which they could no longer be told apart.
  keep_reflog(ctx, tx, old_name);
  keep_settings(ctx, tx, exec::kKeptSettings, old_name);
  keep_settings(ctx, tx, exec::kKeptNewNameSettings, new_name);
}

// After a rename back: the entries the rename and its undo wrote go out of
// the reflogs again, and the settings of both names are as the rename found
// them (git moves whole sections, and would merge stale settings of the
// new name into the branch's own).
bool give_back_renamed_branch(const RunContext& ctx, OperationTransaction& tx) {
  if (param(tx, std::string(exec::kRenameBackOf)).empty()) return true;
  const std::string from = param(tx, "oldName");
  const std::string to = param(tx, "newName");
  // The names are crossed on purpose. If the rename was a to b, its undo runs with oldName b and
  // newName a, so `from` is b and `to` is a. The record looked for is the one whose oldName is a
  // and whose newName is b.
  const auto row = undone_row(ctx, tx, exec::kRenameBackOf, T::BranchRename, [&](const OperationTransaction& r) {
    return param(r, "oldName") == to && param(r, "newName") == from;
  });
  if (!row || ctx.common_dir.empty()) {
    tx.validation_results.push_back({textf("The reflog and settings of branch {} were not checked: the record of its "
                                           "rename could not be read",
                                           git_domain::text::display_name(to)),
                                     false});
    return false;
  }
  bool whole = true;
  tx.validation_results.push_back(exec::take_out_rename_entries(ctx.common_dir, ctx.git_dir, from, to, *row));
  whole = whole && tx.validation_results.back().passed;
  // Empty settings are restored too, unlike after a deletion. Suppose a had none and a stale
  // description stood under b: the rename gives it to the branch and the rename back carries it to
  // a. Restoring the empty list for a takes it out again.
  if (const auto settings = kept_bytes(*row, exec::kKeptSettings)) {
    tx.validation_results.push_back(exec::give_back_settings(ctx.git, to, *settings, {}));
    whole = whole && tx.validation_results.back().passed;
  }
  if (const auto settings = kept_bytes(*row, exec::kKeptNewNameSettings)) {
    // The leftover settings of the other name went along with the rename back, so they are written
    // to that name again. A success for a name that had no settings is left out of the results,
    // while a failure is always listed.
    ValidationResult other = exec::give_back_settings(ctx.git, from, *settings, {});
    whole = whole && other.passed;
    if (!other.passed || !settings->empty()) tx.validation_results.push_back(std::move(other));
  }
  return whole;
}

// A renamed branch is renamed back while it is still where the rename left
// it and its old name is free.
std::optional<InverseRequest> rename_back(const OperationTransaction& tx, const std::string& repository_id) {
  const std::string old_name = param(tx, "oldName");
  const std::string new_name = param(tx, "newName");
  // Equal names are turned down because swapping them would give the same request again, with one
  // ref expected to be both present and absent.
  if (old_name.empty() || new_name.empty() || old_name == new_name) return std::nullopt;
  // The tip the rename left is needed for the guards below; if the transaction does not give one,
  // no rename back is offered.
  const auto left = ref_left_at(tx, "refs/heads/" + new_name);
  if (!left) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::BranchRename;
  // The same tip guards the undo twice: as `expectedTip`, which the plan turns into a precondition
  // with a message, and in `expect`, which also requires the old name to be free.
  inverse.parameters = {{"oldName", new_name},
                        {"newName", old_name},
                        {"expectedTip", *left},
                        {std::string(exec::kRenameBackOf), tx.id}};
  inverse.expect = git_domain::operations::UndoExpectation{
      {{"refs/heads/" + new_name, *left}, {"refs/heads/" + old_name, std::nullopt}}, std::nullopt};
  return inverse;
}

// The settings git's tracking commands write: the remote and the branch
// there.
constexpr std::string_view kTrackingKeys[] = {"remote", "merge"};

void keep_tracking(const RunContext& ctx, OperationTransaction& tx) {
  const std::string branch = plan::arms::trimmed(param(tx, "branch"));
  // The whole settings list is kept although the undo writes back only the tracking keys. retrack
  // reads the former upstream from the same copy, so this has to be stored before git changes the
  // configuration.
  if (!branch.empty()) keep_settings(ctx, tx, exec::kKeptSettings, branch);
}

// An undo of a tracking change puts the tracking settings back exactly as
// the change found them: git's own command writes the upstream in its
// usual form, which need not be how they stood.
bool give_back_tracking(const RunContext& ctx, OperationTransaction& tx) {
  // A tracking change that is not an undo carries no id here, so there is nothing to restore and
  // the hook reports success.
  if (param(tx, std::string(exec::kSettingsOf)).empty()) return true;
  const std::string branch = plan::arms::trimmed(param(tx, "branch"));
  // Both sides are trimmed because the recorded change may hold the name as it was entered, with
  // blanks, while retrack writes the trimmed name into the undo request.
  const auto fits = [&](const OperationTransaction& r) { return plan::arms::trimmed(param(r, "branch")) == branch; };
  // The type of the undo does not tell the type of the change it reverses: a first-time set is
  // undone by an unset, while a change from one upstream to another is undone by another set. The
  // record is therefore looked up under both types.
  auto row = undone_row(ctx, tx, exec::kSettingsOf, T::BranchSetUpstream, fits);
  if (!row) row = undone_row(ctx, tx, exec::kSettingsOf, T::BranchUnsetUpstream, fits);
  const auto settings = row ? kept_bytes(*row, exec::kKeptSettings) : std::nullopt;
  if (!settings) {
    tx.validation_results.push_back({textf("The tracking settings of branch {} were not checked: the record of the "
                                           "change could not be read",
                                           git_domain::text::display_name(branch)),
                                     false});
    return false;
  }
  // Restricting the write to `remote` and `merge` leaves the branch's other settings alone, so a
  // description edited after the tracking change survives its undo.
  tx.validation_results.push_back(exec::give_back_settings(ctx.git, branch, *settings, kTrackingKeys));
  return tx.validation_results.back().passed;
}

// A change of a branch's tracking is undone by the change back to the
// tracking it found (none: removed), while the branch still tracks what the
// change left.
std::optional<InverseRequest> retrack(const OperationTransaction& tx, const std::string& repository_id) {
  const std::string branch = plan::arms::trimmed(param(tx, "branch"));
  const auto settings = kept_bytes(tx, exec::kKeptSettings);
  // Without kept settings the earlier tracking is unknown, which is not the same as none, so no
  // undo is offered.
  if (branch.empty() || !settings) return std::nullopt;
  // Stays empty when the change removed the tracking. add_tracking_as_left reads an empty value as
  // "must still have no upstream", so the empty text is meaningful and has to be sent along.
  std::string left;
  if (tx.type == T::BranchSetUpstream) {
    left = plan::arms::tracked_name(plan::arms::trimmed(param(tx, "remote")),
                                    plan::arms::trimmed(param(tx, "upstreamBranch")));
  } else if (!exec::tracks_anything(*settings)) {
    return std::nullopt;  // there was nothing to remove
  }
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  // Settings git's command alone would not write (a merge given twice) are
  // written back exactly after it; it sets the upstream git reads from them.
  if (const auto upstream = exec::upstream_in(*settings).or_else([&] { return exec::first_upstream_in(*settings); })) {
    // Kept settings with remote "origin" and merge "refs/heads/main" lead to a set request for
    // "origin" and "main". If the merge is given more than once, the first one is used here, and
    // give_back_tracking then restores the full list.
    inverse.type = T::BranchSetUpstream;
    inverse.parameters = {{"branch", branch}, {"remote", upstream->remote}, {"upstreamBranch", upstream->branch}};
  } else if (!exec::tracks_anything(*settings)) {
    // With no tracking key in the kept settings, the change added tracking where there was none,
    // so undoing it means removing it. This point is reached only for a set, since an unset that
    // found nothing has returned above.
    inverse.type = T::BranchUnsetUpstream;
    inverse.parameters = {{"branch", branch}};
  } else {
    return std::nullopt;  // settings git's commands cannot write
  }
  inverse.parameters["expectedUpstream"] = left;
  inverse.parameters[std::string(exec::kSettingsOf)] = tx.id;
  // A configuration change moves no refs, so there are none to list here. The guard against later
  // changes is the `expectedUpstream` parameter.
  inverse.expect = git_domain::operations::UndoExpectation{{}, std::nullopt};
  return inverse;
}

// What a switch that does nothing but check out its target can change in
// the index and the working tree: the paths where HEAD and the target
// differ (git writes no other, and refuses to overwrite a local change
// there), and the untracked or ignored files in the target's way that the
// re-plan found. The whole tree for anything besides that one checkout (a
// stash around it moves every local change), when the paths cannot be
// listed, when there are none to name (the target has HEAD's tree), or too
// many for one command line of the capsule's git runs.
PathsItWrites paths_a_switch_writes(const CheckpointReading& run) {
  // An empty result asks for the whole tree, so every doubtful case returns it: saving too much is
  // harmless, while a path left off the list could not be restored. A switch with a stash has
  // three commands and ends here.
  if (run.commands.size() != 1) return {};
  const commands::TreeWrites& writes = run.commands.front().traits.writes;
  if (writes.kind != commands::TreeWrite::CheckoutTo || !writes.sole) return {};
  const std::string target = writes.target + "^{commit}";
  auto paths = analysis::paths_a_checkout_writes(run.git, target, run.answers);
  if (!paths) return {};
  // The set keeps a path from being listed twice when it both differs between the commits and was
  // found in the way. The differing paths keep their order, and the additional ones follow them.
  std::set<std::string> named(paths->begin(), paths->end());
  for (const std::string& path : run.in_the_way) {
    if (named.insert(path).second) paths->push_back(path);
  }
  if (paths->empty() || !repo_reads::fits_one_command_line(*paths)) return {};
  PathsItWrites out{.paths = std::move(paths), .head_entries = std::nullopt};
  // Git object ids have 40 hex digits with SHA-1 and 64 with SHA-256. Two digits make one byte, so
  // half the length, 20 or 32, is the raw id size passed on. For any other length the HEAD entries
  // stay unset, and the path list is still returned.
  if (run.head && (run.head->size() == 40 || run.head->size() == 64)) {
    out.head_entries =
        analysis::head_where_checkout_writes(run.git, target, run.answers, *run.head, run.head->size() / 2);
  }
  return out;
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
     .reuse = PlanReuse::RefAnswers,
     .paths_it_writes = &paths_a_switch_writes},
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
     .cancel = Cancel::BeforeStart},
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
     .cancel = Cancel::BeforeStart,
     .after_commands = &give_back_deleted_branch},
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
     .keep_before = &keep_deleted_branch,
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
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&rename_back),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_renamed_branch,
     .after_commands = &give_back_renamed_branch,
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
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&retrack),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_tracking,
     .after_commands = &give_back_tracking},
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
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&retrack),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_tracking,
     .after_commands = &give_back_tracking},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run of
// the program and callers need not copy it.
std::span<const OperationSpec> branch_records() { return kBranchSpecs; }

namespace family {

std::optional<InverseRequest> delete_made_branch(const OperationTransaction& tx, const std::string& repository_id,
                                                 const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::string ref = "refs/heads/" + name;
  // The position comes from the transaction, not from the repository as it is now. If the
  // operation left no such ref, there is no branch of its making to delete.
  const auto left = ref_left_at(tx, ref);
  if (!left) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::BranchDelete;
  // Force is set because a new branch may start at a commit that neither HEAD nor an upstream
  // contains, which `-d` would refuse, and because plan_delete asks for it when commits would be
  // stranded. The expectation below limits the risk: the branch must still be where the operation
  // left it, so commits added later rule the undo out.
  inverse.parameters = {{"force", "true"}, {"name", name}};
  inverse.expect = git_domain::operations::UndoExpectation{{{ref, *left}}, std::nullopt};
  return inverse;
}

}  // namespace family

}  // namespace operation_orchestrator::operations
