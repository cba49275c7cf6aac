#pragma once
// One restore from a capsule, as its steps in order.
//
// `RestoreRun` holds what the whole restore shares and no answer a step
// finds: the request and the capsule it names, and the resources and
// collectors the steps use in turn (the checkpoint store, the delayed
// flush, the lease with the reading taken under it, the journaled
// transaction, and the findings every part adds to). Each step returns
// what it found (what the capsule puts back, what the reading tells before
// anything changes, what the checkpoint taken first keeps, that
// checkpoint, where the repository keeps its files, what putting back the
// refs and the index leaves for the parts after, the reading once
// everything is written) and the steps after it take that as a value.
// `Restoration` owns the steps and calls them in order; a step that fails
// ends the restore with its error (journaled as the restore's end once the
// restore is journaled).
//
// A run lives on the stack of the call that restores and is never moved:
// its capsule source holds references into it.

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

  [[nodiscard]] const RepoSnapshot* before() const {
    return leased && leased->before ? &*leased->before : nullptr;
  }
};

// What the capsule puts back, as its checks found it before the lease: the
// domains (in the order they are applied) and, for a capsule scoped to
// named paths, those paths.
struct CapsuleRead {
  std::vector<CapsuleDomain> domains;
  std::optional<std::vector<std::string>> scope;

  [[nodiscard]] bool restores(CapsuleDomain domain) const { return restore::restores(domains, domain); }
};

// What the reading and the journal tell before anything changes: where the
// repository keeps its files (without a reading, git is asked once the
// checkpoint exists), its refs, the operation the capsule was taken for,
// and the files a checkpoint of files saved (which a restore of it writes
// back and nothing else).
struct FoundBefore {
  std::optional<restore_detail::RepoLayout> layout;
  std::optional<restore_detail::CurrentRefs> refs;
  std::optional<OperationTransaction> operation;
  bool stash_apply = false;
  std::optional<std::vector<checkpoint_store::working_files::Stood>> files_saved;

  [[nodiscard]] const restore_detail::CurrentRefs* refs_now() const { return refs ? &*refs : nullptr; }
};

// What the checkpoint taken first keeps: the paths this restore puts back,
// every ref, HEAD and the whole index; or, for a restore that writes
// tracked files of known paths and nothing else, what stands at those
// paths now. With the scope's entries in the index as the choice read
// them, and the index file's identity: the steps after take them while the
// file is still that one.
struct CheckpointChoice {
  restore_detail::RestoreChanges changes;
  std::optional<std::vector<checkpoint_store::working_files::Stood>> files_now;
  checkpoint_store::CaptureInput capture;  // taken by the checkpoint
  std::optional<restore_detail::ScopeEntries> scope_read;
};

// Where the repository keeps what the restore writes, and what the
// checkpoint taken first keeps byte for byte, which may be replaced.
struct Located {
  restore_detail::RepoLayout layout;
  restore_detail::SavedUntrackedFiles kept;
};

// What putting back the index leaves for the parts after it: the index
// entries the tracked files are brought from (set when the index was put
// back here), whether the index file was written, and the records of a
// scoped capsule's paths in the index, read once before its entries go
// back (they still describe the index when none was written).
struct IndexPut {
  std::optional<restore_detail::IndexEntries> before_index;
  bool index_written = false;
  std::optional<std::vector<std::string>> scope_records;
};

// The repository once everything is written.
struct AfterRestore {
  Result<RepoSnapshot> read;
  std::optional<restore_detail::CurrentRefs> refs;

  [[nodiscard]] const RepoSnapshot* get() const { return read ? &*read : nullptr; }
};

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
  Result<git_domain::operations::RecoveryCapsule> read_capsule(RestoreRun& run);
  Result<CapsuleRead> check_capsule(RestoreRun& run, const git_domain::operations::RecoveryCapsule& capsule);
  git_domain::Status take_lease(RestoreRun& run);
  git_domain::Status journal(RestoreRun& run);
  Result<FoundBefore> read_before(RestoreRun& run, const git_domain::operations::RecoveryCapsule& capsule);
  CheckpointChoice choose_checkpoint(RestoreRun& run, const CapsuleRead& capsule_read, const FoundBefore& found);
  Result<std::string> checkpoint(RestoreRun& run, CheckpointChoice& choice);
  Result<Located> locate(RestoreRun& run, const FoundBefore& found, const std::string& fresh_id);
  Result<std::uint32_t> restore_refs(RestoreRun& run, const CapsuleRead& capsule_read, const FoundBefore& found,
                                     const Located& at);
  IndexPut restore_index(RestoreRun& run, const CapsuleRead& capsule_read, const CheckpointChoice& choice,
                         const Located& at);
  void restore_staged(RestoreRun& run, const CapsuleRead& capsule_read);
  void restore_working(RestoreRun& run, const CapsuleRead& capsule_read, const FoundBefore& found,
                       const CheckpointChoice& choice, Located& at, IndexPut& index);
  git_domain::Status restore_untracked(RestoreRun& run, const CapsuleRead& capsule_read, const Located& at);
  void restore_operation_state(RestoreRun& run, const CapsuleRead& capsule_read, const Located& at);
  AfterRestore read_after(RestoreRun& run, const CapsuleRead& capsule_read, std::uint32_t refs_restored);
  void compare(RestoreRun& run, const CapsuleRead& capsule_read, const FoundBefore& found,
               const CheckpointChoice& choice, const Located& at, const IndexPut& index, const std::string& fresh_id,
               const AfterRestore& after);
  void name_left_outside_scope(RestoreRun& run, const CapsuleRead& capsule_read, const CheckpointChoice& choice);
  void validate(RestoreRun& run, const CapsuleRead& capsule_read, const Located& at, const IndexPut& index,
                const AfterRestore& reading);
  Result<OperationTransaction> settle(RestoreRun& run, AfterRestore& after);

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
  std::unexpected<KvrError> stop(RestoreRun& run, bool touched, KvrError error, std::string_view prefix);

  Orchestrator& o_;
};

}  // namespace operation_orchestrator::engine
