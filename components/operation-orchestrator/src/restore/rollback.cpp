// Rollback of a failed run from its safety checkpoint.

#include "rollback.hpp"

#include <filesystem>
#include <set>

#include "capsule_apply.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "repo_reads/locked_write.hpp"

namespace operation_orchestrator::restore {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Status;
using git_domain::fail;
using git_domain::text::textf;
using restore_detail::Findings;
using restore_detail::Mode;
using restore_detail::PatchResult;

namespace {

KvrError first_failure(const Findings& findings) {
  const auto& first = findings.failures.front();
  if (first.error) return *first.error;
  return KvrError::operation_failed("rollback", first.line);
}

// A saved patch applied from a fresh file in the system's temporary folder.
restore_detail::PatchOutcome apply_patch(const git_native_adapter::GitCli& git, const std::string& patch, bool cached,
                                         bool base_known, const std::optional<std::string>& kept_bytes = std::nullopt) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  const fs::path file = dir / ("kovra-rollback-" + git_domain::new_uuid_v4() + ".patch");
  auto outcome = restore_detail::apply_saved_patch(git, file, patch, cached, base_known, "rollback", kept_bytes);
  fs::remove(file, ec);
  return outcome;
}

// Sets `name` to `value` by compare-and-swap against what it holds now.
Status put_back_found_value(const git_native_adapter::GitCli& git, const std::string& name, const std::string& value) {
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  auto now = git.run_with_options({"rev-parse", "--verify", "--quiet", "--end-of-options", name}, options);
  if (!now) return fail(std::move(now).error());
  const std::string current(git_domain::text::trim(now->text()));
  if (now->success() && current == value) return git_domain::ok();
  std::vector<std::string> args = {"update-ref", "-m", "rollback: back to the value the run found", name, value};
  // Absent now: created only while still absent.
  args.push_back(now->success() ? current : std::string());
  auto moved = git.run_with_options(args, options);
  if (!moved) return fail(std::move(moved).error());
  if (!moved->success()) {
    return fail(KvrError::operation_failed(
        "rollback", textf("{} could not be put back to {}: {}", git_domain::text::utf8_lossy(name), value,
                          git_domain::text::trim(git_domain::text::utf8_lossy(moved->stderr)))));
  }
  return git_domain::ok();
}

}  // namespace

git_domain::Result<RollbackOutcome> rollback_from_checkpoint(const checkpoint_store::CheckpointStore& checkpoints,
                                                             const git_native_adapter::GitCli& git,
                                                             const std::string& repository_id,
                                                             const std::string& checkpoint_id,
                                                             const RunRecord& run) {
  const restore_detail::CapsuleSource source{checkpoints, repository_id, checkpoint_id};
  // A capsule whose files do not match its checksums (or whose list is
  // gone) is not the state the run started from: putting part of it back
  // would pass for a rollback while restoring something else.
  {
    checkpoint_store::CheckpointStore store = checkpoints;  // a handle: verify records on the shared row
    auto integrity = store.verify(repository_id, checkpoint_id);
    if (!integrity) {
      return fail(KvrError::operation_failed(
          "rollback", "checkpoint " + checkpoint_id + " could not be read; nothing was restored"));
    }
    if (*integrity != git_domain::operations::CapsuleIntegrity::Verified) {
      return fail(KvrError::operation_failed(
          "rollback", "checkpoint " + checkpoint_id + " failed integrity verification; nothing was restored"));
    }
  }
  // Every capsule holds "HEAD"; without it the checkpoint is gone, and a
  // rollback that restored nothing must not read as a rolled-back run.
  if (!source.entry(checkpoint_store::capsule_entry::kHead)) {
    return fail(KvrError::operation_failed(
        "rollback", "checkpoint " + checkpoint_id + " could not be read; nothing was restored"));
  }
  KVR_TRY(restore_detail::RepoLayout layout, restore_detail::locate(git));
  // A capsule scoped to named paths puts back those paths only: the rest of
  // the working tree and the index entries of other paths were never the
  // run's to change, and the user may have changed them since.
  KVR_TRY(const std::optional<std::vector<std::string>> scope, restore_detail::capsule_scope(source));
  Findings findings;

  RollbackOutcome outcome;
  // Saved refs that differ although none of the run's commands could have
  // moved them were moved by someone else while it went: theirs to keep.
  std::set<std::string> moved_outside;
  if (run.may_have_moved) {
    for (const std::string& name : restore_detail::refs_not_as_left(source, git, {})) {
      if (!run.may_have_moved(name)) moved_outside.insert(name);
    }
  }
  // A ref someone else moved before the run's command moved it again goes
  // back to their value, not to the checkpoint's, which would drop what
  // they made.
  for (const auto& [name, value] : run.found_at) {
    KVR_TRY_STATUS(put_back_found_value(git, name, value));
    moved_outside.insert(name);
  }
  outcome.kept_refs.assign(moved_outside.begin(), moved_outside.end());

  // A stash someone else pushed meanwhile keeps its entries: their files stay
  // in it rather than being written out.
  const auto stashed_by_the_run = moved_outside.contains("refs/stash")
                                      ? std::vector<std::string>{}
                                      : restore_detail::stash_entries_since(source, layout);
  const auto refs = restore_detail::restore_refs(source, git, layout, findings, Mode::StopAtFirstFailure, moved_outside);
  if (findings.failed()) return fail(first_failure(findings));
  restore_detail::remove_created_refs(source, git, run.created, findings, outcome.kept_refs);
  if (findings.failed()) return fail(first_failure(findings));
  const auto head = restore_detail::restore_head(source, layout, findings);
  if (findings.failed()) return fail(first_failure(findings));
  restore_detail::cut_back_reflogs(source, layout, refs.movements, head, findings);

  bool synced = false;
  if (restore_detail::has_saved_index(source)) {
    KVR_TRY(restore_detail::IndexEntries before, scope ? restore_detail::read_scoped_index_entries(git, *scope)
                                                       : restore_detail::read_index_entries(git));
    if (scope) {
      KVR_TRY(const bool written, restore_detail::restore_scoped_index(source, git, layout, *scope));
      (void)written;
    } else {
      const auto saved_index = source.entry(checkpoint_store::capsule_entry::kIndex);
      if (!saved_index) {
        return fail(KvrError::operation_failed("rollback", "the saved index could not be read"));
      }
      KVR_TRY_STATUS(exec::restore_index_bytes(layout.git_dir, *saved_index, restore_detail::saved_index_time(source)));
    }
    // The rollback has no capsule of its own to keep an untracked file that
    // stands in the way, so it never replaces one, but for a file the index
    // now marks intent-to-add again: the run took the mark off (a discard
    // does, before it deletes the new file), and the saved working-tree
    // changes write that file as the checkpoint saw it.
    std::set<std::string> marked;
    if (auto restored = scope ? restore_detail::read_scoped_index_entries(git, *scope)
                              : restore_detail::read_index_entries(git)) {
      for (const auto& [path, entry] : *restored) {
        if (entry.intent_to_add && !before.contains(path)) marked.insert(path);
      }
    }
    restore_detail::sync_tracked_files(
        git, checkpoints, repository_id, layout, before,
        [&marked](const std::string& path) { return marked.contains(path); }, findings, Mode::StopAtFirstFailure,
        scope, {.saved_index_time = restore_detail::saved_index_time(source)});
    if (findings.failed()) return fail(first_failure(findings));
    synced = true;
  } else if (const auto staged = source.entry(checkpoint_store::capsule_entry::kStagedPatch)) {
    auto outcome = apply_patch(git, *staged, /*cached=*/true, /*base_known=*/false);
    if (outcome.result == PatchResult::Failed) return fail(*outcome.error);
  }

  if (const auto unstaged = source.entry(checkpoint_store::capsule_entry::kUnstagedPatch)) {
    auto outcome = apply_patch(git, *unstaged, /*cached=*/false, /*base_known=*/synced,
                               source.entry(checkpoint_store::capsule_entry::kWorkingFiles));
    if (outcome.result == PatchResult::Failed) return fail(*outcome.error);
  }
  restore_detail::restore_file_modes(source, layout, findings, Mode::StopAtFirstFailure);
  if (findings.failed()) return fail(first_failure(findings));

  restore_detail::restore_untracked_of_stash_entries(stashed_by_the_run, git, layout, findings);
  if (findings.failed()) return fail(first_failure(findings));

  if (const auto archive = source.entry(checkpoint_store::capsule_entry::kUntrackedArchive)) {
    KVR_TRY(restore_detail::UntrackedDone untracked,
            restore_detail::restore_untracked(*archive, layout, findings, Mode::StopAtFirstFailure));
    (void)untracked;
    if (findings.failed()) return fail(first_failure(findings));
  }

  if (run.applied_stash) {
    restore_detail::remove_untracked_of_applied_stash(source, *run.applied_stash, git, layout, findings, scope);
    if (findings.failed()) return fail(first_failure(findings));
  }

  (void)restore_detail::restore_operation_state(source, layout, findings);
  if (findings.failed()) return fail(first_failure(findings));
  return outcome;
}

std::vector<std::string> rollback_leftovers(const checkpoint_store::CheckpointStore& checkpoints,
                                            const git_native_adapter::GitCli& git, const std::string& repository_id,
                                            const std::string& checkpoint_id,
                                            const std::vector<std::string>& kept_refs) {
  const restore_detail::CapsuleSource source{checkpoints, repository_id, checkpoint_id};
  auto layout = restore_detail::locate(git);
  if (!layout) return {"the repository could not be located to compare it: " + layout.error().to_text()};
  return restore_detail::differences_from_capsule(source, git, *layout,
                                                  std::set<std::string>(kept_refs.begin(), kept_refs.end()));
}

}  // namespace operation_orchestrator::restore
