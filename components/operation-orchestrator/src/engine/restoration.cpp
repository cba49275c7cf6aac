// The user's restore from a capsule, as its steps in order (restore_run.hpp
// says what each hands the next), and the body of Orchestrator::restore.
// Here are the steps that read and choose before anything is written (the
// capsule's checks, the journal's row, the checkpoint taken first) and
// those after (the reading, the comparison with the capsule, how the
// restore ended), with the restore of a flight event's refs; the steps
// that write the repository back are in restore_write_back.cpp.

#include "engine/restore_run.hpp"

#include "checkpoint_store/capsule_layout.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/json.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/dot_git.hpp"
#include "restore/restore.hpp"
#include "operations/operation_record.hpp"
#include "orchestrator/known_readings.hpp"
#include "orchestrator/moved_refs.hpp"
#include "orchestrator/run_refs.hpp"
#include "repo_reads/flush_ahead.hpp"
#include "repo_reads/repo_queries.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator {

Result<OperationTransaction> Orchestrator::restore(const repo_reads::GitCli& git,
                                                   const git_domain::operations::RestoreRequest& request) {
  return engine::Restoration(*this).restore(git, request);
}

namespace engine {

namespace fs = std::filesystem;
using git_domain::fail;
using git_domain::text::textf;
using git_domain::operations::CapsuleCreatedBy;
using git_domain::operations::CapsuleIntegrity;
using git_domain::operations::CapsuleType;
using git_domain::operations::Initiator;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationStatus;
using git_domain::operations::Precondition;
using git_domain::operations::RiskLevel;
using git_domain::operations::ValidationResult;
using git_domain::time::iso_now;
using restore::push_step;
using restore_detail::Findings;
using Stood = checkpoint_store::working_files::Stood;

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

}  // namespace

Result<OperationTransaction> Restoration::restore(const repo_reads::GitCli& git, const RestoreRequest& request) {
  if (request.flight_event_id) {
    if (!o_.flight()) return fail(KvrError::invalid_input("flight recorder is not available"));
    KVR_TRY(std::optional<git_domain::flight::FlightEvent> event,
            o_.flight()->get(request.repository_id, *request.flight_event_id));
    if (!event) return fail(KvrError::invalid_input("unknown flight event \"" + *request.flight_event_id + "\""));
    if (event->checkpoint_id) {
      RestoreRequest from_checkpoint;
      from_checkpoint.repository_id = request.repository_id;
      from_checkpoint.checkpoint_id = event->checkpoint_id;
      from_checkpoint.domains = request.domains;
      return restore(git, from_checkpoint);
    }
    return restore_event_refs(git, request, *event);
  }
  const std::optional<std::string> capsule_id = request.checkpoint_id ? request.checkpoint_id : request.capsule_id;
  if (!capsule_id) return fail(KvrError::invalid_input("checkpointId or capsuleId is required"));
  RestoreRun run(git, request, *capsule_id, o_.checkpoints());
  return restore(run);
}

Result<OperationTransaction> Restoration::restore(RestoreRun& run) {
  // The checkpoint's durable point is most likely the first flush since
  // git last replaced the index (the run being undone did so a moment
  // ago), and on a journaling file system that flush also waits for the
  // index's own bytes, megabytes in a large tree: that wait starts now,
  // beside the capsule's checks and the readings before the checkpoint.
  if (const auto git_dir = git_native_adapter::git_dir_of(run.git.cwd())) repo_reads::flush_index_ahead(*git_dir);
  KVR_TRY(const git_domain::operations::RecoveryCapsule capsule, read_capsule(run));
  KVR_TRY(const CapsuleRead capsule_read, check_capsule(run, capsule));
  KVR_TRY_STATUS(take_lease(run));
  KVR_TRY_STATUS(journal(run));
  KVR_TRY(const FoundBefore found, read_before(run, capsule));
  CheckpointChoice choice = choose_checkpoint(run, capsule_read, found);
  KVR_TRY(const std::string fresh_id, checkpoint(run, choice));
  KVR_TRY(Located at, locate(run, found, fresh_id));
  KVR_TRY(const std::uint32_t refs_restored, restore_refs(run, capsule_read, found, at));
  IndexPut index = restore_index(run, capsule_read, choice, at);
  restore_staged(run, capsule_read);
  restore_working(run, capsule_read, found, choice, at, index);
  KVR_TRY_STATUS(restore_untracked(run, capsule_read, at));
  restore_operation_state(run, capsule_read, at);
  AfterRestore after = read_after(run, capsule_read, refs_restored);
  compare(run, capsule_read, found, choice, at, index, fresh_id, after);
  validate(run, capsule_read, at, index, after);
  return settle(run, after);
}

// The capsule's row.
Result<git_domain::operations::RecoveryCapsule> Restoration::read_capsule(RestoreRun& run) {
  KVR_TRY(std::optional<git_domain::operations::RecoveryCapsule> capsule,
          run.checkpoints.get(run.repository_id, run.capsule_id));
  if (!capsule) return fail(KvrError::invalid_input("unknown checkpoint \"" + run.capsule_id + "\""));
  return std::move(*capsule);
}

// The capsule's integrity, the domains it puts back and its scope.
Result<CapsuleRead> Restoration::check_capsule(RestoreRun& run,
                                               const git_domain::operations::RecoveryCapsule& capsule) {
  run.flush_later.emplace(o_.journal().store());
  KVR_TRY(CapsuleIntegrity integrity, run.checkpoints.verify(run.repository_id, run.capsule_id));
  if (integrity == CapsuleIntegrity::Corrupt) {
    return fail(KvrError::operation_failed(
        "restore", "The capsule failed integrity verification (checksum mismatch). It was not used."));
  }
  CapsuleRead read;
  KVR_TRY(read.domains, restore::resolve_restore_domains(capsule.domains, run.request.domains));
  // A capsule scoped to named paths brings back those paths alone; read
  // before anything changes, so an unreadable manifest stops the restore
  // rather than passing the capsule off as a whole-tree one.
  KVR_TRY(read.scope, restore_detail::capsule_scope(run.source));
  return read;
}

// The repository's lease, and the repository read as soon as it is held.
git_domain::Status Restoration::take_lease(RestoreRun& run) {
  KVR_TRY(Orchestrator::LeaseWithReading leased, o_.acquire_lease_for_change_with_reading(run.repository_id, run.git));
  run.leased.emplace(std::move(leased));
  return {};
}

// The restore's own row, "executing".
git_domain::Status Restoration::journal(RestoreRun& run) {
  std::vector<std::string> names;
  for (CapsuleDomain d : run.request.domains) names.push_back(domain_name(d));
  run.tx = restore_transaction(run.request, "Restore " + joined(names, ", ") + " from " + run.capsule_id);
  run.tx.input_parameters["capsuleId"] = run.capsule_id;
  run.tx.input_parameters["domains"] = joined(names, ",");
  return o_.journal().insert_operation(run.tx, std::nullopt);
}

// What the reading and the journal tell before anything changes.
Result<FoundBefore> Restoration::read_before(RestoreRun& run,
                                             const git_domain::operations::RecoveryCapsule& capsule) {
  FoundBefore found;
  const RepoSnapshot* before = run.before();
  if (before != nullptr) {
    if (auto layout = restore::layout_of(*before, run.git)) found.layout = std::move(*layout);
  }
  if (before != nullptr && !before->refs_unread) found.refs = restore::refs_of(*before);
  if (capsule.operation_id) {
    if (auto op = o_.journal().get(*capsule.operation_id); op && *op) found.operation = std::move(**op);
  }
  found.stash_apply =
      found.operation && operations::record_for(found.operation->type).stash == operations::StashUse::Applies;
  if (const auto files_entry = run.source.entry(checkpoint_store::capsule_entry::kFilesBefore)) {
    found.files_saved = checkpoint_store::working_files::decode_stood(*files_entry);
    if (!found.files_saved) {
      return stop(run, /*touched=*/false,
                  KvrError::operation_failed("restore", "the checkpoint's saved files cannot be read"),
                  "Restore stopped: ");
    }
  }
  return found;
}

// What the checkpoint taken first keeps.
CheckpointChoice Restoration::choose_checkpoint(RestoreRun& run, const CapsuleRead& capsule_read,
                                                const FoundBefore& found) {
  CheckpointChoice choice;
  const RepoSnapshot* before = run.before();
  if (found.layout && !found.files_saved) {
    choice.changes = restore_detail::restore_changes(run.source, run.git, *found.layout, capsule_read.domains,
                                                     capsule_read.scope, found.stash_apply);
  }
  // A restore that writes tracked files of known paths and nothing else
  // keeps what stands at those paths now as its checkpoint: a restore of it
  // gives back exactly what this one overwrites, with no git run and no
  // history to keep.
  if (before != nullptr && found.layout) {
    std::optional<std::vector<std::string>> written_paths;
    if (found.files_saved) {
      written_paths.emplace();
      for (const Stood& file : *found.files_saved) written_paths->push_back(file.path);
    } else if (choice.changes.checkpoint_scope && !choice.changes.checkpoint_scope->empty() &&
               restore::writes_working_files_only(run.source, run.git, *before, *found.layout,
                                                  capsule_read.domains, capsule_read.scope, found.stash_apply,
                                                  &choice.scope_read)) {
      written_paths = choice.changes.checkpoint_scope;
    }
    if (written_paths && !written_paths->empty()) {
      choice.files_now = checkpoint_store::working_files::read_stood(found.layout->worktree, *written_paths);
    }
  }
  checkpoint_store::CaptureInput& capture = choice.capture;
  capture.scope_paths = choice.changes.checkpoint_scope;
  if (before != nullptr && restore::restore_moves_no_ref(run.source, *before, capsule_read.domains)) {
    capture.history = checkpoint_store::CaptureInput::History::None;
  }
  if (before != nullptr && found.layout) {
    capture.git_dir = before->git_dir;
    capture.common_dir = before->common_dir;
    if (found.layout->object_id_bytes != 0) capture.object_id_bytes = found.layout->object_id_bytes;
    if (found.refs) {
      std::string listing;
      for (const auto& [name, oid] : before->refs) listing += oid + " " + name + "\n";
      capture.ref_listing = std::move(listing);
    }
  }
  return choice;
}

// The checkpoint taken first: on disk, with everything written before it,
// before anything is put back. Gives the checkpoint's id.
Result<std::string> Restoration::checkpoint(RestoreRun& run, CheckpointChoice& choice) {
  const RepoSnapshot* before = run.before();
  OperationTransaction& tx = run.tx;
  // The checkpoint's files come back still waiting for the disk, to be
  // flushed beside the row that names it.
  constexpr auto kByCaller = checkpoint_store::CaptureInput::Flush::ByCaller;
  auto fresh = [&] {
    if (choice.files_now) {
      return run.checkpoints.create_files(run.git, run.repository_id, "pre-restore " + tx.id,
                                          CapsuleCreatedBy::Operation, tx.id, o_.checkpoint_retention_days(),
                                          *choice.files_now,
                                          {before->git_dir, before->common_dir, before->head_ref, before->head},
                                          kByCaller);
    }
    checkpoint_store::CaptureInput capture = std::move(choice.capture);
    capture.flush = kByCaller;
    return run.checkpoints.create_with_findings(run.git, run.repository_id, CapsuleType::Standard,
                                                "pre-restore " + tx.id, CapsuleCreatedBy::Operation, tx.id,
                                                o_.checkpoint_retention_days(), capture);
  }();
  if (!fresh) {
    run.flush_later.reset();
    return stop(run, /*touched=*/false, fresh.error(),
                "The pre-restore checkpoint could not be created, so nothing was restored: ");
  }
  checkpoint_store::DurablePoint durable = std::move(fresh->unflushed);
  tx.checkpoint_id = fresh->capsule.id;
  tx.rollback_plan.checkpoint_id = fresh->capsule.id;
  push_step(tx, "checkpoint", "fresh checkpoint captured");
  // The row names the checkpoint on disk before anything is written, and
  // the checkpoint's files reach the disk beside it: a restore cut short
  // (a kill, a power cut) is found at the next start naming the way back
  // to what it found, instead of a half-restored tree nobody can undo.
  // Everything written since the lease (the capsule's integrity, this
  // row, the checkpoint's own row) waits for the disk once, here.
  git_domain::Status journaled = git_domain::ok();
  auto flushed = [&] {
    const app_store::FlushNow now;
    return durable.flush([&] { return journaled = o_.journal().update_operation(tx); });
  }();
  run.flush_later.reset();
  if (!journaled) {
    return stop(run, /*touched=*/false, std::move(journaled).error(),
                "The pre-restore checkpoint could not be named in the journal, so nothing was restored: ");
  }
  if (!flushed) {
    return stop(run, /*touched=*/false, std::move(flushed).error(),
                "The pre-restore checkpoint could not be written to disk, so nothing was restored: ");
  }
  return std::move(fresh->capsule.id);
}

// Where the repository keeps what the restore writes: from the reading, or
// from git when the reading could not tell.
Result<Located> Restoration::locate(RestoreRun& run, const FoundBefore& found, const std::string& fresh_id) {
  auto located = found.layout ? Result<restore_detail::RepoLayout>(*found.layout) : restore_detail::locate(run.git);
  if (!located) return stop(run, /*touched=*/false, located.error(), "Restore stopped: ");
  restore_detail::SavedUntrackedFiles kept(run.checkpoints, run.repository_id, fresh_id, located->worktree);
  return Located{std::move(*located), std::move(kept)};
}

// One reading once everything is written: the comparison with the
// capsule, the checks below and the flight recorder's state after.
// A restore that moved no ref (an undo of a discard, or of anything whose
// refs are as saved) takes HEAD and the refs from the reading before, as
// the run of a discard does: a ref another program moved meanwhile is left
// for the flight recorder to find as a change made outside.
AfterRestore Restoration::read_after(RestoreRun& run, const CapsuleRead& capsule_read, std::uint32_t refs_restored) {
  const RepoSnapshot* before = run.before();
  const RepoFolders folders_before = before != nullptr ? before->folders() : RepoFolders{};
  AfterRestore reading{before == nullptr ? read_repo_snapshot(run.git)
                       : refs_restored == 0 && !before->refs_unread
                           ? read_repo_snapshot_refs_unmoved(run.git, *before)
                           : o_.known_readings().read(run.git, &folders_before),
                       std::nullopt};
  const RepoSnapshot* after = reading.get();
  if (after != nullptr && !after->refs_unread) reading.refs = restore::refs_of(*after);
  if (capsule_read.restores(CapsuleDomain::Refs) && before != nullptr && !before->refs_unread && after != nullptr &&
      !after->refs_unread) {
    run.tx.affected_refs = exec::restore_moves(run.source, *before, *after);
  }
  return reading;
}

// A complete restore says what is still not as the capsule recorded it
// (refs left alone or created since, files written beside others), so
// "succeeded" never hides a difference.
void Restoration::compare(RestoreRun& run, const CapsuleRead& capsule_read, const FoundBefore& found,
                          const CheckpointChoice& choice, const Located& at, const IndexPut& index,
                          const std::string& fresh_id, const AfterRestore& after) {
  if (!restore::restores(run.request.domains, CapsuleDomain::Complete) || found.files_saved) return;
  // The configuration is as the checkpoint taken first found it: a
  // restore changes no setting.
  const auto configuration = run.checkpoints.read_entry(run.repository_id, fresh_id,
                                                        std::string(checkpoint_store::capsule_entry::kConfig));
  // The index the scope's entries were read from, when nothing wrote it
  // since: the comparison takes them instead of reading it again.
  const restore_detail::ScopeEntries* scope_read =
      index.index_written ? nullptr
                          : restore_detail::still_current(choice.scope_read, git_layout::index(at.layout.git_dir));
  const restore_detail::CompareReadings readings{after.refs ? &*after.refs : nullptr,
                                                 configuration ? &*configuration : nullptr,
                                                 scope_read != nullptr ? &scope_read->records : nullptr};
  for (const auto& line : restore_detail::differences_from_capsule(run.source, run.git, at.layout, {}, readings)) {
    run.findings.notes.push_back("left after the restore: " + line);
  }
  name_left_outside_scope(run, capsule_read, choice);
}

// A complete restore of a checkpoint of named paths puts those back and
// nothing else: the files changed or made outside them (an edit made
// since, a new untracked file) stay as they are, and the result says so
// rather than passing the tree off as the checkpoint's.
void Restoration::name_left_outside_scope(RestoreRun& run, const CapsuleRead& capsule_read,
                                          const CheckpointChoice& choice) {
  if (!capsule_read.scope || choice.files_now) return;
  auto listed = run.git.run_allow_failure(
      {"--no-optional-locks", "status", "--porcelain=v2", "-z", "--untracked-files=all", "--no-renames"});
  if (!listed || !listed->success()) return;
  std::vector<std::string> left;
  const auto records = git_domain::text::terminated(listed->stdout, '\0');
  for (std::string_view record : records) {
    std::string_view path;
    if (record.starts_with("? ")) {
      path = record.substr(2);
    } else if (record.starts_with("1 ") || record.starts_with("u ")) {
      // The path follows a fixed number of fields: 8 for "1", 10 for "u".
      const int fields = record.starts_with("1 ") ? 8 : 10;
      std::size_t at = 0;
      for (int k = 0; k < fields && at != std::string_view::npos; ++k) at = record.find(' ', at + 1);
      if (at == std::string_view::npos) continue;
      path = record.substr(at + 1);
    } else {
      continue;
    }
    if (path.empty() || restore_detail::in_scope(*capsule_read.scope, path)) continue;
    left.emplace_back(path);
  }
  constexpr std::size_t kNamed = 20;
  for (std::size_t i = 0; i < left.size() && i < kNamed; ++i) {
    run.findings.notes.push_back("left as it was: " + restore_detail::lossy(left[i]) +
                                 " (changed or made outside the checkpoint's paths)");
  }
  if (left.size() > kNamed) {
    run.findings.notes.push_back(textf("left as it was: {} more file(s) outside the checkpoint's paths",
                                       left.size() - kNamed));
  }
}

// What the restore found, whether git reads the repository as it left it,
// and so how it ended.
void Restoration::validate(RestoreRun& run, const CapsuleRead& capsule_read, const Located& at, const IndexPut& index,
                           const AfterRestore& reading) {
  OperationTransaction& tx = run.tx;
  const RepoSnapshot* before = run.before();
  const RepoSnapshot* after = reading.get();
  for (const auto& note : run.findings.notes) tx.validation_results.push_back(ValidationResult{note, true});
  const bool head_ok = after != nullptr ? after->head.has_value() : repo_reads::rev_parse(run.git, "HEAD").has_value();
  tx.validation_results.push_back(ValidationResult{"HEAD resolves to a commit", head_ok});
  // The scope's entries were read from the whole index file before the
  // restore (by this process or by git), and nothing wrote it since when
  // the reading after finds the file the reading before found.
  std::optional<std::string> index_read_at;
  if (capsule_read.scope && index.before_index && !index.index_written && before != nullptr) {
    index_read_at = before->index_identity;
  }
  const bool status_ok = restore::state_parses(run.git, after, at.layout, index_read_at);
  tx.validation_results.push_back(ValidationResult{"Repository state parses cleanly", status_ok});
  if (head_ok && status_ok && !run.findings.failed()) {
    tx.status = OperationStatus::Succeeded;
  } else {
    tx.status = OperationStatus::RequiresIntervention;
    tx.redacted_error = "Restore finished with conflicts: " + joined(failure_lines(run.findings), "; ");
  }
  tx.completed_at = iso_now();
}

// The row as the restore ended, the reading after handed to the lease, and
// the news of the restore.
Result<OperationTransaction> Restoration::settle(RestoreRun& run, AfterRestore& after) {
  // What is written about a restore that ended is flushed with the next
  // write that must be: nothing of the repository's depends on it any more.
  const app_store::FlushLater flush_outcome_later(o_.journal().store());
  KVR_TRY_STATUS(o_.journal().update_operation(run.tx));
  if (after.read) Orchestrator::leave_change(run.leased->lease, std::move(*after.read));
  if (o_.flight()) (void)o_.flight()->record_restore(run.repository_id, run.tx);
  o_.events().changed(run.repository_id);
  return std::move(run.tx);
}

std::unexpected<KvrError> Restoration::stop(RestoreRun& run, bool touched, KvrError error, std::string_view prefix) {
  return fail(journal_stop(run.tx, run.findings, touched, std::move(error), prefix));
}

KvrError Restoration::journal_stop(OperationTransaction& tx, const Findings& findings, bool touched, KvrError error,
                                   std::string_view prefix) {
  for (const auto& note : findings.notes) tx.validation_results.push_back(ValidationResult{note, true});
  for (const auto& f : findings.failures) tx.validation_results.push_back(ValidationResult{f.line, false});
  tx.status = touched ? OperationStatus::RequiresIntervention : OperationStatus::Failed;
  std::string text = std::string(prefix) + error.to_text();
  if (findings.failed()) text += "; " + joined(failure_lines(findings), "; ");
  tx.redacted_error = std::move(text);
  tx.completed_at = iso_now();
  if (auto written = o_.journal().update_operation(tx); !written) return std::move(written).error();
  if (touched) {
    if (o_.flight()) (void)o_.flight()->record_restore(*tx.repository_id, tx);
    o_.events().changed(*tx.repository_id);
  }
  return error;
}

Result<OperationTransaction> Restoration::restore_event_refs(const repo_reads::GitCli& git, const RestoreRequest& request,
                                                             const git_domain::flight::FlightEvent& event) {
  const std::string& repository_id = request.repository_id;
  KVR_TRY(LeaseGuard lease, o_.acquire_lease_for_change(repository_id, git));
  OperationTransaction tx = restore_transaction(request, "Restore from flight event: " + event.title);
  tx.input_parameters["flightEventId"] = request.flight_event_id.value_or("");
  KVR_TRY_STATUS(o_.journal().insert_operation(tx, std::nullopt));

  checkpoint_store::CheckpointStore checkpoints = o_.checkpoints();
  auto fresh = checkpoints.create(git, repository_id, CapsuleType::LightCheckpoint, "pre-restore " + tx.id,
                                  CapsuleCreatedBy::Operation, tx.id, o_.checkpoint_retention_days());
  if (!fresh) {
    return fail(journal_stop(tx, Findings{}, /*touched=*/false, fresh.error(),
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
    if (const auto now = repo_reads::rev_parse(git, name)) {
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
    const bool usable = repo_reads::guard_positional(args[1], "ref").has_value() &&
                        repo_reads::guard_positional(*movement.before, "object id").has_value();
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
  KVR_TRY_STATUS(o_.journal().update_operation(tx));
  if (o_.flight()) (void)o_.flight()->record_restore(repository_id, tx);
  o_.events().changed(repository_id);
  return tx;
}

}  // namespace engine

}  // namespace operation_orchestrator
