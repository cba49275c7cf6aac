// Linked worktrees (create, remove, lock, unlock, prune), and the
// repository's maintenance run beside them.

#include "git_domain/fill.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"
#include "operations/reflog_of_deletion.hpp"

// ---- what the undo of a create, a lock or an unlock reads ---------------------

namespace operation_orchestrator::worktree_undo {

using repo_reads::GitCli;

// The lock of the worktree registered at `path` as git tells it: none when
// git could not say or no worktree is registered there; inside, none when
// it is not locked, else its reason (empty for a lock without one).
std::optional<std::optional<std::string>> lock_of(const GitCli& git, const std::string& path) {
  // The lookup comes first so that the scan below compares against the path of the registered
  // entry, not the spelling the caller passed. A path with no entry ends here, before git is run
  // for the list.
  const auto registered = plan::worktree_at_path(git, path);
  if (!registered) return std::nullopt;
  auto out = git.run_allow_failure({"worktree", "list", "--porcelain", "-z"});
  // A run that could not start and a run that exited with an error both end as "could not say".
  // Callers must keep that apart from "not locked", which is a filled outer optional around an
  // empty inner one.
  if (!out || out->exit_code != 0) return std::nullopt;
  // True while the fields being read belong to the wanted worktree's record. Lock fields of other
  // records are ignored.
  bool here = false;
  // Stays empty unless the wanted record has a lock field, so returning it as it stands means
  // "registered and not locked".
  std::optional<std::string> lock;
  // Each field ends with a NUL; an empty field ends a worktree's record.
  for (const std::string_view field : git_domain::text::terminated(out->stdout, '\0')) {
    // The end of the wanted record is the answer, whether or not a lock field was seen. The end of
    // another record just moves the scan on.
    if (field.empty()) {
      if (here) return lock;
      continue;
    }
    if (field.starts_with("worktree ")) {
      // The start of the next record also ends the wanted one, so the answer does not depend on
      // the empty field between them.
      if (here) return lock;
      // 9 is the length of "worktree " with its space: "worktree /w/feat" is compared as
      // "/w/feat". The comparison is exact, so a path that only begins the same way does not
      // match.
      here = field.substr(9) == registered->path;
      lock.reset();
    } else if (here && field == "locked") {
      // An empty string, not an empty optional: the lock exists but has no reason.
      // keep_lock_before_unlock relies on this difference.
      lock = std::string();
    } else if (here && field.starts_with("locked ")) {
      // 7 is the length of "locked " with its space, so "locked on a usb disk" gives the reason
      // "on a usb disk".
      lock = std::string(field.substr(7));
    }
  }
  // Reached when the output stops inside the wanted record, with no field after it to close it.
  if (here) return lock;
  return std::nullopt;
}

// Everything in the worktree at `top` that its removal would delete beyond
// the commit it has checked out: changed, untracked and ignored files, each
// named with what it is; none when git could not list them.
std::optional<std::vector<std::string>> what_stands_in(const GitCli& main, const std::string& top) {
  // Same git program and settings as the caller's, but run from the worktree's own folder. Status
  // reports on the worktree it is run in, so asking through `main` would list the wrong files.
  const GitCli inner(main.program(), top, main.safe_mode(), main.shared_caches());
  git_native_adapter::RunOptions options;
  // A read: git must not take the index's lock to refresh it.
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  // With a nonzero exit turned into a failure, an error cannot pass for an empty listing, which
  // would read as "nothing to lose".
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  // Untracked and ignored files are asked for by file, and submodule changes are counted whatever
  // the configuration says. With -z, paths come unquoted and may hold spaces or line breaks.
  auto out = inner.run_with_options(
      {"status", "--porcelain=v1", "-z", "--ignored=traditional", "--untracked-files=all", "--ignore-submodules=none"},
      options);
  if (!out) return std::nullopt;
  std::vector<std::string> found;
  // The fields are views into `out->stdout`, so `out` has to live as long as the loop. The names
  // put in `found` are strings of their own.
  const auto fields = git_domain::text::terminated(out->stdout, '\0');
  // Walked by index because a rename or copy takes up two fields and the loop must step over the
  // second. Otherwise the old path would be read as an entry of its own, its first two letters
  // taken for a status code.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::string_view field = fields[k];
    if (field.size() < 4) continue;
    const std::string_view code = field.substr(0, 2);
    const std::string path = git_domain::text::display_name(field.substr(3));
    if (code == "??") found.push_back(path + " (untracked)");
    else if (code == "!!") found.push_back(path + " (ignored)");
    else found.push_back(path + " (changed)");
    // A rename or copy names where it came from in the next field.
    if (code[0] == 'R' || code[0] == 'C') ++k;
  }
  return found;
}

// The first few of `names`, and how many more there are.
std::string listed(const std::vector<std::string>& names) {
  // Bounds the text of a precondition, since a worktree may hold thousands of ignored files. Seven
  // names give the first five joined by commas, then " and 2 more"; five or fewer are listed
  // whole, and an empty list gives an empty string.
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t k = 0; k < names.size() && k < kShown; ++k) out += (k == 0 ? "" : ", ") + names[k];
  if (names.size() > kShown) out += git_domain::text::textf(" and {} more", names.size() - kShown);
  return out;
}

}  // namespace operation_orchestrator::worktree_undo

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

// The removal that undoes a create takes nothing but what the create made:
// a worktree with no local change and no untracked or ignored file (git's
// own check lets ignored files go with the folder), still on the branch it
// was made for, and that branch, when the create made it, where it was made.
void add_checks_of_undone_create(const PlanContext& ctx, PlanParts& parts, const git_domain::WorktreeInfo& registered) {
  const std::string path = registered.path;
  // The answer has three cases: no listing, an empty listing, or names. Only the empty listing
  // lets the undo go on; the other two fail the check and put their cause in its text.
  const auto standing = worktree_undo::what_stands_in(ctx.git, registered.path);
  std::string holds = textf("Worktree {} holds no changes, untracked or ignored files", in_quotes(path));
  if (!standing) holds += " (Git could not list them)";
  else if (!standing->empty()) holds += "; it holds " + worktree_undo::listed(*standing);
  // `standing` is tested before it is read, so a failed listing counts as a failed check and not
  // as an empty worktree.
  add(parts, std::move(holds), standing && standing->empty());
  add(parts, "The worktree is not locked", !registered.locked);
}

// A branch deleted with the worktree: only the worktree's own branch, and
// only while it stands where the removal was planned from (one that moved
// has commits of its own).
void add_checks_of_branch_deleted_with(const PlanContext& ctx, PlanParts& parts,
                                       const std::optional<git_domain::WorktreeInfo>& registered) {
  // `made` and `tip` belong together: the branch is deleted only when both are given. The summary
  // in plan_worktree_remove and the command list test the same pair, so a change to this condition
  // has to be made in all three places.
  const auto made = params_opt(ctx.params, "deleteBranch");
  const auto tip = params_opt(ctx.params, "branchTip");
  // Without an expected branch, the one to be deleted is used, so a request to delete a branch is
  // still checked against the branch the worktree is on. With neither given, as in a plain
  // removal, no branch check is added.
  const auto branch = params_opt(ctx.params, "expectedBranch").or_else([&] { return made; });
  // Unregistered, the removal is refused by its first precondition.
  if (branch && registered) {
    // Two conditions in one check: the worktree is on the expected branch, and the branch to
    // delete, if any, is that same one. With "feat" expected and "main" to delete, the check fails
    // even when the worktree is on "feat".
    add(parts, textf("Worktree {} is still on branch {}", in_quotes(registered->path), in_quotes(*branch)),
        registered->branch_ref == "refs/heads/" + *branch && (!made || *made == *branch));
  }
  if (made && tip) {
    const std::string ref = "refs/heads/" + *made;
    // Read at planning time and compared with the recorded tip. A branch that no longer exists
    // gives an empty optional, which never equals a tip, so the check fails for a missing branch
    // as well as for a moved one.
    const auto now = rev_parse(ctx.git, ref);
    add(parts, textf("Branch {} has not moved since the worktree was created", in_quotes(*made)), now == *tip);
    // The empty last value marks the ref as going away. A create records the mirror image, with
    // the empty value in the place of the old tip.
    parts.ref_movements.push_back({ref, now, std::nullopt});
  }
}

// Plans both the plain removal and the one that undoes a create. A failed precondition is recorded
// in `parts` and planning goes on, so the reader sees all the checks at once; only a missing path
// or an unreadable status ends it with an error.
Status plan_worktree_remove(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  KVR_TRY(const std::string path, params_get(ctx.params, "path"));
  const auto registered = worktree_at_path(ctx.git, path);
  add(parts, textf("{} is a registered worktree", in_quotes(path)), registered.has_value());
  // The marker naming the undone transaction turns on the strict checks. A plain removal may take
  // ignored files along, and changed ones too when forced; an undo may not.
  if (repo_reads::params_exact(ctx.params, exec::kUndoOf) && registered) {
    add_checks_of_undone_create(ctx, parts, *registered);
  }
  add_checks_of_branch_deleted_with(ctx, parts, registered);
  // Stays zero for an unregistered path, whose plan already carries a failed precondition.
  std::size_t dirty = 0;
  if (registered) {
    const GitCli inner(ctx.git.program(), registered->path, ctx.git.safe_mode(), ctx.git.shared_caches());
    // A status that cannot be read ends planning with an error. Counting it as zero would present
    // the removal as one that loses nothing.
    KVR_TRY(const std::string status, repo_reads::status_porcelain_v2_read_only(inner, false));
    const auto parsed = parsers::status_porcelain_v2(status);
    dirty = distinct_changed_paths(parsed.staged, parsed.unstaged, parsed.untracked, parsed.conflicted).size();
  }
  // Any uncommitted change raises the risk and requires the "force" parameter. The command builder
  // turns that same parameter into --force, so what is confirmed here is what git is told.
  if (dirty > 0) {
    parts.risk_level = RiskLevel::Destructive;
    add(parts, textf("{} dirty file(s) in the worktree: force removal confirmed", dirty), params_bool(ctx.params, "force"));
  }
  parts.files_deleted = {path};
  parts.summary = textf("Worktree {} is removed from disk{}.", shown(path),
                       dirty > 0 ? " with its uncommitted changes; those changes are not recoverable by the app" : "");
  // Mentioned only when both parameters are there, since only then does the command list delete
  // the branch.
  if (const auto made = params_opt(ctx.params, "deleteBranch"); made && params_opt(ctx.params, "branchTip")) {
    parts.summary += textf(" Branch {}, which was made with it, is deleted.", in_quotes(*made));
  }
  parts.working_tree_implication = "The main worktree is not touched.";
  // Both cases say that no automatic way back exists; they differ in the reason, lost changes or
  // just a folder to add again.
  set_rollback(parts, {}, false,
               dirty > 0 ? "The app does not capture files from the linked worktree, so its uncommitted changes cannot "
                           "be restored after forced removal."
                         : "The app cannot automatically recreate a removed linked worktree; add it again manually if "
                           "needed.");
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = "No checkpoint (linked-worktree contents are outside the main-worktree checkpoint scope).";
  return git_domain::ok();
}

}  // namespace

// The one planner for the six operations of this family, chosen by `ctx.type`. It runs no changing
// command: it reads the repository and fills `parts` with preconditions, summary, risk and
// rollback text. The defaults and trimming used here have to match those in
// commands::arms::worktree, or the plan would describe something other than what is run.
Status worktree(const PlanContext& ctx, PlanParts& parts) {
  switch (ctx.type) {
    case T::WorktreeCreate: {
      KVR_TRY(const std::string raw_path, params_get(ctx.params, "path"));
      KVR_TRY(const std::string raw_branch, params_get(ctx.params, "branch"));
      // Trimmed as the command builder trims them, so the checks look at the same path and branch
      // that git will be given.
      const std::string path = trimmed(raw_path);
      const std::string name = trimmed(raw_branch);
      const bool create = params_bool(ctx.params, "createBranch");
      // The same default as in the command builder: with no start point, the new branch begins at
      // the current HEAD.
      const std::string start = params_opt(ctx.params, "startPoint").value_or("HEAD");
      add(parts, textf("{} is not already a registered worktree", in_quotes(path)), !worktree_at_path(ctx.git, path));
      if (create) {
        // The command uses "add -b", which git refuses when the branch exists. Checking beforehand
        // shows this in the plan instead of as a failed run.
        add(parts, textf("No local branch named {} exists", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
        // The suffix follows an annotated tag to its commit. A branch points at a commit, so with
        // a tag as the start the plain object id would announce a tip the new branch will not
        // have.
        const auto start_id = rev_parse(ctx.git, start + "^{commit}");
        add(parts, textf("{} resolves to a commit", in_quotes(start)), start_id.has_value());
        // From no value to the start commit. When the start did not resolve, `start_id` is empty
        // and the precondition just above has failed.
        parts.ref_movements.push_back({"refs/heads/" + name, std::nullopt, start_id});
        parts.summary = textf("Create linked worktree {} on new branch {} from {}.", in_quotes(path), in_quotes(name), shown(start));
        set_rollback(parts, {textf("Remove worktree {}, then delete branch {} if it is no longer needed.", in_quotes(path), in_quotes(name))},
                     true);
      } else {
        add(parts, textf("Existing branch {} is available for a linked worktree", in_quotes(name)),
            rev_parse(ctx.git, "refs/heads/" + name).has_value());
        parts.summary = textf("Create linked worktree {} for existing branch {}.", in_quotes(path), in_quotes(name));
        // Only the worktree is taken back here: the branch existed before, so deleting it is no
        // part of the rollback.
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
      // Locking and unlocking share one arm. This flag is the state wanted afterwards, and the
      // checks and texts below are chosen by it.
      const bool lock = ctx.type == T::WorktreeLock;
      KVR_TRY(const std::string raw_path, params_get(ctx.params, "path"));
      const std::string path = trimmed(raw_path);
      const auto found = worktree_at_path(ctx.git, path);
      add(parts, textf("{} is a registered worktree", in_quotes(path)), found.has_value());
      // The present state must differ from the wanted one: a lock needs an unlocked worktree, an
      // unlock a locked one. Locking a worktree that is already locked compares true with true and
      // fails. An unregistered path fails here as well as in the check above.
      add(parts, lock ? "The worktree is not already locked" : "The worktree is currently locked",
          found && found->locked != lock);
      // Unlocked as the undo of a lock: only the lock that change made.
      if (const auto expected = repo_reads::params_exact(ctx.params, "expectedReason"); !lock && expected) {
        // Three things must hold: git gave an answer, there is a lock, and its reason is the
        // expected one. A lock since replaced by someone else's, with another reason, is therefore
        // left alone. Both sides are trimmed so that blanks at the ends do not count as a
        // difference.
        const auto held = worktree_undo::lock_of(ctx.git, path);
        add(parts, "The worktree is still locked with the reason it was locked with",
            held && *held && git_domain::text::trim(**held) == git_domain::text::trim(*expected));
      }
      parts.risk_level = RiskLevel::Safe;
      parts.summary = lock ? textf("Lock linked worktree {} so Git worktree prune will leave it registered.", in_quotes(path))
                           : textf("Unlock linked worktree {} so Git can prune it when appropriate.", in_quotes(path));
      parts.working_tree_implication = "No files, commits, or branch tips change.";
      set_rollback(parts, {lock ? textf("Unlock worktree {}.", in_quotes(path)) : textf("Lock worktree {} again.", in_quotes(path))}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = "No checkpoint (worktree registration metadata only).";
      return git_domain::ok();
    }
    case T::WorktreePrune: {
      // The count only shapes the summary. No precondition depends on it, so a prune can be
      // planned with nothing to prune.
      std::size_t prunable = 0;
      if (auto entries = repo_reads::worktree_entries(ctx.git)) {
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
      // This operation covers two jobs, told apart by whether "task" is given: with it, a
      // maintenance task; without it, a change of the sparse-checkout paths. The command builder
      // splits on the same parameter.
      if (const auto task = params_opt(ctx.params, "task")) {
        parts.summary = textf("Native maintenance task: git maintenance run --task={}.", *task);
        parts.working_tree_implication = "Derived caches/registration metadata only; no object data or refs change.";
        set_rollback(parts, {}, false,
                     "No app rollback is offered for maintenance tasks. Derived caches rebuild on demand; a pruned "
                     "stale worktree registration is not captured by a safe-operation checkpoint.");
      } else {
        // Replaces the Safe level set above, because this job takes files out of the working tree
        // while the named tasks leave it as it is.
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

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;
using git_domain::Result;
using git_domain::Status;

// Turns the parameters into git argument lists without running them. Values are validated here
// again, whatever the plan found, because this is where they become arguments. Any error returns
// in place of the whole list, so a half-built sequence is never handed on.
Commands worktree(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::WorktreeCreate: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      // Both values are validated before either goes into an argument list, where git could
      // otherwise read a malformed one as something else.
      KVR_TRY_STATUS(validate_worktree_path(path));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch_name));
      if (params_bool(params, "createBranch")) {
        const std::string start = params_opt(params, "startPoint").value_or("HEAD");
        KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, start));
        // With path "/w/feat", branch "feat" and no start point this gives "worktree add -b feat
        // /w/feat HEAD". The new ref is declared with the command, because this form changes refs
        // and not just the disk.
        commands.push_back(
            cmd_with({"worktree", "add", "-b", branch_name, path, start}, "worktree-create", kNonCancellable,
                     Does::working_tree().creates("refs/heads/" + branch_name)));
      } else {
        // Without -b, the last argument names a branch that already exists, so no created ref is
        // declared.
        commands.push_back(cmd_with({"worktree", "add", path, branch_name}, "worktree-create", kNonCancellable,
                                    Does::working_tree()));
      }
      return commands;
    }
    case T::WorktreeRemove: {
      // Taken as given, without trimming, which matches plan_worktree_remove: plan and command
      // have to name the same folder.
      KVR_TRY(const std::string path, params_get(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      std::vector<std::string> args = {"worktree", "remove"};
      // Without this flag git itself refuses to remove a worktree with changed or untracked files,
      // a second barrier behind the plan's precondition.
      if (params_bool(params, "force")) args.push_back("--force");
      args.push_back(path);
      // The removal has to come before the branch deletion below, since git will not delete a
      // branch that is checked out in a worktree.
      commands.push_back(cmd_with(std::move(args), "worktree-remove", kNonCancellable, Does::working_tree()));
      // Removed as the undo of a create that made a branch: the branch goes
      // with it (the plan has checked it stands where it was made).
      if (const auto made = params_opt(params, "deleteBranch"); made && params_opt(params, "branchTip")) {
        KVR_TRY_STATUS(repo_reads::validate_branch_name(git, *made));
        // -D deletes without asking whether the branch is merged. What protects its commits is the
        // plan's check that the branch still stands at "branchTip".
        commands.push_back(
            cmd_with({"branch", "-D", *made}, "branch-delete", kNonCancellable, Does::quick().moves("refs/heads/" + *made)));
      }
      return commands;
    }
    case T::WorktreeLock: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      std::vector<std::string> args = {"worktree", "lock"};
      // A reason is optional. Without one the flag is left out altogether, and lock_of later reads
      // the lock back with an empty reason.
      if (const auto reason = params_opt(params, "reason")) {
        // The limit is repeated in kMaxLockReason, which decides whether an old reason can be
        // given back. The two must change together.
        if (reason->size() > 512 || repo_reads::has_control_characters(*reason)) {
          return fail(KvrError::invalid_input("worktree lock reason must be at most 512 printable characters"));
        }
        args.push_back("--reason");
        args.push_back(*reason);
      }
      // The path goes last, after the options, whether or not a reason was added.
      args.push_back(path);
      commands.push_back(cmd_with(std::move(args), "worktree-lock", kBeforeStart, Does::working_tree()));
      return commands;
    }
    case T::WorktreeUnlock: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      commands.push_back(cmd_with({"worktree", "unlock", path}, "worktree-unlock", kBeforeStart, Does::working_tree()));
      return commands;
    }
    case T::WorktreePrune:
      commands.push_back(cmd_with({"worktree", "prune"}, "worktree-prune", kNonCancellable, Does::working_tree()));
      return commands;
    case T::Maintenance: {
      const auto task = params_opt(params, "task");
      if (!task) {
        KVR_TRY(const auto paths, param_paths_sparse(params));
        // The "--" ends the options, so a path that begins with a dash is taken as a path.
        std::vector<std::string> args = {"sparse-checkout", "set", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        commands.push_back(cmd_with(std::move(args), "sparse-edit", kBeforeStart, Does::working_tree()));
        return commands;
      }
      // The task name is pasted into an argument, so only names compared in full get that far. A
      // name outside the list ends in the error below.
      if (*task == "commit-graph" || *task == "pack-refs") {
        // Packing refs or writing the commit graph leaves every ref's value.
        commands.push_back(
            cmd_with({"maintenance", "run", "--task=" + *task}, "maintenance", kBeforeStart, Does::working_tree()));
      } else if (*task == "worktree-prune") {
        // The same git command as the WorktreePrune operation, but labelled "maintenance" like the
        // other tasks.
        commands.push_back(cmd_with({"worktree", "prune"}, "maintenance", kBeforeStart, Does::working_tree()));
      } else {
        return fail(KvrError::invalid_input(textf(
            "maintenance task \"{}\" is not on the allowlist (commit-graph, pack-refs, worktree-prune)", *task)));
      }
      return commands;
    }
    default: break;
  }
  // Reached only for an operation type this family does not handle. The planner lets such a type
  // through with nothing filled in; here it is an error.
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

// Looks the worktree up again after the run instead of trusting git's exit code. The result is
// registered even when it fails, so the caller learns which expectation was not met.
void verify_worktree_created(const CheckInput& in, Results& results) {
  const repo_reads::Params& params = in.tx.input_parameters;
  const std::string path = param(params, "path");
  const std::string branch = param(params, "branch");
  const bool registered = plan::worktree_at_path(in.git, path).has_value();
  if (params_bool(params, "createBranch")) {
    // Both halves are needed: a worktree without its new branch, or a branch without its worktree,
    // is a half-finished create and fails the check.
    results.add(textf("Linked worktree {} and branch {} were created", in_quotes(path), in_quotes(branch)),
                registered && rev_parse(in.git, "refs/heads/" + branch).has_value());
  } else {
    results.add(textf("Linked worktree {} is registered for branch {}", in_quotes(path), in_quotes(branch)), registered);
  }
}

void verify_worktree_removed(const CheckInput& in, Results& results) {
  const std::string path = param(in.tx.input_parameters, "path");
  results.add(textf("Linked worktree {} is no longer registered", in_quotes(path)),
              !plan::worktree_at_path(in.git, path));
}

// Shared by the lock and unlock checks, with `lock` as the state wanted. A worktree that is no
// longer registered fails both: without the test of `entry`, its absence could pass for
// "unlocked".
void verify_worktree_lock(const CheckInput& in, Results& results, bool lock) {
  const std::string path = param(in.tx.input_parameters, "path");
  const auto entry = plan::worktree_at_path(in.git, path);
  results.add(textf("Linked worktree {} is {}", in_quotes(path), lock ? "locked" : "unlocked"),
              entry && entry->locked == lock);
}

// The two wrappers fix the flag so that each has the plain two-argument form the records' verify
// entry takes.
void verify_worktree_locked(const CheckInput& in, Results& results) { verify_worktree_lock(in, results, true); }
void verify_worktree_unlocked(const CheckInput& in, Results& results) { verify_worktree_lock(in, results, false); }

void verify_worktrees_pruned(const CheckInput& in, Results& results) {
  auto entries = in.git.worktree_entries();
  // Entries that cannot be read fail the check, so "none left to prune" is said only of a list
  // that was really read. An empty list passes.
  results.add("Git worktree metadata is readable and has no remaining prunable entries",
              entries && std::ranges::none_of(*entries, [](const git_domain::WorktreeInfo& w) {
                return w.prunable_reason.has_value();
              }));
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// One planner and one command builder serve all six records below; each switches on the operation
// type itself. A new type in this family therefore needs a case in both functions as well as a
// record.
constexpr auto kWorktreePlan = Part<PlanFn>::of(&plan::arms::worktree);
constexpr auto kWorktreeCommands = Part<CommandsFn>::of(commands_of<&commands::arms::worktree>);

// Must equal the limit the lock command enforces. If it were larger, relock_unlocked would offer
// an undo that the command builder then rejects.
constexpr std::size_t kMaxLockReason = 512;

// Gives the parameter without blanks at its ends, so that undo requests and later lookups use the
// spelling the create, lock and unlock commands used. Callers test for an empty result before
// building a request.
std::string worktree_param(const OperationTransaction& tx, const std::string& key) {
  return std::string(git_domain::text::trim(param(tx, key)));
}

// A created worktree is removed again, with the branch the create made
// while that branch stands where it was made.
std::optional<InverseRequest> uncreate_worktree(const OperationTransaction& tx, const std::string& repository_id) {
  // No undo is offered unless the operation left things as a finished run does. After a failure,
  // keep_after_failed_create looks at the repository and records whether that is so.
  if (!left_as_finished(tx)) return std::nullopt;
  const std::string path = worktree_param(tx, "path");
  const std::string branch = worktree_param(tx, "branch");
  if (path.empty() || branch.empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::WorktreeRemove;
  // The undo marker switches on the strict checks in plan_worktree_remove, and "expectedBranch"
  // makes the plan refuse if another branch has since been checked out there.
  inverse.parameters = {{"path", path}, {std::string(exec::kUndoOf), tx.id}, {"expectedBranch", branch}};
  // For a create on an existing branch this block is skipped: no branch is named for deletion, and
  // the undo removes the worktree alone.
  if (repo_reads::params_bool(tx.input_parameters, "createBranch")) {
    const std::string ref = "refs/heads/" + branch;
    const auto tip = ref_left_at(tx, ref);
    // Without a known tip nobody could tell later whether the branch has moved, so the whole undo
    // is withheld instead of leaving the branch behind or deleting it unchecked.
    if (!tip) return std::nullopt;
    // A create of "/w/feat" on new branch "feat" thus yields path "/w/feat", expected branch
    // "feat", branch to delete "feat", and the commit it was left at. The plan needs the last two
    // together before it deletes anything.
    inverse.parameters["deleteBranch"] = branch;
    inverse.parameters["branchTip"] = *tip;
    // States the same condition for the undo as a whole: the ref must still be at the recorded
    // tip.
    inverse.expect = git_domain::operations::UndoExpectation{{{ref, *tip}}, std::nullopt};
  }
  return inverse;
}

// A lock is taken off again, while it is the lock this change made.
std::optional<InverseRequest> unlock_locked(const OperationTransaction& tx, const std::string& repository_id) {
  if (!left_as_finished(tx)) return std::nullopt;
  const std::string path = worktree_param(tx, "path");
  if (path.empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::WorktreeUnlock;
  // The expected reason is sent even when the lock was made without one, so that the plan can
  // compare it with what lock_of reads and refuse to take off a different lock.
  inverse.parameters = {{"path", path},
                        {std::string(exec::kUndoOf), tx.id},
                        {"expectedReason", repo_reads::params_opt(tx.input_parameters, "reason").value_or("")}};
  return inverse;
}

// Before an unlock: the lock's reason, which git deletes with the lock.
// Nothing is kept when git could not say.
void keep_lock_before_unlock(const RunContext& ctx, OperationTransaction& tx) {
  // Has to run before the command, as the record's keep_before entry arranges: afterwards there is
  // no lock left to read.
  const auto lock = worktree_undo::lock_of(ctx.git, worktree_param(tx, "path"));
  if (!lock) return;
  // "unlocked" is recorded too, which lets relock_unlocked tell a worktree that had no lock from
  // one that had.
  keep_for_undo(tx, exec::kKeptLock, *lock ? "locked" : "unlocked");
  // An empty reason is not stored. Its absence next to "locked" means a lock without a reason, and
  // the relock then sends none.
  if (*lock && !(*lock)->empty()) keep_for_undo(tx, exec::kKeptLockReason, **lock);
}

// An unlocked worktree is locked again with the reason it had. A reason the
// lock would refuse (written by another program) cannot be given back as
// it was: no exact inverse.
std::optional<InverseRequest> relock_unlocked(const OperationTransaction& tx, const std::string& repository_id) {
  if (!left_as_finished(tx)) return std::nullopt;
  // Covers both a worktree that was not locked before and one whose state was never recorded.
  // Locking either would create a lock that is not known to have existed.
  if (kept_bytes(tx, exec::kKeptLock) != "locked") return std::nullopt;
  const std::string path = worktree_param(tx, "path");
  if (path.empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::WorktreeLock;
  inverse.parameters = {{"path", path}, {std::string(exec::kUndoOf), tx.id}};
  if (const auto kept_reason = kept_bytes(tx, exec::kKeptLockReason)) {
    const std::string& reason = *kept_reason;
    // The same tests as the lock command, plus one for blanks at the ends, which trimming would
    // lose. A reason of 512 bytes passes and one of 513 does not. Shortening or cleaning it would
    // restore a different lock, so no undo is offered.
    if (reason.size() > kMaxLockReason || repo_reads::has_control_characters(reason) ||
        git_domain::text::trim(reason) != reason) {
      return std::nullopt;
    }
    inverse.parameters["reason"] = reason;
  }
  return inverse;
}

// After a failed create: the removal undoes it only where git had
// registered the worktree on its branch, and made the branch where a
// finished create makes one.
void keep_after_failed_create(const RunContext& ctx, OperationTransaction& tx) {
  const std::string path = worktree_param(tx, "path");
  const std::string branch = worktree_param(tx, "branch");
  const auto made = plan::worktree_at_path(ctx.git, path);
  const std::string ref = "refs/heads/" + branch;
  // True at once when no new branch was asked for. Otherwise the transaction must know where the
  // branch was left, the same value uncreate_worktree later needs as its tip.
  const bool branch_made = !repo_reads::params_bool(tx.input_parameters, "createBranch") || ref_left_at(tx, ref);
  // All the conditions must hold together. The branch name is tested for being empty because `ref`
  // would then be just the prefix and name no branch.
  keep_left_as_finished(tx, !branch.empty() && made && made->branch_ref == ref && branch_made,
                        git_domain::text::textf("git did not leave linked worktree {} as a finished create does.",
                                                git_domain::text::quoted_name(path)));
}

// After a failed lock: the unlock undoes it only where git had locked the
// worktree with the reason given.
void keep_after_failed_lock(const RunContext& ctx, OperationTransaction& tx) {
  const std::string path = worktree_param(tx, "path");
  // Read from git after the failure, since a command can fail after having done its work, or
  // before having begun.
  const auto held = worktree_undo::lock_of(ctx.git, path);
  const std::string reason = repo_reads::params_opt(tx.input_parameters, "reason").value_or("");
  // An answer, a lock and the matching reason are all required, the same comparison the plan of
  // the undo makes. If the worktree carries some other lock, this run is not credited with it and
  // unlock_locked offers nothing.
  keep_left_as_finished(tx,
                        held && *held && git_domain::text::trim(**held) == git_domain::text::trim(reason),
                        git_domain::text::textf("git did not leave linked worktree {} locked with the reason given.",
                                                git_domain::text::quoted_name(path)));
}

// After a failed unlock: the lock again undoes it only where git had taken
// the lock off.
void keep_after_failed_unlock(const RunContext& ctx, OperationTransaction& tx) {
  const std::string path = worktree_param(tx, "path");
  const auto held = worktree_undo::lock_of(ctx.git, path);
  // The outer test matters: `held` empty means git gave no answer, which is no proof that the lock
  // is gone. Only a definite "not locked" counts.
  keep_left_as_finished(tx, held && !*held,
                        git_domain::text::textf("git did not leave linked worktree {} unlocked.",
                                                git_domain::text::quoted_name(path)));
}

// One record per operation type, each joining the shared planner and command builder to its own
// check and undo. Create, lock and unlock undo by an inverse first, so each also has a function
// that judges the state after a failure; unlock alone reads something beforehand. Remove, prune
// and maintenance have no inverse. Remove also takes no checkpoint, as its plan says, and
// maintenance has no check after the run. The fields must stay in the order OperationSpec declares
// them, as designated initializers require.
constexpr OperationSpec kWorktreesSpecs[] = {
    {.type = T::WorktreeCreate,
     .family = Family::Worktrees,
     .parse = kNoParse,
     .plan = kWorktreePlan,
     .commands = kWorktreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Worktree,
     .verify = Part<CheckFn>::of(&checks::verify_worktree_created),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&uncreate_worktree),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_after_failure = &keep_after_failed_create},
    {.type = T::WorktreeRemove,
     .family = Family::Worktrees,
     .parse = kNoParse,
     .plan = kWorktreePlan,
     .commands = kWorktreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::None,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Worktree,
     .verify = Part<CheckFn>::of(&checks::verify_worktree_removed),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::WorktreeLock,
     .family = Family::Worktrees,
     .parse = kNoParse,
     .plan = kWorktreePlan,
     .commands = kWorktreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Worktree,
     .verify = Part<CheckFn>::of(&checks::verify_worktree_locked),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&unlock_locked),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_after_failure = &keep_after_failed_lock},
    {.type = T::WorktreeUnlock,
     .family = Family::Worktrees,
     .parse = kNoParse,
     .plan = kWorktreePlan,
     .commands = kWorktreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Worktree,
     .verify = Part<CheckFn>::of(&checks::verify_worktree_unlocked),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&relock_unlocked),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_lock_before_unlock,
     .keep_after_failure = &keep_after_failed_unlock},
    {.type = T::WorktreePrune,
     .family = Family::Worktrees,
     .parse = kNoParse,
     .plan = kWorktreePlan,
     .commands = kWorktreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Worktree,
     .verify = Part<CheckFn>::of(&checks::verify_worktrees_pruned),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::Maintenance,
     .family = Family::Worktrees,
     .parse = kNoParse,
     .plan = kWorktreePlan,
     .commands = kWorktreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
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
};

}  // namespace

// The span refers to a constant array with static lifetime, so callers may keep it. It is the only
// way to these records from outside, as the array itself is in an unnamed namespace.
std::span<const OperationSpec> worktree_records() { return kWorktreesSpecs; }

}  // namespace operation_orchestrator::operations
