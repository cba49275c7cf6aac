// The working tree's operations: discard, checkout, reset, restore, clean.

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include "analysis/checkout_writes.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "planner/ref_answers.hpp"
#include "repo_reads/index_copy.hpp"
#include "repo_reads/nul_fields.hpp"
#include "restore/loss_check.hpp"
#include "operations/family.hpp"
#include "operations/kept_endings.hpp"

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

// Whether the record of `type` deletes files, for the guard of what its
// checkpoint cannot keep.
restore::DeletesFiles deletes_files(OperationType type) {
  return operations::record_for(type).loss == operations::WorkLoss::DeletesFiles ? restore::DeletesFiles::Yes
                                                                                : restore::DeletesFiles::No;
}

constexpr std::string_view kReapply = "Re-apply the discarded changes from the checkpoint patch";
// A discard changes the selected paths only, and its checkpoint keeps just
// those: the rest of the working tree is neither saved nor put back.
constexpr std::string_view kScopedDiscardCheckpoint =
    "Standard checkpoint of the selected paths: their staged and working changes, their untracked files and their "
    "index entries, with all refs and HEAD";

// Those of `paths` (index entries) that are submodules: the index records a
// commit of another repository there, whose files are that repository's.
std::vector<std::string> submodules_among(const GitCli& git, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"ls-files", "--stage", "-z", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  git_native_adapter::RunOptions options;
  options.literal_pathspecs = true;
  auto out = git.run_with_options(args, options);
  std::vector<std::string> submodules;
  if (!out) return submodules;
  // "<mode> <id> <stage>\t<path>"
  for (const std::string& record : repo_reads::split_nul_bytes(out->stdout)) {
    const std::size_t tab = record.find('\t');
    if (tab != std::string::npos && record.starts_with("160000 ")) submodules.push_back(record.substr(tab + 1));
  }
  return submodules;
}

// A tracked file whose place a folder has taken: restoring the file would
// delete the folder and every file in it, which the index never held and
// the preview never named. Such a discard is refused until the folder is
// moved away (the precondition appears only then). A submodule stands in
// the index as one entry and on disk as a folder too: it is refused as what
// it is, with what to do instead.
void refuse_folders_in_files_places(const PlanContext& ctx, const std::vector<std::string>& paths, PlanParts& parts) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat((ctx.git.cwd() / path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
  }
  if (folders.empty()) return;
  std::optional<std::vector<std::string>> listed;
  if (ctx.reads != nullptr && ctx.reads->index_file) {
    listed = git_native_adapter::index_stat::entries_at_or_under(ctx.reads->index_file->path, folders,
                                                                 ctx.reads->index_file->hash_bytes);
  }
  if (!listed) {
    std::vector<std::string> args = {"ls-files", "-z", "--"};
    args.insert(args.end(), folders.begin(), folders.end());
    git_native_adapter::RunOptions options;
    options.literal_pathspecs = true;
    auto out = ctx.git.run_with_options(args, options);
    // Unknown: the folder may hide a file's place, so the discard waits.
    listed = out ? repo_reads::split_nul_bytes(out->stdout) : folders;
  }
  std::vector<std::string> in_files_places;
  for (const std::string& folder : folders) {
    if (std::find(listed->begin(), listed->end(), folder) != listed->end()) in_files_places.push_back(folder);
  }
  if (in_files_places.empty()) return;
  const auto submodules = submodules_among(ctx.git, in_files_places);
  for (const std::string& folder : in_files_places) {
    if (std::find(submodules.begin(), submodules.end(), folder) != submodules.end()) {
      add(parts,
          textf("{} is a submodule: a discard here does not change the files inside it. Discard its changes inside "
                "the submodule itself, or update the submodule to the commit this repository records",
                in_quotes(folder)),
          false);
      continue;
    }
    add(parts,
        textf("{} is a file in the index but a folder on disk; discarding it would delete the folder and the files "
              "in it. Move the folder away first",
              in_quotes(folder)),
        false);
  }
}

// The files marked intent-to-add that the discard's commands take the mark
// off and then delete: new files, their content only on disk (the
// checkpoint's saved working-tree changes keep it). A mark whose file is
// already gone deletes nothing.
std::vector<std::string> intent_to_add_files(const PlanContext& ctx) {
  std::vector<std::string> files;
  for (const auto& command : ctx.commands) {
    if (command.step != commands::kDiscardIntentToAddStep) continue;
    const auto dashes = std::find(command.args.begin(), command.args.end(), "--");
    if (dashes == command.args.end()) continue;
    for (auto it = std::next(dashes); it != command.args.end(); ++it) {
      struct stat st {};
      if (::lstat((ctx.git.cwd() / *it).c_str(), &st) == 0) files.push_back(git_domain::text::path_to_text(*it));
    }
  }
  return files;
}

// The paths two commits differ in, and of them those only the second has.
struct CommitsCompared {
  std::vector<std::string> paths;
  std::vector<std::string> added;
};

CommitsCompared commits_compared(const GitCli& git, const std::string& from, const std::string& to) {
  CommitsCompared compared;
  auto out = git.run({"diff-tree", "-r", "-z", "--no-renames", "--name-status", from, to, "--"});
  if (!out) return compared;
  // "<status>\0<path>\0" for each path.
  const auto fields = repo_reads::split_nul_bytes(out->stdout);
  for (std::size_t k = 0; k + 1 < fields.size(); k += 2) {
    compared.paths.push_back(fields[k + 1]);
    if (fields[k] == "A") compared.added.push_back(fields[k + 1]);
  }
  return compared;
}

// The untracked files, ignored ones aside, that stand where a commit puts
// the files it adds (`added`, paths the index does not track): at such a
// path, below it (a folder there goes), or a file or link at a folder above
// it. Only where something stands on disk is git asked.
std::vector<std::string> untracked_where_target_adds(const GitCli& git, const std::vector<std::string>& added) {
  std::set<std::string> specs;
  for (const std::string& path : added) {
    struct stat st {};
    if (::lstat((git.cwd() / path).c_str(), &st) == 0) specs.insert(path);
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string above = path.substr(0, slash);
      if (::lstat((git.cwd() / above).c_str(), &st) != 0) break;
      if (!S_ISDIR(st.st_mode)) {
        specs.insert(above);
        break;
      }
    }
  }
  if (specs.empty()) return {};
  std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard", "-z", "--"};
  args.insert(args.end(), specs.begin(), specs.end());
  git_native_adapter::RunOptions options;
  options.literal_pathspecs = true;
  auto out = git.run_with_options(args, options);
  // Unknown: whatever stands there may be in the way.
  if (!out) return {specs.begin(), specs.end()};
  return repo_reads::split_nul_bytes(out->stdout);
}

// Names for a precondition, the first few of them.
std::string names_shown(const std::vector<std::string>& paths) {
  constexpr std::size_t kShown = 10;
  std::string names;
  for (std::size_t i = 0; i < paths.size() && i < kShown; ++i) {
    if (i > 0) names += ", ";
    names += git_domain::text::display_name(paths[i]);
  }
  if (paths.size() > kShown) names += textf(" and {} more", paths.size() - kShown);
  return names;
}

Status plan_reset(const PlanContext& ctx, PlanParts& parts) {
  const std::string mode = params_opt(ctx.params, "mode").value_or("mixed");
  const std::string target = params_opt(ctx.params, "target").value_or("HEAD");
  const auto target_id = ctx.resolve(target + "^{commit}");
  add(parts, textf("{} resolves to a commit", named_rev(ctx.git, target, in_quotes(target))), target_id.has_value());
  const auto head = ctx.resolve("HEAD");
  parts.ref_movements.push_back({ctx.head, head, target_id});
  if (!head) return git_domain::ok();  // unborn branch: left unclassified, the frame refuses it

  // The branch is the one the plan already read. Its upstream and how far
  // apart the two would be follow from the refs alone: asked before the
  // status is waited for below, not after it, and beside the count of the
  // commits left behind, which needs none of them.
  const auto current = ctx.current_branch();
  std::optional<std::string> upstream;
  std::optional<repo_reads::AheadBehind> counts;
  std::jthread upstream_reader([&] {
    upstream = current ? ctx.ref_answer<std::optional<std::string>>(
                             "upstream " + *current, [&] { return repo_reads::upstream_of_branch(ctx.git, *current); })
                       : std::nullopt;
    if (upstream && target_id) {
      counts = ctx.ref_answer<repo_reads::AheadBehind>(
          "ahead-behind " + *target_id + " " + *upstream,
          [&] { return repo_reads::ahead_behind_of(ctx.git, *target_id, *upstream); });
    }
  });
  // The commits only the current tip reaches once it moves to the target.
  std::optional<repo_reads::UnreachableSample> stranded = repo_reads::UnreachableSample{};
  if (target_id) {
    stranded = ctx.ref_answer<std::optional<repo_reads::UnreachableSample>>(
        "stranded " + *head + " " + ctx.head + " " + *target_id,
        [&] { return repo_reads::commits_only_on(ctx.git, *head, ctx.head, {*target_id}); });
  }
  if (stranded) {
    for (const auto& entry : stranded->sample) parts.commits_unreachable.push_back({entry.oid, entry.subject, false});
  }
  upstream_reader.join();
  const std::string branch = short_ref(ctx.head);
  const std::string short_target = short_oid(target_id);
  if (mode == "hard") {
    parts.risk_level = RiskLevel::Destructive;
    // The status the plan already read names the staged, modified and
    // conflicted paths; asking git for them again would walk the working
    // tree a second time.
    std::vector<std::string> overwritten;
    if (ctx.status()) {
      const auto parsed = parsers::status_porcelain_v2(*ctx.status());
      for (const auto* list : {&parsed.staged, &parsed.unstaged, &parsed.conflicted}) {
        // As exact path texts, the form the other listing gives.
        for (const auto& change : *list) overwritten.push_back(git_domain::text::path_to_text(change.path));
      }
    } else {
      overwritten = staged_paths(ctx.git);
      const auto unstaged = unstaged_paths(ctx.git);
      overwritten.insert(overwritten.end(), unstaged.begin(), unstaged.end());
    }
    std::sort(overwritten.begin(), overwritten.end());
    overwritten.erase(std::unique(overwritten.begin(), overwritten.end()), overwritten.end());
    // The untracked files in the target's way are listed by the frame after
    // this arm: the sentences are written once it knows them, so that they
    // count what the list names.
    const std::string moves =
        stranded ? textf("{} moves to {}. {} commit(s) become unreachable; ", shown(branch), short_target, stranded->count)
                 : textf("{} moves to {}. Commits that could not be counted may become unreachable; ", shown(branch),
                         short_target);
    const std::size_t tracked = overwritten.size();
    const auto dirty = ctx.dirty();
    parts.files_overwritten = std::move(overwritten);
    parts.with_files_in_the_way = [moves, tracked, dirty](PlanParts& p, std::size_t kept, std::size_t lost) {
      p.summary = moves + textf("{} file(s) with uncommitted changes are overwritten", tracked);
      p.summary += kept + lost == 0 ? std::string(".")
                                    : textf(", and {} untracked file(s) in the target's way.", kept + lost);
      p.working_tree_implication = textf(
          "{} staged and {} modified file(s) lose their uncommitted changes (preserved in the checkpoint).",
          dirty.staged, dirty.unstaged);
      if (kept + lost == 0) {
        p.working_tree_implication += " Untracked files stay on disk.";
        return;
      }
      if (kept > 0) {
        p.working_tree_implication +=
            textf(" {} untracked file(s) in the target's way are overwritten (kept in the checkpoint).", kept);
      }
      if (lost > 0) {
        p.working_tree_implication += textf(
            " {} untracked or ignored file(s) in the target's way are overwritten and cannot be kept by the "
            "checkpoint.",
            lost);
      }
      p.working_tree_implication += " Other untracked files stay on disk.";
    };
    parts.alternatives = std::vector<OperationAlternative>{
        {"Revert the commits instead", "Adds inverse commits. Safe for shared history; nothing becomes unreachable.",
         true},
        {"Move the tip to a new branch first", "Keeps the commits reachable under another name before resetting.",
         std::nullopt}};
  } else if (mode == "keep") {
    // Only the files the two commits differ in are updated, and the run
    // refuses when one of them has a local change: every other local
    // change, staged or not, stays as it is (the index entries too). The
    // way to take back commits made over unrelated local edits without
    // touching those edits. The branch moves once the tree is updated, and
    // git refuses that in the middle of a merge.
    parts.risk_level = RiskLevel::Caution;
    parts.preconditions.push_back(no_operation_in_progress(ctx.git));
    if (target_id) {
      const CommitsCompared compared = commits_compared(ctx.git, *head, *target_id);
      std::vector<std::string> blocking = local_changes_in_the_way(ctx, compared.paths, false);
      // A conflict anywhere stops the tree's update before it starts.
      if (ctx.status()) {
        for (const auto& change : parsers::status_porcelain_v2(*ctx.status()).conflicted) {
          blocking.push_back(change.path);
        }
        std::ranges::sort(blocking);
        blocking.erase(std::unique(blocking.begin(), blocking.end()), blocking.end());
      }
      add_local_changes_precondition(parts, "reset", blocking, "Local changes do not block the reset");
      // An ignored file in the way is overwritten; the plan's frame lists
      // it with the checkpoint's answer. An untracked one git refuses to
      // overwrite: named here, before the run.
      const auto untracked = untracked_where_target_adds(ctx.git, compared.added);
      add(parts,
          untracked.empty()
              ? std::string("No untracked file stands where the reset puts a file of the target")
              : textf("Untracked files stand where the reset puts files of the target: {}. Move them away first",
                      names_shown(untracked)),
          untracked.empty());
    }
    parts.summary = textf("{} moves to {} (keep). Files that differ between the two commits are updated; your other "
                          "local changes stay.",
                          shown(branch), short_target);
    parts.working_tree_implication =
        "Only files that differ between HEAD and the target are updated; local changes elsewhere, staged or not, "
        "are kept as they are.";
  } else {
    parts.risk_level = RiskLevel::Caution;
    parts.summary = textf("{} moves to {} ({}). Your files stay as they are; the index {}.", shown(branch), short_target, mode,
                         mode == "soft" ? "is kept" : "is reset to the target");
    parts.working_tree_implication = "No working-tree files are overwritten.";
  }
  set_rollback(parts, {"Restore the branch tip from the checkpoint", "Restore the index from the checkpoint"}, true);
  parts.simulation_confidence = SimulationConfidence::Deterministic;
  parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
  if (counts) {
    // Only a branch that ends up both ahead of and behind its upstream has
    // rewritten what the remote has; a plain rewind is just behind, and a
    // pull brings it forward again.
    if (counts->ahead > 0 && counts->behind > 0) {
      parts.remote_implication = textf(
          "After this reset the branch is {} ahead / {} behind {}; publishing a rewritten tip needs a force push (a "
          "separate, previewed operation).",
          counts->ahead, counts->behind, shown(*upstream));
    } else if (counts->behind > 0) {
      parts.remote_implication = textf(
          "After this reset the branch is {} behind {} and not ahead of it; a pull brings it forward again, and no "
          "force push is needed.",
          counts->behind, shown(*upstream));
    } else if (counts->ahead > 0) {
      parts.remote_implication =
          textf("After this reset the branch is {} ahead of {}; a plain push publishes it.", counts->ahead, shown(*upstream));
    } else {
      parts.remote_implication = textf("After this reset the branch matches {}.", shown(*upstream));
    }
  }
  return git_domain::ok();
}

}  // namespace

Status working_tree(const PlanContext& ctx, PlanParts& parts) {
  switch (ctx.type) {
    case T::Discard: {
      KVR_TRY(const auto request, commands::partial_diff_request(ctx.params));
      if (request) {
        parts.files_overwritten = {git_domain::text::path_to_text(request->path)};
        parts.summary = textf("Discard the selected change{} in {}.", request->selections.size() == 1 ? "" : "s",
                              git_domain::text::display_name(request->path));
      } else {
        KVR_TRY(auto paths, repo_reads::param_paths(ctx.params));
        refuse_folders_in_files_places(ctx, paths, parts);
        parts.files_overwritten = repo_reads::path_texts(std::move(paths));
        parts.files_deleted = intent_to_add_files(ctx);
        parts.summary = "Uncommitted changes on the selected paths are discarded, and new files are deleted.";
      }
      parts.risk_level = RiskLevel::Destructive;
      parts.working_tree_implication =
          "The selected file content reverts to the Git index version. Changes are preserved in the checkpoint's "
          "patches.";
      set_rollback(parts, {std::string(kReapply)}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = std::string(kScopedDiscardCheckpoint);
      parts.note_loss(
          restore::add_unrecoverable_precondition(ctx.git, deletes_files(ctx.type), ctx.params, ctx.commands,
                                                  parts.preconditions));
      return git_domain::ok();
    }
    case T::Checkout: {
      parts.risk_level = RiskLevel::Safe;
      KVR_TRY(const std::string ref, params_get(ctx.params, "ref"));
      const auto target = rev_parse(ctx.git, ref + "^{commit}");
      parts.preconditions.push_back(
          {textf("{} resolves to a commit", named_rev(ctx.git, ref, in_quotes(ref))), target.has_value()});
      if (target) {
        add_local_changes_precondition(
            parts, "checkout",
            local_changes_in_the_way(
                ctx, ls_files(ctx.git, {"diff", "--name-only", "-z", "--no-renames", "HEAD", *target, "--"}), false),
            "Local changes do not block the checkout");
      } else {
        add(parts, "Local changes do not block the checkout", true);
      }
      const auto local_changes = ctx.dirty().staged + ctx.dirty().unstaged;
      if (!ctx.dirty_known()) {
        // Unknown local changes are treated like present ones: checkpointed.
        parts.risk_level = RiskLevel::Caution;
        parts.working_tree_implication =
            "The working tree's state could not be read; uncommitted changes travel with you unless they conflict "
            "with the target.";
      } else if (local_changes != 0) {
        parts.risk_level = RiskLevel::Caution;
        parts.working_tree_implication = textf(
            "{} file(s) carry uncommitted changes; they travel with you unless they conflict with the target.",
            local_changes);
      } else {
        parts.working_tree_implication = "Working tree is clean.";
      }
      const auto head = ctx.resolve("HEAD");
      if (note_detached_commits_left(ctx, head, target, parts) && parts.risk_level == RiskLevel::Safe) {
        parts.risk_level = RiskLevel::Caution;
      }
      parts.ref_movements.push_back({"HEAD", head, target});
      // A commit named by its subject carries its short id already.
      parts.summary = is_full_commit_id(ref)
                          ? textf("HEAD leaves {} and {}.", where_head_is(ctx), where_head_goes(ctx, ref))
                          : textf("HEAD leaves {} and {} ({}).", where_head_is(ctx), where_head_goes(ctx, ref),
                                  short_oid(target));
      set_rollback(parts, {"Check out the previous ref again"}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
      return git_domain::ok();
    }
    case T::Reset: return plan_reset(ctx, parts);
    case T::Restore: {
      KVR_TRY(auto paths, repo_reads::param_paths(ctx.params));
      const bool staged = params_bool(ctx.params, "staged");
      const std::size_t count = paths.size();
      parts.files_overwritten = repo_reads::path_texts(std::move(paths));
      // Restoring with "staged" resets index and worktree of the paths from
      // HEAD, losing staged and unstaged edits alike: it needs the same
      // checkpoint as the worktree-only restore, whose patches the rollback
      // step re-applies.
      parts.risk_level = RiskLevel::Caution;
      if (staged) {
        parts.summary = textf("{} path(s) are restored in the index (and worktree).", count);
        parts.working_tree_implication = "Index and worktree are reset from HEAD for these paths.";
      } else {
        parts.summary = textf("{} path(s) lose their uncommitted worktree changes.", count);
        parts.working_tree_implication = "Worktree changes on these paths are discarded (captured in the checkpoint).";
      }
      set_rollback(parts, {std::string(kReapply)}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = checkpoint_scope_for(parts.risk_level);
      return git_domain::ok();
    }
    case T::Clean: {
      const bool include_ignored = params_bool(ctx.params, "includeIgnored");
      const auto untracked = ls_files(ctx.git, {"ls-files", "--others", "--exclude-standard", "-z"});
      const auto ignored = ls_files(ctx.git, {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"});
      parts.risk_level = RiskLevel::Destructive;
      parts.files_deleted = untracked;
      if (include_ignored) parts.files_deleted.insert(parts.files_deleted.end(), ignored.begin(), ignored.end());
      parts.summary = textf("{} untracked file(s) are permanently deleted from disk. {} ignored file(s) {}.",
                           untracked.size(), ignored.size(),
                           include_ignored ? "are also deleted" : "are kept (not included)");
      parts.working_tree_implication =
          "Tracked and staged changes are not touched. Deleted files are preserved in the checkpoint's untracked "
          "archive.";
      set_rollback(parts, {"Restore the deleted files from the checkpoint's untracked archive"}, true);
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Destructive);
      parts.note_loss(
          restore::add_unrecoverable_precondition(ctx.git, deletes_files(ctx.type), ctx.params, ctx.commands,
                                                  parts.preconditions));
      return git_domain::ok();
    }
    default: break;
  }
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

namespace {

// The step of a keep reset that updates the index and the files.
constexpr std::string_view kKeepUpdateStep = "reset-keep-update";

}  // namespace

Commands working_tree(const GitCli& git, OperationType type, const Params& params,
                      const git_domain::operations::Observations&, const IndexFile* index) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::Discard: {
      KVR_TRY(const auto request, partial_diff_request(params));
      if (request) {
        KVR_TRY(std::string patch, prepare_partial_patch(git, *request, PartialDiffMode::Discard));
        commands.push_back(partial_apply_command(PartialDiffMode::Discard, std::move(patch), "partial-discard"));
        return commands;
      }
      KVR_TRY(const auto paths, repo_reads::param_paths(params));
      const bool include_staged = params_bool(params, "includeStaged");
      const TrackedSplit split = split_tracked_paths(git, paths, include_staged, index);
      // A file marked intent-to-add is new: the index holds no content for
      // it, and restoring it from there would empty it. Its mark goes first
      // (the file stays), so that it is untracked when the new files go.
      if (!split.intent_to_add.empty()) {
        std::vector<std::string> args = {"rm", "--cached", "--quiet", "--"};
        args.insert(args.end(), split.intent_to_add.begin(), split.intent_to_add.end());
        commands.push_back(
            literal_cmd(std::move(args), std::string(kDiscardIntentToAddStep), kNonCancellable, Does::working_tree()));
      }
      if (!split.tracked.empty()) {
        std::vector<std::string> args = {"restore"};
        if (include_staged) {
          args.push_back("--source=HEAD");
          args.push_back("--staged");
        }
        args.push_back("--worktree");
        args.push_back("--");
        args.insert(args.end(), split.tracked.begin(), split.tracked.end());
        commands.push_back(literal_cmd(std::move(args), "discard", kNonCancellable, Does::working_tree()));
      }
      std::vector<std::string> new_files = split.untracked;
      for (const std::string& path : split.intent_to_add) {
        const bool covered = std::ranges::any_of(split.untracked, [&](const std::string& folder) {
          std::string prefix = folder;
          while (prefix.ends_with('/')) prefix.pop_back();
          return path == prefix || path.starts_with(prefix + "/");
        });
        if (!covered) new_files.push_back(path);
      }
      if (!new_files.empty()) {
        std::vector<std::string> pathspec = {"--"};
        pathspec.insert(pathspec.end(), new_files.begin(), new_files.end());
        std::vector<std::string> args = {"clean", "-f", "-d"};
        args.insert(args.end(), pathspec.begin(), pathspec.end());
        commands.push_back(literal_cmd(std::move(args), "discard-untracked", kNonCancellable,
                                       Does::working_tree().cleans(std::move(pathspec), IgnoredFiles::Kept)));
      }
      return commands;
    }
    case T::Checkout: {
      KVR_TRY(const std::string ref, params_get(params, "ref"));
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, ref));
      commands.push_back(PlannedCommand::cmd({"checkout", ref}, "checkout", checks_out(ref)));
      return commands;
    }
    case T::Reset: {
      const std::string mode = params_opt(params, "mode").value_or("mixed");
      if (mode != "soft" && mode != "mixed" && mode != "hard" && mode != "keep") {
        return fail(KvrError::invalid_input("mode must be soft, mixed, hard or keep"));
      }
      const std::string target = params_opt(params, "target").value_or("HEAD");
      KVR_TRY_STATUS(repo_reads::validate_ref_arg(git, target));
      if (mode == "keep") {
        // git's own keep mode updates the files the two commits differ in
        // and then resets the whole index to the target, taking out of it
        // whatever the user staged elsewhere (a staged edit, new file or
        // deletion, an intended addition). The same update of the tree by
        // a two-tree merge keeps every other index entry as it is, and
        // refuses exactly where that mode refuses; the branch then moves
        // with the index left alone.
        commands.push_back(cmd_with({"read-tree", "-m", "-u", "HEAD", target}, std::string(kKeepUpdateStep),
                                    kNonCancellable, Does::working_tree().merges_two_trees_to(target)));
        commands.push_back(cmd_with({"reset", "--soft", target}, "reset", kNonCancellable,
                                    Does::working_tree().moves_head()));
        return commands;
      }
      // Every mode moves HEAD's branch; a hard one writes the target's tree
      // over the index and the files.
      Does resets = Does::working_tree().moves_head();
      if (mode == "hard") resets = resets.resets_hard_to(target, kTargetAlone);
      commands.push_back(cmd_with({"reset", "--" + mode, target}, "reset", kNonCancellable, std::move(resets)));
      return commands;
    }
    case T::Restore: {
      KVR_TRY(const auto paths, repo_reads::param_paths(params));
      std::vector<std::string> args = {"restore"};
      if (params_bool(params, "staged")) args.push_back("--staged");
      args.push_back("--worktree");
      args.push_back("--");
      args.insert(args.end(), paths.begin(), paths.end());
      commands.push_back(literal_cmd(std::move(args), "restore", kNonCancellable, Does::working_tree()));
      return commands;
    }
    case T::Clean: {
      std::vector<std::string> args = {"clean", "-f", "-d"};
      const bool ignored_too = params_bool(params, "includeIgnored");
      if (ignored_too) args.push_back("-x");
      commands.push_back(cmd_with(std::move(args), "clean", kNonCancellable,
                                  Does::working_tree().cleans({}, ignored_too ? IgnoredFiles::Deleted
                                                                              : IgnoredFiles::Kept)));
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

bool discarded(const repo_reads::GitCli&, const StatusPaths& status, const std::string& path) {
  return !status.unstaged.has(path) && !status.untracked.has(path);
}

void verify_discard(const CheckInput& in, Results& results) {
  check_paths(in, results, "Every requested path no longer has unstaged or untracked changes", &discarded);
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;

// What a hard reset writes whatever stands there: the paths where HEAD and
// its target differ, and the untracked files in the target's way the
// re-plan found. Beside those it overwrites every local change of a tracked
// file, which its checkpoint finds itself, and nothing else of the index
// and the working tree. None (its checkpoint keeps the whole tree) where
// the run's one command is no hard reset to a target alone (a soft, mixed
// or keep reset), or where a scope cannot be named surely: something in
// progress (a merge's or a rebase's entries and files are not a scope's),
// a sparse checkout (entries with no file, which git's own reset leaves
// so), a target git cannot compare with HEAD as a commit, or more paths
// than one command line of the checkpoint's git runs takes.
std::optional<std::vector<std::string>> paths_a_hard_reset_writes(const CheckpointReading& run) {
  if (run.commands.size() != 1) return std::nullopt;
  const commands::TreeWrites& writes = run.commands.front().traits.writes;
  if (writes.kind != commands::TreeWrite::ResetHardTo || !writes.sole) return std::nullopt;
  std::error_code ec;
  if (run.git_dir.empty() || run.common_dir.empty() || !run.head || (run.head->size() != 40 && run.head->size() != 64) ||
      run.in_progress || std::filesystem::exists(git_domain::git_layout::sparse_checkout(run.git_dir), ec)) {
    return std::nullopt;
  }
  auto paths = analysis::paths_a_checkout_writes(run.git, writes.target + "^{commit}", run.answers);
  if (!paths) return std::nullopt;
  std::set<std::string> named(paths->begin(), paths->end());
  for (const std::string& path : run.in_the_way) {
    if (named.insert(path).second) paths->push_back(path);
  }
  if (!repo_reads::fits_one_command_line(*paths)) return std::nullopt;
  return paths;
}

// A keep reset that undoes a change gives back the bytes the change found
// on disk of the files it rewrote, where the change's row kept them: git's
// checkout writes them as its settings ask for now.
bool give_back_bytes_of_undone(const RunContext& ctx, OperationTransaction& tx) {
  const std::string id = param(tx, std::string(exec::kUndoOf));
  if (id.empty() || param(tx, "mode") != "keep") return true;
  const auto row = ctx.row(id);
  if (!row || row->repository_id != tx.repository_id) {
    tx.validation_results.push_back(
        {"The bytes of the files the change rewrote were not given back: its record could not be read", false});
    return false;
  }
  return kept_endings::give_back(ctx, tx, *row);
}

// What a checkout writes whatever stands there: the paths where HEAD and
// its target differ. None where its one command is no checkout of a target
// alone, or git cannot compare the two.
std::optional<std::vector<std::string>> paths_a_checkout_rewrites(const CheckpointReading& run) {
  if (run.commands.size() != 1) return std::nullopt;
  const commands::TreeWrites& writes = run.commands.front().traits.writes;
  if (writes.kind != commands::TreeWrite::CheckoutTo || !writes.sole) return std::nullopt;
  return analysis::paths_a_checkout_writes(run.git, writes.target + "^{commit}", run.answers);
}

constexpr auto kWorkingTreePlan = Part<PlanFn>::of(&plan::arms::working_tree);
constexpr auto kWorkingTreeCommands = Part<CommandsFn>::of(&commands::arms::working_tree);

constexpr OperationSpec kWorkingTreeSpecs[] = {
    {.type = T::Discard,
     .family = Family::WorkingTree,
     .parse = kPathSelection,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::Paths,
     .history = History::None,
     .fingerprint = Print::SnapshotAndPaths,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::DeletesFiles,
     .commit = Commits::No,
     .checks = Checks::PathsMatchIndex,
     .verify = Part<CheckFn>::of(&checks::verify_discard),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::Commands,
     .refs_after = RefsAfter::AsBefore},
    {.type = T::Checkout,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::KeepWhenDetached,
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
     .cancel = Cancel::BeforeStart,
     .paths_rewritten = &paths_a_checkout_rewrites},
    // A reset shows the staged, modified and conflicted paths it overwrites
    // and never the untracked files, which it leaves alone.
    {.type = T::Reset,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::TrackedOnly,
     .checkpoint = Scope::ChangesAndPathsItWrites,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::CurrentBranch,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::MovedFromPlanned,
     .verify = kNoVerify,
     .head_check = Head::Checked,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .reuse = PlanReuse::RefAnswers,
     .paths_beside_changes = &paths_a_hard_reset_writes,
     .rollback_reads_orig_head = true,
     .after_commands = &give_back_bytes_of_undone},
    {.type = T::Restore,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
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
    {.type = T::Clean,
     .family = Family::WorkingTree,
     .parse = kNoParse,
     .plan = kWorkingTreePlan,
     .commands = kWorkingTreeCommands,
     .reading = Reading::NamedPaths,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::DeletesFiles,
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

std::span<const OperationSpec> working_tree_records() { return kWorkingTreeSpecs; }

git_domain::Result<Parsed> parse_path_selection(const Params& params) {
  PathSelection selection;
  KVR_TRY(selection.partial, commands::partial_diff_request(params));
  if (selection.partial) {
    selection.paths.push_back(selection.partial->path);
    return Parsed(std::move(selection));
  }
  KVR_TRY(selection.paths, repo_reads::param_paths(params));
  return Parsed(std::move(selection));
}

}  // namespace operation_orchestrator::operations
