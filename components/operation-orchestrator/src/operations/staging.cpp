// What goes through the index: commit, amend, stage, unstage.

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"
#include "operations/index_entries.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

Status commit(const PlanContext& ctx, PlanParts& parts) {
  const bool amend = ctx.type == T::Amend;
  const auto new_branch = params_opt(ctx.params, "newBranchName");
  add(parts, "Staged changes exist (or amending the tip commit)", ctx.dirty().staged > 0 || amend);
  const bool basis_read = ctx.reads != nullptr && ctx.reads->staged_paths.has_value();
  const auto head = basis_read ? ctx.reads->head : rev_parse(ctx.git, "HEAD");
  if (amend) add(parts, "HEAD resolves to a commit that can be amended", head.has_value());
  if (ctx.seen.head) {
    add(parts, "HEAD still matches the commit basis captured by the caller", head && *head == *ctx.seen.head);
  }
  const bool message_only = amend && params_bool(ctx.params, "messageOnly");
  if (const auto& tree = message_only ? ctx.seen.message_only_index_tree : ctx.seen.tree) {
    bool matches = false;
    if (basis_read && !message_only) {
      // The tree was just written from the index in this same phase.
      matches = ctx.reads->index_tree && *ctx.reads->index_tree == *tree;
    } else if (git_native_adapter::ops::is_full_oid(*tree)) {
      auto out = ctx.git.run_allow_failure({"diff-index", "--cached", "--quiet", *tree, "--"});
      matches = out && out->success();
    }
    add(parts, "The staged index still matches the tree captured by the caller", matches);
  }
  bool published = false;
  if (amend) {
    const auto answer = repo_reads::read_first_remote_ref_containing(ctx.git, head.value_or(""));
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
    parts.risk_level = RiskLevel::Caution;
    parts.ref_movements.push_back({"refs/heads/" + *new_branch, std::nullopt, std::nullopt});
  } else {
    parts.risk_level = published ? RiskLevel::Caution : RiskLevel::Safe;
    parts.ref_movements.push_back({ctx.head, head, std::nullopt});
  }
  const std::uint64_t hooks =
      ctx.reads != nullptr && ctx.reads->hooks ? *ctx.reads->hooks : repo_reads::executable_hooks(ctx.git);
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

// The undo of a stage or unstage: the index entries of its paths written
// back as the change found them, refused by name where an entry or a file
// is no longer as the change left it (the undo would take that later work
// away too).
Status plan_entries_back(const PlanContext& ctx, PlanParts& parts, const operations::EntriesBack& back) {
  // The undo of a stage is planned as an unstage, and of an unstage as a stage.
  const std::string undone = ctx.type == T::Unstage ? "stage" : "unstage";
  const std::vector<std::string> paths = operations::entry_paths(back);
  const auto now = operations::index_entries_of(ctx.git, back.paths);
  const auto files = operations::file_identities(ctx.git, paths);
  std::size_t moved_on = 0;
  for (const std::string& path : paths) {
    if (!now || operations::entries_at(*now, path) != operations::entries_at(back.left, path)) {
      add(parts, textf("The index entry of {} is as the {} left it", shown(path), undone), false);
      ++moved_on;
    }
    if (operations::identity_at(files, path) != operations::identity_at(back.files, path)) {
      add(parts, textf("The file {} is as the {} left it", shown(path), undone), false);
      ++moved_on;
    }
  }
  if (moved_on == 0) {
    add(parts, textf("The index entries and files of the {} are as it left them", undone), true);
  }
  parts.risk_level = RiskLevel::Safe;
  parts.summary = textf("Put back the index entries of {} file{} as they were before the {}.", paths.size(),
                        paths.size() == 1 ? "" : "s", undone);
  parts.working_tree_implication = "Only the Git index changes; your working-tree files stay as they are.";
  set_rollback(parts, {"Put the index entries back as this undo finds them"}, true);
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Safe);
  return git_domain::ok();
}

Status stage(const PlanContext& ctx, PlanParts& parts) {
  KVR_TRY(const auto back, operations::entries_back(ctx.params));
  if (back) return plan_entries_back(ctx, parts, *back);
  const std::string verb = ctx.type == T::Stage ? "stage" : "unstage";
  KVR_TRY(const auto request, commands::partial_diff_request(ctx.params));
  if (request) {
    add(parts, "The selected diff still matches the index and working tree you reviewed", true);
    parts.risk_level = RiskLevel::Safe;
    parts.summary = textf("{} the selected change{} in {}.", verb, request->selections.size() == 1 ? "" : "s",
                         git_domain::text::display_name(request->path));
    parts.working_tree_implication = "Only the Git index changes; your working-tree file stays as it is.";
  } else {
    KVR_TRY(const auto paths, repo_reads::param_paths(ctx.params));
    parts.preconditions.push_back(no_operation_in_progress(ctx.git));
    parts.risk_level = RiskLevel::Safe;
    parts.summary = textf("{} {} selected file{}.", verb, paths.size(), paths.size() == 1 ? "" : "s");
    parts.working_tree_implication = "Only the Git index changes; your working-tree files stay as they are.";
  }
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Safe);
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

Commands commit(const GitCli& git, OperationType type, const Params& params, const Observations& seen) {
  const bool amend = type == T::Amend;
  if (!amend && params_bool(params, "amend")) {
    return fail(KvrError::invalid_input("commit with amend=true must be planned as operation type amend"));
  }
  KVR_TRY(const std::string message, params_get(params, "message"));
  const bool sign = params_bool(params, "sign");
  if (!seen.tree || git_domain::text::trim(*seen.tree).empty()) {
    return fail(KvrError::invalid_input("parameter \"expectedTree\" is required"));
  }
  const std::string& tree = *seen.tree;
  if (!git_native_adapter::ops::is_full_oid(tree)) {
    return fail(KvrError::invalid_input("expectedTree must be a full Git tree object id"));
  }
  std::vector<std::string> args = {"commit-tree", sign ? "-S" : "--no-gpg-sign", tree};
  const auto before = seen.head.transform([](const std::string& id) { return std::string(git_domain::text::trim(id)); });
  if (amend) {
    for (const std::string& parent : seen.parents.value_or(std::vector<std::string>{})) {
      KVR_TRY_STATUS(repo_reads::validate_oid_arg(parent));
      args.push_back("-p");
      args.push_back(parent);
    }
  } else if (before && !before->empty()) {
    KVR_TRY_STATUS(repo_reads::validate_oid_arg(*before));
    args.push_back("-p");
    args.push_back(*before);
  }
  args.push_back("-m");
  args.push_back(message);
  if (const auto description = params_opt(params, "description")) {
    args.push_back("-m");
    args.push_back(*description);
  }
  std::vector<PlannedCommand> commands;
  commands.push_back(cmd_with(std::move(args), "commit-object", kNonCancellable, Does::quick().as(StepRole::CommitObject)));

  if (!seen.head_ref || git_domain::text::trim(*seen.head_ref).empty()) {
    return fail(KvrError::invalid_input("parameter \"beforeHeadRef\" is required"));
  }
  const std::string& head_ref = *seen.head_ref;
  if (head_ref != "HEAD" && !head_ref.starts_with("refs/heads/")) {
    return fail(KvrError::invalid_input("beforeHeadRef must be a full refs/heads/* name or HEAD when detached"));
  }
  const auto new_branch = params_opt(params, "newBranchName");
  std::string target = head_ref;
  if (new_branch) {
    KVR_TRY_STATUS(repo_reads::validate_branch_name(git, *new_branch));
    target = "refs/heads/" + *new_branch;
  }
  const std::string zeros(tree.size(), '0');
  std::string expected_old = zeros;
  if (!new_branch && before && !before->empty()) expected_old = *before;
  KVR_TRY_STATUS(repo_reads::validate_oid_arg(expected_old));
  // A new branch (or the first commit of an unborn one) is made at the
  // commit; otherwise the ref HEAD is on (or HEAD itself, detached) moves
  // to it.
  Does moves_ref = expected_old == zeros ? Does::quick().creates(target) : Does::quick().moves(target);
  if (target == "HEAD") moves_ref = moves_ref.moves_head();
  // The ref moves, compared and swapped, to the commit the step above makes.
  std::vector<std::string> update = {"update-ref", "-m", amend ? "kovra commit (amend)" : "kovra commit", target};
  moves_ref = moves_ref.takes_new_commit_at(update.size());
  update.push_back(std::string(kNewCommitOidPlaceholder));
  update.push_back(expected_old);
  commands.push_back(cmd_with(std::move(update), "commit-ref-update", kNonCancellable, std::move(moves_ref)));
  if (new_branch) {
    commands.push_back(cmd_with({"symbolic-ref", "-m", "kovra commit branch switch", "HEAD", "refs/heads/" + *new_branch},
                                "commit-head-attach", kNonCancellable, Does::quick()));
  }
  return commands;
}

Commands stage(const GitCli& git, OperationType type, const Params& params) {
  const bool staging = type == T::Stage;
  std::vector<PlannedCommand> commands;
  KVR_TRY(const auto back, operations::entries_back(params));
  if (back) {
    PlannedCommand put = literal_cmd({"update-index", "-z", "--index-info"}, "restore-index-entries", kBeforeStart, Does::quick());
    put.stdin_bytes = operations::index_info_input(*back);
    commands.push_back(std::move(put));
    // An entry that only marked a new file's intent to be added is marked
    // again the one way git marks it (the file is as the change left it:
    // the plan checks that), ignored or not.
    if (auto marked = operations::intent_to_add_paths(*back); !marked.empty()) {
      std::vector<std::string> args = {"add", "--intent-to-add", "--force", "--"};
      args.insert(args.end(), marked.begin(), marked.end());
      commands.push_back(literal_cmd(std::move(args), "restore-intent-to-add", kNonCancellable, Does::quick()));
    }
    return commands;
  }
  KVR_TRY(const auto request, partial_diff_request(params));
  if (request) {
    const auto mode = staging ? PartialDiffMode::Stage : PartialDiffMode::Unstage;
    KVR_TRY(std::string patch, prepare_partial_patch(git, *request, mode));
    commands.push_back(partial_apply_command(mode, std::move(patch), staging ? "partial-stage" : "partial-unstage"));
    return commands;
  }
  KVR_TRY(const auto paths, repo_reads::param_paths(params));
  std::vector<std::string> args =
      staging ? std::vector<std::string>{"add", "--"} : std::vector<std::string>{"reset", "-q", "HEAD", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  // A path reset ("reset -q HEAD -- paths") writes the index alone.
  commands.push_back(literal_cmd(std::move(args), staging ? "stage" : "unstage", kBeforeStart, Does::working_tree()));
  return commands;
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

// A path was staged when the index now has its changes: it appears among the
// staged entries (a directory through the entries below it), or nothing at
// it differs from the index any more (a file staged back to its committed
// content has no staged entry, but is in the index with nothing left over).
bool path_staged(const repo_reads::GitCli& git, const StatusPaths& status, const std::string& path) {
  if (status.staged.has_at_or_under(path)) return true;
  return !status.unstaged.has_at_or_under(path) && !status.untracked.has_at_or_under(path) && index_has(git, path);
}

bool unstaged(const repo_reads::GitCli&, const StatusPaths& status, const std::string& path) {
  return !status.staged.has(path);
}

// An undo of a stage or unstage is compared entry by entry with what the
// change found, before it says the entries are back.
bool verified_entries_back(const CheckInput& in, Results& results, std::string_view undone) {
  const auto back = operations::entries_back(in.tx.input_parameters);
  if (!back) {
    results.add("The kept index entries read", false);
    return true;
  }
  if (!*back) return false;
  const auto now = operations::index_entries_of(in.git, (*back)->paths);
  results.add(textf("The index entries of the paths are back as they were before the {}", undone),
              now && *now == (*back)->before);
  return true;
}

void verify_stage(const CheckInput& in, Results& results) {
  if (verified_entries_back(in, results, "unstage")) return;
  check_paths(in, results, "Every requested path is present in the staged index", &path_staged);
}

void verify_unstage(const CheckInput& in, Results& results) {
  if (verified_entries_back(in, results, "stage")) return;
  check_paths(in, results, "Every requested path no longer has staged changes", &unstaged);
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kCommitPlan = Part<PlanFn>::of(&plan::arms::commit);
constexpr auto kCommitCommands = Part<CommandsFn>::of(observing_commands_of<&commands::arms::commit>);
constexpr auto kStagePlan = Part<PlanFn>::of(&plan::arms::stage);
constexpr auto kStageCommands = Part<CommandsFn>::of(commands_of<&commands::arms::stage>);

// A commit is undone by a soft reset of the branch it moved, while that
// branch is still checked out at the commit it made. An amend, or a commit
// made on a new branch, keeps its checkpoint as the way back.
std::optional<InverseRequest> uncommit(const OperationTransaction& tx, const std::string& repository_id) {
  if (param(tx, "amend") == "true" || !param(tx, "newBranchName").empty()) return std::nullopt;
  return reset_of_head_movement(tx, repository_id, "soft");
}

// The paths a stage or unstage works on: its whole paths, or the one file
// of its partial selection.
std::optional<std::vector<std::string>> paths_changed(const OperationTransaction& tx) {
  auto parsed = parse_path_selection(tx.input_parameters);
  if (!parsed) return std::nullopt;
  auto& selection = std::get<PathSelection>(*parsed);
  if (selection.partial) return std::vector<std::string>{selection.partial->path};
  if (selection.paths.empty()) return std::nullopt;
  return std::move(selection.paths);
}

// The index entries of the paths as git finds them, kept before it runs.
void keep_entries_before(const RunContext& ctx, OperationTransaction& tx) {
  const auto paths = paths_changed(tx);
  if (!paths) return;
  if (auto entries = index_entries_of(ctx.git, *paths, ctx.index ? &*ctx.index : nullptr)) keep_for_undo(tx, kKeptIndexBefore, std::move(*entries));
}

// And as it left them, with the files: the undo is refused once either
// moved on.
bool keep_entries_after(const RunContext& ctx, OperationTransaction& tx) {
  if (!kept_bytes(tx, kKeptIndexBefore)) return true;
  const auto paths = paths_changed(tx);
  if (!paths) return true;
  auto entries = index_entries_of(ctx.git, *paths, ctx.index ? &*ctx.index : nullptr);
  if (!entries) return true;
  std::vector<std::string> files = entry_paths_of(*kept_bytes(tx, kKeptIndexBefore), *entries);
  keep_for_undo(tx, kKeptFilesAfter, file_identities(ctx.git, files));
  keep_for_undo(tx, kKeptIndexAfter, std::move(*entries));
  return true;
}

// A stage is undone by writing back the entries it found, and so is an
// unstage: exactly as they were, a partly staged file included.
std::optional<InverseRequest> put_entries_back(const OperationTransaction& tx, const std::string& repository_id) {
  const auto before = kept_bytes(tx, kKeptIndexBefore);
  const auto after = kept_bytes(tx, kKeptIndexAfter);
  const auto files = kept_bytes(tx, kKeptFilesAfter);
  const auto paths = paths_changed(tx);
  if (!before || !after || !files || !paths || *before == *after) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = tx.type == T::Stage ? T::Unstage : T::Stage;
  inverse.parameters = entries_back_parameters(*paths, *before, *after, *files);
  inverse.expect = git_domain::operations::UndoExpectation{{}, std::nullopt};
  return inverse;
}

constexpr OperationSpec kStagingSpecs[] = {
    {.type = T::Commit,
     .family = Family::Staging,
     .parse = kNoParse,
     .plan = kCommitPlan,
     .commands = kCommitCommands,
     .reading = Reading::StagedCount,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::Snapshot,
     .conflicts = Conflicts::Never,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::NewCommit,
     .checks = Checks::Commit,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointFirst,
     .inverse = Part<InverseFn>::of(&uncommit),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .with_amend = T::Amend,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::Amend,
     .family = Family::Staging,
     .parse = kNoParse,
     .plan = kCommitPlan,
     .commands = kCommitCommands,
     .reading = Reading::StagedCount,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::Snapshot,
     .conflicts = Conflicts::Never,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::Amend,
     .checks = Checks::Commit,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::Stage,
     .family = Family::Staging,
     .parse = kPathSelection,
     .plan = kStagePlan,
     .commands = kStageCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::SnapshotAndPaths,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::PathsMatchIndex,
     .verify = Part<CheckFn>::of(&checks::verify_stage),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&put_entries_back),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::CommandsAndReading,
     .refs_after = RefsAfter::AsBefore,
     .keep_before = &keep_entries_before,
     .after_commands = &keep_entries_after},
    {.type = T::Unstage,
     .family = Family::Staging,
     .parse = kPathSelection,
     .plan = kStagePlan,
     .commands = kStageCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::SnapshotAndPaths,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Paths,
     .verify = Part<CheckFn>::of(&checks::verify_unstage),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&put_entries_back),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::CommandsAndReading,
     .refs_after = RefsAfter::AsBefore,
     .keep_before = &keep_entries_before,
     .after_commands = &keep_entries_after},
};

}  // namespace

std::span<const OperationSpec> staging_records() { return kStagingSpecs; }

}  // namespace operation_orchestrator::operations
