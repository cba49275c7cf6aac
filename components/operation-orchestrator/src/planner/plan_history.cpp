// Previews of the worktree types and maintenance, the stash types, merge,
// rebase, interactive rebase, cherry-pick, revert and sequencer control.

#include <limits>

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "plan_arms.hpp"

namespace operation_orchestrator::plan::arms {

using Kind = git_domain::OperationInProgressKind;

namespace {

// Shared by merges that are not fast-forwards and by plain rebases; interactive rebase states its
// own limits instead.
constexpr std::string_view kConflictDepends = "Conflict outcome depends on the actual file contents.";

// The paths a list of commits changes against their parents (the given
// mainline parent of a merge commit).
std::vector<std::string> paths_changed_by(const GitCli& git, const std::vector<std::string>& oids,
                                          const std::optional<std::string>& mainline) {
  // Paths are appended commit by commit, so a file touched by two commits is listed twice.
  std::vector<std::string> paths;
  for (const auto& oid : oids) {
    // With mainline "1" a commit is compared with its first parent, oid^1. Without one, diff-tree
    // compares it with its own parent, and --root lets a parentless commit list its files too.
    // Renames are turned off so that both the old and the new path appear, since local changes at
    // either can be in the way.
    auto changed = mainline ? ls_files(git, {"diff", "--name-only", "-z", "--no-renames", oid + "^" + *mainline, oid, "--"})
                            : ls_files(git, {"diff-tree", "-r", "--root", "--no-commit-id", "--name-only", "-z",
                                             "--no-renames", oid, "--"});
    paths.insert(paths.end(), std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()));
  }
  return paths;
}

// Plans the removal of a linked worktree. The risk starts as Safe and rises to Destructive when
// that worktree holds uncommitted changes, which also adds the demand for a confirmed force. A
// path that is not registered still gets a full plan, with its first precondition unmet.
Status plan_worktree_remove(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  KVR_TRY(const std::string path, params_get(ctx.params, "path"));
  const auto registered = worktree_at_path(ctx.git, path);
  add(parts, textf("{} is a registered worktree", in_quotes(path)), registered.has_value());
  std::size_t dirty = 0;
  if (registered) {
    // Status has to run inside the linked worktree, not the one the plan was asked for, so a
    // second git handle is opened there with the same program and safe mode. An error from this
    // status ends the plan instead of passing for zero dirty files.
    const GitCli inner(ctx.git.program(), registered->path, ctx.git.safe_mode());
    KVR_TRY(const std::string status, gitops::status_porcelain_v2_read_only(inner, false));
    const auto parsed = parsers::status_porcelain_v2(status);
    dirty = distinct_changed_paths(parsed.staged, parsed.unstaged, parsed.untracked, parsed.conflicted).size();
  }
  if (dirty > 0) {
    parts.risk_level = RiskLevel::Destructive;
    // Added just for a dirty worktree: git refuses to remove one without force, so the plan asks
    // for the "force" parameter here and leaves a worktree with no changes free of the question.
    add(parts, textf("{} dirty file(s) in the worktree: force removal confirmed", dirty), params_bool(ctx.params, "force"));
  }
  // The worktree folder itself stands for everything in it; its files are not listed one by one.
  parts.files_deleted = {path};
  parts.summary = textf("Worktree {} is removed from disk{}.", shown(path),
                       dirty > 0 ? " with its uncommitted changes; those changes are not recoverable by the app" : "");
  parts.working_tree_implication = "The main worktree is not touched.";
  set_rollback(parts, {}, false,
               dirty > 0 ? "The app does not capture files from the linked worktree, so its uncommitted changes cannot "
                           "be restored after forced removal."
                         : "The app cannot automatically recreate a removed linked worktree; add it again manually if "
                           "needed.");
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = "No checkpoint (linked-worktree contents are outside the main-worktree checkpoint scope).";
  return git_domain::ok();
}

// A stash entry as its list shows it: the words it was saved with (git's
// "On main: " or "WIP on main: " before them left out; the branch is not
// what the user named it by) and its place in the list. Its place alone when
// its words cannot be read.
std::string stash_named(const GitCli& git, const std::string& index, const std::optional<std::string>& entry) {
  // The index counts from zero and the text from one, so index "0" reads as "number 1 in the stash
  // list". An index that does not parse as a number is shown as it was given, inside stash@{}.
  const auto number = gitops::parse_unsigned(index, std::numeric_limits<std::uint32_t>::max());
  const std::string place =
      number ? textf("number {} in the stash list", *number + 1) : textf("stash@{{{}}} in the stash list", index);
  // An entry that did not resolve, or whose subject cannot be read, leaves the words empty, and
  // the last line then falls back to the place alone.
  std::string words = entry ? gitops::commit_subject(git, *entry).value_or("") : std::string();
  for (const std::string_view lead : {"WIP on ", "On "}) {
    if (!words.starts_with(lead)) continue;
    // Git allows no colon in a branch name, so the first ": " ends the lead and later ones belong
    // to the user's words: "On main: fix: login" becomes "fix: login". The break below stops a
    // second lead from being cut out of the message itself.
    if (const auto colon = words.find(": "); colon != std::string::npos) words = words.substr(colon + 2);
    break;
  }
  words = std::string(git_domain::text::trim(words));
  return words.empty() ? textf("the stash {}", place) : textf("the stash {} ({})", in_quotes(words), place);
}

// `text` with its first letter a capital, to open a sentence.
std::string sentence(std::string text) {
  // Changes an ASCII lower-case letter and nothing else, so an empty text, or one that opens with
  // a quote or a multi-byte character, comes back unchanged.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

// Picks the preview by operation type and fills the parts in place. Preconditions are recorded
// with their result and do not stop the plan, so a caller sees every unmet one together; an error
// is returned when a required parameter cannot be read. A type without a case here leaves the
// parts as they were.
Status worktree(const PlanContext& ctx, PlanParts& parts) {
  switch (ctx.type) {
    case T::WorktreeCreate: {
      KVR_TRY(const std::string raw_path, params_get(ctx.params, "path"));
      KVR_TRY(const std::string raw_branch, params_get(ctx.params, "branch"));
      const std::string path = trimmed(raw_path);
      const std::string name = trimmed(raw_branch);
      const bool create = params_bool(ctx.params, "createBranch");
      const std::string start = params_opt(ctx.params, "startPoint").value_or("HEAD");
      add(parts, textf("{} is not already a registered worktree", in_quotes(path)), !worktree_at_path(ctx.git, path));
      if (create) {
        // The full refs/heads/ name is looked up, so a tag or a remote-tracking branch with the
        // same short name does not count as a clash.
        add(parts, textf("No local branch named {} exists", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
        // The ^{commit} suffix peels an annotated tag down to its commit and makes names of trees
        // or blobs fail. The start point is HEAD when the request gives none.
        const auto start_id = rev_parse(ctx.git, start + "^{commit}");
        add(parts, textf("{} resolves to a commit", in_quotes(start)), start_id.has_value());
        // No old value marks a branch that is created. The new value is the resolved start point,
        // and stays empty when that did not resolve.
        parts.ref_movements.push_back({"refs/heads/" + name, std::nullopt, start_id});
        parts.summary = textf("Create linked worktree {} on new branch {} from {}.", in_quotes(path), in_quotes(name), shown(start));
        // The order in this text matters: git refuses to delete a branch while a worktree has it
        // checked out, so the worktree has to go first.
        set_rollback(parts, {textf("Remove worktree {}, then delete branch {} if it is no longer needed.", in_quotes(path), in_quotes(name))},
                     true);
      } else {
        add(parts, textf("Existing branch {} is available for a linked worktree", in_quotes(name)),
            rev_parse(ctx.git, "refs/heads/" + name).has_value());
        parts.summary = textf("Create linked worktree {} for existing branch {}.", in_quotes(path), in_quotes(name));
        set_rollback(parts, {textf("Remove worktree {}.", in_quotes(path))}, true);
      }
      parts.risk_level = RiskLevel::Safe;
      parts.working_tree_implication =
          "A new directory is checked out. The current worktree, its branch, and its files are not touched.";
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope =
          "No checkpoint (a new linked worktree and optional new branch are created without overwriting existing "
          "work).";
      return git_domain::ok();
    }
    case T::WorktreeRemove: return plan_worktree_remove(ctx, parts);
    case T::WorktreeLock:
    case T::WorktreeUnlock: {
      const bool lock = ctx.type == T::WorktreeLock;
      KVR_TRY(const std::string raw_path, params_get(ctx.params, "path"));
      const std::string path = trimmed(raw_path);
      const auto found = worktree_at_path(ctx.git, path);
      add(parts, textf("{} is a registered worktree", in_quotes(path)), found.has_value());
      // One comparison serves both directions. For a lock the flag is true, so an unlocked
      // worktree (false != true) passes; for an unlock it is false, so a locked one (true !=
      // false) passes. An unregistered path fails both ways.
      add(parts, lock ? "The worktree is not already locked" : "The worktree is currently locked",
          found && found->locked != lock);
      parts.risk_level = RiskLevel::Safe;
      parts.summary = lock ? textf("Lock linked worktree {} so Git worktree prune will leave it registered.", in_quotes(path))
                           : textf("Unlock linked worktree {} so Git can prune it when appropriate.", in_quotes(path));
      parts.working_tree_implication = "No files, commits, or branch tips change.";
      set_rollback(parts, {lock ? textf("Unlock worktree {}.", in_quotes(path)) : textf("Lock worktree {} again.", in_quotes(path))}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = "No checkpoint (worktree registration metadata only).";
      return git_domain::ok();
    }
    // The number of stale records shapes the wording and is not a precondition, since a prune with
    // nothing to remove does no harm.
    case T::WorktreePrune: {
      std::size_t prunable = 0;
      if (auto entries = gitops::worktree_entries(ctx.git)) {
        for (const auto& entry : *entries) prunable += entry.prunable_reason.has_value() ? 1 : 0;
      }
      parts.risk_level = RiskLevel::Caution;
      parts.summary = prunable > 0 ? textf("Prune {} stale worktree registration record(s).", prunable)
                                   : std::string("Prune stale worktree registration records. Git currently reports "
                                                 "none, so this should be a no-op.");
      parts.working_tree_implication =
          "Git removes stale administrative records only; it does not remove a healthy registered worktree.";
      set_rollback(parts, {}, false,
                   "A pruned stale registration can be recreated only by adding or registering its worktree again.");
      parts.simulation_confidence = SimulationConfidence::High;
      parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
      return git_domain::ok();
    }
    case T::Maintenance: {
      parts.risk_level = RiskLevel::Safe;
      // Two different jobs share this type. A "task" parameter means a git maintenance task and
      // keeps the Safe risk set above; without it the request is a sparse-checkout change, which
      // takes files out of the worktree and is therefore raised to Caution.
      if (const auto task = params_opt(ctx.params, "task")) {
        parts.summary = textf("Native maintenance task: git maintenance run --task={}.", *task);
        parts.working_tree_implication = "Derived caches/registration metadata only; no object data or refs change.";
        set_rollback(parts, {}, false,
                     "No app rollback is offered for maintenance tasks. Derived caches rebuild on demand; a pruned "
                     "stale worktree registration is not captured by a safe-operation checkpoint.");
      } else {
        parts.risk_level = RiskLevel::Caution;
        parts.summary = textf("Sparse-checkout paths set to: {}.", params_opt(ctx.params, "sparsePaths").value_or(""));
        parts.working_tree_implication =
            "Files outside the sparse set are removed from the worktree (still in the repository); files newly in "
            "scope are checked out.";
        parts.checkpoint_scope =
            "Light checkpoint protects refs, HEAD, index metadata, staged + working patches; it does not capture the "
            "previous sparse definition.";
        set_rollback(parts, {}, false,
                     "The previous sparse path definition and cone mode are not recorded in the journal, so the app "
                     "cannot restore the former worktree shape. Record `git sparse-checkout list` and the sparse mode "
                     "externally before proceeding if manual recovery is required.");
      }
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      return git_domain::ok();
    }
    default: break;
  }
  return git_domain::ok();
}

// Creating and clearing are handled first because they do not address a single entry. The types
// after them share the lookup of one entry and the check that it is still the reviewed one, and
// then differ in risk, wording and rollback.
Status stash(const PlanContext& ctx, PlanParts& parts) {
  if (ctx.type == T::StashCreate) {
    const auto changes = ctx.dirty().staged + ctx.dirty().unstaged + ctx.dirty().untracked;
    parts.risk_level = RiskLevel::Safe;
    add(parts, "There are local changes to stash", changes != 0);
    // The old value is the present top of the stash, or none if there is no stash yet. The new one
    // stays empty because the stash commit does not exist before the run.
    parts.ref_movements.push_back({"refs/stash", rev_parse(ctx.git, "refs/stash"), std::nullopt});
    parts.summary = textf("{} changed file(s) are set aside as a new stash entry; your worktree becomes clean.", changes);
    parts.working_tree_implication = "Tracked modifications are reverted from the worktree (kept in the stash).";
    set_rollback(parts, {"Apply and drop the stash entry created"}, true);
    parts.simulation_confidence = SimulationConfidence::Deterministic;
    parts.checkpoint_scope = kNoCheckpoint;
    return git_domain::ok();
  }
  if (ctx.type == T::StashClear) {
    std::size_t count = 0;
    // A count that cannot be read stays at zero, so the precondition below fails and the clear is
    // not presented as ready.
    if (auto entries = gitops::stash_entry_count(ctx.git)) count = *entries;
    add(parts, "At least one stash entry exists", count != 0);
    parts.risk_level = RiskLevel::Destructive;
    // The ending follows the count: 1 gives "entry", 0 or 3 gives "entries".
    parts.summary = textf("Permanently remove all {} stash entr{}.", count, count == 1 ? "y" : "ies");
    parts.working_tree_implication = "Your working tree is not touched.";
    set_rollback(parts, {}, false,
                 "Git may retain cleared stash objects in its reflog temporarily, but the app cannot promise that "
                 "recovery.");
    parts.simulation_confidence = SimulationConfidence::Deterministic;
    parts.checkpoint_scope = "No checkpoint (clearing a stash intentionally removes its ref and reflog entries).";
    return git_domain::ok();
  }
  // Index 0 is the newest entry, the one git's own stash commands take when none is named.
  const std::string index = params_opt(ctx.params, "index").value_or("0");
  const auto entry = rev_parse(ctx.git, "stash@{" + index + "}");
  // Required, unlike the index: without the object id the user reviewed, the plan ends with an
  // error here.
  KVR_TRY(const std::string reviewed, params_get(ctx.params, "stashOid"));
  const std::string named = stash_named(ctx.git, index, entry);
  add(parts, textf("{} exists", sentence(named)), entry.has_value());
  // Stash places shift. If another stash is pushed after the review, the reviewed entry moves from
  // stash@{0} to stash@{1} and the index now names different work. Comparing object ids catches
  // this, where the existence check above would still pass.
  add(parts, "The selected stash entry still resolves to the object reviewed before confirmation",
      entry && *entry == reviewed);
  switch (ctx.type) {
    case T::StashBranch: {
      KVR_TRY(const std::string raw_branch, params_get(ctx.params, "branch"));
      const std::string name = trimmed(raw_branch);
      add(parts, textf("No local branch named {} exists", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf(
          "Create branch {} at the stash base, apply {}, and drop it only if Git applies it successfully.",
          in_quotes(name), named);
      parts.working_tree_implication =
          "HEAD switches to the new branch and its working tree receives the saved changes. Conflicts stop for "
          "resolution without dropping the stash.";
      set_rollback(parts,
                   {"Switch back to the original branch and delete the new branch after checking its applied changes."},
                   true);
      parts.simulation_confidence = SimulationConfidence::High;
      break;
    }
    case T::StashApply: {
      // The first parent of a stash commit is the commit it was made on, so this diff lists the
      // tracked paths the stash changes, and local edits are checked against those. An entry that
      // did not resolve has nothing to compare, and its failed precondition is already noted
      // above.
      if (entry) {
        add_local_changes_precondition(
            parts, "stash apply",
            local_changes_in_the_way(
                ctx, ls_files(ctx.git, {"diff", "--name-only", "-z", "--no-renames", *entry + "^1", *entry, "--"}),
                false));
      }
      parts.risk_level = RiskLevel::Caution;
      // The two options add their clauses independently. With both set the sentence reads "... is
      // applied to your worktree, its staged changes staged again, and dropped on success."; with
      // neither it ends after "worktree".
      parts.summary = textf("{} is applied to your worktree{}{}.", sentence(named),
                           params_bool(ctx.params, "restoreIndex") ? ", its staged changes staged again," : "",
                           params_bool(ctx.params, "pop") ? " and dropped on success" : "");
      parts.working_tree_implication = "Conflicts are possible if files changed since the stash was created.";
      set_rollback(parts, {"Reset the worktree from the journal's pre-state"}, true);
      parts.simulation_confidence = SimulationConfidence::High;
      break;
    }
    // Any type not handled above is planned as a drop of the entry, so a new stash type needs its
    // own case before this one.
    default: {
      parts.risk_level = RiskLevel::Destructive;
      parts.summary =
          textf("{} is dropped. Its changes remain findable via the stash reflog until it expires.", sentence(named));
      parts.working_tree_implication = "Your worktree is not touched.";
      set_rollback(parts, {"Recover the dropped entry from the stash reflog (time-limited)"}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
  }
  // Has to follow the switch, since the scope is derived from the risk level that each case sets.
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

// Previews the operations that add or replay commits on the current branch. HEAD is read once,
// before the switch, as the old value of the ref movement in each case; it is empty in a
// repository with no commit yet. The new value is left empty because the resulting commit is not
// known until git has run.
Status history(const PlanContext& ctx, PlanParts& parts) {
  const auto head = rev_parse(ctx.git, "HEAD");
  switch (ctx.type) {
    case T::Merge: {
      KVR_TRY(const std::string ref, params_get(ctx.params, "ref"));
      parts.preconditions.push_back(no_operation_in_progress(ctx.git));
      add(parts, textf("{} resolves to a commit", in_quotes(ref)), rev_parse(ctx.git, ref + "^{commit}").has_value());
      // The branch can simply move forward when its tip is already an ancestor of the other side.
      // Without a HEAD commit the test is skipped and counts as false.
      const bool fast_forward = head && gitops::is_ancestor(ctx.git, *head, ref);
      const auto incoming = gitops::commit_list(ctx.git, "HEAD", ref, 10);
      // The noFf option asks for a merge commit even where the branch could just move forward, so
      // the local-changes check must be told about that as well.
      const bool merge_commit = !fast_forward || params_bool(ctx.params, "noFf");
      // Three dots compare the merge base with the incoming ref, so the paths are those the other
      // side changed. Files changed just on the current branch do not count as being in the way.
      add_local_changes_precondition(
          parts, "merge",
          local_changes_in_the_way(
              ctx, ls_files(ctx.git, {"diff", "--name-only", "-z", "--no-renames", "HEAD..." + ref, "--"}),
              merge_commit));
      parts.risk_level = RiskLevel::Caution;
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
      // A fast-forward combines no file contents and cannot conflict, so the caveat is left to
      // real merges, whose confidence is lowered to Advisory.
      if (!fast_forward) parts.simulation_limitations = std::string(kConflictDepends);
      parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
      return git_domain::ok();
    }
    case T::Rebase:
    case T::InteractiveRebase: {
      KVR_TRY(const std::string onto, params_get(ctx.params, "onto"));
      parts.preconditions.push_back(no_operation_in_progress(ctx.git));
      const auto onto_id = rev_parse(ctx.git, onto + "^{commit}");
      add(parts, textf("{} resolves to a commit", in_quotes(onto)), onto_id.has_value());
      // The range runs from the target to HEAD, the reverse of the merge case: there the commits
      // missing from the current branch are wanted, here the branch's own commits that the target
      // lacks.
      const auto replay = gitops::commit_list(ctx.git, onto, "HEAD", 20);
      for (const auto& entry : replay) {
        // The ids after a rebase depend on the new parents and are not known yet, so a placeholder
        // fills the place of each.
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
      parts.working_tree_implication = "Working tree must be clean; it is updated to the rebased result.";
      set_rollback(parts, {"git rebase --abort during the run", "Restore the original tip from the checkpoint afterwards"},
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
      KVR_TRY(const auto oids, gitops::param_oids(ctx.params, "oids"));
      parts.preconditions.push_back(no_operation_in_progress(ctx.git));
      // The mainline reaches the path lookup because a merge commit has several parents, and the
      // files in the way depend on which of them it is compared with.
      add_local_changes_precondition(
          parts, ctx.type == T::CherryPick ? "cherry-pick" : "revert",
          local_changes_in_the_way(ctx, paths_changed_by(ctx.git, oids, params_opt(ctx.params, "mainline")), true));
      // Safe and without a checkpoint because both operations put new commits on top of the
      // branch: the old tip stays in its history and can be reset to.
      parts.risk_level = RiskLevel::Safe;
      parts.ref_movements.push_back({ctx.head, head, std::nullopt});
      parts.summary = textf("{} commit(s) {} {} as new commit(s).", oids.size(),
                           ctx.type == T::CherryPick ? "applied to" : "reverted on", shown(short_ref(ctx.head)));
      parts.working_tree_implication = "Conflicts pause the operation for manual resolution.";
      set_rollback(parts, {"Abort the operation, or reset to the prior tip"}, true);
      parts.simulation_confidence = SimulationConfidence::High;
      parts.checkpoint_scope = kNoCheckpoint;
      return git_domain::ok();
    }
    default: break;
  }
  return git_domain::ok();
}

// Previews continue, skip and abort of whatever git operation has stopped midway. A first switch
// sets the condition that fits the requested control, the conflicted paths and the ref movement
// are then filled for all of them, and a second switch writes the risk, wording and rollback.
Status sequencer(const PlanContext& ctx, PlanParts& parts) {
  std::optional<Kind> kind;
  // A lookup that fails and a repository with nothing in progress both leave the kind empty. Each
  // condition below then comes out false, and the texts fall back to "Git operation".
  if (auto found = gitops::operation_in_progress_kind(ctx.git)) kind = *found;
  const std::string name = [&]() -> std::string {
    if (!kind) return "Git operation";
    switch (*kind) {
      case Kind::Merge: return "merge";
      case Kind::Rebase: return "rebase";
      case Kind::CherryPick: return "cherry-pick";
      case Kind::Revert: return "revert";
      case Kind::Bisect: return "bisect";
      case Kind::Apply: return "apply";
      case Kind::Am: return "patch application";
    }
    return "Git operation";
  }();
  switch (ctx.type) {
    // Bisect and apply are left out because git has no continue step for them: a bisect moves on
    // by marking commits, and an unresolved apply has no further steps waiting.
    case T::OperationContinue:
      add(parts, "A merge, rebase, cherry-pick, revert, or patch application is still in progress",
          kind && *kind != Kind::Bisect && *kind != Kind::Apply);
      break;
    case T::OperationSkip:
      // Comparing an empty kind with a value gives false, so no separate check for "nothing in
      // progress" is needed.
      add(parts, "A rebase or patch application is still in progress", kind == Kind::Rebase || kind == Kind::Am);
      break;
    // The remaining type is the abort, which accepts each kind, bisect and apply included.
    default:
      add(parts, "A merge, rebase, cherry-pick, revert, patch application, bisect, or apply conflict is still in progress",
          kind.has_value());
      break;
  }
  // The conflicted paths in status order; a failed status lists none.
  std::vector<std::string> conflicted;
  if (ctx.status()) {
    for (const auto& change : parsers::status_porcelain_v2(*ctx.status()).conflicted) conflicted.push_back(change.path);
  }
  // Asked for a continue alone, since git will not go on while the index holds unmerged paths.
  // Skip and abort throw the conflicted state away, so open conflicts do not hinder them.
  if (ctx.type == T::OperationContinue) add(parts, "Every conflicted path has been resolved and staged", conflicted.empty());
  parts.files_conflicted = conflicted;
  parts.ref_movements.push_back({ctx.head, rev_parse(ctx.git, "HEAD"), std::nullopt});
  constexpr std::string_view kAbortWarning =
      "Any edits made only to resolve the current conflict are discarded by Git's abort. The checkpoint preserves an "
      "app-recorded recovery point.";
  switch (ctx.type) {
    case T::OperationContinue:
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf(
          "Continue the {} using the staged conflict resolutions. Git can stop again if a later step conflicts.", name);
      parts.working_tree_implication =
          "Resolved files are already staged. Git may create the next commit or update the branch, then either finish "
          "or stop at another conflict.";
      set_rollback(parts,
                   {textf("Abort the {} while it is in progress", name),
                    "Restore the pre-continue checkpoint from Activity if a later result needs review"},
                   true);
      parts.simulation_confidence = SimulationConfidence::Advisory;
      parts.simulation_limitations = "Git can encounter a later conflict only when it applies the next operation step.";
      break;
    case T::OperationSkip:
      // Rated above continue and abort because the run goes on without the patch, so its changes
      // are missing from the result.
      parts.risk_level = RiskLevel::Destructive;
      parts.summary = "Skip the current rebase patch. That patch is not applied to the destination branch.";
      parts.working_tree_implication =
          "Git discards the current in-progress patch and moves to the next rebase step; it can stop again for another "
          "conflict.";
      parts.provider_policy_warnings.push_back(
          "Skipping does not delete the original commit object, but its changes will not appear in the rebased branch "
          "unless you apply them later.");
      set_rollback(parts,
                   {"Abort the rebase to return to its starting branch state",
                    "Restore the pre-skip checkpoint from Activity if needed"},
                   true);
      parts.simulation_confidence = SimulationConfidence::Advisory;
      parts.simulation_limitations = "The next rebase patch can still conflict when Git applies it.";
      break;
    default:
      parts.risk_level = RiskLevel::Caution;
      // An unresolved apply, such as a stash that conflicted, leaves unmerged index entries but no
      // operation that git could abort. It is undone with a reset instead, and the text must say
      // so rather than promise a return to an earlier operation's start.
      if (kind == Kind::Apply) {
        parts.summary = "Abort the unresolved apply and restore HEAD/index with Git reset --merge.";
        parts.working_tree_implication =
            "Git removes the unmerged index entries and conflict-marker worktree state. The source stash remains "
            "available.";
      } else {
        parts.summary =
            textf("Abort the in-progress {} and return Git to the state before that operation began.", name);
        parts.working_tree_implication =
            "Git discards the in-progress conflict resolutions and restores the operation's pre-run worktree/index "
            "state.";
      }
      parts.provider_policy_warnings.push_back(std::string(kAbortWarning));
      set_rollback(parts,
                   {"Use the new checkpoint in Activity to restore the pre-abort state if you decide to revisit these "
                    "resolutions"},
                   true);
      parts.simulation_confidence = SimulationConfidence::High;
      // The abort puts these files back, replacing the conflict markers and edits in them, so they
      // are listed as overwritten as well as conflicted.
      if (!conflicted.empty()) parts.files_overwritten = conflicted;
      break;
  }
  // Placed after the second switch because the risk level it reads is set there; a skip and an
  // abort can get different scopes.
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms
