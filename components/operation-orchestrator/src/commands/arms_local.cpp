// Commands of commit, amend, stage, unstage, the branch types, tag-create and
// lost-work-recover.

#include "git_domain/fill.hpp"

#include "arms.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "operation_orchestrator/repo_queries.hpp"

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

// Plans a commit as two or three git commands instead of running git commit: commit-tree writes
// the object from a given tree, update-ref moves the branch to it, and symbolic-ref attaches HEAD
// when a new branch was asked for. The order matters because update-ref needs the oid that
// commit-tree prints. Nothing here changes the repository; a parameter that fails its check ends
// the function with an error instead of a command list.
Commands commit(const GitCli& git, OperationType type, const Params& params) {
  const bool amend = type == T::Amend;
  // The parents are chosen by operation type alone, so a plain commit carrying amend=true would
  // stack a new commit on HEAD instead of replacing it.
  if (!amend && params_bool(params, "amend")) {
    return fail(KvrError::invalid_input("commit with amend=true must be planned as operation type amend"));
  }
  KVR_TRY(const std::string message, params_get(params, "message"));
  const bool sign = params_bool(params, "sign");
  KVR_TRY(const std::string tree, params_get(params, "expectedTree"));
  // A full id is needed beyond commit-tree itself, because the length of this string also sets the
  // length of the zero oid built further down.
  if (!git_native_adapter::ops::is_full_oid(tree)) {
    return fail(KvrError::invalid_input("expectedTree must be a full Git tree object id"));
  }
  std::vector<std::string> args = {"commit-tree", sign ? "-S" : "--no-gpg-sign", tree};
  if (amend) {
    // An amended commit takes over the parents of the commit it replaces, not that commit itself.
    // A merge keeps its several parents in their given order, and a root commit ends up with no -p
    // at all.
    if (const auto parents = gitops::params_exact(params, "beforeParents")) {
      std::size_t pos = 0;
      while (true) {
        const std::size_t comma = parents->find(',', pos);
        const std::string piece(git_domain::text::trim(
            std::string_view(*parents).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
        // Blank pieces are skipped, so an empty list or a trailing comma adds no parent. For "a,
        // b" the loop takes "a", moves to position 2, trims " b" to "b" and stops as no further
        // comma is found.
        if (!piece.empty()) {
          KVR_TRY_STATUS(gitops::validate_oid_arg(piece));
          args.push_back("-p");
          args.push_back(piece);
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    }
  } else if (const auto before = params_opt(params, "beforeHead")) {
    // Without beforeHead this branch is not entered and the commit gets no parent, which is the
    // first commit of an unborn branch.
    KVR_TRY_STATUS(gitops::validate_oid_arg(*before));
    args.push_back("-p");
    args.push_back(*before);
  }
  args.push_back("-m");
  args.push_back(message);
  // commit-tree turns a second -m into a separate paragraph, so the description follows the
  // message after a blank line.
  if (const auto description = params_opt(params, "description")) {
    args.push_back("-m");
    args.push_back(*description);
  }
  std::vector<PlannedCommand> commands;
  commands.push_back(cmd_with(std::move(args), "commit-object", kNonCancellable));

  KVR_TRY(const std::string head_ref, params_get(params, "beforeHeadRef"));
  // The name goes to update-ref as it stands, so a short name such as "main" is refused. Plain
  // HEAD is accepted for the detached case, where the update moves HEAD itself.
  if (head_ref != "HEAD" && !head_ref.starts_with("refs/heads/")) {
    return fail(KvrError::invalid_input("beforeHeadRef must be a full refs/heads/* name or HEAD when detached"));
  }
  const auto new_branch = params_opt(params, "newBranchName");
  std::string target = head_ref;
  if (new_branch) {
    KVR_TRY_STATUS(gitops::validate_branch_name(git, *new_branch));
    target = "refs/heads/" + *new_branch;
  }
  // To update-ref an all-zero old value means that the ref must not exist yet. Taking the length
  // from the tree id gives 40 digits in a SHA-1 repository and 64 in a SHA-256 one.
  const std::string zeros(tree.size(), '0');
  std::string expected_old = zeros;
  // A new branch keeps the zero value even when beforeHead is given, so an existing branch of that
  // name makes the update fail instead of being overwritten.
  if (!new_branch) {
    if (const auto before = params_opt(params, "beforeHead")) expected_old = *before;
  }
  KVR_TRY_STATUS(gitops::validate_oid_arg(expected_old));
  // The last argument makes this a compare-and-swap: git refuses if the ref has moved since
  // beforeHead was read. The new oid does not exist while planning, hence the placeholder in its
  // position.
  commands.push_back(cmd_with({"update-ref", "-m", amend ? "kovra commit (amend)" : "kovra commit", target,
                               std::string(kNewCommitOidPlaceholder), expected_old},
                              "commit-ref-update", kNonCancellable));
  // HEAD is attached after the branch exists; the other way round, a failed ref update would leave
  // HEAD on an unborn branch. With beforeHeadRef refs/heads/main and newBranchName fix, main stays
  // where it was and HEAD ends on refs/heads/fix.
  if (new_branch) {
    commands.push_back(cmd_with({"symbolic-ref", "-m", "kovra commit branch switch", "HEAD", "refs/heads/" + *new_branch},
                                "commit-head-attach", kNonCancellable));
  }
  return commands;
}

Commands stage(const GitCli& git, OperationType type, const Params& params) {
  const bool staging = type == T::Stage;
  KVR_TRY(const auto request, partial_diff_request(params));
  std::vector<PlannedCommand> commands;
  // A partial request takes precedence, and the path list is then not read.
  if (request) {
    const auto mode = staging ? PartialDiffMode::Stage : PartialDiffMode::Unstage;
    // The patch is built now, during planning, and travels inside the command.
    KVR_TRY(std::string patch, prepare_partial_patch(git, *request, mode));
    commands.push_back(partial_apply_command(mode, std::move(patch), staging ? "partial-stage" : "partial-unstage"));
    return commands;
  }
  KVR_TRY(const auto paths, gitops::param_paths(params));
  // The "--" keeps a path such as "-A" from being read as an option. Unstaging resets the index
  // entries to HEAD and leaves the working files alone.
  std::vector<std::string> args =
      staging ? std::vector<std::string>{"add", "--"} : std::vector<std::string>{"reset", "-q", "HEAD", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  commands.push_back(literal_cmd(std::move(args), staging ? "stage" : "unstage", kBeforeStart));
  return commands;
}

// Each case checks its names before adding commands, since they become plain arguments of git. A
// type without a case here falls through to the error at the end.
Commands branch(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::SwitchBranch: {
      KVR_TRY(const std::string ref, params_get(params, "ref"));
      const bool stash = params_bool(params, "stash");
      const std::string from = params_opt(params, "fromBranch").value_or("current branch");
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, ref));
      // The stash must come before the checkout, which could otherwise refuse to overwrite local
      // changes; untracked files are included so that they move along too.
      if (stash) {
        commands.push_back(PlannedCommand::cmd(
            {"stash", "push", "--include-untracked", "-m", textf("WIP on {} before switching to {}", from, ref)},
            "stash-create"));
      }
      commands.push_back(PlannedCommand::cmd({"checkout", ref}, "checkout"));
      // pop runs on the newly checked out branch. If the changes conflict there, git keeps the
      // stash entry, so the work is still stored.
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
      // The choice is made at planning time. An existing local branch is checked out as it is,
      // without being moved to remoteRef; otherwise it is created there with tracking set up.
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
      // The macro is the body of an unbraced if, so it has to remain a single statement. With no
      // start point git branches from HEAD.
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
      // With -d git refuses a branch that is not fully merged; -D drops it regardless.
      commands.push_back(
          PlannedCommand::cmd({"branch", params_bool(params, "force") ? "-D" : "-d", name}, "branch-delete"));
      return commands;
    }
    case T::BranchRename: {
      KVR_TRY(const std::string old_name, params_get(params, "oldName"));
      KVR_TRY(const std::string new_name, params_get(params, "newName"));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, old_name));
      KVR_TRY_STATUS(gitops::validate_branch_name(git, new_name));
      // Lower-case -m makes git refuse when the new name is already taken by another branch.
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
      // Remote and branch are checked separately and joined afterwards: origin, main and topic
      // give "git branch --set-upstream-to=origin/main topic".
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

// Handles tag creation first and treats whatever other type arrives as a recovery, so the caller
// must pass no third type.
Commands tag_or_recover(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  if (type == T::TagCreate) {
    KVR_TRY(const std::string name, params_get(params, "name"));
    KVR_TRY_STATUS(gitops::guard_positional(name, "tag name"));
    // The prefix lets git judge the complete ref name, so "a..b" is refused here. A git process
    // that could not be run is reported the same way as a bad name.
    auto check = git.run_allow_failure({"check-ref-format", "refs/tags/" + name});
    if (!check || !check->success()) return fail(KvrError::invalid_input(textf("{} is not a valid tag name", git_domain::text::quoted_name(name))));
    const bool sign = params_bool(params, "sign");
    const auto message = params_opt(params, "message");
    // A message or a signature needs a tag object, so either one makes the tag annotated even when
    // annotated is false. With none of the three the result is a lightweight tag.
    const bool annotated = params_bool(params, "annotated") || message.has_value() || sign;
    if (annotated && !message) {
      return fail(KvrError::invalid_input("annotated and signed tags need a non-empty message"));
    }
    std::vector<std::string> args = {"tag"};
    if (annotated) {
      args.push_back(sign ? "-s" : "-a");
      args.push_back("-m");
      args.push_back(*message);
    }
    args.push_back(name);
    // Without a target git tags HEAD.
    if (const auto target = params_opt(params, "target")) {
      KVR_TRY_STATUS(gitops::validate_ref_arg(git, *target));
      args.push_back(*target);
    }
    commands.push_back(PlannedCommand::cmd(std::move(args), "tag-create"));
    return commands;
  }
  KVR_TRY(const std::string candidate, params_get(params, "candidateOid"));
  KVR_TRY(const std::string branch_name, params_get(params, "branchName"));
  KVR_TRY_STATUS(gitops::validate_oid_arg(candidate));
  KVR_TRY_STATUS(gitops::validate_branch_name(git, branch_name));
  // The ^{commit} suffix makes git peel the object, so a blob or a tree fails just like an object
  // that has since been pruned.
  auto check = git.run_allow_failure({"cat-file", "-e", candidate + "^{commit}"});
  if (!check || !check->success()) {
    return fail(KvrError::invalid_input("lost-work candidate no longer resolves to a commit"));
  }
  // A branch makes the commit reachable again, which keeps garbage collection from removing it.
  // HEAD and the working tree do not move.
  commands.push_back(PlannedCommand::cmd({"branch", branch_name, candidate}, "lost-work-recover"));
  return commands;
}

}  // namespace operation_orchestrator::commands::arms
