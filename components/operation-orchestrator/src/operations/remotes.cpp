// Remotes: add, rename, change the address of, remove, prune, and delete a
// branch on one.

#include <set>

#include "git_domain/fill.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operation_orchestrator/reads.hpp"
#include "operations/family.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

constexpr std::string_view kFilesUntouched = "Your branches, commits, and files are not touched.";

std::string not_configured(const std::string& remote) {
  return textf("No remote named {} is already configured", in_quotes(remote));
}

std::string trimmed_param(const Params& params, std::string_view key) {
  const auto value = gitops::params_exact(params, key);
  return value ? std::string(git_domain::text::trim(*value)) : std::string();
}

}  // namespace

Status remote(const PlanContext& ctx, PlanParts& parts) {
  const auto& git = ctx.git;
  switch (ctx.type) {
    case T::RemoteAdd: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, not_configured(name), !gitops::remote_exists(git, name));
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Add remote {} to this local repository.", in_quotes(name));
      parts.remote_implication =
          "No network connection is made. The URL is saved only in this repository's Git configuration.";
      parts.working_tree_implication = kFilesUntouched;
      set_rollback(parts, {textf("Remove remote {} if it was added by mistake.", in_quotes(name))}, true);
      parts.checkpoint_scope = kNoCheckpointConfig;
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemoteRename: {
      const std::string old_name = trimmed_param(ctx.params, "oldName");
      const std::string new_name = trimmed_param(ctx.params, "newName");
      add(parts, configured(old_name), gitops::remote_exists(git, old_name));
      add(parts, not_configured(new_name), !gitops::remote_exists(git, new_name));
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Rename remote {} to {}.", in_quotes(old_name), in_quotes(new_name));
      parts.remote_implication =
          "No network connection is made. Branch tracking configuration is updated to use the new remote name.";
      parts.working_tree_implication = kFilesUntouched;
      set_rollback(parts, {textf("Rename {} back to {}.", in_quotes(new_name), in_quotes(old_name))}, true);
      parts.checkpoint_scope = kNoCheckpointConfig;
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemoteSetUrl: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, configured(name), gitops::remote_exists(git, name));
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Set the {} URL for remote {}.", params_bool(ctx.params, "push") ? "push" : "fetch", in_quotes(name));
      parts.remote_implication =
          "No network connection is made. Future fetches or pushes use the changed Git configuration.";
      parts.working_tree_implication = kFilesUntouched;
      set_rollback(parts, {}, false,
                   "The previous URL is intentionally not retained in the operation journal because a URL can contain "
                   "sensitive data. Set it back manually if needed.");
      parts.checkpoint_scope = kNoCheckpointConfig;
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemoteRemove: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, configured(name), gitops::remote_exists(git, name));
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf("Remove remote {} from this local repository.", in_quotes(name));
      parts.remote_implication =
          "No network connection is made and the server is untouched. This removes local remote configuration and "
          "its remote-tracking references.";
      parts.working_tree_implication = "Your working files and local branches are not touched.";
      set_rollback(parts, {}, false,
                   "The previous URL is not stored by the app. Re-add the remote manually if you need it again.");
      parts.checkpoint_scope =
          "Light checkpoint for local refs; remote configuration itself is not recoverable from a checkpoint.";
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemotePrune: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, configured(name), gitops::remote_exists(git, name));
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf("Prune stale remote-tracking branches for {}.", in_quotes(name));
      parts.remote_implication =
          "Git contacts the remote and deletes only local tracking references whose branches no longer exist there.";
      parts.working_tree_implication = "Your working files and local branches are not touched.";
      set_rollback(parts,
                   {"Fetch the remote again if a tracking reference needs to be restored and still exists on the "
                    "server."},
                   true);
      parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
      parts.simulation_confidence = SimulationConfidence::High;
      parts.simulation_limitations = "The server may change before Git performs the prune.";
      break;
    }
    case T::RemoteBranchDelete: {
      const std::string remote_name = params_opt(ctx.params, "remote").value_or("origin");
      const std::string branch_name = trimmed_param(ctx.params, "branch");
      add(parts, configured(remote_name), gitops::remote_exists(git, remote_name));
      parts.risk_level = RiskLevel::Destructive;
      parts.summary = textf("Delete branch {} from remote {}.", in_quotes(branch_name), in_quotes(remote_name));
      parts.remote_implication =
          "The remote branch is deleted for every collaborator. Server-side recovery, retention, and protection rules "
          "are controlled by that host.";
      parts.working_tree_implication = "Your local branch and working files are not touched.";
      set_rollback(parts, {}, false,
                   "A local checkpoint cannot restore a deleted server-side branch. You may be able to publish an "
                   "existing local branch again if the server permits it.");
      parts.checkpoint_scope = "Local checkpoint only; it cannot recover the deleted remote branch.";
      parts.simulation_confidence = SimulationConfidence::Advisory;
      parts.simulation_limitations = "The server can reject protected branches or change between planning and execution.";
      break;
    }
    default: break;
  }
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

Commands remote(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::RemoteAdd: {
      KVR_TRY(const std::string name, get_trimmed(params, "name"));
      KVR_TRY(const std::string url, get_trimmed(params, "url"));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, name));
      KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_url(url));
      commands.push_back(PlannedCommand::cmd({"remote", "add", name, url}, "remote-add"));
      return commands;
    }
    case T::RemoteRename: {
      KVR_TRY(const std::string old_name, get_trimmed(params, "oldName"));
      KVR_TRY(const std::string new_name, get_trimmed(params, "newName"));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, old_name));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, new_name));
      commands.push_back(PlannedCommand::cmd({"remote", "rename", old_name, new_name}, "remote-rename"));
      return commands;
    }
    case T::RemoteSetUrl: {
      KVR_TRY(const std::string name, get_trimmed(params, "name"));
      KVR_TRY(const std::string url, get_trimmed(params, "url"));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, name));
      KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_url(url));
      std::vector<std::string> args = {"remote", "set-url"};
      if (params_bool(params, "push")) args.push_back("--push");
      args.push_back(name);
      args.push_back(url);
      commands.push_back(PlannedCommand::cmd(std::move(args), "remote-set-url"));
      return commands;
    }
    case T::RemoteRemove:
    case T::RemotePrune: {
      KVR_TRY(const std::string name, get_trimmed(params, "name"));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, name));
      if (type == T::RemoteRemove) {
        commands.push_back(PlannedCommand::cmd({"remote", "remove", name}, "remote-remove"));
      } else {
        commands.push_back(cmd_with({"remote", "prune", name}, "remote-prune", kNonCancellable));
      }
      return commands;
    }
    case T::RemoteBranchDelete: {
      const std::string remote_name = params_opt(params, "remote").value_or("origin");
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, remote_name));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));
      KVR_TRY_STATUS(git.assert_transport_config_safe(remote_name));
      commands.push_back(
          cmd_with({"push", remote_name, "--delete", branch_name}, "remote-branch-delete", kNonCancellable));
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

void verify_remote_added(const CheckInput& in, Results& results) {
  const std::string name = param(in.tx.input_parameters, "name");
  results.add(textf("Remote {} is configured", in_quotes(name)), gitops::remote_exists(in.git, name));
}

void verify_remote_removed(const CheckInput& in, Results& results) {
  const std::string name = param(in.tx.input_parameters, "name");
  results.add(textf("Remote {} is no longer configured", in_quotes(name)), !gitops::remote_exists(in.git, name));
}

void verify_remote_pruned(const CheckInput& in, Results& results) {
  const std::string name = param(in.tx.input_parameters, "name");
  results.add(textf("Remote {} remains configured after pruning", in_quotes(name)), gitops::remote_exists(in.git, name));
}

void verify_remote_renamed(const CheckInput& in, Results& results) {
  const std::string old_name = param(in.tx.input_parameters, "oldName");
  const std::string new_name = param(in.tx.input_parameters, "newName");
  results.add(textf("Remote {} was renamed to {}", in_quotes(old_name), in_quotes(new_name)),
              !gitops::remote_exists(in.git, old_name) && gitops::remote_exists(in.git, new_name));
}

void verify_remote_url(const CheckInput& in, Results& results) {
  const gitops::Params& params = in.tx.input_parameters;
  const std::string name = param(params, "name");
  const bool push = params_bool(params, "push");
  const auto url = params_exact(params, "url").transform(trimmed_value);
  const auto actual = gitops::remote_url(in.git, name, push);
  results.add(textf("Remote {} {} URL matches the reviewed value", in_quotes(name), push ? "push" : "fetch"),
              url && actual && *url == *actual);
}

void verify_remote_branch_deleted(const CheckInput& in, Results& results) {
  const gitops::Params& params = in.tx.input_parameters;
  const std::string remote = params_opt(params, "remote").value_or("origin");
  const std::string branch = param(params, "branch");
  const auto listed = ls_remote(in.git, {remote, "refs/heads/" + branch});
  results.add(textf("Remote branch {} is absent from {}", in_quotes(branch), in_quotes(remote)),
              listed && !first_word(*listed));
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

constexpr auto kRemotePlan = Part<PlanFn>::of(&plan::arms::remote);
constexpr auto kRemoteCommands = Part<CommandsFn>::of(commands_of<&commands::arms::remote>);

constexpr OperationSpec kRemotesSpecs[] = {
    {.type = T::RemoteAdd,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_added),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::RemoteRename,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_renamed),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::RemoteSetUrl,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_url),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::RemoteRemove,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_removed),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
    {.type = T::RemotePrune,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_pruned),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::RemoteBranchDelete,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_branch_deleted),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
};

}  // namespace

std::span<const OperationSpec> remote_records() { return kRemotesSpecs; }

}  // namespace operation_orchestrator::operations
