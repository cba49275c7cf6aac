// Restore from a capsule: the user's undo of an operation, and the body of
// Orchestrator::restore.

#include <set>

#include "operation_orchestrator/restore.hpp"

#include <algorithm>
#include <optional>

#include "app_store/store.hpp"
#include "git_domain/fill.hpp"
#include "restore/capsule_apply.hpp"
#include "restore/capsule_reading.hpp"
#include "restore/restore_changes.hpp"
#include "restore/worktree_files.hpp"
#include "engine/restore_readings.hpp"
#include "checkpoint_store/tar.hpp"
#include "checkpoint_store/working_files.hpp"
#include "checkpoint_store/operation_state.hpp"
#include <sys/stat.h>
#include <cerrno>
#include "orchestrator/moved_refs.hpp"
#include "orchestrator/run_refs.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/json.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "operation_orchestrator/commit_materialization.hpp"
#include "repo_reads/locked_write.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "operations/operation_record.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator {

git_domain::Result<git_domain::operations::OperationTransaction> Orchestrator::restore(
    const gitops::GitCli& git, const git_domain::operations::RestoreRequest& request) {
  return restore::restore(*this, git, request);
}

}  // namespace operation_orchestrator

namespace operation_orchestrator::restore {

namespace fs = std::filesystem;
using git_domain::text::textf;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_domain::operations::CapsuleIntegrity;
using git_domain::operations::CapsuleType;
using git_domain::operations::CapsuleCreatedBy;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::Initiator;
using git_domain::operations::Precondition;
using git_domain::operations::RiskLevel;
using git_domain::operations::ValidationResult;
using git_domain::time::iso_now;
using restore_detail::Findings;
using restore_detail::Mode;
using restore_detail::PatchResult;

namespace {

std::string domain_name(CapsuleDomain domain) { return std::string(git_domain::json::to_text(domain)); }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::vector<std::string> failure_lines(const Findings& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings.failures) out.push_back(f.line);
  return out;
}

OperationTransaction restore_transaction(const RestoreRequest& request, std::string intent) {
  OperationTransaction tx;
  tx.id = "op-" + git_domain::new_uuid_v4();
  tx.repository_id = request.repository_id;
  tx.type = OperationType::CapsuleRestore;
  tx.intent = std::move(intent);
  tx.initiator = Initiator::User;
  tx.origin = OperationOrigin::Desktop;
  tx.risk_level = RiskLevel::Caution;
  tx.preconditions.push_back(Precondition{"Fresh checkpoint captured before restore", true});
  tx.started_at = iso_now();
  tx.rollback_plan.steps = {"Restore the fresh pre-restore checkpoint"};
  tx.rollback_plan.available = true;
  tx.status = OperationStatus::Executing;
  return tx;
}

// A restore that cannot go on once it is journaled: the row must not stay
// "executing" until the next start. Nothing changed yet: failed; something
// may have: requires-intervention. The error is what the caller returns.
KvrError journal_stop(Orchestrator& o, OperationTransaction& tx, const Findings& findings, bool touched,
                      KvrError error, std::string_view prefix) {
  for (const auto& note : findings.notes) tx.validation_results.push_back(ValidationResult{note, true});
  for (const auto& f : findings.failures) tx.validation_results.push_back(ValidationResult{f.line, false});
  tx.status = touched ? OperationStatus::RequiresIntervention : OperationStatus::Failed;
  std::string text = std::string(prefix) + error.to_text();
  if (findings.failed()) text += "; " + joined(failure_lines(findings), "; ");
  tx.redacted_error = std::move(text);
  tx.completed_at = iso_now();
  if (auto written = o.journal().update_operation(tx); !written) return std::move(written).error();
  if (touched) {
    if (o.flight()) (void)o.flight()->record_restore(*tx.repository_id, tx);
    o.events().changed(*tx.repository_id);
  }
  return error;
}

git_domain::Result<OperationTransaction> restore_capsule(Orchestrator& o, const git_native_adapter::GitCli& git,
                                                         const RestoreRequest& request, const std::string& capsule_id);

// A scoped capsule's files are written by naming each of its entries when
// there are at most this many (git then reads an index of those alone);
// more are compared with the index by git as a whole.
constexpr std::size_t kScopedWriteLimit = 256;

using checkpoint_store::working_files::Stood;

}  // namespace

Result<OperationTransaction> restore(Orchestrator& o, const git_native_adapter::GitCli& git,
                                     const RestoreRequest& request) {
  if (request.flight_event_id) {
    if (!o.flight()) return fail(KvrError::invalid_input("flight recorder is not available"));
    KVR_TRY(std::optional<git_domain::flight::FlightEvent> event,
            o.flight()->get(request.repository_id, *request.flight_event_id));
    if (!event) return fail(KvrError::invalid_input("unknown flight event \"" + *request.flight_event_id + "\""));
    if (event->checkpoint_id) {
      RestoreRequest from_checkpoint;
      from_checkpoint.repository_id = request.repository_id;
      from_checkpoint.checkpoint_id = event->checkpoint_id;
      from_checkpoint.domains = request.domains;
      return restore(o, git, from_checkpoint);
    }
    return restore_event_refs(o, git, request, *event);
  }
  const std::optional<std::string> capsule_id = request.checkpoint_id ? request.checkpoint_id : request.capsule_id;
  if (!capsule_id) return fail(KvrError::invalid_input("checkpointId or capsuleId is required"));
  return restore_capsule(o, git, request, *capsule_id);
}

namespace {

Result<OperationTransaction> restore_capsule(Orchestrator& o, const git_native_adapter::GitCli& git,
                                             const RestoreRequest& request, const std::string& capsule_id) {
  const std::string& repository_id = request.repository_id;
  // Mutable access for verify (it records the integrity on the row); the
  // store is a handle over shared state, so a copy writes the same row.
  checkpoint_store::CheckpointStore checkpoints = o.checkpoints();
  KVR_TRY(std::optional<git_domain::operations::RecoveryCapsule> capsule, checkpoints.get(repository_id, capsule_id));
  if (!capsule) return fail(KvrError::invalid_input("unknown checkpoint \"" + capsule_id + "\""));
  // What is written before the checkpoint taken first (the capsule's
  // integrity, the restore's row) reaches the disk with that checkpoint's
  // row, before anything is put back; a flush of its own would wait for the
  // file system to write what git wrote a moment ago.
  std::optional<app_store::FlushLater> flush_later(std::in_place, o.journal().store());
  KVR_TRY(CapsuleIntegrity integrity, checkpoints.verify(repository_id, capsule_id));
  if (integrity == CapsuleIntegrity::Corrupt) {
    return fail(KvrError::operation_failed(
        "restore", "The capsule failed integrity verification (checksum mismatch). It was not used."));
  }
  KVR_TRY(std::vector<CapsuleDomain> domains, resolve_restore_domains(capsule->domains, request.domains));
  // A capsule scoped to named paths brings back those paths alone; read
  // before anything changes, so an unreadable manifest stops the restore
  // rather than passing the capsule off as a whole-tree one.
  KVR_TRY(const std::optional<std::vector<std::string>> scope,
          restore_detail::capsule_scope(restore_detail::CapsuleSource{checkpoints, repository_id, capsule_id}));

  // The repository is read once, as soon as the lease is held: HEAD, the
  // refs, the folders and the index's identity serve the flight recorder,
  // the checkpoint taken first and every piece below.
  KVR_TRY(Orchestrator::LeaseWithReading leased, o.acquire_lease_for_change_with_reading(repository_id, git));
  const LeaseGuard& lease = leased.lease;
  const RepoSnapshot* before = leased.before ? &*leased.before : nullptr;

  std::vector<std::string> names;
  for (CapsuleDomain d : request.domains) names.push_back(domain_name(d));
  OperationTransaction tx =
      restore_transaction(request, "Restore " + joined(names, ", ") + " from " + capsule_id);
  tx.input_parameters["capsuleId"] = capsule_id;
  tx.input_parameters["domains"] = joined(names, ",");
  KVR_TRY_STATUS(o.journal().insert_operation(tx, std::nullopt));

  Findings findings;
  // Where the repository keeps its files, from the reading; without one,
  // git is asked once the checkpoint exists.
  std::optional<restore_detail::RepoLayout> read_layout;
  if (before != nullptr) {
    if (auto found = layout_of(*before, git)) read_layout = std::move(*found);
  }
  const restore_detail::CapsuleSource source{checkpoints, repository_id, capsule_id};
  std::optional<restore_detail::CurrentRefs> refs_before;
  if (before != nullptr && !before->refs_unread) refs_before = refs_of(*before);
  const restore_detail::CurrentRefs* refs_now = refs_before ? &*refs_before : nullptr;

  // The operation the capsule was taken for, when there is one.
  std::optional<OperationTransaction> operation;
  if (capsule->operation_id) {
    if (auto op = o.journal().get(*capsule->operation_id); op && *op) operation = std::move(**op);
  }
  const bool stash_apply = operation && operations::record_for(operation->type).stash == operations::StashUse::Applies;

  // The checkpoint taken first keeps what this restore will change: the
  // paths it puts back, every ref, HEAD and the whole index.
  // A checkpoint of files alone holds what stood at its paths, which a
  // restore of it writes back and nothing else.
  const std::optional<std::string> files_entry = source.entry(checkpoint_store::capsule_entry::kFilesBefore);
  std::optional<std::vector<Stood>> files_saved;
  if (files_entry) {
    files_saved = checkpoint_store::working_files::decode_stood(*files_entry);
    if (!files_saved) {
      return fail(journal_stop(o, tx, findings, /*touched=*/false,
                               KvrError::operation_failed("restore", "the checkpoint's saved files cannot be read"),
                               "Restore stopped: "));
    }
  }
  restore_detail::RestoreChanges changes =
      read_layout && !files_saved
          ? restore_detail::restore_changes(source, git, *read_layout, domains, scope, stash_apply)
          : restore_detail::RestoreChanges{};
  // A restore that writes tracked files of known paths and nothing else
  // keeps what stands at those paths now as its checkpoint: a restore of it
  // gives back exactly what this one overwrites, with no git run and no
  // history to keep.
  std::optional<std::vector<Stood>> files_now;
  if (before != nullptr && read_layout) {
    std::optional<std::vector<std::string>> written_paths;
    if (files_saved) {
      written_paths.emplace();
      for (const Stood& file : *files_saved) written_paths->push_back(file.path);
    } else if (changes.checkpoint_scope && !changes.checkpoint_scope->empty() &&
               writes_working_files_only(source, git, *before, *read_layout, domains, scope, stash_apply)) {
      written_paths = changes.checkpoint_scope;
    }
    if (written_paths && !written_paths->empty()) {
      files_now = checkpoint_store::working_files::read_stood(read_layout->worktree, *written_paths);
    }
  }
  checkpoint_store::CaptureInput capture;
  capture.scope_paths = changes.checkpoint_scope;
  if (before != nullptr && restore_moves_no_ref(source, *before, domains)) {
    capture.history = checkpoint_store::CaptureInput::History::None;
  }
  if (before != nullptr && read_layout) {
    capture.git_dir = before->git_dir;
    capture.common_dir = before->common_dir;
    if (read_layout->object_id_bytes != 0) capture.object_id_bytes = read_layout->object_id_bytes;
    if (refs_before) {
      std::string listing;
      for (const auto& [name, oid] : before->refs) listing += oid + " " + name + "\n";
      capture.ref_listing = std::move(listing);
    }
  }
  flush_later.reset();
  auto fresh = [&] {
    // On disk, with everything written before it, before anything is put
    // back.
    const app_store::FlushNow flushed;
    if (files_now) {
      return checkpoints.create_files(git, repository_id, "pre-restore " + tx.id, CapsuleCreatedBy::Operation, tx.id,
                                      o.checkpoint_retention_days(), *files_now,
                                      {before->git_dir, before->common_dir, before->head_ref, before->head});
    }
    return checkpoints.create(git, repository_id, CapsuleType::Standard, "pre-restore " + tx.id,
                              CapsuleCreatedBy::Operation, tx.id, o.checkpoint_retention_days(), capture);
  }();
  if (!fresh) {
    return fail(journal_stop(o, tx, findings, /*touched=*/false, fresh.error(),
                             "The pre-restore checkpoint could not be created, so nothing was restored: "));
  }
  tx.checkpoint_id = fresh->id;
  tx.rollback_plan.checkpoint_id = fresh->id;
  push_step(tx, "checkpoint", "fresh checkpoint captured");

  auto located = read_layout ? Result<restore_detail::RepoLayout>(*read_layout) : restore_detail::locate(git);
  if (!located) return fail(journal_stop(o, tx, findings, /*touched=*/false, located.error(), "Restore stopped: "));
  const restore_detail::RepoLayout layout = *located;

  // What the capsule taken just before this restore keeps byte for byte may
  // be replaced.
  restore_detail::SavedUntrackedFiles kept(checkpoints, repository_id, fresh->id, layout.worktree);

  std::optional<restore_detail::IndexEntries> before_index;  // set when the index was put back here
  std::uint32_t refs_restored = 0;

  if (restores(domains, CapsuleDomain::Refs)) {
    // What the refs, HEAD and the stash list will name must be in the
    // repository first; what nothing brings back is left out and named.
    auto missing = restore_detail::missing_objects(checkpoints, source, git, layout.common_dir, refs_now);
    if (!missing) {
      return fail(journal_stop(o, tx, findings, /*touched=*/false, missing.error(), "Restore stopped: "));
    }
    // Refs that moved after the operation finished (a later commit, a fetch)
    // are not the operation's to undo: they stay, and the notes say so.
    std::set<std::string> moved_later;
    if (operation) {
      const auto& result = operation->observations.result_refs;
      if (result) {
        moved_later = restore_detail::refs_not_as_left(source, git, *result, refs_now);
      } else if (operation->status == OperationStatus::RolledBack ||
                 operation->status == OperationStatus::Cancelled) {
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
    auto refs = restore_detail::restore_refs(source, git, layout, findings, Mode::CollectFailures, moved_later,
                                             *missing, refs_now);
    refs_restored = refs.restored;
    const auto head = restore_detail::restore_head(source, layout, findings, *missing);
    // A step says what was done: with every ref and HEAD already as saved,
    // there was nothing to put back.
    if (refs.restored > 0 || head == restore_detail::HeadDone::Written) {
      push_step(tx, "restore-refs", textf("{} ref(s) restored (compare-and-swap)", refs.restored));
    }
    tx.affected_refs = std::move(refs.movements);
  }

  // The records of a scoped capsule's paths in the index, read once before
  // its entries go back; they still describe the index when none was
  // written.
  std::optional<std::vector<std::string>> scope_records;
  bool index_written = false;
  if (restores(domains, CapsuleDomain::Index)) {
    if (!restore_detail::has_saved_index(source)) {
      findings.notes.push_back("the capsule has no index capture (repo had no index)");
    } else if (scope) {
      auto now = restore_detail::scoped_index_records(git, *scope, &layout);
      auto written = now ? restore_detail::restore_scoped_index(source, git, layout, *scope, &*now)
                         : Result<bool>(fail(now.error()));
      if (!written) {
        findings.fail("index restore failed: " + written.error().to_text());
      } else {
        // The entries now, which the tracked files are brought from below.
        if (restores(domains, CapsuleDomain::WorkingChanges)) before_index = restore_detail::index_entries_of(*now);
        else before_index = restore_detail::IndexEntries{};
        index_written = *written;
        if (!index_written) scope_records = std::move(*now);
        push_step(tx, "restore-index", std::nullopt);
      }
    } else {
      const auto saved = source.entry(checkpoint_store::capsule_entry::kIndex);
      // The entries now, which the tracked files are brought from below.
      const bool files_follow = restores(domains, CapsuleDomain::WorkingChanges);
      auto before_entries = !files_follow      ? Result<restore_detail::IndexEntries>(restore_detail::IndexEntries{})
                            : changes.differing ? Result<restore_detail::IndexEntries>(changes.before)
                                                : restore_detail::read_index_entries(git, layout);
      if (!saved) {
        findings.fail("index restore failed: the saved index could not be read");
      } else if (!before_entries) {
        findings.fail("index restore failed: " + before_entries.error().to_text());
      } else if (auto written = exec::restore_index_bytes(layout.git_dir, *saved, restore_detail::saved_index_time(source));
                 !written) {
        findings.fail("index restore failed: " + written.error().to_text());
      } else {
        index_written = true;
        before_index = std::move(*before_entries);
        push_step(tx, "restore-index", std::nullopt);
      }
    }
  }

  if (restores(domains, CapsuleDomain::StagedChanges)) {
    if (restores(domains, CapsuleDomain::Index)) {
      findings.notes.push_back("staged patch skipped: the exact index capture was restored");
    } else {
      auto applied = apply_capsule_patch(checkpoints, git, repository_id, capsule_id, std::string(checkpoint_store::capsule_entry::kStagedPatch), true);
      if (!applied) {
        findings.fail("staged patch did not apply: " + applied.error().to_text());
      } else {
        if (*applied == PatchApplied::AlreadyPresent) {
          findings.notes.push_back("staged patch skipped: its changes are already in the index");
        }
        push_step(tx, "restore-staged", std::nullopt);
      }
    }
  }

  if (restores(domains, CapsuleDomain::WorkingChanges) && files_saved) {
    restore_detail::put_back_stood(layout.worktree, *files_saved, findings);
    if (!findings.failed()) push_step(tx, "restore-working", std::nullopt);
  } else if (restores(domains, CapsuleDomain::WorkingChanges)) {
    bool base_known = false;
    if (before_index) {
      // The index was put back: bring the tracked files to it first, so the
      // saved changes land on exactly the content they were made against.
      // A scoped capsule's files are its paths' entries; a whole-tree
      // capsule's, the paths worked out before the restore began.
      std::vector<std::string> in_scope;
      restore_detail::IndexEntries scope_after;
      restore_detail::KnownDifferences known;
      if (changes.differing) {
        known = {&changes.after, &*changes.differing};
      } else if (scope) {
        if (auto records = scope_records ? Result<std::vector<std::string>>(std::move(*scope_records))
                                         : restore_detail::scoped_index_records(git, *scope, &layout);
            records && records->size() <= kScopedWriteLimit) {
          scope_after = restore_detail::index_entries_of(*records);
          for (const auto& [path, entry] : scope_after) in_scope.push_back(path);
          known = {&scope_after, &in_scope, !index_written};
        }
      }
      known.saved_index_time = restore_detail::saved_index_time(source);
      restore_detail::sync_tracked_files(
          git, checkpoints, repository_id, layout, *before_index,
          [&kept](const std::string& path) { return kept.keeps(path); }, findings, Mode::CollectFailures, scope,
          known);
      base_known = true;
    }
    const auto patch = source.entry(checkpoint_store::capsule_entry::kUnstagedPatch);
    bool ok = true;
    if (patch && !restore_detail::blank_patch(*patch)) {
      auto dir = checkpoints.temp_dir(repository_id);
      if (!dir) {
        findings.fail("working-tree patch did not apply: " + dir.error().to_text());
        ok = false;
      } else {
        auto outcome =
            restore_detail::apply_saved_patch(git, *dir / checkpoint_store::capsule_entry::kUnstagedPatch, *patch,
                                              false, base_known, "restore",
                                              source.entry(checkpoint_store::capsule_entry::kWorkingFiles));
        std::error_code ec;
        fs::remove_all(*dir, ec);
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
    }
    restore_detail::restore_file_modes(source, layout, findings, Mode::CollectFailures);
    // Untracked files the operation wrote from a stash entry are taken away
    // again: left behind, they would differ from the state before and stop
    // the entry from being applied a second time.
    if (stash_apply) {
      if (const auto& stash = operation->observations.stash_oid) {
        restore_detail::remove_untracked_of_applied_stash(source, *stash, git, layout, findings, scope);
      }
    }
    if (ok) push_step(tx, "restore-working", std::nullopt);
  }

  if (restores(domains, CapsuleDomain::UntrackedFiles)) {
    const auto archive = source.entry("untracked-files.tar");
    if (!archive) {
      findings.notes.push_back("the capsule has no untracked archive (light checkpoint)");
    } else {
      auto untracked = restore_detail::restore_untracked(*archive, layout, findings, Mode::CollectFailures);
      if (!untracked) {
        // Entries before the refused one may have been written already.
        return fail(journal_stop(o, tx, findings, /*touched=*/true, untracked.error(), "Restore stopped: "));
      }
      push_step(tx, "restore-untracked",
                textf("{} file(s) restored, {} collision(s) written with a .restored suffix", untracked->entries,
                      untracked->collisions));
    }
  }

  if (restores(domains, CapsuleDomain::OperationState)) {
    // What the saved files name must be in the repository: an autostash
    // that git's cleanup took would make the user's own abort fail later.
    auto missing = restore_detail::missing_state_objects(checkpoints, source, git, layout.common_dir);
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
        findings.notes.push_back(
            textf("{} operation marker(s) removed: the checkpoint was taken without them", removed));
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
    if (markers > 0 || removed > 0 || cleared > 0) push_step(tx, "restore-operation-state", std::nullopt);
  }

  // One reading once everything is written: the comparison with the
  // capsule, the checks below and the flight recorder's state after.
  // A restore that moved no ref (an undo of a discard, or of anything whose
  // refs are as saved) takes HEAD and the refs from the reading before, as
  // the run of a discard does: a ref another program moved meanwhile is left
  // for the flight recorder to find as a change made outside.
  const RepoFolders folders_before = before != nullptr ? before->folders() : RepoFolders{};
  auto after = before == nullptr ? read_repo_snapshot(git)
               : refs_restored == 0 && !before->refs_unread ? read_repo_snapshot_refs_unmoved(git, *before)
                                                            : o.known_readings().read(git, &folders_before);
  std::optional<restore_detail::CurrentRefs> refs_after;
  if (after && !after->refs_unread) refs_after = refs_of(*after);
  if (restores(domains, CapsuleDomain::Refs) && before != nullptr && !before->refs_unread && after &&
      !after->refs_unread) {
    tx.affected_refs = exec::restore_moves(source, *before, *after);
  }

  // A complete restore says what is still not as the capsule recorded it
  // (refs left alone or created since, files written beside others), so
  // "succeeded" never hides a difference.
  if (restores(request.domains, CapsuleDomain::Complete) && !files_saved) {
    // The configuration is as the checkpoint taken first found it: a
    // restore changes no setting.
    const auto configuration = checkpoints.read_entry(repository_id, fresh->id, std::string(checkpoint_store::capsule_entry::kConfig));
    const restore_detail::CompareReadings readings{refs_after ? &*refs_after : nullptr,
                                                   configuration ? &*configuration : nullptr};
    for (const auto& line : restore_detail::differences_from_capsule(source, git, layout, {}, readings)) {
      findings.notes.push_back("left after the restore: " + line);
    }
  }
  for (const auto& note : findings.notes) tx.validation_results.push_back(ValidationResult{note, true});
  const bool head_ok = after ? after->head.has_value() : gitops::rev_parse(git, "HEAD").has_value();
  tx.validation_results.push_back(ValidationResult{"HEAD resolves to a commit", head_ok});
  // The scope's entries were read from the whole index file before the
  // restore (by this process or by git), and nothing wrote it since when
  // the reading after finds the file the reading before found.
  std::optional<std::string> index_read_at;
  if (scope && before_index && !index_written && before != nullptr) index_read_at = before->index_identity;
  const bool status_ok = state_parses(git, after ? &*after : nullptr, layout, index_read_at);
  tx.validation_results.push_back(ValidationResult{"Repository state parses cleanly", status_ok});
  if (head_ok && status_ok && !findings.failed()) {
    tx.status = OperationStatus::Succeeded;
  } else {
    tx.status = OperationStatus::RequiresIntervention;
    tx.redacted_error = "Restore finished with conflicts: " + joined(failure_lines(findings), "; ");
  }
  tx.completed_at = iso_now();
  // What is written about a restore that ended is flushed in the
  // background: nothing of the repository's depends on it any more.
  const app_store::FlushLater flush_outcome_later(o.journal().store());
  KVR_TRY_STATUS(o.journal().update_operation(tx));
  if (after) Orchestrator::leave_change(lease, std::move(*after));
  if (o.flight()) (void)o.flight()->record_restore(repository_id, tx);
  o.events().changed(repository_id);
  return tx;
}

}  // namespace

Result<OperationTransaction> restore_event_refs(Orchestrator& o, const git_native_adapter::GitCli& git,
                                                const RestoreRequest& request,
                                                const git_domain::flight::FlightEvent& event) {
  const std::string& repository_id = request.repository_id;
  KVR_TRY(LeaseGuard lease, o.acquire_lease_for_change(repository_id, git));
  OperationTransaction tx = restore_transaction(request, "Restore from flight event: " + event.title);
  tx.input_parameters["flightEventId"] = request.flight_event_id.value_or("");
  KVR_TRY_STATUS(o.journal().insert_operation(tx, std::nullopt));

  checkpoint_store::CheckpointStore checkpoints = o.checkpoints();
  auto fresh = checkpoints.create(git, repository_id, CapsuleType::LightCheckpoint, "pre-restore " + tx.id,
                                  CapsuleCreatedBy::Operation, tx.id, o.checkpoint_retention_days());
  if (!fresh) {
    return fail(journal_stop(o, tx, Findings{}, /*touched=*/false, fresh.error(),
                             "The pre-restore checkpoint could not be created, so nothing was restored: "));
  }
  tx.checkpoint_id = fresh->id;

  std::vector<std::string> skipped;
  std::vector<std::string> in_place;
  std::vector<std::string> failures;
  std::uint32_t recreated = 0;
  std::uint32_t removed_refs = 0;
  for (const auto& movement : event.ref_movements) {
    if (!movement.before) continue;  // the event created this ref: nothing to bring back
    ++removed_refs;
    const std::string& name = movement.ref;
    if (const auto now = gitops::rev_parse(git, name)) {
      if (*now == *movement.before) {
        in_place.push_back(name + " already points at " + movement.before->substr(0, 7));
      } else {
        skipped.push_back(name + " already exists: left untouched");
      }
      continue;
    }
    std::vector<std::string> args;
    if (name.starts_with("refs/heads/")) {
      args = {"branch", name.substr(11), *movement.before};
    } else {
      args = {"update-ref", name, *movement.before};
    }
    // The names come from the flight store; one that looks like an option
    // never reaches git's argument list.
    const bool usable = gitops::guard_positional(args[1], "ref").has_value() &&
                        gitops::guard_positional(*movement.before, "object id").has_value();
    bool recreated_now = false;
    if (usable) {
      auto ran = git.run_allow_failure(args);
      recreated_now = ran && ran->success();
    }
    if (recreated_now) {
      ++recreated;
      tx.affected_refs.push_back({name, std::nullopt, movement.before});
    } else {
      failures.push_back(name + " could not be recreated (tip object may be gone)");
    }
  }
  push_step(tx, "restore-refs", textf("{} ref(s) recreated", recreated));

  tx.validation_results.push_back(ValidationResult{
      "Boundary: only branch/ref pointers were restored. This flight event captured no index, staged, or "
      "working-tree content: files on disk are untouched.",
      true});
  for (const auto& line : in_place) tx.validation_results.push_back(ValidationResult{line, true});
  for (const auto& line : skipped) tx.validation_results.push_back(ValidationResult{line, true});
  for (const auto& line : failures) tx.validation_results.push_back(ValidationResult{line, false});

  if (!failures.empty()) {
    tx.status = OperationStatus::RequiresIntervention;
    tx.redacted_error = joined(failures, "; ");
  } else if (recreated == 0 && (in_place.empty() || !skipped.empty())) {
    // Nothing came back: saying "succeeded" would tell the user their refs
    // are restored when they are not.
    tx.status = OperationStatus::Failed;
    tx.redacted_error = removed_refs == 0 ? std::string("Nothing was restored: this flight event removed no refs.")
                                          : "Nothing was restored: " + joined(skipped, "; ");
  } else {
    tx.status = OperationStatus::Succeeded;
  }
  tx.completed_at = iso_now();
  KVR_TRY_STATUS(o.journal().update_operation(tx));
  if (o.flight()) (void)o.flight()->record_restore(repository_id, tx);
  o.events().changed(repository_id);
  return tx;
}

}  // namespace operation_orchestrator::restore
