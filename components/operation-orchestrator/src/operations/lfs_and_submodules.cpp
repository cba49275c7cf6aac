// Large-file content and submodules: what they change lies outside the
// repository's own refs and tree, so their runs take no checkpoint.

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

// Serves both operation types: the LFS case fills its parts and returns early, and the rest plans
// submodule work. It only reads the repository and fills the preview. The default action is the
// same as in the commands function below, so a request without an action is described as the
// command it will get.
Status lfs_or_submodule(const PlanContext& ctx, PlanParts& parts) {
  if (ctx.type == T::LfsFetch) {
    // A failure to read the LFS facts is passed on and no plan results. The submodule listing
    // further down is treated differently: its failure leaves the plan standing with an unmet
    // requirement.
    KVR_TRY(const auto lfs, repo_reads::lfs_facts(ctx.git));
    parts.risk_level = RiskLevel::Caution;
    add(parts, "Git LFS is available for this repository", lfs.enabled);
    // With nothing missing there is nothing to fetch, so this requirement fails at a count of 0.
    add(parts, "At least one LFS object is missing locally", lfs.missing_local != 0);
    parts.summary = lfs.missing_local == 1
                        ? std::string("Fetch, verify, and check out the one missing Git LFS object.")
                        : textf("Fetch, verify, and check out {} missing Git LFS object(s).", lfs.missing_local);
    parts.working_tree_implication =
        "Git LFS enables its local checkout filter, downloads and verifies missing content, then checks out "
        "unmodified eligible pointer files. Modified files and sparse-excluded paths are not forced into the "
        "worktree; Git refs, commits, and the index are not changed.";
    parts.remote_implication = "Git LFS contacts the repository's configured LFS endpoint and may download substantial data.";
    set_rollback(parts, {}, false,
                 "No app rollback is offered. Successfully downloaded LFS objects can remain in Git LFS's local cache; "
                 "a failed transfer can leave reusable partial cache data.");
    parts.checkpoint_scope =
        "No automatic checkpoint: a normal checkpoint does not capture Git LFS's object cache or reverse a clean LFS "
        "checkout.";
    parts.simulation_confidence = SimulationConfidence::Advisory;
    parts.simulation_limitations =
        "The preview does not contact the LFS server. Remote availability, credentials, object access, transfer size, "
        "transfer success, and object integrity are checked only when you confirm.";
    return git_domain::ok();
  }
  const std::string action = params_opt(ctx.params, "action").value_or("update-init");
  const auto path = params_opt(ctx.params, "path");
  auto states = repo_reads::submodule_states(ctx.git);
  std::vector<std::string> dirty;
  // Submodules that cannot be listed are not known to be clean.
  const bool clean_known = states.has_value();
  if (states) {
    for (const auto& state : *states) {
      // Given a path, only the submodule with exactly that path counts, so changes in another one
      // do not hold this request back. Without a path every dirty submodule counts.
      if (state.dirty && (!path || state.path == *path)) dirty.push_back(state.path);
    }
  }
  set_rollback(parts, {}, false,
               "Submodule worktrees are independent repositories. Their checkout and local changes are not captured by "
               "a superproject checkpoint.");
  parts.checkpoint_scope = "No automatic checkpoint: a superproject checkpoint cannot restore nested submodule worktrees.";
  parts.simulation_confidence = SimulationConfidence::High;
  const std::string which = path ? shown(*path) : std::string("all");
  if (action == "update-init") {
    parts.risk_level = RiskLevel::Caution;
    add(parts, "Selected submodules have no local changes before updating", clean_known && dirty.empty());
    parts.summary = textf("Submodule(s) {} are initialized and updated to the recorded commits.", which);
    parts.working_tree_implication = "The superproject's index is not touched; selected submodule worktrees can change.";
  } else if (action == "sync") {
    // Syncing rewrites recorded URLs and leaves the checked-out files alone, so unlike the other
    // actions it adds no requirement about local changes.
    parts.risk_level = RiskLevel::Caution;
    parts.summary = "Submodule remote URLs are re-synced from .gitmodules.";
    parts.working_tree_implication =
        "Submodule configuration changes; the superproject index and file contents are not touched.";
  } else {
    // Any action other than the two above lands here, an unknown one included. The commands
    // function is where an unknown action is refused, so a new action has to be added in both
    // places.
    parts.risk_level = RiskLevel::Destructive;
    add(parts, "Selected submodules have no local changes before de-initializing", clean_known && dirty.empty());
    parts.summary = textf("Submodule(s) {} are de-initialized; their checked-out files are removed from disk.", which);
    parts.working_tree_implication =
        "The superproject index is not touched. Initialized submodule worktrees are removed from disk.";
  }
  if (!dirty.empty()) {
    // Joined for one message: "libs/a" and "libs/b" read "libs/a, libs/b".
    std::string joined;
    for (const auto& p : dirty) {
      if (!joined.empty()) joined += ", ";
      joined += p;
    }
    parts.provider_policy_warnings.push_back(textf(
        "Dirty submodule(s): {}. This operation is blocked until those changes are committed, stashed, or discarded.",
        joined));
  }
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

// Builds the argument lists for the same two types the plan describes, after the checks that must
// pass first. A failed check returns an error in place of commands, so no partial list gets out.
// LFS gives four commands, a submodule action exactly one.
Commands lfs_or_submodule(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  if (type == T::LfsFetch) {
    // Checked before the first command is added, because the commands below contact the endpoint
    // that the repository's configuration names.
    KVR_TRY_STATUS(git.assert_transport_config_safe(std::nullopt));
    // Large-file content travels and is written below the Git folder and
    // in the files; no ref moves.
    commands.push_back(cmd_with({"lfs", "install", "--local"}, "lfs-install-local", kNonCancellable, Does::network()));
    // The order matters: the local filter is installed first, then the objects are pulled, then
    // the stored objects are verified, and the last command checks out files still standing as
    // pointers.
    commands.push_back(cmd_with({"lfs", "pull"}, "lfs-fetch", kNonCancellable, Does::network()));
    commands.push_back(cmd_with({"lfs", "fsck", "--objects"}, "lfs-verify-objects", kNonCancellable, Does::network()));
    commands.push_back(cmd_with({"lfs", "checkout", "--", "."}, "lfs-checkout", kNonCancellable, Does::network()));
    return commands;
  }
  const std::string action = params_opt(params, "action").value_or("update-init");
  std::optional<std::string> path;
  std::optional<std::string> normalised_path;
  if (const auto given = params_opt(params, "path")) {
    // Two forms of the path are kept. The normalised one looks up the submodule's URL, while the
    // command and its "--" argument get the path as the user gave it. An invalid path ends the
    // function here.
    KVR_TRY(std::string normalised, git_native_adapter::ops::validate_repo_path(*given));
    normalised_path = std::move(normalised);
    path = *given;
  }
  const bool recursive = params_bool(params, "recursive");
  std::vector<std::string> args = {"submodule"};
  // A recursive update of "libs/a" grows step by step into "submodule update --init --recursive --
  // libs/a".
  if (action == "update-init") {
    args.insert(args.end(), {"update", "--init"});
    if (recursive) args.push_back("--recursive");
  } else if (action == "sync") {
    args.push_back("sync");
    if (recursive) args.push_back("--recursive");
  } else if (action == "deinit") {
    // Without "-f" git refuses to de-initialize a submodule that has local modifications. With it
    // git no longer objects, so the plan's requirement about local changes is what speaks for
    // them. The recursive flag is not used for this action.
    args.insert(args.end(), {"deinit", "-f"});
  } else {
    return fail(KvrError::invalid_input(textf("unknown submodule action \"{}\"", action)));
  }
  if (path) {
    // The separator keeps a path that starts with a dash from being read as an option.
    args.push_back("--");
    args.push_back(*path);
  } else if (action == "deinit") {
    // Git wants either a path or "--all" for deinit and stops with an error when it has neither.
    // Update and sync need no such flag to work without a path.
    args.push_back("--all");
  }
  // De-initializing contacts no remote and records no URL, so it skips these checks. A repository
  // with a bad submodule URL can therefore still be de-initialized.
  if (action != "deinit") {
    // Updating fetches from, and syncing records, the URLs that ".gitmodules"
    // names: repository content, so each is checked like a remote URL the
    // user typed, after the repository's own configuration passed the gate.
    KVR_TRY_STATUS(git.assert_transport_config_safe(std::nullopt));
    KVR_TRY(auto urls, repo_reads::submodule_urls(git, normalised_path));
    if (urls.empty() && normalised_path) {
      // The path names no submodule of .gitmodules as written: check them all
      // rather than let an unlisted spelling skip the check.
      KVR_TRY(urls, repo_reads::submodule_urls(git, std::nullopt));
    }
    // The first URL refused ends the function with its error, before the command is added.
    for (const auto& url : urls) KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_url(url));
  }
  // It fetches into the submodules' own repositories: no ref of this one moves.
  commands.push_back(path ? literal_cmd(std::move(args), "submodule-update", kBeforeStart, Does::network())
                          : cmd_with(std::move(args), "submodule-update", kBeforeStart, Does::network()));
  return commands;
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

// Adds a result for de-initializing only; update and sync leave without one. The submodules are
// listed afresh, so the result rests on their state after the run and not on the command's exit.
void verify_submodule_update(const CheckInput& in, Results& results) {
  const repo_reads::GitCli& git = in.git;
  const repo_reads::Params& params = in.tx.input_parameters;
  // A missing action stays empty and so differs from "deinit", which means that a request relying
  // on the default leaves here too.
  if (params_exact(params, "action").transform(trimmed_value) != std::optional<std::string>("deinit")) return;
  auto entries = git.submodule_entries();
  if (const auto path = params_opt(params, "path")) {
    // Starts as failed: a listing that could not be read, a path that is not listed and a
    // submodule still initialized all give the same negative result.
    bool passed = false;
    if (entries) {
      auto it = std::ranges::find_if(*entries, [&](const git_domain::SubmoduleInfo& s) { return s.path == *path; });
      passed = it != entries->end() && !it->initialized;
    }
    results.add(textf("Submodule checkout {} is de-initialized and no longer has an active worktree", in_quotes(*path)),
                passed);
  } else {
    // The test for an empty list is needed because none_of is true of no entries at all; without
    // it, a listing that found nothing would pass as success.
    results.add("Every configured submodule is de-initialized and no longer has an active worktree",
                entries && !entries->empty() &&
                    std::ranges::none_of(*entries, [](const git_domain::SubmoduleInfo& s) { return s.initialized; }));
  }
}

// Reads the same facts as the plan did, now after the run, so the missing count can be compared
// with the preview's. A failure to read them is recorded as a failed check with its reason, not
// passed over.
void verify_lfs_fetch(const CheckInput& in, Results& results) {
  auto facts = repo_reads::lfs_facts(in.git);
  if (!facts) {
    results.add(textf("Git LFS local object status could not be verified after the fetch: {}", facts.error().to_text()),
                false);
    return;
  }
  if (facts->enabled) {
    // A count of 0 passes; with 2 objects still absent the text says "(2 missing)" and the check
    // fails.
    results.add(textf("All requested Git LFS objects are stored locally ({} missing)", facts->missing_local),
                facts->missing_local == 0);
  } else {
    results.add("Git LFS remains unavailable after the fetch operation", facts->missing_local == 0);
  }
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// Both records below share this plan and the commands after it; each function tells the two types
// apart itself, by the operation type it is handed.
constexpr auto kLfsPlan = Part<PlanFn>::of(&plan::arms::lfs_or_submodule);
constexpr auto kLfsCommands = Part<CommandsFn>::of(commands_of<&commands::arms::lfs_or_submodule>);

// The two records differ only in type, checks, verify function and cancel rule. The cancel rule
// goes with the value given to each command above: kBeforeStart for submodules, kNonCancellable
// for LFS. Change one together with the other.
constexpr OperationSpec kLfsAndSubmodulesSpecs[] = {
    {.type = T::SubmoduleUpdate,
     .family = Family::LfsAndSubmodules,
     .parse = kNoParse,
     .plan = kLfsPlan,
     .commands = kLfsCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::None,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Submodule,
     .verify = Part<CheckFn>::of(&checks::verify_submodule_update),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::LfsFetch,
     .family = Family::LfsAndSubmodules,
     .parse = kNoParse,
     .plan = kLfsPlan,
     .commands = kLfsCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::None,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Lfs,
     .verify = Part<CheckFn>::of(&checks::verify_lfs_fetch),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::NeverOnceStarted},
};

}  // namespace

// The span points into a constant table with static storage, so callers may hold on to it for as
// long as the program runs.
std::span<const OperationSpec> lfs_and_submodule_records() { return kLfsAndSubmodulesSpecs; }

}  // namespace operation_orchestrator::operations
