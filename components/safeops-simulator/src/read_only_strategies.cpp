// The rehearsals that only read the user's repository: push (queries and a
// dry-run push), discard and restore (a diff summary) and the command
// refresh of branch delete, clean and worktree remove.


#include "git_domain/kvr_error.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/text.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/index_copy.hpp"
#include "repo_reads/repo_queries.hpp"
#include "rehearsal.hpp"
#include "strategies.hpp"

namespace safeops_simulator::strategies {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_domain::operations::Precondition;
using git_domain::operations::SimulationConfidence;
using git_domain::operations::UnreachableCommit;

namespace {

// Judges by the name alone, without asking the server: three names must match exactly, while
// "release/" matches as a prefix, so "release/2.1" counts and "release" or "mainline" does not.
// The answer adds a warning in `push` and does not block the operation.
bool looks_protected(std::string_view branch) {
  return branch == "main" || branch == "master" || branch == "develop" || branch.starts_with("release/");
}

// The first white-space separated word of a text, if any.
std::optional<std::string> first_word(std::string_view text) {
  // `push` uses this on "ls-remote" output, whose lines read "<oid>, tab, <ref>": the first word
  // is the remote tip. Empty output, as for a branch the remote does not have, gives nullopt
  // instead of an empty id.
  const std::string_view trimmed = git_domain::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const std::size_t end = git_domain::text::find_white_space(trimmed, 0);
  return std::string(trimmed.substr(0, end));
}

}  // namespace

// Works in three stages: settle and validate the names, read the remote and tracking tips, then
// write findings into a copy of the planned preview. A bad name, a refused transport or a command
// builder error ends the rehearsal with an error, while a query that yields nothing only leaves
// its finding out or changes its wording.
Result<OperationPreview> push(const SimulationRequest& request) {
  const Params& params = request.parameters;
  const GitCli git = detail::hooks_off(request.git);
  // A push counts as forced through its type or through the parameter, so an ordinary push type
  // with "forceWithLease" set takes the forced paths below too.
  const bool force = request.operation_type == OperationType::ForcePush || repo_reads::params_bool(params, "forceWithLease");
  const std::string remote = repo_reads::params_opt(params, "remote").value_or("origin");
  std::string branch;
  if (auto ref = repo_reads::params_opt(params, "ref")) {
    // An explicit "ref" wins over the checked-out branch. With neither there is no branch name to
    // build the refspec from, hence the error on a detached HEAD.
    branch = std::move(*ref);
  } else if (auto current = repo_reads::current_branch(git)) {
    branch = std::move(*current);
  } else {
    return fail(KvrError::invalid_input("detached HEAD: parameter \"ref\" is required"));
  }
  // Both names reach git's command line and a refspec: an option-shaped
  // remote could name a program to run, a ":" in the branch would change
  // what is pushed where. The dry run also talks to the remote, so the same
  // transport check as a real push applies.
  KVR_TRY_STATUS(repo_reads::validate_remote_name(git, remote));
  KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch));
  KVR_TRY_STATUS(git.assert_transport_config_safe(remote));

  OperationPreview preview = request.preview;
  const std::string head_ref = "refs/heads/" + branch;
  std::optional<std::string> remote_tip;
  if (auto out = git.run_allow_failure({"ls-remote", remote, head_ref})) remote_tip = first_word(out->text());
  const std::string tracking_ref = "refs/remotes/" + remote + "/" + branch;
  const auto tracking_tip = repo_reads::rev_parse(git, tracking_ref);
  // The recorded basis prefers the tracking ref, what the user last saw of the remote. The live
  // tip stands in only when no tracking ref exists, and with neither the branch is labelled as
  // new.
  const std::optional<std::string> basis = tracking_tip ? tracking_tip : remote_tip;
  // Without a tracking ref nothing can be outdated, so that counts as fresh. With one, the remote
  // must answer with the same id: tracking at A and remote at B is stale, and so is tracking at A
  // with no remote tip.
  const bool fresh = !tracking_tip || (remote_tip && *remote_tip == *tracking_tip);

  if (force) {
    const std::string label = basis ? basis->substr(0, 7) : std::string("new branch");
    preview.preconditions.push_back(Precondition{"Lease basis is fresh (" + label + ")", fresh});
    if (!fresh) {
      preview.provider_policy_warnings.emplace_back(
          "The remote moved since your last fetch: fetch and re-simulate before forcing.");
    }
  }

  // Full "refs/heads/" names on both sides of the refspec keep a tag of the same name from being
  // picked and push the branch to its own name. "--porcelain" gives one machine-readable line per
  // ref for the scan below.
  std::vector<std::string> dry_run = {"push", "--dry-run", "--porcelain"};
  if (force) dry_run.emplace_back("--force");
  dry_run.push_back(remote);
  dry_run.push_back(head_ref + ":" + head_ref);
  if (auto out = git.run_allow_failure(dry_run); out && !force) {
    const std::string text = out->text();
    bool rejected = false;
    std::size_t pos = 0;
    // Tests the start of each line until one begins with "!", git's porcelain flag for a rejected
    // ref. For "To x", newline, "!..." the first pass sees "T", `pos` becomes 5 and the second
    // pass stops with a rejection. `pos` may equal the size after a final newline; the piece is
    // then empty and matches nothing.
    while (pos <= text.size() && !rejected) {
      const std::size_t end = text.find('\n', pos);
      rejected = std::string_view(text).substr(pos).starts_with("!");
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    if (rejected) preview.preconditions.push_back(Precondition{"Dry-run push is not rejected (non-fast-forward)", false});
  }

  // The order is the reverse of `basis`: here the live tip comes first, because the question is
  // what the push would replace now, and the tracking tip is the fallback when the remote gave
  // none.
  const std::optional<std::string> comparison = remote_tip ? remote_tip : tracking_tip;
  if (!comparison) {
    preview.remote_implication = detail::textf("New remote branch {}/{} (no upstream exists yet).", remote, branch);
  } else {
    // The tracking ref must be left out of the keeping refs: it normally points at the very remote
    // commits being measured, and would make them look reachable even after a forced push drops
    // them.
    const auto kept = repo_reads::all_refs_except(git, tracking_ref);
    const auto head = repo_reads::rev_parse(git, "HEAD");
    std::vector<std::string> keep_more;
    if (head) keep_more.push_back(*head);  // an unborn HEAD keeps nothing
    const auto dropped = repo_reads::unreachable_commits(git, *comparison, kept, keep_more);
    const auto published = repo_reads::commit_list(git, *comparison, "HEAD", 10);
    if (force) {
      // The rehearsed commits replace the planned ones instead of being added to them. The list is
      // filled from the sample, while the summary below takes its number from the separate count.
      preview.commits_unreachable.clear();
      for (const auto& entry : dropped.sample) {
        preview.commits_unreachable.push_back(UnreachableCommit{entry.oid, entry.subject, false});
      }
      preview.summary = detail::textf(
          "Force-push replaces the remote tip: {} remote commit(s) become unreachable from the branch, {} local "
          "commit(s) are published. The lease aborts if the remote moved since the basis was recorded.",
          dropped.count, published.size());
      preview.remote_implication = detail::textf(
          "Recovery ref refs/kovra/recover/{}-pre-force-push is preserved at the current remote tip before pushing.",
          branch);
    } else {
      preview.remote_implication =
          detail::textf("{} commit(s) would be published to {}/{} (dry-run verified).", published.size(), remote, branch);
    }
  }

  if (looks_protected(branch)) {
    preview.provider_policy_warnings.push_back(
        "\"" + branch +
        "\" looks like a protected branch; server-side rules may reject the push (the policy engine lands in a later "
        "phase).");
  }
  preview.simulation_confidence = SimulationConfidence::High;
  preview.simulation_limitations =
      "Local result is exact (dry-run + ancestry); remote hooks and policies may still differ. The lease is "
      "re-validated immediately before execution.";
  // The observations go along here, unlike in the other strategies of this file, so that the
  // refreshed command can carry the lease basis pinned at planning time.
  KVR_TRY(preview.exact_commands,
          exact_commands_for(request.git, request.operation_type, params, request.observations));
  return preview;
}

namespace {

// A discard of selected hunks or lines names one file and its selection
// instead of paths: the measure is the selection's own patch, checked
// against the diff the user reviewed.
Result<OperationPreview> discard_selection(const SimulationRequest& request,
                                           const git_domain::PartialDiffMutationRequest& selection) {
  namespace commands = operation_orchestrator::commands;
  KVR_TRY(const std::string patch, commands::prepare_partial_patch(detail::hooks_off(request.git), selection,
                                                                   commands::PartialDiffMode::Discard));
  std::size_t insertions = 0;
  std::size_t deletions = 0;
  std::size_t pos = 0;
  // Walks the patch line by line without copying. A last line without a newline ends at the
  // patch's size; `pos` then lands one past it and the loop stops.
  while (pos < patch.size()) {
    std::size_t end = patch.find('\n', pos);
    if (end == std::string::npos) end = patch.size();
    const std::string_view line(patch.data() + pos, end - pos);
    if (line.starts_with('+') && !line.starts_with("+++")) ++insertions;
    if (line.starts_with('-') && !line.starts_with("---")) ++deletions;
    pos = end + 1;
  }
  OperationPreview preview = request.preview;
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  preview.working_tree_implication =
      detail::textf("The selected change in {}, {} insertion(s)(+) and {} deletion(s)(-): captured in the checkpoint before "
            "anything is discarded.",
            git_domain::text::display_name(selection.path), insertions, deletions);
  KVR_TRY(preview.exact_commands, exact_commands_for(request.git, request.operation_type, request.parameters));
  return preview;
}

}  // namespace

Result<OperationPreview> discard_or_restore(const SimulationRequest& request) {
  if (request.operation_type == git_domain::operations::OperationType::Discard) {
    // Only a discard is asked for a selection of hunks or lines; a restore is measured by its
    // paths. No selection falls through to the path measurement, and a malformed one is returned
    // as an error.
    KVR_TRY(const auto selection, operation_orchestrator::commands::partial_diff_request(request.parameters));
    if (selection) return discard_selection(request, *selection);
  }
  KVR_TRY(const auto paths, repo_reads::param_paths(request.parameters));
  OperationPreview preview = request.preview;
  // With no commit named, git compares the working tree with the index, which is the unstaged
  // change at stake. The "--" ends the options, so a file called "-x" is still read as a path.
  std::vector<std::string> args = {"diff", "--shortstat", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  // Paths are file names, never patterns: "*.txt" must not widen the
  // measurement to every text file.
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.literal_pathspecs = true;
  std::string stat;
  // Against a copy of the index: a diff with the working tree would
  // otherwise refresh the user's index and write it back.
  if (auto out = repo_reads::run_on_index_copy(detail::hooks_off(request.git), args, options)) {
    stat = std::string(git_domain::text::trim(out->text()));
  }
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  // A diff that could not run and one that found no difference both leave `stat` empty; the
  // planned wording then stays.
  if (!stat.empty()) {
    preview.working_tree_implication = stat + ": captured in the checkpoint before anything is discarded.";
  }
  KVR_TRY(preview.exact_commands, exact_commands_for(request.git, request.operation_type, request.parameters));
  return preview;
}

// Nothing is measured here, so the planned findings are kept as they are. A builder error fails
// the rehearsal instead of returning a preview with outdated commands.
Result<OperationPreview> branch_delete(const SimulationRequest& request) {
  OperationPreview preview = request.preview;
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  KVR_TRY(preview.exact_commands, exact_commands_for(request.git, request.operation_type, request.parameters));
  return preview;
}

}  // namespace safeops_simulator::strategies
