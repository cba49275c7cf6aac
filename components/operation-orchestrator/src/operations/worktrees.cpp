// Linked worktrees (create, remove, lock, unlock, prune), and the
// repository's maintenance run beside them.

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operation_orchestrator/reads.hpp"
#include "operations/family.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

Status plan_worktree_remove(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  KVR_TRY(const std::string path, params_get(ctx.params, "path"));
  const auto registered = worktree_at_path(ctx.git, path);
  add(parts, textf("{} is a registered worktree", in_quotes(path)), registered.has_value());
  std::size_t dirty = 0;
  if (registered) {
    const GitCli inner(ctx.git.program(), registered->path, ctx.git.safe_mode(), ctx.git.shared_caches());
    KVR_TRY(const std::string status, gitops::status_porcelain_v2_read_only(inner, false));
    const auto parsed = parsers::status_porcelain_v2(status);
    dirty = distinct_changed_paths(parsed.staged, parsed.unstaged, parsed.untracked, parsed.conflicted).size();
  }
  if (dirty > 0) {
    parts.risk_level = RiskLevel::Destructive;
    add(parts, textf("{} dirty file(s) in the worktree: force removal confirmed", dirty), params_bool(ctx.params, "force"));
  }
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

}  // namespace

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
        add(parts, textf("No local branch named {} exists", in_quotes(name)), !rev_parse(ctx.git, "refs/heads/" + name));
        const auto start_id = rev_parse(ctx.git, start + "^{commit}");
        add(parts, textf("{} resolves to a commit", in_quotes(start)), start_id.has_value());
        parts.ref_movements.push_back({"refs/heads/" + name, std::nullopt, start_id});
        parts.summary = textf("Create linked worktree {} on new branch {} from {}.", in_quotes(path), in_quotes(name), shown(start));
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

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;
using git_domain::Result;
using git_domain::Status;

Commands worktree(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::WorktreeCreate: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));
      if (params_bool(params, "createBranch")) {
        const std::string start = params_opt(params, "startPoint").value_or("HEAD");
        KVR_TRY_STATUS(gitops::validate_ref_arg(git, start));
        commands.push_back(
            cmd_with({"worktree", "add", "-b", branch_name, path, start}, "worktree-create", kNonCancellable));
      } else {
        commands.push_back(cmd_with({"worktree", "add", path, branch_name}, "worktree-create", kNonCancellable));
      }
      return commands;
    }
    case T::WorktreeRemove: {
      KVR_TRY(const std::string path, params_get(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      std::vector<std::string> args = {"worktree", "remove"};
      if (params_bool(params, "force")) args.push_back("--force");
      args.push_back(path);
      commands.push_back(cmd_with(std::move(args), "worktree-remove", kNonCancellable));
      return commands;
    }
    case T::WorktreeLock: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      std::vector<std::string> args = {"worktree", "lock"};
      if (const auto reason = params_opt(params, "reason")) {
        if (reason->size() > 512 || gitops::has_control_characters(*reason)) {
          return fail(KvrError::invalid_input("worktree lock reason must be at most 512 printable characters"));
        }
        args.push_back("--reason");
        args.push_back(*reason);
      }
      args.push_back(path);
      commands.push_back(cmd_with(std::move(args), "worktree-lock", kBeforeStart));
      return commands;
    }
    case T::WorktreeUnlock: {
      KVR_TRY(const std::string path, get_trimmed(params, "path"));
      KVR_TRY_STATUS(validate_worktree_path(path));
      commands.push_back(cmd_with({"worktree", "unlock", path}, "worktree-unlock", kBeforeStart));
      return commands;
    }
    case T::WorktreePrune:
      commands.push_back(cmd_with({"worktree", "prune"}, "worktree-prune", kNonCancellable));
      return commands;
    case T::Maintenance: {
      const auto task = params_opt(params, "task");
      if (!task) {
        KVR_TRY(const auto paths, param_paths_sparse(params));
        std::vector<std::string> args = {"sparse-checkout", "set", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        commands.push_back(cmd_with(std::move(args), "sparse-edit", kBeforeStart));
        return commands;
      }
      if (*task == "commit-graph" || *task == "pack-refs") {
        commands.push_back(cmd_with({"maintenance", "run", "--task=" + *task}, "maintenance", kBeforeStart));
      } else if (*task == "worktree-prune") {
        commands.push_back(cmd_with({"worktree", "prune"}, "maintenance", kBeforeStart));
      } else {
        return fail(KvrError::invalid_input(textf(
            "maintenance task \"{}\" is not on the allowlist (commit-graph, pack-refs, worktree-prune)", *task)));
      }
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

void verify_worktree_created(const CheckInput& in, Results& results) {
  const gitops::Params& params = in.tx.input_parameters;
  const std::string path = param(params, "path");
  const std::string branch = param(params, "branch");
  const bool registered = plan::worktree_at_path(in.git, path).has_value();
  if (params_bool(params, "createBranch")) {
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

void verify_worktree_lock(const CheckInput& in, Results& results, bool lock) {
  const std::string path = param(in.tx.input_parameters, "path");
  const auto entry = plan::worktree_at_path(in.git, path);
  results.add(textf("Linked worktree {} is {}", in_quotes(path), lock ? "locked" : "unlocked"),
              entry && entry->locked == lock);
}

void verify_worktree_locked(const CheckInput& in, Results& results) { verify_worktree_lock(in, results, true); }
void verify_worktree_unlocked(const CheckInput& in, Results& results) { verify_worktree_lock(in, results, false); }

void verify_worktrees_pruned(const CheckInput& in, Results& results) {
  auto entries = in.git.worktree_entries();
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

constexpr auto kWorktreePlan = Part<PlanFn>::of(&plan::arms::worktree);
constexpr auto kWorktreeCommands = Part<CommandsFn>::of(commands_of<&commands::arms::worktree>);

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
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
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
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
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
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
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

std::span<const OperationSpec> worktree_records() { return kWorktreesSpecs; }

}  // namespace operation_orchestrator::operations
