#pragma once
// One restore from a capsule, as its steps in order.
//
// `RestoreRun` holds everything one step hands to the next: the request and
// the capsule, the domains it puts back, the lease with the reading taken
// under it, the journaled transaction, the checkpoint taken first, where
// the repository keeps its files, what each part put back leaves for the
// parts after it, and the reading once everything is written.
// `Restoration` owns the steps; each takes the run, and either lets it go
// on or ends it with the answer the caller gets (an error, or the
// transaction as it ended).
//
// A run lives on the stack of the call that restores and is never moved:
// its capsule source and the untracked files the checkpoint keeps hold
// references into it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "checkpoint_store/durable_point.hpp"
#include "checkpoint_store/working_files.hpp"
#include "engine/restore_readings.hpp"
#include "git_domain/flight/flight_event.hpp"
#include "git_domain/operations/capsule.hpp"
#include "git_domain/operations/requests.hpp"
#include "git_domain/operations/transaction.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "restore/capsule_apply.hpp"
#include "restore/capsule_reading.hpp"
#include "restore/restore_changes.hpp"

namespace operation_orchestrator::engine {

using git_domain::operations::CapsuleDomain;
using git_domain::operations::OperationTransaction;
using git_domain::operations::RestoreRequest;

struct RestoreRun {
  RestoreRun(const repo_reads::GitCli& git, const RestoreRequest& request, const std::string& capsule_id,
             checkpoint_store::CheckpointStore checkpoints)
      : git(git),
        request(request),
        repository_id(request.repository_id),
        capsule_id(capsule_id),
        checkpoints(std::move(checkpoints)),
        source{this->checkpoints, repository_id, capsule_id} {}
  RestoreRun(const RestoreRun&) = delete;
  RestoreRun& operator=(const RestoreRun&) = delete;

  const repo_reads::GitCli& git;
  const RestoreRequest& request;
  const std::string& repository_id;
  const std::string& capsule_id;
  // Mutable access for verify (it records the integrity on the row); the
  // store is a handle over shared state, so a copy writes the same row.
  checkpoint_store::CheckpointStore checkpoints;
  const restore_detail::CapsuleSource source;

  // The capsule, the domains it puts back (in the order they are applied)
  // and, for a capsule scoped to named paths, those paths.
  std::optional<git_domain::operations::RecoveryCapsule> capsule;
  std::vector<CapsuleDomain> domains;
  std::optional<std::vector<std::string>> scope;

  // What is written before the checkpoint taken first (the capsule's
  // integrity, the restore's row) reaches the disk with that checkpoint's
  // row, before anything is put back; a flush of its own would wait for the
  // file system to write what git wrote a moment ago. Declared before the
  // lease, so that a run that ends early lets the lease go first.
  std::optional<app_store::FlushLater> flush_later;

  // The lease, with the repository read as soon as it is held: HEAD, the
  // refs, the folders and the index's identity serve the flight recorder,
  // the checkpoint taken first and every part below.
  std::optional<Orchestrator::LeaseWithReading> leased;
  OperationTransaction tx;
  // What could not be put back, and what was skipped or left as it was.
  restore_detail::Findings findings;

  // What the reading tells before anything changes: where the repository
  // keeps its files (without a reading, git is asked once the checkpoint
  // exists), its refs, the operation the capsule was taken for, and the
  // files a checkpoint of files saved (which a restore of it writes back
  // and nothing else).
  std::optional<restore_detail::RepoLayout> read_layout;
  std::optional<restore_detail::CurrentRefs> refs_before;
  std::optional<OperationTransaction> operation;
  bool stash_apply = false;
  std::optional<std::vector<checkpoint_store::working_files::Stood>> files_saved;

  // What the checkpoint taken first keeps: the paths this restore puts
  // back, every ref, HEAD and the whole index; or, for a restore that
  // writes tracked files of known paths and nothing else, what stands at
  // those paths now.
  restore_detail::RestoreChanges changes;
  std::optional<std::vector<checkpoint_store::working_files::Stood>> files_now;
  checkpoint_store::CaptureInput capture;
  // The checkpoint's files, flushed beside the row that names it.
  checkpoint_store::DurablePoint durable;
  std::string fresh_id;  // the checkpoint taken first

  // Where the repository keeps what the restore writes (set by locate), and
  // what the checkpoint taken first keeps byte for byte, which may be
  // replaced.
  restore_detail::RepoLayout layout;
  std::optional<restore_detail::SavedUntrackedFiles> kept;

  // What each part leaves for the parts after it: how many refs went back;
  // the index entries the tracked files are brought from (set when the
  // index was put back here), whether the index file was written, and the
  // records of a scoped capsule's paths in the index, read once before its
  // entries go back (they still describe the index when none was written).
  std::uint32_t refs_restored = 0;
  std::optional<restore_detail::IndexEntries> before_index;
  bool index_written = false;
  std::optional<std::vector<std::string>> scope_records;
  // The scope's entries in the index as the choice of checkpoint read them,
  // with the index file's identity: the steps after take them while the
  // file is still that one.
  std::optional<restore_detail::ScopeEntries> scope_read;

  // The repository once everything is written.
  std::optional<Result<RepoSnapshot>> after_read;
  std::optional<restore_detail::CurrentRefs> refs_after;

  [[nodiscard]] const RepoSnapshot* before() const {
    return leased && leased->before ? &*leased->before : nullptr;
  }
  [[nodiscard]] const RepoSnapshot* after() const { return after_read && *after_read ? &**after_read : nullptr; }
  [[nodiscard]] const restore_detail::CurrentRefs* refs_now() const {
    return refs_before ? &*refs_before : nullptr;
  }
  [[nodiscard]] bool restores(CapsuleDomain domain) const { return restore::restores(domains, domain); }
};

// The answer that ends a restore early; none lets it go on to the next step.
using Ended = std::optional<Result<OperationTransaction>>;

class Restoration {
 public:
  explicit Restoration(Orchestrator& orchestrator) : o_(orchestrator) {}

  // The body of Orchestrator::restore: from a capsule, from the checkpoint
  // a flight event names, or the refs a flight event without one removed.
  // The finished transaction ("succeeded", "requires-intervention", or
  // "failed" for a flight-event restore that restored nothing), or an
  // error: a refusal before anything was journaled, or a stop after it, in
  // which case the journal holds the operation as "failed" (nothing had
  // run) or "requires-intervention".
  Result<OperationTransaction> restore(const repo_reads::GitCli& git, const RestoreRequest& request);

  // The steps of a restore from a capsule, in order.
  Result<OperationTransaction> restore(RestoreRun& run);

 private:
  Ended read_capsule(RestoreRun& run);
  Ended check_capsule(RestoreRun& run);
  Ended take_lease(RestoreRun& run);
  Ended journal(RestoreRun& run);
  Ended read_before(RestoreRun& run);
  Ended choose_checkpoint(RestoreRun& run);
  Ended checkpoint(RestoreRun& run);
  Ended locate(RestoreRun& run);
  Ended restore_refs(RestoreRun& run);
  Ended restore_index(RestoreRun& run);
  Ended restore_staged(RestoreRun& run);
  Ended restore_working(RestoreRun& run);
  Ended restore_untracked(RestoreRun& run);
  Ended restore_operation_state(RestoreRun& run);
  Ended read_after(RestoreRun& run);
  Ended compare(RestoreRun& run);
  void name_left_outside_scope(RestoreRun& run);
  Ended validate(RestoreRun& run);
  Result<OperationTransaction> settle(RestoreRun& run);

  // Re-creates the refs a flight event without a checkpoint removed; never
  // moves or deletes an existing ref and never touches files.
  Result<OperationTransaction> restore_event_refs(const repo_reads::GitCli& git, const RestoreRequest& request,
                                                  const git_domain::flight::FlightEvent& event);

  // A restore that cannot go on once it is journaled: the row must not stay
  // "executing" until the next start. Nothing changed yet (`touched`
  // false): failed; something may have: requires-intervention. The error is
  // what the caller returns.
  KvrError journal_stop(OperationTransaction& tx, const restore_detail::Findings& findings, bool touched,
                        KvrError error, std::string_view prefix);
  Ended stop(RestoreRun& run, bool touched, KvrError error, std::string_view prefix);

  Orchestrator& o_;
};

}  // namespace operation_orchestrator::engine
