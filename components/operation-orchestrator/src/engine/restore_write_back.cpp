// The steps of a restore from a capsule that write the repository back,
// each of one domain, in the order restoration.cpp calls them: the refs
// and HEAD, the index, the staged changes, the working tree, the
// untracked files and the operation in progress. Each takes what the steps
// before it found (restore_run.hpp) and records what it could not put
// back in the run's findings.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/restore_run.hpp"

#include "checkpoint_store/capsule_layout.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/time.hpp"
#include "repo_reads/locked_write.hpp"
#include "restore/restore.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::engine {

using git_domain::fail;
using git_domain::operations::OperationStatus;
using git_domain::text::textf;
using restore::push_step;
using restore_detail::Findings;
using restore_detail::Mode;
using restore_detail::PatchResult;

namespace {

// A scoped capsule's files are written by naming each of its entries when
// there are at most this many (git then reads an index of those alone);
// more are compared with the index by git as a whole.
constexpr std::size_t kScopedWriteLimit = 256;

}  // namespace

// Gives how many refs went back.
Result<std::uint32_t> Restoration::restore_refs(RestoreRun& run, const CapsuleRead& capsule_read,
                                                const FoundBefore& found, const Located& at) {
  if (!capsule_read.restores(CapsuleDomain::Refs)) return 0;
  const restore_detail::CapsuleSource& source = run.source;
  const repo_reads::GitCli& git = run.git;
  const restore_detail::RepoLayout& layout = at.layout;
  const restore_detail::CurrentRefs* refs_now = found.refs_now();
  // What the refs, HEAD and the stash list will name must be in the
  // repository first; what nothing brings back is left out and named.
  auto missing = restore_detail::missing_objects(run.checkpoints, source, git, layout.common_dir, refs_now);
  if (!missing) return stop(run, /*touched=*/false, missing.error(), "Restore stopped: ");
  // Refs that moved after the operation finished (a later commit, a fetch)
  // are not the operation's to undo: they stay, and the notes say so.
  std::set<std::string> moved_later;
  if (const auto& operation = found.operation) {
    const auto& result = operation->observations.result_refs;
    if (result) {
      moved_later = restore_detail::refs_not_as_left(source, git, *result, refs_now);
    } else if (operation->status == OperationStatus::RolledBack || operation->status == OperationStatus::Cancelled) {
      // Put back (or never started): it left every ref as the capsule has it.
      moved_later = restore_detail::refs_not_as_left(source, git, {}, refs_now);
    } else if (operation->completed_at) {
      // An operation finished before its result was recorded: only the
      // times of the reflogs tell.
      if (const auto finished = git_domain::time::parse_iso8601(*operation->completed_at)) {
        moved_later = restore_detail::refs_moved_since(source, git, layout, *finished, refs_now);
      }
    }
  }
  auto refs = restore_detail::restore_refs(source, git, layout, run.findings, Mode::CollectFailures, moved_later,
                                           *missing, refs_now);
  const auto head = restore_detail::restore_head(source, layout, run.findings, *missing);
  restore_detail::cut_back_reflogs(source, layout, refs.movements, head, run.findings);
  // A step says what was done: with every ref and HEAD already as saved,
  // there was nothing to put back.
  if (refs.restored > 0 || head == restore_detail::HeadDone::Written) {
    push_step(run.tx, "restore-refs", textf("{} ref(s) restored (compare-and-swap)", refs.restored));
  }
  run.tx.affected_refs = std::move(refs.movements);
  return refs.restored;
}

IndexPut Restoration::restore_index(RestoreRun& run, const CapsuleRead& capsule_read, const CheckpointChoice& choice,
                                    const Located& at) {
  IndexPut put;
  if (!capsule_read.restores(CapsuleDomain::Index)) return put;
  const restore_detail::CapsuleSource& source = run.source;
  const repo_reads::GitCli& git = run.git;
  const restore_detail::RepoLayout& layout = at.layout;
  Findings& findings = run.findings;
  // The entries now, which the tracked files are brought from below.
  const bool files_follow = capsule_read.restores(CapsuleDomain::WorkingChanges);
  if (!restore_detail::has_saved_index(source)) {
    findings.notes.push_back("the capsule has no index capture (repo had no index)");
  } else if (capsule_read.scope) {
    const restore_detail::ScopeEntries* read =
        restore_detail::still_current(choice.scope_read, git_layout::index(layout.git_dir));
    auto now = read != nullptr ? Result<std::vector<std::string>>(read->records)
                               : restore_detail::scoped_index_records(git, *capsule_read.scope, &layout);
    auto written = now ? restore_detail::restore_scoped_index(source, git, layout, *capsule_read.scope, &*now)
                       : Result<bool>(fail(now.error()));
    if (!written) {
      findings.fail("index restore failed: " + written.error().to_text());
    } else {
      put.before_index = files_follow ? restore_detail::index_entries_of(*now) : restore_detail::IndexEntries{};
      put.index_written = *written;
      if (!put.index_written) put.scope_records = std::move(*now);
      push_step(run.tx, "restore-index", std::nullopt);
    }
  } else {
    const auto saved = source.entry(checkpoint_store::capsule_entry::kIndex);
    auto before_entries = !files_follow ? Result<restore_detail::IndexEntries>(restore_detail::IndexEntries{})
                          : choice.changes.differing ? Result<restore_detail::IndexEntries>(choice.changes.before)
                                                  : restore_detail::read_index_entries(git, layout);
    if (!saved) {
      findings.fail("index restore failed: the saved index could not be read");
    } else if (!before_entries) {
      findings.fail("index restore failed: " + before_entries.error().to_text());
    } else if (auto written =
                   exec::restore_index_bytes(layout.git_dir, *saved, restore_detail::saved_index_time(source));
               !written) {
      findings.fail("index restore failed: " + written.error().to_text());
    } else {
      put.index_written = true;
      put.before_index = std::move(*before_entries);
      push_step(run.tx, "restore-index", std::nullopt);
    }
  }
  return put;
}

void Restoration::restore_staged(RestoreRun& run, const CapsuleRead& capsule_read) {
  if (!capsule_read.restores(CapsuleDomain::StagedChanges)) return;
  if (capsule_read.restores(CapsuleDomain::Index)) {
    run.findings.notes.push_back("staged patch skipped: the exact index capture was restored");
    return;
  }
  auto applied = restore::apply_capsule_patch(run.checkpoints, run.git, run.repository_id, run.capsule_id,
                                              std::string(checkpoint_store::capsule_entry::kStagedPatch), true);
  if (!applied) {
    run.findings.fail("staged patch did not apply: " + applied.error().to_text());
    return;
  }
  if (*applied == restore::PatchApplied::AlreadyPresent) {
    run.findings.notes.push_back("staged patch skipped: its changes are already in the index");
  }
  push_step(run.tx, "restore-staged", std::nullopt);
}

void Restoration::restore_working(RestoreRun& run, const CapsuleRead& capsule_read, const FoundBefore& found,
                                  const CheckpointChoice& choice, Located& at, IndexPut& index) {
  if (!capsule_read.restores(CapsuleDomain::WorkingChanges)) return;
  const restore_detail::CapsuleSource& source = run.source;
  const repo_reads::GitCli& git = run.git;
  const restore_detail::RepoLayout& layout = at.layout;
  Findings& findings = run.findings;
  if (found.files_saved) {
    restore_detail::put_back_stood(layout.worktree, *found.files_saved, findings);
    if (!findings.failed()) push_step(run.tx, "restore-working", std::nullopt);
    return;
  }
  bool base_known = false;
  if (index.before_index) {
    // The index was put back: bring the tracked files to it first, so the
    // saved changes land on exactly the content they were made against.
    // A scoped capsule's files are its paths' entries; a whole-tree
    // capsule's, the paths worked out before the restore began.
    std::vector<std::string> in_scope;
    restore_detail::IndexEntries scope_after;
    restore_detail::KnownDifferences known;
    if (choice.changes.differing) {
      known = {&choice.changes.after, &*choice.changes.differing};
    } else if (capsule_read.scope) {
      if (auto records = index.scope_records ? Result<std::vector<std::string>>(std::move(*index.scope_records))
                                           : restore_detail::scoped_index_records(git, *capsule_read.scope, &layout);
          records && records->size() <= kScopedWriteLimit) {
        scope_after = restore_detail::index_entries_of(*records);
        for (const auto& [path, entry] : scope_after) in_scope.push_back(path);
        known = {&scope_after, &in_scope, !index.index_written};
        if (!index.index_written) {
          known.read = restore_detail::still_current(choice.scope_read, git_layout::index(layout.git_dir));
        }
      }
    }
    known.saved_index_time = restore_detail::saved_index_time(source);
    restore_detail::sync_tracked_files(
        git, run.checkpoints, run.repository_id, layout, *index.before_index,
        [&at](const std::string& path) { return at.kept.keeps(path); }, findings, Mode::CollectFailures,
        capsule_read.scope, known);
    base_known = true;
  }
  const auto patch = source.entry(checkpoint_store::capsule_entry::kUnstagedPatch);
  bool ok = true;
  if (patch && !restore_detail::blank_patch(*patch)) {
    // Handed to git on its input: no scratch file to write and remove.
    auto outcome = restore_detail::apply_saved_patch(git, {}, *patch, false, base_known, "restore",
                                                     source.entry(checkpoint_store::capsule_entry::kWorkingFiles),
                                                     choice.scope_read ? &*choice.scope_read : nullptr);
    if (outcome.result == PatchResult::Failed) {
      // With what happened: which files, so the user knows where to look.
      const std::string& why = outcome.error->what_happened();
      findings.fail("working-tree patch did not apply: " + outcome.error->to_text() +
                    (why.empty() ? std::string() : " (" + why + ")"));
      ok = false;
    } else if (outcome.result == PatchResult::AlreadyPresent) {
      findings.notes.push_back("working-tree patch skipped: its changes are already in the working tree");
    }
  }
  // Files the capsule kept byte for byte because git's checkout writes
  // other bytes for them (line endings, filters): brought to the index
  // above, they get the user's bytes back.
  if (index.before_index) {
    if (const auto clean = source.entry(checkpoint_store::capsule_entry::kCleanFiles)) {
      if (auto left = restore_detail::put_back_clean_files(git, layout, *clean)) {
        findings.fail("unchanged files could not be given back their bytes: " + *left);
        ok = false;
      }
    }
  }
  restore_detail::restore_file_modes(source, layout, findings, Mode::CollectFailures);
  // Untracked files the operation wrote from a stash entry are taken away
  // again: left behind, they would differ from the state before and stop
  // the entry from being applied a second time.
  if (found.stash_apply) {
    if (const auto& stash = found.operation->observations.stash_oid) {
      restore_detail::remove_untracked_of_applied_stash(source, *stash, git, layout, findings, capsule_read.scope);
    }
  }
  if (ok) push_step(run.tx, "restore-working", std::nullopt);
}

git_domain::Status Restoration::restore_untracked(RestoreRun& run, const CapsuleRead& capsule_read, const Located& at) {
  if (!capsule_read.restores(CapsuleDomain::UntrackedFiles)) return {};
  const auto archive = run.source.entry("untracked-files.tar");
  if (!archive) {
    run.findings.notes.push_back("the capsule has no untracked archive (light checkpoint)");
    return {};
  }
  auto untracked = restore_detail::restore_untracked(*archive, at.layout, run.findings, Mode::CollectFailures);
  if (!untracked) {
    // Entries before the refused one may have been written already.
    return stop(run, /*touched=*/true, untracked.error(), "Restore stopped: ");
  }
  push_step(run.tx, "restore-untracked",
            textf("{} file(s) restored, {} collision(s) written with a .restored suffix", untracked->entries,
                  untracked->collisions));
  return {};
}

void Restoration::restore_operation_state(RestoreRun& run, const CapsuleRead& capsule_read, const Located& at) {
  if (!capsule_read.restores(CapsuleDomain::OperationState)) return;
  const restore_detail::CapsuleSource& source = run.source;
  const restore_detail::RepoLayout& layout = at.layout;
  Findings& findings = run.findings;
  // What the saved files name must be in the repository: an autostash
  // that git's cleanup took would make the user's own abort fail later.
  auto missing = restore_detail::missing_state_objects(run.checkpoints, source, run.git, layout.common_dir);
  if (!missing) {
    findings.fail("operation state could not be checked: " + missing.error().to_text(), missing.error());
  }
  // Only what was written or taken away is told: markers already as saved
  // are not "restored", and git's notes of earlier commands (ORIG_HEAD,
  // FETCH_HEAD) put back are no unfinished operation.
  const auto state = restore_detail::restore_operation_state(source, layout, findings,
                                                             missing ? *missing : std::set<std::string>{});
  const auto markers = static_cast<std::uint32_t>(state.written - state.notes_written.size());
  const auto removed = static_cast<std::uint32_t>(state.removed - state.notes_removed.size());
  if (state.whole_set) {
    if (markers > 0) findings.notes.push_back(textf("{} operation marker(s) restored", markers));
    if (removed > 0) {
      findings.notes.push_back(textf("{} operation marker(s) removed: the checkpoint was taken without them", removed));
    }
  } else if (state.written > 0) {
    findings.notes.push_back(
        textf("{} operation marker(s) restored; rebase state is not restored in v1", state.written));
  }
  for (const std::string& name : state.notes_written) findings.notes.push_back(name + " put back as it was");
  for (const std::string& name : state.notes_removed) {
    findings.notes.push_back(name + " removed: the checkpoint was taken without it");
  }
  const auto cleared = restore_detail::clear_operation_in_progress(source, layout);
  if (cleared > 0) {
    findings.notes.push_back(textf(
        "the operation in progress was removed ({} entries): the checkpoint was taken with none in progress",
        cleared));
  }
  if (markers > 0 || removed > 0 || cleared > 0) push_step(run.tx, "restore-operation-state", std::nullopt);
}

}  // namespace operation_orchestrator::engine
