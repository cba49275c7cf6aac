// Restore from a capsule: the user's undo of an operation, and the body of
// Orchestrator::restore.

#include <set>

#include "operation_orchestrator/restore.hpp"

#include <algorithm>

#include "git_domain/fill.hpp"
#include "restore/capsule_apply.hpp"
#include "run_refs.hpp"
#include "git_domain/json.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "operation_orchestrator/locked_write.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/repo_queries.hpp"

namespace operation_orchestrator {

// Puts a repository back to what a saved capsule holds, or recreates refs from a recorded flight
// event, and journals the attempt as an operation of its own. A request resolves to one capsule or
// one event; the repository lease is taken, a journal row is inserted and a fresh checkpoint is
// captured before any ref or file is touched. The capsule path then applies its domains in a fixed
// order, gathering notes and failures in one Findings object that decides the final status. The
// event path works on refs alone. Both finish by updating the row, telling the flight recorder and
// announcing the change.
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
using git_domain::operations::CancellationBehavior;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationStep;
using git_domain::operations::OperationType;
using git_domain::operations::Initiator;
using git_domain::operations::Precondition;
using git_domain::operations::RiskLevel;
using git_domain::operations::StepStatus;
using git_domain::operations::ValidationResult;
using git_domain::time::iso_now;
using restore_detail::Findings;
using restore_detail::Mode;
using restore_detail::PatchResult;

namespace {

// The one place that fixes the order in which domains are applied. Index comes before
// WorkingChanges because the working-tree step needs the index entries read just before the index
// was replaced. Complete and Config are absent, so a list filtered through this array can hold
// neither.
constexpr std::array<CapsuleDomain, 6> kApplicationOrder = {
    CapsuleDomain::Refs,           CapsuleDomain::Index,          CapsuleDomain::StagedChanges,
    CapsuleDomain::WorkingChanges, CapsuleDomain::UntrackedFiles, CapsuleDomain::OperationState};

std::string domain_name(CapsuleDomain domain) { return std::string(git_domain::json::to_text(domain)); }

// The separator goes before every item but the first, so {"a", "b"} with "; " gives "a; b" and an
// empty list gives an empty string.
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

// Builds the row that both restore paths insert before they take their checkpoint, which is why it
// starts as Executing and carries no checkpoint id. The generated id also goes into the label of
// the pre-restore checkpoint and is passed as its operation id, so the two can be matched later.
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
  // The caller decides `touched`: false while only the checkpoint and read-only checks have run,
  // true once a domain may have written something. A wrong false would journal a half-changed
  // repository as a plain failure.
  tx.status = touched ? OperationStatus::RequiresIntervention : OperationStatus::Failed;
  std::string text = std::string(prefix) + error.to_text();
  if (findings.failed()) text += "; " + joined(failure_lines(findings), "; ");
  tx.redacted_error = std::move(text);
  tx.completed_at = iso_now();
  // If the row itself cannot be written, that error replaces the one passed in, and neither the
  // flight recorder nor the event listeners are told.
  if (auto written = o.journal().update_operation(tx); !written) return std::move(written).error();
  if (touched) {
    if (o.flight()) (void)o.flight()->record_restore(*tx.repository_id, tx);
    o.events().changed(*tx.repository_id);
  }
  return error;
}

bool contains(const std::vector<CapsuleDomain>& list, CapsuleDomain domain) {
  return std::find(list.begin(), list.end(), domain) != list.end();
}


// Declared ahead because restore() below calls it, while the body comes after that function in a
// second unnamed namespace block of this same file.
git_domain::Result<OperationTransaction> restore_capsule(Orchestrator& o, const git_native_adapter::GitCli& git,
                                                         const RestoreRequest& request, const std::string& capsule_id);

}  // namespace

void push_step(OperationTransaction& transaction, const std::string& step_type, std::optional<std::string> summary) {
  OperationStep step;
  // Steps are numbered from 1 by the current length of the list: with two steps present the next
  // gets 3. The numbers stay unique only while steps are appended and never removed.
  step.sequence = static_cast<std::uint32_t>(transaction.executed_steps.size() + 1);
  step.step_type = step_type;
  step.status = StepStatus::Completed;
  // A step is recorded after its work is done, so a single timestamp serves as both start and end;
  // the two fields do not measure a duration.
  const std::string now = iso_now();
  step.started_at = now;
  step.completed_at = now;
  step.result_summary = std::move(summary);
  step.cancellation_behavior = CancellationBehavior::SafeAnytime;
  transaction.executed_steps.push_back(std::move(step));
}

fs::path collision_path(const fs::path& root, std::string_view relative_path) {
  return root / restore_detail::collision_name(root, relative_path);
}

// Turns the requested domains into the list that is really applied, checked against what the
// capsule captured. Complete must stand alone and expands to every captured domain in
// kApplicationOrder. Named domains must each have been captured, and one bad name refuses the
// whole request. A request for UntrackedFiles, Refs, Refs comes back as Refs, UntrackedFiles.
Result<std::vector<CapsuleDomain>> resolve_restore_domains(const std::vector<CapsuleDomain>& captured,
                                                           const std::vector<CapsuleDomain>& requested) {
  if (requested.empty()) return fail(KvrError::invalid_input("choose at least one captured domain to restore"));
  if (contains(requested, CapsuleDomain::Complete)) {
    if (requested.size() > 1) {
      return fail(KvrError::invalid_input("complete restore cannot be combined with individual domains"));
    }
    std::vector<CapsuleDomain> out;
    for (CapsuleDomain d : kApplicationOrder) {
      if (contains(captured, d)) out.push_back(d);
    }
    // Reached when the capsule captured nothing from the fixed order, for example only Config. An
    // empty result would otherwise let the restore run through and change nothing.
    if (out.empty()) return fail(KvrError::invalid_input("this capsule contains no restorable domains"));
    return out;
  }
  std::vector<CapsuleDomain> taken;
  for (CapsuleDomain d : requested) {
    // Config is refused only when it is named. Under Complete it is left out without an error,
    // because the fixed order does not list it.
    if (d == CapsuleDomain::Config) {
      return fail(KvrError::invalid_input("configuration is preserved as redacted evidence and cannot be restored"));
    }
    if (!contains(captured, d)) return fail(KvrError::invalid_input(domain_name(d) + " was not captured by this capsule"));
    if (!contains(taken, d)) taken.push_back(d);
  }
  // Applied in the fixed order, whatever the order of the request.
  std::vector<CapsuleDomain> out;
  for (CapsuleDomain d : kApplicationOrder) {
    if (contains(taken, d)) out.push_back(d);
  }
  return out;
}

// Reads a patch entry from the capsule and applies it through a temporary directory, with `cached`
// choosing the index as the target. A missing or empty entry counts as Nothing, not as an error.
// The base is passed as unknown, since this function has no evidence that the target matches the
// content the patch was made against.
Result<PatchApplied> apply_capsule_patch(const checkpoint_store::CheckpointStore& checkpoints,
                                         const git_native_adapter::GitCli& git, const std::string& repository_id,
                                         const std::string& capsule_id, const std::string& entry_name, bool cached) {
  const auto patch = checkpoints.read_entry(repository_id, capsule_id, entry_name);
  if (!patch || patch->empty()) return PatchApplied::Nothing;
  KVR_TRY(fs::path dir, checkpoints.temp_dir(repository_id));
  auto outcome = restore_detail::apply_saved_patch(git, dir / entry_name, *patch, cached, /*base_known=*/false,
                                                   "restore");
  // Removed before the outcome is examined, so success and failure both clean up. The error_code
  // overload keeps a failed removal from throwing and hiding the result of the patch.
  std::error_code ec;
  fs::remove_all(dir, ec);
  switch (outcome.result) {
    case PatchResult::Nothing: return PatchApplied::Nothing;
    case PatchResult::Applied: return PatchApplied::Applied;
    case PatchResult::AlreadyPresent: return PatchApplied::AlreadyPresent;
    // Failed is the only case that leaves the switch, so the return below relies on a failed
    // outcome carrying its error.
    case PatchResult::Failed: break;
  }
  return fail(*outcome.error);
}

// Picks the source of the restore. A flight event id wins over the other ids. An event with a
// checkpoint is handled as a restore from that checkpoint, and one without can only bring back
// refs. With no event, checkpoint_id is preferred to capsule_id, and having neither is an input
// error.
Result<OperationTransaction> restore(Orchestrator& o, const git_native_adapter::GitCli& git,
                                     const RestoreRequest& request) {
  if (request.flight_event_id) {
    if (!o.flight()) return fail(KvrError::invalid_input("flight recorder is not available"));
    KVR_TRY(std::optional<git_domain::flight::FlightEvent> event,
            o.flight()->get(request.repository_id, *request.flight_event_id));
    if (!event) return fail(KvrError::invalid_input("unknown flight event \"" + *request.flight_event_id + "\""));
    if (event->checkpoint_id) {
      // The new request leaves flight_event_id unset, so the recursive call takes the capsule
      // branch and cannot come back here. The requested domains are carried over and are checked
      // against what that checkpoint captured.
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

// Restores the chosen domains of one capsule. The capsule is looked up, verified and matched with
// the request before the lease and the journal row, so an unusable request leaves no operation
// behind. After the row exists, a stop goes through journal_stop, while conflicts inside most
// domains are collected so that the remaining domains still run.
Result<OperationTransaction> restore_capsule(Orchestrator& o, const git_native_adapter::GitCli& git,
                                             const RestoreRequest& request, const std::string& capsule_id) {
  const std::string& repository_id = request.repository_id;
  // Mutable access for verify (it records the integrity on the row); the
  // store is a handle over shared state, so a copy writes the same row.
  checkpoint_store::CheckpointStore checkpoints = o.checkpoints();
  KVR_TRY(std::optional<git_domain::operations::RecoveryCapsule> capsule, checkpoints.get(repository_id, capsule_id));
  if (!capsule) return fail(KvrError::invalid_input("unknown checkpoint \"" + capsule_id + "\""));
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

  // Held by a local guard until the function returns, so it covers the checkpoint, every domain
  // and the final journal update.
  KVR_TRY(LeaseGuard lease, o.acquire_lease_for_change(repository_id, git));

  std::vector<std::string> names;
  // The journal keeps the domains as the user asked for them, not the resolved list: a complete
  // restore is recorded under the name of Complete.
  for (CapsuleDomain d : request.domains) names.push_back(domain_name(d));
  OperationTransaction tx =
      restore_transaction(request, "Restore " + joined(names, ", ") + " from " + capsule_id);
  tx.input_parameters["capsuleId"] = capsule_id;
  tx.input_parameters["domains"] = joined(names, ",");
  KVR_TRY_STATUS(o.journal().insert_operation(tx, std::nullopt));

  Findings findings;
  // Must come before the first change, since this checkpoint is what the rollback plan points to.
  // If it cannot be created the restore ends here, with the repository's refs and files as they
  // were.
  auto fresh = checkpoints.create(git, repository_id, CapsuleType::Standard, "pre-restore " + tx.id,
                                  CapsuleCreatedBy::Operation, tx.id, o.checkpoint_retention_days());
  if (!fresh) {
    return fail(journal_stop(o, tx, findings, /*touched=*/false, fresh.error(),
                             "The pre-restore checkpoint could not be created, so nothing was restored: "));
  }
  tx.checkpoint_id = fresh->id;
  tx.rollback_plan.checkpoint_id = fresh->id;
  push_step(tx, "checkpoint", "fresh checkpoint captured");

  auto located = restore_detail::locate(git);
  if (!located) return fail(journal_stop(o, tx, findings, /*touched=*/false, located.error(), "Restore stopped: "));
  const restore_detail::RepoLayout layout = *located;
  const restore_detail::CapsuleSource source{checkpoints, repository_id, capsule_id};
  // What the capsule taken just before this restore keeps byte for byte may
  // be replaced.
  restore_detail::SavedUntrackedFiles kept(checkpoints, repository_id, fresh->id, layout.worktree);

  std::optional<restore_detail::IndexEntries> before_index;  // set when the index was put back here

  // The operation the capsule was taken for, when there is one.
  std::optional<OperationTransaction> operation;
  // A failed lookup is tolerated. The operation then stays unset, which means that no ref is held
  // back as moved later and that the stash clean-up further down is skipped.
  if (capsule->operation_id) {
    if (auto op = o.journal().get(*capsule->operation_id); op && *op) operation = std::move(**op);
  }

  if (contains(domains, CapsuleDomain::Refs)) {
    // What the refs, HEAD and the stash list will name must be in the
    // repository first; what nothing brings back is left out and named.
    auto missing = restore_detail::missing_objects(checkpoints, source, git);
    if (!missing) {
      return fail(journal_stop(o, tx, findings, /*touched=*/false, missing.error(), "Restore stopped: "));
    }
    // Refs that moved after the operation finished (a later commit, a fetch)
    // are not the operation's to undo: they stay, and the notes say so.
    std::set<std::string> moved_later;
    if (operation) {
      const auto left = operation->input_parameters.find(std::string(exec::kResultRefsKey));
      const auto result = left == operation->input_parameters.end() ? std::nullopt
                                                                     : exec::parse_result_refs(left->second);
      // The evidence is tried from strongest to weakest. A recorded result is compared ref by ref;
      // without one, a rolled-back or cancelled operation is compared against an empty result;
      // otherwise the completion time is used. When none applies, moved_later stays empty and no
      // ref is exempted.
      if (result) {
        moved_later = restore_detail::refs_not_as_left(source, git, *result);
      } else if (operation->status == OperationStatus::RolledBack ||
                 operation->status == OperationStatus::Cancelled) {
        // Put back (or never started): it left every ref as the capsule has it.
        moved_later = restore_detail::refs_not_as_left(source, git, {});
      } else if (operation->completed_at) {
        // An operation finished before its result was recorded: only the
        // times of the reflogs tell.
        if (const auto finished = git_domain::time::parse_iso8601(*operation->completed_at)) {
          moved_later = restore_detail::refs_moved_since(source, git, layout, *finished);
        }
      }
    }
    // CollectFailures puts a ref that cannot be restored into the findings instead of ending the
    // restore. The objects found missing are passed here and to restore_head, so that neither
    // names something the repository does not have.
    auto refs =
        restore_detail::restore_refs(source, git, layout, findings, Mode::CollectFailures, moved_later, *missing);
    (void)restore_detail::restore_head(source, layout, findings, *missing);
    push_step(tx, "restore-refs", textf("{} ref(s) restored (compare-and-swap)", refs.restored));
    tx.affected_refs = std::move(refs.movements);
  }

  if (contains(domains, CapsuleDomain::Index)) {
    const auto saved = source.entry(checkpoint_store::capsule_entry::kIndex);
    if (!saved) {
      findings.notes.push_back("the capsule has no index capture (repo had no index)");
    } else {
      // Read before the write, because afterwards the old entries are gone and the working-tree
      // step could not tell what the tracked files were last based on. A capsule scoped to paths
      // reads and replaces only the entries for those paths.
      auto before = scope ? restore_detail::read_scoped_index_entries(git, *scope)
                          : restore_detail::read_index_entries(git);
      if (!before) {
        findings.fail("index restore failed: " + before.error().to_text());
      } else if (auto written = scope ? restore_detail::restore_scoped_index(source, git, layout, *scope)
                                      : exec::restore_index_bytes(layout.git_dir, *saved);
                 !written) {
        findings.fail("index restore failed: " + written.error().to_text());
      } else {
        // Set only once the index was really written. Its presence later tells the working-tree
        // step to sync the tracked files and to treat the base of the patch as known.
        before_index = std::move(*before);
        push_step(tx, "restore-index", std::nullopt);
      }
    }
  }

  if (contains(domains, CapsuleDomain::StagedChanges)) {
    // The saved index already contains the staged changes, so applying the patch as well would
    // bring in the same changes twice. The patch matters when StagedChanges is restored without
    // Index.
    if (contains(domains, CapsuleDomain::Index)) {
      findings.notes.push_back("staged patch skipped: the exact index capture was restored");
    } else {
        auto applied = apply_capsule_patch(checkpoints, git, repository_id, capsule_id,
                                           std::string(checkpoint_store::capsule_entry::kStagedPatch), true);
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

  if (contains(domains, CapsuleDomain::WorkingChanges)) {
    bool base_known = false;
    // Without a restored index the tracked files are not synced, and the patch is tried against
    // whatever they hold now, with base_known left false.
    if (before_index) {
      // The index was put back: bring the tracked files to it first, so the
      // saved changes land on exactly the content they were made against.
      restore_detail::sync_tracked_files(
          git, checkpoints, repository_id, layout, *before_index,
          [&kept](const std::string& path) { return kept.keeps(path); }, findings, Mode::CollectFailures, scope);
      base_known = true;
    }
    const auto patch = source.entry(checkpoint_store::capsule_entry::kUnstagedPatch);
    bool ok = true;
    // A missing or blank patch leaves `ok` true: the capsule had no unstaged changes to bring
    // back, so the step still counts as completed.
    if (patch && !restore_detail::blank_patch(*patch)) {
      auto dir = checkpoints.temp_dir(repository_id);
      if (!dir) {
        findings.fail("working-tree patch did not apply: " + dir.error().to_text());
        ok = false;
      } else {
        auto outcome =
            restore_detail::apply_saved_patch(git, *dir / checkpoint_store::capsule_entry::kUnstagedPatch, *patch,
                                              false, base_known, "restore");
        std::error_code ec;
        fs::remove_all(*dir, ec);
        if (outcome.result == PatchResult::Failed) {
          findings.fail("working-tree patch did not apply: " + outcome.error->to_text());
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
    if (operation && (operation->type == OperationType::StashApply || operation->type == OperationType::StashBranch)) {
      // Needs the stash id from the operation's recorded parameters. If it was not recorded, the
      // files stay, because nothing else here identifies which untracked files came from the
      // entry.
      if (const auto stash = operation->input_parameters.find("stashOid");
          stash != operation->input_parameters.end()) {
        restore_detail::remove_untracked_of_applied_stash(source, stash->second, git, layout, findings, scope);
      }
    }
    if (ok) push_step(tx, "restore-working", std::nullopt);
  }

  if (contains(domains, CapsuleDomain::UntrackedFiles)) {
    const auto archive = source.entry(checkpoint_store::capsule_entry::kUntrackedArchive);
    if (!archive) {
      findings.notes.push_back("the capsule has no untracked archive (light checkpoint)");
    } else {
      // Individual conflicts go to the findings, but an error for the archive as a whole ends the
      // restore. It is the only domain that returns early after changes may have been made, so
      // operation state is not attempted and the row becomes requires-intervention.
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

  if (contains(domains, CapsuleDomain::OperationState)) {
    const auto state = restore_detail::restore_operation_state(source, layout, findings);
    // The wording depends on whether the capsule holds the whole set of markers. Only then can
    // markers be removed for being absent from it; otherwise the note reports what was written and
    // says that rebase state was left out.
    if (state.whole_set) {
      findings.notes.push_back(textf("{} operation marker(s) restored", state.written));
      if (state.removed > 0) {
        findings.notes.push_back(
            textf("{} operation marker(s) removed: the checkpoint was taken without them", state.removed));
      }
    } else {
      findings.notes.push_back(
          textf("{} operation marker(s) restored; rebase state is not restored in v1", state.written));
    }
    if (const auto cleared = restore_detail::clear_operation_in_progress(source, layout); cleared > 0) {
      findings.notes.push_back(textf(
          "the operation in progress was removed ({} entries): the checkpoint was taken with none in progress",
          cleared));
    }
    push_step(tx, "restore-operation-state", std::nullopt);
  }

  // A complete restore says what is still not as the capsule recorded it
  // (refs left alone or created since, files written beside others), so
  // "succeeded" never hides a difference.
  if (contains(request.domains, CapsuleDomain::Complete)) {
    for (const auto& line : restore_detail::differences_from_capsule(source, git, layout)) {
      findings.notes.push_back("left after the restore: " + line);
    }
  }
  for (const auto& note : findings.notes) tx.validation_results.push_back(ValidationResult{note, true});
  // Both checks run after every domain, so they describe the repository as the restore left it.
  // Success needs both of them and an empty failure list; a single collected failure is enough for
  // requires-intervention, even if all other domains were restored.
  const bool head_ok = gitops::rev_parse(git, "HEAD").has_value();
  tx.validation_results.push_back(ValidationResult{"HEAD resolves to a commit", head_ok});
  const bool status_ok = git.status_porcelain_v2_read_only(false).has_value();
  tx.validation_results.push_back(ValidationResult{"Repository state parses cleanly", status_ok});
  if (head_ok && status_ok && !findings.failed()) {
    tx.status = OperationStatus::Succeeded;
  } else {
    tx.status = OperationStatus::RequiresIntervention;
    tx.redacted_error = "Restore finished with conflicts: " + joined(failure_lines(findings), "; ");
  }
  tx.completed_at = iso_now();
  KVR_TRY_STATUS(o.journal().update_operation(tx));
  // The result is dropped on purpose: the restore is done and journaled by now, and a recorder
  // error must not make the caller believe it failed. The change is announced last, so a listener
  // that reads the journal finds the finished row.
  if (o.flight()) (void)o.flight()->record_restore(repository_id, tx);
  o.events().changed(repository_id);
  return tx;
}

}  // namespace

// Brings back refs that an event moved or deleted and that no longer exist, using the object ids
// the event recorded as their earlier values. A ref that exists now is never moved, even when it
// points elsewhere. Each ref ends up as recreated, in place, skipped or failed, and those groups
// decide the status.
Result<OperationTransaction> restore_event_refs(Orchestrator& o, const git_native_adapter::GitCli& git,
                                                const RestoreRequest& request,
                                                const git_domain::flight::FlightEvent& event) {
  const std::string& repository_id = request.repository_id;
  KVR_TRY(LeaseGuard lease, o.acquire_lease_for_change(repository_id, git));
  OperationTransaction tx = restore_transaction(request, "Restore from flight event: " + event.title);
  tx.input_parameters["flightEventId"] = request.flight_event_id.value_or("");
  KVR_TRY_STATUS(o.journal().insert_operation(tx, std::nullopt));

  checkpoint_store::CheckpointStore checkpoints = o.checkpoints();
  // A light checkpoint is taken here, since this path changes refs and leaves the index and the
  // files alone.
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
    // Counts each ref that had an earlier value, whether or not it still exists. Its only use is
    // to choose the message when nothing was restored.
    ++removed_refs;
    const std::string& name = movement.ref;
    if (const auto now = gitops::rev_parse(git, name)) {
      // Already at the recorded value is kept apart from merely existing: the first means the
      // wanted state is there, the second that it is not and was left alone.
      if (*now == *movement.before) {
        in_place.push_back(name + " already points at " + movement.before->substr(0, 7));
      } else {
        skipped.push_back(name + " already exists: left untouched");
      }
      continue;
    }
    std::vector<std::string> args;
    if (name.starts_with("refs/heads/")) {
      // "refs/heads/" is 11 characters long, so "refs/heads/main" becomes "main". `git branch`
      // adds that prefix itself, and the full name would create a branch called refs/heads/main.
      // Other refs, such as tags, go to update-ref, which takes the full name.
      args = {"branch", name.substr(11), *movement.before};
    } else {
      args = {"update-ref", name, *movement.before};
    }
    // The names come from the flight store; one that looks like an option
    // never reaches git's argument list.
    const bool usable = gitops::guard_positional(args[1], "ref").has_value() &&
                        gitops::guard_positional(*movement.before, "object id").has_value();
    // Starts false so that a name or id refused by the guard is reported as a failure in the same
    // way as a git command that did not succeed. The loop goes on to the next ref in either case.
    bool recreated_now = false;
    if (usable) {
      auto ran = git.run_allow_failure(args);
      recreated_now = ran && ran->success();
    }
    if (recreated_now) {
      ++recreated;
      // The earlier value is empty because the ref did not exist just before; the new value is the
      // one the event had recorded.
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
    // With no failures, nothing recreated counts as success only if every ref was already in
    // place. One in place and one skipped gives Failed; two in place give Succeeded; one recreated
    // and two skipped also give Succeeded, with the skipped ones listed in the validation results.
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
