// Previews of commit, amend, stage, unstage, the branch types, tag-create and
// lost-work-recover.

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "plan_arms.hpp"

namespace operation_orchestrator::plan::arms {

namespace {

// Shared by the set-upstream and unset-upstream arms below, since both edit branch configuration
// and leave refs, commits and files alone.
constexpr std::string_view kTrackingOnly =
    "Only this branch's local Git tracking configuration changes; commits and files are not touched.";

}  // namespace

// Plans both commit and amend, told apart by ctx.type. A failed check is recorded in parts as an
// unmet precondition instead of being returned as an error, so the caller still gets a full
// preview to show. The order matters near the end: published and new_branch decide risk_level, and
// the rollback text and checkpoint scope are then derived from it.
Status commit(const PlanContext& ctx, PlanParts& parts) {
  const bool amend = ctx.type == T::Amend;
  const auto new_branch = params_opt(ctx.params, "newBranchName");
  // An amend passes with nothing staged because it can still replace the tip's message; a plain
  // commit needs at least one staged file.
  add(parts, "Staged changes exist (or amending the tip commit)", ctx.dirty().staged > 0 || amend);
  // When the staged paths were already read for this plan, HEAD is taken from the same reads, so
  // both describe one moment. In that case an empty reads->head stays empty and Git is not asked
  // again.
  const bool basis_read = ctx.reads != nullptr && ctx.reads->staged_paths.has_value();
  const auto head = basis_read ? ctx.reads->head : rev_parse(ctx.git, "HEAD");
  if (amend) add(parts, "HEAD resolves to a commit that can be amended", head.has_value());
  // The check exists only when the caller sent beforeHead. If HEAD does not resolve, the
  // precondition fails instead of being skipped.
  if (const auto before = gitops::params_exact(ctx.params, "beforeHead")) {
    add(parts, "HEAD still matches the commit basis captured by the caller", head && *head == *before);
  }
  // A message-only amend sends its index tree under a different key. The conditional applies to
  // the whole `amend && ...` test, so a plain commit uses expectedTree even if messageOnly is set.
  const std::string tree_key =
      amend && params_bool(ctx.params, "messageOnly") ? "messageOnlyIndexTree" : "expectedTree";
  if (const auto tree = gitops::params_exact(ctx.params, tree_key)) {
    // Starts as false so that a missing index tree, a value that is not a full object id, or a Git
    // call that cannot run all count as a mismatch.
    bool matches = false;
    // The shortcut covers expectedTree only; a tree given as messageOnlyIndexTree goes through
    // diff-index even when the basis has been read.
    if (basis_read && tree_key == "expectedTree") {
      // The tree was just written from the index in this same phase.
      matches = ctx.reads->index_tree && *ctx.reads->index_tree == *tree;
    } else if (git_native_adapter::ops::is_full_oid(*tree)) {
      // With --quiet, diff-index exits 0 when the index equals the tree and 1 when it differs. A
      // difference is thus an ordinary answer here, which is why the call has to tolerate a
      // failing exit code.
      auto out = ctx.git.run_allow_failure({"diff-index", "--cached", "--quiet", *tree, "--"});
      matches = out && out->success();
    }
    add(parts, "The staged index still matches the tree captured by the caller", matches);
  }
  bool published = false;
  if (amend) {
    // The answer has two layers: an empty outer value means the lookup failed, while an empty
    // inner value means it worked and found no remote ref containing the tip. Only the second
    // leaves published false.
    const auto answer = gitops::read_first_remote_ref_containing(ctx.git, head.value_or(""));
    if (!answer) {
      // Not knowing whether the tip is published is planned like a published
      // tip: with a checkpoint.
      published = true;
      parts.provider_policy_warnings.push_back(
          "Whether the tip commit is already on a remote could not be checked; amending may rewrite published "
          "history.");
    } else if (*answer) {
      published = true;
      parts.provider_policy_warnings.push_back(textf(
          "The tip commit is already reachable from {}; amending rewrites published history and needs a force push "
          "to publish.",
          **answer));
    }
  }
  if (new_branch) {
    add(parts, textf("Branch {} does not already exist", in_quotes(*new_branch)),
        !rev_parse(ctx.git, "refs/heads/" + *new_branch));
    // A commit onto a new branch is Caution whatever published says, so it gets the checkpoint
    // wording further down.
    parts.risk_level = RiskLevel::Caution;
    // Both ids are empty: the branch does not exist yet, and the id of the commit it will point to
    // is unknown until that commit is made.
    parts.ref_movements.push_back({"refs/heads/" + *new_branch, std::nullopt, std::nullopt});
  } else {
    // published can only become true for an amend, so a plain commit on the current branch is
    // Safe. Amending a tip that origin/main already contains gives Caution; amending a purely
    // local tip gives Safe.
    parts.risk_level = published ? RiskLevel::Caution : RiskLevel::Safe;
    parts.ref_movements.push_back({ctx.head, head, std::nullopt});
  }
  // Reuses the hook count from the earlier reads when there is one, and otherwise counts the hooks
  // now.
  const std::uint64_t hooks =
      ctx.reads != nullptr && ctx.reads->hooks ? *ctx.reads->hooks : gitops::executable_hooks(ctx.git);
  if (hooks > 0) {
    parts.provider_policy_warnings.push_back(
        textf("{} repo hook(s) exist in .git/hooks. They do NOT run during app-driven commits (the app uses git "
             "commit-tree; terminal commits are untouched).",
             hooks));
  }
  if (new_branch) {
    parts.summary =
        textf("{} staged file(s) become a new commit on a new branch named {}.", ctx.dirty().staged, shown(*new_branch));
  } else if (amend) {
    parts.summary = "The tip commit will be replaced by a new commit with the staged changes.";
  } else {
    parts.summary = textf("{} staged file(s) become a new commit on {}.", ctx.dirty().staged, shown(short_ref(ctx.head)));
  }
  parts.working_tree_implication = kTreeUntouched;
  // The rollback promise must match the risk level: only the Caution path mentions a checkpoint to
  // restore, while a Safe commit is told that app-driven Undo is unavailable. A change to the risk
  // rules above therefore also changes what the user is told about undoing.
  if (parts.risk_level == RiskLevel::Caution) {
    set_rollback(parts, {"Restore the pre-commit checkpoint from the Activity center"}, true);
  } else {
    set_rollback(parts, {}, false,
                 "No checkpoint is captured for a safe commit; manual Git recovery remains possible, but app-driven "
                 "Undo is unavailable.");
  }
  parts.simulation_confidence = SimulationConfidence::High;
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

// Handles stage and unstage, which differ here only in the verb. The params come in one of two
// shapes: a partial-diff request that selects changes inside one file, or a list of whole paths.
// The partial form is tried first, and the path list is read only when no such request is present.
// Malformed params end the preview early with the error.
Status stage(const PlanContext& ctx, PlanParts& parts) {
  const std::string verb = ctx.type == T::Stage ? "stage" : "unstage";
  KVR_TRY(const auto request, commands::partial_diff_request(ctx.params));
  if (request) {
    add(parts, "The selected diff still matches the index and working tree you reviewed", true);
    parts.risk_level = RiskLevel::Safe;
    // The plural follows the selection count: 1 gives "change", any other number gives "changes".
    parts.summary = textf("{} the selected change{} in {}.", verb, request->selections.size() == 1 ? "" : "s",
                         git_domain::text::display_name(request->path));
    parts.working_tree_implication = "Only the Git index changes; your working-tree file stays as it is.";
  } else {
    KVR_TRY(const auto paths, gitops::param_paths(ctx.params));
    // The helper returns a finished precondition, so it is appended directly and not through
    // add().
    parts.preconditions.push_back(no_operation_in_progress(ctx.git));
    parts.risk_level = RiskLevel::Safe;
    parts.summary = textf("{} {} selected file{}.", verb, paths.size(), paths.size() == 1 ? "" : "s");
    parts.working_tree_implication = "Only the Git index changes; your working-tree files stay as they are.";
  }
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Safe);
  return git_domain::ok();
}

namespace {

// Plans a checkout of any ref, with or without stashing first. The target is resolved once, and
// that id feeds the blocking check, the detached-commit note, the HEAD movement and the short id
// in the summary.
Status plan_switch(const PlanContext& ctx, PlanParts& parts) {
  KVR_TRY(const std::string ref, params_get(ctx.params, "ref"));
  const std::string from = params_opt(ctx.params, "fromBranch").value_or("current branch");
  const bool stash = params_bool(ctx.params, "stash");
  // The ^{commit} suffix peels an annotated tag down to its commit and makes refs to other object
  // kinds, such as a blob, fail to resolve.
  const auto target = ctx.resolve(ref + "^{commit}");
  add(parts, textf("{} resolves to a commit", named_rev(ctx.git, ref, in_quotes(ref))), target.has_value());
  // An unresolved target also takes this branch. Its own precondition has already failed above,
  // and without a target there are no paths to compare, so the local-changes check is not reported
  // as a second failure.
  if (stash || !target) {
    // A stash carries every local change out of the way first.
    add(parts, "Local changes do not block the checkout", true);
  } else {
    // The paths HEAD and the target differ in: the objects alone decide.
    const auto touched = ctx.ref_answer<std::vector<std::string>>("paths HEAD " + *target, [&] {
      // --no-renames lists a moved file under both its old and its new path, since a checkout
      // touches both. -z separates names with NUL so unusual characters arrive unquoted, and the
      // closing "--" stops Git from reading a revision as a path. The key above uses the resolved
      // id and not the ref name, so a branch that has moved is asked about under a new key.
      return ls_files(ctx.git, {"diff", "--name-only", "-z", "--no-renames", "HEAD", *target, "--"});
    });
    add_local_changes_precondition(parts, "checkout", local_changes_in_the_way(ctx, touched, false),
                                   "Local changes do not block the checkout");
  }
  // Read before the movement is recorded, because it is the starting point both for the note on
  // commits a detached HEAD would leave behind and for the HEAD entry below.
  const auto head = ctx.resolve("HEAD");
  (void)note_detached_commits_left(ctx, head, target, parts);
  parts.ref_movements.push_back({"HEAD", head, target});
  if (stash) {
    // The order carries the meaning: stash, check out, then pop on the new branch. Untracked files
    // are included because they too can block a checkout. Going from main to topic, the stash
    // message reads "WIP on main before switching to topic".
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

// Plans getting onto a local branch that tracks a remote one, either by creating it or by
// switching to one that already exists. Preconditions accumulate, so the preview can show several
// unmet ones together, for example a wrong upstream and a branch held by another worktree.
Status plan_checkout_remote(const PlanContext& ctx, PlanParts& parts) {
  KVR_TRY(const std::string remote_ref, params_get(ctx.params, "remoteRef"));
  KVR_TRY(const std::string local, params_get(ctx.params, "localBranch"));
  const std::string from = params_opt(ctx.params, "fromBranch").value_or("current branch");
  const bool stash = params_bool(ctx.params, "stash");
  const auto target = rev_parse(ctx.git, remote_ref + "^{commit}");
  add(parts, textf("{} resolves to a commit", in_quotes(remote_ref)), target.has_value());
  // This one answer selects the ref movements, the command line, the summary and the rollback
  // steps below, so those stay consistent with each other.
  const bool exists = gitops::local_branch_exists(ctx.git, local);
  if (exists) {
    const auto upstream = gitops::upstream_of_branch(ctx.git, local);
    // An existing local branch is acceptable only if its upstream is exactly the requested remote
    // ref. If topic tracks fork/topic and origin/topic was asked for, the check fails, so the plan
    // never retargets a branch silently.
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
  // Git refuses to check out one branch in two worktrees. The entry is added only when there is a
  // conflict; otherwise the preview says nothing about worktrees.
  if (const auto elsewhere = gitops::branch_checked_out_elsewhere(ctx.git, local)) {
    add(parts,
        textf("{} is checked out in another worktree at {}; open that worktree, or create a new one", in_quotes(local),
             shown(*elsewhere)),
        false);
  }
  parts.ref_movements.push_back({"HEAD", rev_parse(ctx.git, "HEAD"), target});
  // The empty old id marks a ref that is being created, so the entry is left out when the local
  // branch already exists.
  if (!exists) parts.ref_movements.push_back({"refs/heads/" + local, std::nullopt, target});
  // `checkout -b` rejects a name that is already taken, so an existing branch needs the plain
  // form. For a new one, --track sets the upstream in the same command.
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
  // Deleting the local branch is offered as a rollback step only when this operation creates it; a
  // branch that was there before must not be listed for deletion.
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

// Plans a branch deletion. The risk starts as Safe and rises to Destructive when commits would be
// stranded or when that cannot be determined; the force requirement, the alternative and the
// checkpoint scope follow from that result.
Status plan_delete(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  KVR_TRY(const std::string name, params_get(ctx.params, "name"));
  const std::string ref = "refs/heads/" + name;
  const auto tip = rev_parse(ctx.git, ref);
  add(parts, textf("Branch {} exists", shown(name)), tip.has_value());
  const auto current = ctx.current_branch();
  // With no current branch, as on a detached HEAD, nothing can clash and the check passes.
  add(parts, "Not the currently checked-out branch", !current || *current != name);
  // The commits only this branch reaches; "unknown" must not read as "none".
  std::optional<gitops::UnreachableSample> stranded = gitops::UnreachableSample{};
  // stranded now has three meanings: a count of 0 is "none", a higher count is "some", and an
  // empty optional is "could not tell". A branch with no tip keeps the initial zero, because its
  // missing existence has already been recorded as a failed precondition.
  if (tip) stranded = gitops::commits_only_on(ctx.git, *tip, ref, {});
  if (stranded) {
    // This list comes from the sample, whereas the messages below take their number from count,
    // not from the length of the list.
    for (const auto& entry : stranded->sample) parts.commits_unreachable.push_back({entry.oid, entry.subject, false});
  }
  const bool force = params_bool(ctx.params, "force");
  // Unknown counts as a loss. With count 3 and no force, the plan becomes Destructive with an
  // unmet confirmation; with count 0, force is not consulted at all.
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
  // An empty new id marks the ref as removed. The tip is kept as the old id because the rollback
  // step recreates the branch from it.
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
  // Taken from parts.risk_level and not from a constant, since only the checks above settle
  // whether this deletion is Safe or Destructive.
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

}  // namespace

// Entry point for the branch operations. Switching, remote checkout and deletion go to the helpers
// above, while create, rename and the two upstream changes are planned inline. A type that is not
// listed returns ok and leaves parts as it was.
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
      // Without a switch only a new ref appears: HEAD and the files stay put, the risk remains
      // Safe and no checkpoint is planned, so the arm can return here.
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
      // Commit ids are compared, not names: starting from main while HEAD is on the same commit
      // still means unchanged files. If either id is missing, the text falls back to saying that
      // files may change.
      const auto head = rev_parse(ctx.git, "HEAD");
      parts.working_tree_implication =
          start_id && head && *start_id == *head
              ? "The new branch starts at the current commit, so your files stay as they are; only the checked-out "
                "branch changes."
              : textf("Your files change to match {}; local changes travel with you unless they conflict with it.",
                      shown(start));
      // Replaces the Safe level set at the start of this case, because from here on the plan
      // includes a checkout.
      parts.risk_level = RiskLevel::Caution;
      set_rollback(parts, {"Check out the previous branch again", textf("Delete branch {}", shown(name))}, true);
      parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
      return git_domain::ok();
    }
    // A rename is shown as two ref movements sharing one id: the old name goes from the tip to
    // nothing, and the new name from nothing to that same tip. No commit changes, so renaming back
    // undoes it and no checkpoint is needed.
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
    // The three params are trimmed before use because they are joined into ref names and compared
    // exactly; a stray space would make an existing remote or branch look missing.
    case T::BranchSetUpstream: {
      KVR_TRY(const std::string raw_branch, params_get(ctx.params, "branch"));
      KVR_TRY(const std::string raw_remote, params_get(ctx.params, "remote"));
      KVR_TRY(const std::string raw_upstream, params_get(ctx.params, "upstreamBranch"));
      const std::string name = trimmed(raw_branch);
      const std::string remote_name = trimmed(raw_remote);
      const std::string upstream_branch = trimmed(raw_upstream);
      // The present upstream is read up front because it decides both the summary (set, unchanged
      // or changed) and the rollback step.
      const auto current = gitops::upstream_of_branch(ctx.git, name);
      add(parts, textf("Local branch {} exists", in_quotes(name)), rev_parse(ctx.git, "refs/heads/" + name).has_value());
      add(parts, textf("Remote {} is configured", in_quotes(remote_name)), gitops::remote_exists(ctx.git, remote_name));
      add(parts, textf("Remote-tracking branch {} exists (fetch it first if needed)", in_quotes(remote_name + "/" + upstream_branch)),
          rev_parse(ctx.git, "refs/remotes/" + remote_name + "/" + upstream_branch).has_value());
      parts.risk_level = RiskLevel::Safe;
      // Built in the same remote/branch form the current upstream is compared in: remote origin
      // and branch main give origin/main, and a branch already tracking that is reported as such,
      // not as a change.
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
      // Undoing means going back to the earlier state: restore the former upstream if there was
      // one, otherwise remove the one being set.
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
    // The previous upstream is needed to describe the way back. If there is none, the "has a
    // tracking branch" precondition fails and the rollback is marked unavailable, as there is
    // nothing to restore.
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

// Plans tag creation, and treats any other type as a lost-work recovery. Both only add a ref, so
// both are Safe, and undoing them means deleting that ref.
Status tag_or_recover(const PlanContext& ctx, PlanParts& parts) {
  if (ctx.type == T::TagCreate) {
    parts.risk_level = RiskLevel::Safe;
    KVR_TRY(const std::string name, params_get(ctx.params, "name"));
    const bool sign = params_bool(ctx.params, "sign");
    // A message or a signature needs a tag object to hold it, so either one makes the tag
    // annotated even when the annotated flag is off. With none of the three, the tag is
    // lightweight.
    const bool annotated = params_bool(ctx.params, "annotated") || params_opt(ctx.params, "message") || sign;
    add(parts, textf("No existing tag named {}", in_quotes(name)), !rev_parse(ctx.git, "refs/tags/" + name));
    const std::string target = params_opt(ctx.params, "target").value_or("HEAD");
    parts.ref_movements.push_back({"refs/tags/" + name, std::nullopt, rev_parse(ctx.git, target)});
    const std::string at = named_rev(ctx.git, target, shown(target));
    // Signing is tested first because it also sets annotated; in the opposite order a signed tag
    // would be summarised as merely annotated.
    if (sign) {
      parts.summary = textf("Create a signed annotated tag {} at {}.", shown(name), at);
    } else if (annotated) {
      parts.summary = textf("Create an annotated tag {} at {}.", shown(name), at);
    } else {
      parts.summary = textf("Create a lightweight tag {} at {}.", shown(name), at);
    }
    parts.working_tree_implication = kTreeUntouched;
    if (sign) {
      parts.provider_policy_warnings.push_back(
          "Git uses the signing identity configured on this computer. If that identity or its agent is unavailable, "
          "Git will reject the tag and no ref is created.");
    }
    set_rollback(parts, {textf("Delete tag {}", shown(name))}, true);
    parts.simulation_confidence = SimulationConfidence::Deterministic;
    parts.checkpoint_scope = kNoCheckpoint;
    return git_domain::ok();
  }
  // From here on the operation is a recovery: a new branch is placed on a commit that was found as
  // lost work, which makes it reachable again without moving any existing ref.
  KVR_TRY(const std::string candidate, params_get(ctx.params, "candidateOid"));
  KVR_TRY(const std::string name, params_get(ctx.params, "branchName"));
  // The ^{commit} suffix forces Git to open the object. A bare full-length id can be accepted by
  // rev-parse even when the object is gone, for instance after garbage collection, and the check
  // would then prove nothing.
  const auto target = rev_parse(ctx.git, candidate + "^{commit}");
  add(parts, "The selected lost-work candidate still resolves to a commit", target.has_value());
  // The recovery relies on the name being free: the movement below has an empty old id, and the
  // checkpoint text says that no ref is overwritten.
  add(parts, textf("Recovery branch {} does not already exist", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
  parts.risk_level = RiskLevel::Safe;
  parts.ref_movements.push_back({"refs/heads/" + name, std::nullopt, target});
  parts.summary = textf("Create a new recovery branch {} at the selected commit.", in_quotes(name));
  parts.working_tree_implication = "Your current branch, working files, and remotes are not changed.";
  set_rollback(parts, {textf("Delete the new local branch {} if it is no longer needed.", in_quotes(name))}, true);
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = "No checkpoint (a new branch is created without overwriting any ref)";
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms
