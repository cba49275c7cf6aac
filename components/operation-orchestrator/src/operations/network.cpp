// What talks to a remote: fetch, pull, push, force-push.

#include "git_domain/fill.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"
#include "operations/kept_endings.hpp"
#include "operations/recovery_ref.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

constexpr std::string_view kRemoteSide = "No checkpoint (remote-side operation)";

Status plan_fetch(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  const auto deepen = params_opt(ctx.params, "deepen");
  const auto remote_name = params_opt(ctx.params, "remote");
  const bool unshallow = params_bool(ctx.params, "unshallow");
  const bool prune = params_bool(ctx.params, "prune");
  if (remote_name) add(parts, configured(*remote_name), repo_reads::remote_exists(ctx.git, *remote_name));
  if (deepen || unshallow) {
    bool shallow = false;
    if (auto out = ctx.git.run_allow_failure({"rev-parse", "--is-shallow-repository"})) {
      shallow = git_domain::text::trim(out->text()) == "true";
    }
    add(parts, "Repository is a shallow clone", shallow);
    parts.summary = unshallow ? std::string("The repository is converted to a full clone (all history fetched).")
                              : textf("History is deepened by {} commit(s).", *deepen);
    parts.remote_implication = "Additional history objects are fetched from the remote.";
  } else if (prune) {
    parts.risk_level = RiskLevel::Caution;
    parts.summary = remote_name ? textf("Fetch {} and prune stale remote-tracking branches.", in_quotes(*remote_name))
                                : std::string("Fetch configured remotes and prune stale remote-tracking branches.");
    parts.remote_implication =
        "Git contacts the remote and removes only local tracking refs whose branches no longer exist there.";
    set_rollback(parts, {"Fetch again if a tracking ref needs to be restored and still exists on the server."}, true);
    parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
  } else {
    parts.risk_level = RiskLevel::Informational;
    parts.summary = remote_name ? textf("Fetch remote {}; local branches and files are untouched.", in_quotes(*remote_name))
                                : std::string("Remote-tracking refs are updated; your branches and worktree are untouched.");
  }
  parts.working_tree_implication = kTreeUntouched;
  if (!prune) set_rollback(parts, {"No rollback needed (fetch only adds objects)"}, true);
  parts.simulation_confidence = SimulationConfidence::High;
  return git_domain::ok();
}

Status plan_pull(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  const std::string mode = params_opt(ctx.params, "mode").value_or("merge");
  const auto upstream = repo_reads::upstream_of_current(ctx.git);
  add(parts, "Current branch has an upstream", upstream.has_value());
  bool diverged = false;
  std::string divergence;
  if (upstream) {
    const auto known = repo_reads::read_ahead_behind(ctx.git, "HEAD", *upstream);
    const auto counts = known.value_or(repo_reads::AheadBehind{});
    if (!known) {
      // Counts that cannot be read never make the pull a no-op.
      parts.remote_implication = textf("Incoming commits from {} could not be counted; they will be integrated.", shown(*upstream));
    } else if (counts.behind == 0) {
      parts.remote_implication =
          textf("{} has no new commits; the pull is a no-op unless your fetch is stale.", shown(*upstream));
      parts.risk_level = RiskLevel::Informational;
    } else {
      parts.remote_implication = textf("{} incoming commit(s) from {} will be integrated; you are {} ahead.",
                                      counts.behind, shown(*upstream), counts.ahead);
    }
    diverged = counts.ahead > 0 && counts.behind > 0;
    if (diverged) {
      divergence = textf("{} and {} have diverged: {} and {} commits", ctx.current_branch().value_or("HEAD"),
                         shown(*upstream), counts.ahead, counts.behind);
    }
  }
  if (mode == "rebase" && parts.risk_level != RiskLevel::Informational) parts.risk_level = RiskLevel::Caution;
  parts.ref_movements.push_back({ctx.head, rev_parse(ctx.git, "HEAD"), std::nullopt});
  parts.summary = textf("Fetch + integrate upstream changes ({}).", mode);
  parts.working_tree_implication = "Uncommitted changes can block the integration step.";
  set_rollback(parts, {"Reset to the pre-pull tip recorded in this journal"}, true);
  if (diverged && mode == "ff-only") {
    // A fast-forward cannot join two lines of work: say so before git
    // refuses, and leave the choice of how to join them to the user.
    add(parts, "The branch can fast-forward to its upstream", false);
    parts.summary = divergence + ". Nothing changes: your commits and your work are untouched.";
    parts.working_tree_implication = "Your commits and your uncommitted work are untouched.";
    parts.remote_implication = textf("The commits of {} are not integrated until you choose a merge or a rebase.",
                                     shown(*upstream));
    parts.ref_movements.clear();
    set_rollback(parts, {"No rollback needed (nothing changes)"}, true);
    parts.alternatives = std::vector<git_domain::operations::OperationAlternative>{
        {"Merge", textf("Join {} into your branch with a merge commit.", shown(*upstream)), std::nullopt},
        {"Rebase", textf("Replay your commits on top of {}.", shown(*upstream)), std::nullopt}};
  } else if (diverged) {
    parts.summary = textf("{}. Fetch + integrate upstream changes ({}).", divergence, mode);
  }
  parts.simulation_confidence = SimulationConfidence::Advisory;
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

Status plan_push(const PlanContext& ctx, PlanParts& parts) {
  const bool forced = ctx.type == T::ForcePush || params_bool(ctx.params, "forceWithLease");
  parts.risk_level = forced ? RiskLevel::Destructive : RiskLevel::Safe;
  const std::string remote_name = params_opt(ctx.params, "remote").value_or("origin");
  add(parts, configured(remote_name), repo_reads::remote_exists(ctx.git, remote_name));
  if (params_bool(ctx.params, "pushTags")) {
    if (const auto tag = params_opt(ctx.params, "tag")) {
      parts.summary = textf("Publish tag {} to remote {}.", in_quotes(*tag), in_quotes(remote_name));
    } else {
      parts.summary = textf("Publish local tags to remote {}.", in_quotes(remote_name));
    }
    parts.remote_implication =
        "The remote receives tags that do not already exist there; no branch or working-tree content changes.";
    parts.working_tree_implication = kTreeUntouched;
    set_rollback(parts,
                 {"Delete any mistakenly published tag from the remote after checking which collaborators may have "
                  "fetched it."},
                 false, "Remote tag deletion is a separate, destructive operation and is not automatic.");
    parts.simulation_confidence = SimulationConfidence::High;
    parts.simulation_limitations = "The server can change between planning and execution; Git verifies each tag update.";
    parts.checkpoint_scope = kRemoteSide;
    return git_domain::ok();
  }
  std::optional<std::string> branch_name = params_opt(ctx.params, "ref");
  if (!branch_name) branch_name = ctx.current_branch();
  if (branch_name && params_bool(ctx.params, "deleteRemoteBranch")) {
    // The way back from a push that created the remote branch: the branch
    // goes from the server, with the lease on the tip that push sent; the
    // local branch keeps every commit.
    const std::string tracking = "refs/remotes/" + remote_name + "/" + *branch_name;
    parts.ref_movements.push_back({tracking, rev_parse(ctx.git, tracking), std::nullopt});
    parts.summary = textf(
        "Branch {} is deleted from remote {}; the lease aborts the push if the remote branch moved since.",
        in_quotes(*branch_name), in_quotes(remote_name));
    parts.remote_implication =
        textf("Remote {} no longer has branch {}; your local branch keeps its commits.", in_quotes(remote_name),
              in_quotes(*branch_name));
    parts.working_tree_implication = kTreeUntouched;
    set_rollback(parts, {"Push the branch again to publish it once more."}, true);
    parts.simulation_confidence = SimulationConfidence::High;
    parts.simulation_limitations =
        "Remote state may change between planning and execution; the lease guards exactly that.";
    parts.checkpoint_scope = kRemoteSide;
    return git_domain::ok();
  }
  // A push of a kept commit in place of the branch's tip (the way back from
  // a forced push): it must be in this repository to be sent.
  const auto source = params_opt(ctx.params, "sourceCommit");
  if (source) {
    add(parts, textf("Commit {} is in this repository", source->substr(0, 7)),
        rev_parse(ctx.git, *source + "^{commit}").has_value());
  }
  auto upstream = branch_name ? repo_reads::upstream_of_branch(ctx.git, *branch_name) : std::nullopt;
  if (branch_name && upstream && *upstream != remote_name + "/" + *branch_name) {
    // The refspec sends the branch to its own name on this remote: what the
    // push moves there is that remote's tracking ref of the branch, not an
    // upstream on another remote or under another name.
    const std::string tracking = remote_name + "/" + *branch_name;
    upstream = rev_parse(ctx.git, "refs/remotes/" + tracking) ? std::optional<std::string>(tracking) : std::nullopt;
  }
  if (branch_name && upstream) {
    const std::string local_ref = source ? *source : "refs/heads/" + *branch_name;
    const auto counts = repo_reads::ahead_behind_of(ctx.git, local_ref, *upstream);
    if (counts.behind != 0 && !forced) {
      add(parts, textf("Upstream {} is not ahead (would be non-fast-forward)", shown(*upstream)), false);
    }
    parts.remote_implication = textf("{} commit(s) are sent to {}{}.", counts.ahead, shown(*upstream),
                                    forced ? ", overwriting the remote tip (lease-protected)" : "");
    parts.ref_movements.push_back({*upstream, rev_parse(ctx.git, *upstream), rev_parse(ctx.git, local_ref)});
    if (forced) {
      for (const auto& entry : repo_reads::commit_list(ctx.git, *upstream, local_ref, 10)) {
        parts.commits_rewritten.push_back({entry.oid, "(published)", entry.subject});
      }
      parts.summary = source ? textf(
                                   "The remote branch is overwritten with commit {} instead of your local tip; the "
                                   "lease aborts the push if the remote moved since your last fetch.",
                                   source->substr(0, 7))
                             : textf(
                                   "The remote branch is overwritten with your local tip ({} commit(s)); the lease "
                                   "aborts the push if the remote moved since your last fetch.",
                                   counts.ahead);
    } else if (counts.behind != 0) {
      parts.summary = textf(
          "The remote has {} commit(s) you do not have. The push will be rejected. Fetch and integrate first.",
          counts.behind);
    } else {
      parts.summary = textf("{} commit(s) are published to {}.", counts.ahead, shown(*upstream));
    }
  } else {
    const bool set_upstream = params_bool(ctx.params, "setUpstream");
    const std::string pushed = branch_name.value_or("");
    parts.summary = set_upstream ? textf("Publish branch {} to {} and start tracking it.", in_quotes(pushed), shown(remote_name))
                                 : textf("Push branch {} to remote {}.", in_quotes(pushed), in_quotes(remote_name));
    parts.remote_implication =
        set_upstream ? std::string("No upstream is configured; a new remote branch is created and becomes this "
                                   "branch's tracking target.")
                     : std::string("No upstream is configured; Git will publish the requested branch without changing "
                                   "tracking configuration.");
  }
  std::optional<std::string> remote_tip;
  if (forced && branch_name) {
    // The commits the remote branch holds and the local tip lacks are thrown
    // away by the forced push: list them as made unreachable. The remote tip
    // is the lease basis when one was captured, else the tracking ref of the
    // branch on that remote.
    const std::string local_ref = source ? *source : "refs/heads/" + *branch_name;
    const std::string tracking_ref = "refs/remotes/" + remote_name + "/" + *branch_name;
    if (const auto& basis = ctx.seen.lease_basis; basis && !git_domain::text::trim(*basis).empty()) {
      remote_tip = rev_parse(ctx.git, std::string(git_domain::text::trim(*basis)) + "^{commit}");
    }
    if (!remote_tip) remote_tip = rev_parse(ctx.git, tracking_ref);
    if (remote_tip) {
      const auto lost = repo_reads::unreachable_commits(ctx.git, *remote_tip, {local_ref}, {});
      // A discarded commit stays reachable locally when a ref other than the
      // overwritten tracking ref holds it: one run over the listed commits.
      std::set<std::string> only_remote;
      bool checked = lost.sample.empty();
      if (!lost.sample.empty()) {
        std::vector<std::string> args = {"rev-list"};
        for (const auto& entry : lost.sample) args.push_back(entry.oid);
        args.insert(args.end(), {"--not", "--exclude=" + tracking_ref,
                                 "--exclude=" + std::string(git_domain::kCheckpointRefPattern), "--glob=refs/*",
                                 local_ref});
        if (auto out = ctx.git.run_allow_failure(args); out && out->success()) {
          checked = true;
          const std::string text = out->text();
          std::size_t pos = 0;
          while (pos < text.size()) {
            const std::size_t nl = text.find('\n', pos);
            only_remote.insert(std::string(git_domain::text::trim(
                std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos))));
            if (nl == std::string::npos) break;
            pos = nl + 1;
          }
        }
      }
      for (const auto& entry : lost.sample) {
        // Unknown reads as "not reachable elsewhere": the honest worst case.
        const bool elsewhere = checked && !only_remote.contains(entry.oid);
        parts.commits_unreachable.push_back({entry.oid, entry.subject, elsewhere});
      }
      if (lost.count > lost.sample.size()) {
        parts.provider_policy_warnings.push_back(
            textf("The forced push discards {} remote commit(s); the {} newest are listed.", lost.count,
                 lost.sample.size()));
      }
    }
  }
  parts.working_tree_implication = kTreeUntouched;
  // A forced push keeps the tip it overwrites under a ref of its own, which
  // the way back pushes again: the plan says so, since nothing local is
  // restored. The words name the commit as the user knows it, not the ref
  // of the program's own that holds it.
  std::optional<std::string> kept;
  if (forced && branch_name) {
    kept = textf("The overwritten remote tip{} is kept in this repository; undoing the push sends it back with a "
                 "lease-protected force push.",
                 remote_tip ? " (" + remote_tip->substr(0, 7) + ")" : std::string());
  }
  set_rollback(parts,
               {"If already pushed, restore the previous remote tip with a lease-protected force push (basis recorded "
                "in this journal)"},
               true, std::move(kept));
  parts.simulation_confidence = SimulationConfidence::High;
  parts.simulation_limitations = "Remote state may change between planning and execution; the lease guards exactly that.";
  parts.checkpoint_scope = kRemoteSide;
  return git_domain::ok();
}

}  // namespace

Status network(const PlanContext& ctx, PlanParts& parts) {
  switch (ctx.type) {
    case T::Fetch: return plan_fetch(ctx, parts);
    case T::Pull: return plan_pull(ctx, parts);
    default: return plan_push(ctx, parts);
  }
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

Commands network(const GitCli& git, OperationType type, const Params& params, const Observations& seen) {
  std::vector<PlannedCommand> commands;
  if (type == T::Fetch) {
    const auto deepen = params_opt(params, "deepen");
    const bool unshallow = params_bool(params, "unshallow");
    const auto remote_name = params_opt(params, "remote");
    if (remote_name) KVR_TRY_STATUS(repo_reads::validate_remote_name(git, *remote_name));
    KVR_TRY_STATUS(git.assert_transport_config_safe(remote_name ? std::optional<std::string_view>(*remote_name)
                                                                : std::nullopt));
    std::vector<std::string> args = {"fetch", "--progress"};
    if (params_bool(params, "prune")) args.push_back("--prune");
    if (unshallow) {
      args.push_back("--unshallow");
    } else if (deepen) {
      const auto depth = repo_reads::parse_unsigned(*deepen, std::numeric_limits<std::uint32_t>::max());
      if (!depth) return fail(KvrError::invalid_input("deepen must be a commit count"));
      if (*depth == 0) return fail(KvrError::invalid_input("deepen must be at least 1"));
      args.push_back("--deepen=" + std::to_string(*depth));
    }
    if (remote_name) args.push_back(*remote_name);
    commands.push_back(cmd_with(std::move(args), "fetch", kBeforeStart, transfers()));
    return commands;
  }
  if (type == T::Pull) {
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
    // A pull merges or rebases what it fetched into HEAD's branch; a rebase
    // may update the other branches that point into what it rewrites.
    commands.push_back(cmd_with({"pull", flag}, "pull", kNonCancellable,
                                transfers().moves_head().moves_below("refs/heads/")));
    return commands;
  }
  // push and force-push
  const std::string remote_name = params_opt(params, "remote").value_or("origin");
  KVR_TRY_STATUS(repo_reads::validate_remote_name(git, remote_name));
  KVR_TRY_STATUS(git.assert_transport_config_safe(remote_name));
  const bool forced = type == T::ForcePush || params_bool(params, "forceWithLease");
  const bool set_upstream = params_bool(params, "setUpstream");
  const auto tag = params_opt(params, "tag");
  if (tag && !params_bool(params, "pushTags")) {
    return fail(KvrError::invalid_input("tag applies only together with pushTags"));
  }
  if (params_bool(params, "pushTags")) {
    if (forced) {
      return fail(KvrError::invalid_input("force-with-lease applies to a branch; push tags separately without it"));
    }
    if (set_upstream) return fail(KvrError::invalid_input("setUpstream applies to a branch; push tags separately"));
    if (tag) {
      // A full refspec on both sides: the tag is published under its own
      // name and nothing else travels with it.
      KVR_TRY_STATUS(repo_reads::validate_local_tag(git, *tag));
      commands.push_back(cmd_with({"push", remote_name, textf("refs/tags/{}:refs/tags/{}", *tag, *tag)}, "push-tags",
                                  kNonCancellable, transfers()));
      return commands;
    }
    commands.push_back(cmd_with({"push", remote_name, "--tags"}, "push-tags", kNonCancellable, transfers()));
    return commands;
  }
  std::optional<std::string> branch_name = params_opt(params, "ref");
  if (!branch_name) branch_name = repo_reads::current_branch(git);
  if (!branch_name) return fail(KvrError::invalid_input("detached HEAD: parameter \"ref\" is required"));
  KVR_TRY_STATUS(repo_reads::validate_branch_name(git, *branch_name));
  std::vector<std::string> args = {"push"};
  const bool delete_remote = params_bool(params, "deleteRemoteBranch");
  if (forced) {
    const auto basis = seen.lease_basis.transform(
        [](const std::string& text) { return std::string(git_domain::text::trim(text)); });
    if (delete_remote && (!basis || basis->empty())) {
      return fail(KvrError::invalid_input("deleteRemoteBranch needs the lease basis of the tip it deletes"));
    }
    if (basis && !basis->empty()) {
      KVR_TRY_STATUS(repo_reads::validate_lease_basis(*basis));
      args.push_back(textf("--force-with-lease=refs/heads/{}:{}", *branch_name, *basis));
    } else {
      args.push_back("--force-with-lease");
    }
  }
  const auto source = params_opt(params, "sourceCommit");
  if (source) {
    // Only a forced push sends a commit other than the branch's tip, and it
    // sends a full object id: nothing else reaches the refspec's left side.
    if (!forced) return fail(KvrError::invalid_input("sourceCommit applies only to a forced push"));
    if (set_upstream) return fail(KvrError::invalid_input("sourceCommit cannot be combined with setUpstream"));
    if (!git_native_adapter::ops::is_full_oid(*source)) {
      return fail(KvrError::invalid_input("sourceCommit must be a full object id (40 or 64 hexadecimal digits)"));
    }
  }
  if (delete_remote) {
    // Only a lease-protected push deletes: a remote branch moved since the
    // push it undoes is left alone.
    if (!forced) return fail(KvrError::invalid_input("deleteRemoteBranch applies only to a forced push"));
    if (source || set_upstream) {
      return fail(KvrError::invalid_input("deleteRemoteBranch cannot be combined with sourceCommit or setUpstream"));
    }
  }
  if (set_upstream) args.push_back("--set-upstream");
  args.push_back(remote_name);
  if (delete_remote) {
    args.push_back(textf(":refs/heads/{}", *branch_name));
  } else {
    args.push_back(textf("{}:refs/heads/{}", source ? *source : "refs/heads/" + *branch_name, *branch_name));
  }
  commands.push_back(cmd_with(std::move(args), "push", kNonCancellable, transfers().as(StepRole::Push)));
  if (source) {
    // Once the server holds the kept commit again (and its tracking ref with
    // it), the hold that kept it for this undo is let go. It runs only after
    // the push succeeded; a hold already gone is no failure.
    const std::string hold = exec::force_push_hold_ref(remote_name, *branch_name, *source);
    commands.push_back(cmd_with({"update-ref", "-d", hold}, "release-hold", kNonCancellable, Does::quick().moves(hold)));
  }
  return commands;
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

void verify_push(const CheckInput& in, Results& results) {
  const repo_reads::GitCli& git = in.git;
  const repo_reads::Params& params = in.tx.input_parameters;
  const std::string remote = params_opt(params, "remote").value_or("origin");
  if (params_bool(params, "pushTags")) {
    if (const auto tag = params_opt(params, "tag")) {
      // The remote holds the tag object itself (not the commit it peels to).
      const std::string ref = "refs/tags/" + *tag;
      const auto expected = rev_parse(git, ref);
      bool passed = false;
      if (auto listed = ls_remote(git, {remote, ref})) {
        const auto word = first_word(*listed);
        passed = word && expected && *word == *expected;
      }
      results.add(textf("Remote {} tag {} points to the local tag", in_quotes(remote), in_quotes(*tag)), passed);
      return;
    }
    results.add(textf("Remote {} accepted a tag namespace read after the push", in_quotes(remote)),
                ls_remote(git, {"--tags", remote}).has_value());
    return;
  }
  std::optional<std::string> branch = params_opt(params, "ref");
  if (!branch) branch = repo_reads::current_branch(git);
  if (!branch) {
    results.add("A branch was available to verify after the push", false);
    if (params_bool(params, "setUpstream")) results.add("Current branch has a verified upstream", false);
    return;
  }
  if (params_bool(params, "deleteRemoteBranch")) {
    const auto listed = ls_remote(git, {remote, "refs/heads/" + *branch});
    results.add(textf("Remote {} no longer has branch {}", in_quotes(remote), in_quotes(*branch)),
                listed && !first_word(*listed));
    return;
  }
  const auto source = params_opt(params, "sourceCommit");
  std::optional<std::string> expected = source ? source : rev_parse(git, "refs/heads/" + *branch);
  if (!expected) expected = rev_parse(git, "HEAD");
  bool passed = false;
  if (auto listed = ls_remote(git, {remote, "refs/heads/" + *branch})) {
    const auto word = first_word(*listed);
    passed = word && expected && *word == *expected;
  }
  if (source) {
    results.add(textf("Remote {} branch {} points to commit {}", in_quotes(remote), in_quotes(*branch),
                      source->substr(0, 7)),
                passed);
  } else {
    results.add(textf("Remote {} branch {} points to the local tip", in_quotes(remote), in_quotes(*branch)), passed);
  }
  // That the overwritten tip is kept: the user reads it with the result, as
  // nothing of it is left on the remote. It is named by its short id; the
  // program's ref that holds it is in the run's command lines.
  const bool forced = in.tx.type == git_domain::operations::OperationType::ForcePush ||
                      params_bool(params, "forceWithLease");
  if (const auto& basis = in.tx.observations.lease_basis; basis && forced) {
    const std::string kept = exec::force_push_hold_ref(remote, *branch, trimmed_value(*basis));
    if (const auto held = rev_parse(git, kept); held && *held == trimmed_value(*basis)) {
      results.add(textf("The overwritten remote tip {} is kept in this repository", held->substr(0, 7)), true);
    }
  }
  if (params_bool(params, "setUpstream")) {
    const std::string wanted = remote + "/" + *branch;
    const auto upstream = repo_reads::upstream_of_branch(git, *branch);
    results.add(textf("Current branch now tracks {}", in_quotes(wanted)), upstream && *upstream == wanted);
  }
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// A push is undone on the remote, never by putting this repository back:
// the tip the server held before (kept under its hold by a forced push; an
// ancestor of what a plain push sent) is pushed again with a lease on the
// tip the push left, so a remote that moved since is not overwritten a
// second time. The tip it held is the lease basis, which the run checked
// against the server just before git ran. None for a push that created the
// remote branch or recorded too little.
std::optional<InverseRequest> push_back_overwritten_tip(const OperationTransaction& tx,
                                                        const std::string& repository_id) {
  const Params& params = tx.input_parameters;
  if (repo_reads::params_bool(params, "pushTags") || repo_reads::params_bool(params, "deleteRemoteBranch")) return std::nullopt;
  const std::string remote = repo_reads::params_opt(params, "remote").value_or("origin");
  const std::string tracking = "refs/remotes/" + remote + "/";
  std::optional<std::string> branch = repo_reads::params_opt(params, "ref");
  const git_domain::operations::RefMovement* moved = nullptr;
  for (const auto& movement : tx.affected_refs) {
    if (movement.ref.starts_with(tracking) && (!branch || movement.ref == tracking + *branch)) {
      moved = &movement;
      break;
    }
  }
  if (moved == nullptr) return std::nullopt;
  if (!branch) branch = moved->ref.substr(tracking.size());
  std::optional<std::string> kept = tx.observations.lease_basis.transform(
      [](const std::string& text) { return std::string(git_domain::text::trim(text)); });
  if (!kept || kept->empty()) kept = moved->before;
  const std::optional<std::string>& left = moved->after;
  if ((!kept || kept->empty()) && left && git_native_adapter::ops::is_full_oid(*left)) {
    // The push created the remote branch: its way back deletes it there,
    // with the lease on the tip it sent.
    InverseRequest inverse;
    inverse.repository_id = repository_id;
    inverse.type = T::ForcePush;
    inverse.parameters = {{"deleteRemoteBranch", "true"}, {"leaseBasis", *left}, {"ref", *branch}, {"remote", remote}};
    inverse.expect = git_domain::operations::UndoExpectation{{{moved->ref, *left}}, std::nullopt};
    return inverse;
  }
  if (!kept || !left || kept->empty() || left->empty() || *kept == *left) return std::nullopt;
  if (!git_native_adapter::ops::is_full_oid(*kept) || !git_native_adapter::ops::is_full_oid(*left)) {
    return std::nullopt;
  }
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::ForcePush;
  inverse.parameters = {{"leaseBasis", *left}, {"ref", *branch}, {"remote", remote}, {"sourceCommit", *kept}};
  inverse.expect = git_domain::operations::UndoExpectation{{{moved->ref, *left}}, std::nullopt};
  return inverse;
}

// A pull that merged or fast-forwarded is undone by a reset of the branch
// to the tip it had before, which the journal row held before git ran,
// keeping local changes, while the branch is still checked out at the tip
// the pull left: a commit made since would be undone with it. A rebasing
// pull rewrote the branch's own commits; its checkpoint is the way back.
std::optional<InverseRequest> reset_before_pull(const OperationTransaction& tx, const std::string& repository_id) {
  const std::string mode = repo_reads::params_opt(tx.input_parameters, "mode").value_or("merge");
  if (mode != "merge" && mode != "ff-only") return std::nullopt;
  auto inverse = reset_of_head_movement(tx, repository_id, "keep");
  // The reset gives back the bytes the pull found on disk, which the row
  // kept where git's checkout writes others.
  if (inverse && kept_endings::kept_any(tx)) inverse->parameters[std::string(exec::kUndoOf)] = tx.id;
  return inverse;
}

// Which files a pull writes is known only once git has fetched: where git's
// checkout of a tracked file would write other bytes than it has on disk,
// the row keeps those bytes for the undo of a pull that resets back,
// before git runs. Where nothing converts, nothing is read.
void keep_bytes_before_pull(const RunContext& ctx, OperationTransaction& tx) {
  const std::string mode = repo_reads::params_opt(tx.input_parameters, "mode").value_or("merge");
  if (mode != "merge" && mode != "ff-only") return;
  if (const auto pulled = kept_endings::pulled_paths_when_converting(ctx)) kept_endings::keep(ctx, tx, *pulled);
}

// A push replaces the remote tip when it is forced with a lease; a forced
// push always does.
bool forced_with_lease(const Params& params) { return repo_reads::params_bool(params, "forceWithLease"); }
bool always_replaces(const Params&) { return true; }

constexpr auto kNetworkPlan = Part<PlanFn>::of(&plan::arms::network);
constexpr auto kNetworkCommands = Part<CommandsFn>::of(observing_commands_of<&commands::arms::network>);

constexpr OperationSpec kNetworkSpecs[] = {
    {.type = T::Fetch,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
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
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::Pull,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::StopsInProgress,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::None,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&reset_before_pull),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_bytes_before_pull,
     .refs_without_after = git_domain::operations::RefEnd::NewCommit},
    {.type = T::Push,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::None,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Push,
     .verify = Part<CheckFn>::of(&checks::verify_push),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&push_back_overwritten_tip),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .remote_tip = RemoteTip::CheckedAndKept,
     .replaces_remote_tip = &forced_with_lease,
     .refuses_when_behind = true,
     .inverse_needs_commit = "sourceCommit"},
    {.type = T::ForcePush,
     .family = Family::Network,
     .parse = kNoParse,
     .plan = kNetworkPlan,
     .commands = kNetworkCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::None,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Push,
     .verify = Part<CheckFn>::of(&checks::verify_push),
     .head_check = Head::Checked,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&push_back_overwritten_tip),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .remote_tip = RemoteTip::CheckedAndKept,
     .replaces_remote_tip = &always_replaces,
     .inverse_needs_commit = "sourceCommit"},
};

}  // namespace

std::span<const OperationSpec> network_records() { return kNetworkSpecs; }

}  // namespace operation_orchestrator::operations
