// Commands of fetch, pull, push, force-push, the remote types, lfs-fetch and
// submodule-update.

#include <limits>

#include "arms.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "operation_orchestrator/repo_queries.hpp"

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

// Plans fetch and pull in their own blocks; whatever type is left is treated as a push. The
// transport configuration is checked during planning in all three paths, so a failure there
// returns an error and no command.
Commands network(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  if (type == T::Fetch) {
    const auto deepen = params_opt(params, "deepen");
    const bool unshallow = params_bool(params, "unshallow");
    const auto remote_name = params_opt(params, "remote");
    if (remote_name) KVR_TRY_STATUS(gitops::validate_remote_name(git, *remote_name));
    // Without a named remote the check gets no name, matching the command below, where git picks
    // the remote itself.
    KVR_TRY_STATUS(git.assert_transport_config_safe(remote_name ? std::optional<std::string_view>(*remote_name)
                                                                : std::nullopt));
    std::vector<std::string> args = {"fetch", "--progress"};
    if (params_bool(params, "prune")) args.push_back("--prune");
    // unshallow wins over deepen, whose value is then not even parsed. Git does not accept the two
    // options together.
    if (unshallow) {
      args.push_back("--unshallow");
    } else if (deepen) {
      // The accepted range is 1 to 4294967295. The option is rebuilt from the parsed number, so
      // the raw text does not reach the command line.
      const auto depth = gitops::parse_unsigned(*deepen, std::numeric_limits<std::uint32_t>::max());
      if (!depth) return fail(KvrError::invalid_input("deepen must be a commit count"));
      if (*depth == 0) return fail(KvrError::invalid_input("deepen must be at least 1"));
      args.push_back("--deepen=" + std::to_string(*depth));
    }
    if (remote_name) args.push_back(*remote_name);
    commands.push_back(cmd_with(std::move(args), "fetch", kBeforeStart));
    return commands;
  }
  if (type == T::Pull) {
    // One of the three flags is passed in each case, so the user's pull.rebase setting does not
    // decide how histories are joined. With ff-only git stops when the branches have diverged.
    const std::string mode = params_opt(params, "mode").value_or("merge");
    std::string flag;
    if (mode == "merge") {
      flag = "--no-rebase";
    } else if (mode == "rebase") {
      flag = "--rebase";
    } else if (mode == "ff-only") {
      flag = "--ff-only";
    } else {
      return fail(KvrError::invalid_input("mode must be merge, rebase or ff-only"));
    }
    KVR_TRY_STATUS(git.assert_transport_config_safe(std::nullopt));
    // No remote or branch is named, so git pulls from the upstream configured for the current
    // branch.
    commands.push_back(cmd_with({"pull", flag}, "pull", kNonCancellable));
    return commands;
  }
  // push and force-push
  const std::string remote_name = params_opt(params, "remote").value_or("origin");
  KVR_TRY_STATUS(gitops::validate_remote_name(git, remote_name));
  KVR_TRY_STATUS(git.assert_transport_config_safe(remote_name));
  // Either the operation type or the parameter turns on the lease; a plain --force is not produced
  // on any path here.
  const bool forced = type == T::ForcePush || params_bool(params, "forceWithLease");
  const bool set_upstream = params_bool(params, "setUpstream");
  const auto tag = params_opt(params, "tag");
  // A tag without pushTags is refused, because the branch push further down would otherwise ignore
  // it silently.
  if (tag && !params_bool(params, "pushTags")) {
    return fail(KvrError::invalid_input("tag applies only together with pushTags"));
  }
  if (params_bool(params, "pushTags")) {
    // These refusals come before any tag command is built, so a force-push combined with pushTags
    // fails instead of quietly losing its force.
    if (forced) {
      return fail(KvrError::invalid_input("force-with-lease applies to a branch; push tags separately without it"));
    }
    if (set_upstream) return fail(KvrError::invalid_input("setUpstream applies to a branch; push tags separately"));
    if (tag) {
      // A full refspec on both sides: the tag is published under its own
      // name and nothing else travels with it.
      KVR_TRY_STATUS(gitops::validate_local_tag(git, *tag));
      commands.push_back(cmd_with({"push", remote_name, textf("refs/tags/{}:refs/tags/{}", *tag, *tag)}, "push-tags",
                                  kNonCancellable));
      return commands;
    }
    // Without a named tag, everything under refs/tags goes along.
    commands.push_back(cmd_with({"push", remote_name, "--tags"}, "push-tags", kNonCancellable));
    return commands;
  }
  std::optional<std::string> branch_name = params_opt(params, "ref");
  // The current branch is looked up only when no ref was given. A detached HEAD has none, so the
  // caller must then name the branch.
  if (!branch_name) branch_name = gitops::current_branch(git);
  if (!branch_name) return fail(KvrError::invalid_input("detached HEAD: parameter \"ref\" is required"));
  KVR_TRY_STATUS(gitops::validate_branch_name(git, *branch_name));
  std::vector<std::string> args = {"push"};
  if (forced) {
    // With a basis, the remote branch must still be at that value for the push to succeed. Without
    // one, git compares against the remote-tracking ref, which a fetch in between can move. For a
    // push that is not forced, leaseBasis is not read.
    if (const auto basis = params_opt(params, "leaseBasis")) {
      KVR_TRY_STATUS(gitops::validate_lease_basis(*basis));
      args.push_back(textf("--force-with-lease=refs/heads/{}:{}", *branch_name, *basis));
    } else {
      args.push_back("--force-with-lease");
    }
  }
  if (set_upstream) args.push_back("--set-upstream");
  args.push_back(remote_name);
  // Full names on both sides avoid confusion with a tag of the same name and leave push.default no
  // say: main becomes refs/heads/main:refs/heads/main.
  args.push_back(textf("refs/heads/{}:refs/heads/{}", *branch_name, *branch_name));
  commands.push_back(cmd_with(std::move(args), "push", kNonCancellable));
  return commands;
}

// Most of these cases edit the local remote configuration; prune and branch deletion also talk to
// the remote. Names and URLs are checked as trimmed text, and that same text goes into the
// command.
Commands remote(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::RemoteAdd: {
      KVR_TRY(const std::string name, get_trimmed(params, "name"));
      KVR_TRY(const std::string url, get_trimmed(params, "url"));
      KVR_TRY_STATUS(gitops::validate_remote_name(git, name));
      // The URL is checked before it is stored, since later fetches and pushes will use what the
      // configuration holds.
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
      // With --push git changes the push URL and leaves the fetch URL as it was.
      if (params_bool(params, "push")) args.push_back("--push");
      args.push_back(name);
      args.push_back(url);
      commands.push_back(PlannedCommand::cmd(std::move(args), "remote-set-url"));
      return commands;
    }
    // Both types need just a checked name. Removing drops the remote's configuration and its
    // tracking refs, while pruning keeps the remote and drops tracking refs whose branches are
    // gone on the other side.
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
    // Deleting is a push to the remote, so the transport check applies here too. A local branch of
    // the same name is left alone.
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

// Plans the LFS sequence for LfsFetch and treats any other type as a submodule action. Unlike the
// LFS commands, a submodule action always ends up as a single command.
Commands lfs_or_submodule(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  if (type == T::LfsFetch) {
    KVR_TRY_STATUS(git.assert_transport_config_safe(std::nullopt));
    // The order is needed: install sets up the filters in this repository's own configuration,
    // pull downloads the objects, fsck can then verify what is stored locally, and checkout fills
    // in files that are still pointers.
    commands.push_back(cmd_with({"lfs", "install", "--local"}, "lfs-install-local", kNonCancellable));
    commands.push_back(cmd_with({"lfs", "pull"}, "lfs-fetch", kNonCancellable));
    commands.push_back(cmd_with({"lfs", "fsck", "--objects"}, "lfs-verify-objects", kNonCancellable));
    commands.push_back(cmd_with({"lfs", "checkout", "--", "."}, "lfs-checkout", kNonCancellable));
    return commands;
  }
  const std::string action = params_opt(params, "action").value_or("update-init");
  std::optional<std::string> path;
  std::optional<std::string> normalised_path;
  // Two forms of the path are kept: the normalised one looks up the submodule's URL, while the
  // spelling the caller gave is what git receives.
  if (const auto given = params_opt(params, "path")) {
    KVR_TRY(std::string normalised, git_native_adapter::ops::validate_repo_path(*given));
    normalised_path = std::move(normalised);
    path = *given;
  }
  const bool recursive = params_bool(params, "recursive");
  std::vector<std::string> args = {"submodule"};
  if (action == "update-init") {
    args.insert(args.end(), {"update", "--init"});
    if (recursive) args.push_back("--recursive");
  } else if (action == "sync") {
    args.push_back("sync");
    if (recursive) args.push_back("--recursive");
  } else if (action == "deinit") {
    // -f lets git remove the submodule's working tree even if it has local changes. The recursive
    // parameter has no effect on this action.
    args.insert(args.end(), {"deinit", "-f"});
  } else {
    return fail(KvrError::invalid_input(textf("unknown submodule action \"{}\"", action)));
  }
  // Update and sync without a path cover the whole repository, but deinit demands an explicit
  // --all for that.
  if (path) {
    args.push_back("--");
    args.push_back(*path);
  } else if (action == "deinit") {
    args.push_back("--all");
  }
  // deinit contacts no remote and takes over no URL, so it skips both checks.
  if (action != "deinit") {
    // Updating fetches from, and syncing records, the URLs that ".gitmodules"
    // names: repository content, so each is checked like a remote URL the
    // user typed, after the repository's own configuration passed the gate.
    KVR_TRY_STATUS(git.assert_transport_config_safe(std::nullopt));
    KVR_TRY(auto urls, gitops::submodule_urls(git, normalised_path));
    if (urls.empty() && normalised_path) {
      // The path names no submodule of .gitmodules as written: check them all
      // rather than let an unlisted spelling skip the check.
      KVR_TRY(urls, gitops::submodule_urls(git, std::nullopt));
    }
    // The first URL that fails ends the planning, so after the fallback to the full list one bad
    // entry blocks the action even if it belongs to another submodule.
    for (const auto& url : urls) KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_url(url));
  }
  // A given path takes the literal_cmd route, as in stage; without one there is no path argument
  // to protect.
  commands.push_back(path ? literal_cmd(std::move(args), "submodule-update", kBeforeStart)
                          : cmd_with(std::move(args), "submodule-update", kBeforeStart));
  return commands;
}

}  // namespace operation_orchestrator::commands::arms
