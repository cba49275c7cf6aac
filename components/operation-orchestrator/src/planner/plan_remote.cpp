// Previews of fetch, pull, push, force-push, the remote types, lfs-fetch and
// submodule-update.

#include <set>

#include "git_domain/refs.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "plan_arms.hpp"

namespace operation_orchestrator::plan::arms {

namespace {

// Shared by every push preview, tag pushes included. It takes the place of checkpoint_scope_for
// because what a push changes lives on the server, where a local checkpoint has no reach.
constexpr std::string_view kRemoteSide = "No checkpoint (remote-side operation)";
constexpr std::string_view kFilesUntouched = "Your branches, commits, and files are not touched.";

// This line and not_configured below word opposite preconditions. The caller has to pass a
// matching truth value: the plain result of remote_exists here, the negated result there.
std::string configured(const std::string& remote) { return textf("Remote {} is configured", in_quotes(remote)); }
std::string not_configured(const std::string& remote) {
  return textf("No remote named {} is already configured", in_quotes(remote));
}

// Picks one of three previews in a fixed order: history deepening first, then prune, then a plain
// fetch. The level set on the first line survives only for deepening, since the other two branches
// overwrite it with Caution or Informational.
Status plan_fetch(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  const auto deepen = params_opt(ctx.params, "deepen");
  const auto remote_name = params_opt(ctx.params, "remote");
  const bool unshallow = params_bool(ctx.params, "unshallow");
  const bool prune = params_bool(ctx.params, "prune");
  // A fetch without a named remote gets no precondition about remotes, and its summary falls back
  // to wording that names none.
  if (remote_name) add(parts, configured(*remote_name), gitops::remote_exists(ctx.git, *remote_name));
  if (deepen || unshallow) {
    // Starts as false so that a git call that fails, or prints anything but "true", leaves the
    // precondition unmet instead of claiming a shallow clone.
    bool shallow = false;
    if (auto out = ctx.git.run_allow_failure({"rev-parse", "--is-shallow-repository"})) {
      shallow = git_domain::text::trim(out->text()) == "true";
    }
    add(parts, "Repository is a shallow clone", shallow);
    // When both parameters are present, unshallow decides the text. The dereference of deepen is
    // sound because this branch is entered only if one of the two is set, so with unshallow false
    // deepen must hold a value. A deepen of 50 reads "History is deepened by 50 commit(s)."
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

// Describes the pull from refs already in the repository; nothing is fetched here. That is why the
// confidence is Advisory and why the text for zero incoming commits mentions a stale fetch.
// Without an upstream the precondition fails, no remote implication is written and the level
// depends on the mode alone.
Status plan_pull(const PlanContext& ctx, PlanParts& parts) {
  parts.risk_level = RiskLevel::Safe;
  const std::string mode = params_opt(ctx.params, "mode").value_or("merge");
  const auto upstream = gitops::upstream_of_current(ctx.git);
  add(parts, "Current branch has an upstream", upstream.has_value());
  if (upstream) {
    const auto known = gitops::read_ahead_behind(ctx.git, "HEAD", *upstream);
    // The default value only keeps counts usable. An unreadable result must be tested through
    // known before counts.behind is looked at, otherwise it could pass for "nothing to integrate"
    // and lower the risk level.
    const auto counts = known.value_or(gitops::AheadBehind{});
    if (!known) {
      // Counts that cannot be read never make the pull a no-op.
      parts.remote_implication = textf("Incoming commits from {} could not be counted; they will be integrated.", shown(*upstream));
    } else if (counts.behind == 0) {
      parts.remote_implication =
          textf("{} has no new commits; the pull is a no-op unless your fetch is stale.", shown(*upstream));
      parts.risk_level = RiskLevel::Informational;
    } else {
      // With 3 commits behind and 1 ahead of origin/main this reports 3 incoming commits and says
      // you are 1 ahead. The level stays Safe for a merge and becomes Caution for a rebase.
      parts.remote_implication = textf("{} incoming commit(s) from {} will be integrated; you are {} ahead.",
                                      counts.behind, shown(*upstream), counts.ahead);
    }
  }
  // A rebase replays local commits, so it ranks above a merge. It has to run after the counts are
  // read, because a pull with nothing known to integrate keeps its Informational level in either
  // mode.
  if (mode == "rebase" && parts.risk_level != RiskLevel::Informational) parts.risk_level = RiskLevel::Caution;
  // The target tip is left empty, since the commit that HEAD ends on depends on what the fetch
  // brings in and on the merge or rebase that follows.
  parts.ref_movements.push_back({ctx.head, rev_parse(ctx.git, "HEAD"), std::nullopt});
  parts.summary = textf("Fetch + integrate upstream changes ({}).", mode);
  parts.working_tree_implication = "Uncommitted changes can block the integration step.";
  set_rollback(parts, {"Reset to the pre-pull tip recorded in this journal"}, true);
  parts.simulation_confidence = SimulationConfidence::Advisory;
  // Derived from the final level, so it must stay below every assignment to risk_level in this
  // function.
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  return git_domain::ok();
}

// Previews both push types. Tag pushes return early; a branch push then goes through two stages:
// what is sent, which depends on whether the branch has an upstream, and, when forced, what the
// remote loses. The second stage also runs for a branch with no upstream, because the remote may
// still hold a branch of that name.
Status plan_push(const PlanContext& ctx, PlanParts& parts) {
  // The operation type and the forceWithLease parameter are equivalent from here on, so a plain
  // push carrying that parameter is rated Destructive as well.
  const bool forced = ctx.type == T::ForcePush || params_bool(ctx.params, "forceWithLease");
  parts.risk_level = forced ? RiskLevel::Destructive : RiskLevel::Safe;
  const std::string remote_name = params_opt(ctx.params, "remote").value_or("origin");
  add(parts, configured(remote_name), gitops::remote_exists(ctx.git, remote_name));
  // Tags have no upstream and move no branch, so this path returns before any branch lookup and
  // leaves ref_movements and the commit lists alone.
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
  // An explicit ref wins over the checked-out branch, so a branch can be previewed without being
  // current. The later steps build refs/heads/ names from this value, which means it has to be a
  // short branch name.
  std::optional<std::string> branch_name = params_opt(ctx.params, "ref");
  if (!branch_name) branch_name = ctx.current_branch();
  const auto upstream = branch_name ? gitops::upstream_of_branch(ctx.git, *branch_name) : std::nullopt;
  if (branch_name && upstream) {
    const std::string local_ref = "refs/heads/" + *branch_name;
    const auto counts = gitops::ahead_behind_of(ctx.git, local_ref, *upstream);
    // Added only when it fails; a push that can fast-forward gets no such entry. With 2 ahead and
    // 3 behind, an unforced push gets this unmet precondition and a summary saying that 3 commits
    // are missing locally. A forced push skips it, since overwriting those commits is its purpose.
    if (counts.behind != 0 && !forced) {
      add(parts, textf("Upstream {} is not ahead (would be non-fast-forward)", shown(*upstream)), false);
    }
    parts.remote_implication = textf("{} commit(s) are sent to {}{}.", counts.ahead, shown(*upstream),
                                    forced ? ", overwriting the remote tip (lease-protected)" : "");
    // Records the upstream moving from the tip known locally to the local branch tip. The old
    // value comes from the last fetch and may differ from the server's current one.
    parts.ref_movements.push_back({*upstream, rev_parse(ctx.git, *upstream), rev_parse(ctx.git, local_ref)});
    if (forced) {
      for (const auto& entry : gitops::commit_list(ctx.git, *upstream, local_ref, 10)) {
        parts.commits_rewritten.push_back({entry.oid, "(published)", entry.subject});
      }
      parts.summary = textf(
          "The remote branch is overwritten with your local tip ({} commit(s)); the lease aborts the push if the "
          "remote moved since your last fetch.",
          counts.ahead);
    } else if (counts.behind != 0) {
      parts.summary = textf(
          "The remote has {} commit(s) you do not have. The push will be rejected. Fetch and integrate first.",
          counts.behind);
    } else {
      parts.summary = textf("{} commit(s) are published to {}.", counts.ahead, shown(*upstream));
    }
  } else {
    // Without an upstream there is nothing to count against, so the text states only the branch
    // and the remote. setUpstream changes the wording about tracking; it does not alter the risk
    // level.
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
  if (forced && branch_name) {
    // The commits the remote branch holds and the local tip lacks are thrown
    // away by the forced push: list them as made unreachable. The remote tip
    // is the lease basis when one was captured, else the tracking ref of the
    // branch on that remote.
    const std::string local_ref = "refs/heads/" + *branch_name;
    // For remote origin and branch main this is refs/remotes/origin/main. It is used twice: as the
    // fallback for the remote tip, and as a ref to leave out when looking for other holders of the
    // lost commits.
    const std::string tracking_ref = "refs/remotes/" + remote_name + "/" + *branch_name;
    std::optional<std::string> remote_tip;
    // The ^{commit} suffix makes git resolve the basis to a commit, so an id that names no commit
    // here yields nothing and the tracking ref is tried next. If that fails too, the lost commits
    // are unknown and none are listed.
    if (const auto basis = params_opt(ctx.params, "leaseBasis")) remote_tip = rev_parse(ctx.git, *basis + "^{commit}");
    if (!remote_tip) remote_tip = rev_parse(ctx.git, tracking_ref);
    if (remote_tip) {
      // Collects commits reachable from the remote tip but not from the local branch. The count
      // can be larger than the sample, so the sample must not be taken for the full total.
      const auto lost = gitops::unreachable_commits(ctx.git, *remote_tip, {local_ref}, {});
      // A discarded commit stays reachable locally when a ref other than the
      // overwritten tracking ref holds it: one run over the listed commits.
      std::set<std::string> only_remote;
      // An empty sample needs no git run and leaves the loop below with nothing to report.
      // Otherwise this turns true only after rev-list succeeds.
      bool checked = lost.sample.empty();
      if (!lost.sample.empty()) {
        std::vector<std::string> args = {"rev-list"};
        for (const auto& entry : lost.sample) args.push_back(entry.oid);
        // Order matters to git. --not flips everything after it into exclusions, so the commit ids
        // must come before it, and each --exclude affects only the next --glob, so both must
        // precede that. The tracking ref is left out because the push overwrites it, and
        // checkpoint refs are left out so that a commit held only by a checkpoint is not reported
        // as reachable elsewhere.
        args.insert(args.end(), {"--not", "--exclude=" + tracking_ref,
                                 "--exclude=" + std::string(git_domain::kCheckpointRefPattern), "--glob=refs/*",
                                 local_ref});
        if (auto out = ctx.git.run_allow_failure(args); out && out->success()) {
          checked = true;
          const std::string text = out->text();
          std::size_t pos = 0;
          // Splits the output into one id per line. For "a\nb\n" the scan stops once pos reaches
          // 4, the end of the text, so the final newline adds no empty entry; a last line without
          // a newline is taken and ends the loop. Ancestors of the sampled commits can appear too,
          // which is harmless because the set is only searched for sampled ids.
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
      // Tells the user that the list is partial. With a count of 250 and 100 sampled commits, the
      // warning names both numbers; when they are equal nothing is added.
      if (lost.count > lost.sample.size()) {
        parts.provider_policy_warnings.push_back(
            textf("The forced push discards {} remote commit(s); the {} newest are listed.", lost.count,
                 lost.sample.size()));
      }
    }
  }
  parts.working_tree_implication = kTreeUntouched;
  set_rollback(parts,
               {"If already pushed, restore the previous remote tip with a lease-protected force push (basis recorded "
                "in this journal)"},
               true);
  parts.simulation_confidence = SimulationConfidence::High;
  parts.simulation_limitations = "Remote state may change between planning and execution; the lease guards exactly that.";
  parts.checkpoint_scope = kRemoteSide;
  return git_domain::ok();
}

// A missing parameter and one made only of blanks both come back as an empty string. No error is
// raised here, so the callers go on with the empty name.
std::string trimmed_param(const Params& params, std::string_view key) {
  const auto value = gitops::params_exact(params, key);
  return value ? std::string(git_domain::text::trim(*value)) : std::string();
}

}  // namespace

// Routes by type and treats everything that is neither fetch nor pull as a push. plan_push reads
// ctx.type again to tell a forced push from a normal one.
Status network(const PlanContext& ctx, PlanParts& parts) {
  switch (ctx.type) {
    case T::Fetch: return plan_fetch(ctx, parts);
    case T::Pull: return plan_pull(ctx, parts);
    default: return plan_push(ctx, parts);
  }
}

// Each case fills parts by itself and shares nothing with the others. Preconditions are recorded,
// not enforced: a failed one still yields a complete preview and an ok status. A type without a
// case leaves parts as it came.
Status remote(const PlanContext& ctx, PlanParts& parts) {
  const auto& git = ctx.git;
  switch (ctx.type) {
    case T::RemoteAdd: {
      const std::string name = trimmed_param(ctx.params, "name");
      // Negated, because adding needs the name to be free, while the other remote operations need
      // it to exist.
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
      // Both names are checked separately. Renaming origin to origin can therefore never satisfy
      // both: if the remote exists this check fails, and if it does not the one above fails.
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
      // No steps are offered because the old URL is not kept. The preview must not quote it
      // either; the summary names only the remote and whether the push or fetch URL changes.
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
      // Rated above adding or renaming because the tracking refs go away together with the
      // configuration, and the old URL cannot be brought back from the journal.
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
      // Same level, rollback advice and checkpoint scope as a fetch with prune, since both drop
      // tracking refs. Keep the two previews in step when changing either.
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
      // Only this case in the switch falls back to origin when no remote is given; the others take
      // the remote's name from a parameter with no default.
      const std::string remote_name = params_opt(ctx.params, "remote").value_or("origin");
      const std::string branch_name = trimmed_param(ctx.params, "branch");
      add(parts, configured(remote_name), gitops::remote_exists(git, remote_name));
      // Destructive because the change reaches every collaborator and no local checkpoint can undo
      // it. The confidence is only Advisory, as the host's protection rules decide whether the
      // deletion goes through.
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

// Handles two unrelated previews. The LFS one returns early; the rest treats the type as a
// submodule operation and branches on the action parameter, which defaults to update-init.
Status lfs_or_submodule(const PlanContext& ctx, PlanParts& parts) {
  if (ctx.type == T::LfsFetch) {
    KVR_TRY(const auto lfs, gitops::lfs_facts(ctx.git));
    parts.risk_level = RiskLevel::Caution;
    add(parts, "Git LFS is available for this repository", lfs.enabled);
    // With nothing missing there is no work to do, so a count of 0 shows up as an unmet
    // precondition while the rest of the preview is still filled in.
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
  auto states = gitops::submodule_states(ctx.git);
  std::vector<std::string> dirty;
  // Submodules that cannot be listed are not known to be clean.
  const bool clean_known = states.has_value();
  if (states) {
    for (const auto& state : *states) {
      // Without a path every dirty submodule counts. With one, the comparison is exact: a path of
      // libs does not select a submodule at libs/a.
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
    // Both halves are needed. When listing fails, dirty is empty simply because nothing was
    // examined, and testing it alone would report the submodules as clean.
    add(parts, "Selected submodules have no local changes before updating", clean_known && dirty.empty());
    parts.summary = textf("Submodule(s) {} are initialized and updated to the recorded commits.", which);
    parts.working_tree_implication = "The superproject's index is not touched; selected submodule worktrees can change.";
  } else if (action == "sync") {
    parts.risk_level = RiskLevel::Caution;
    parts.summary = "Submodule remote URLs are re-synced from .gitmodules.";
    parts.working_tree_implication =
        "Submodule configuration changes; the superproject index and file contents are not touched.";
  } else {
    // Reached by any action other than update-init and sync, so an unknown action string is shown
    // as a de-initialization with the highest risk level used here. A new action needs its own
    // branch above.
    parts.risk_level = RiskLevel::Destructive;
    add(parts, "Selected submodules have no local changes before de-initializing", clean_known && dirty.empty());
    parts.summary = textf("Submodule(s) {} are de-initialized; their checked-out files are removed from disk.", which);
    parts.working_tree_implication =
        "The superproject index is not touched. Initialized submodule worktrees are removed from disk.";
  }
  // Names the submodules behind an unmet clean check, which by itself says only that some have
  // changes. Two dirty paths a and b are joined as "a, b". After a failed listing the check is
  // unmet but no names are available, so no warning is added.
  if (!dirty.empty()) {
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
