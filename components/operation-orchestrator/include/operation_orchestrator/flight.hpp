#pragma once
// What the orchestrator needs of the flight recorder: a hash of the
// repository's state before and after a run, and the timeline entries of
// operations and restores. The recorder itself (watchers, reconciliation,
// the event store) lives above this component and implements
// `FlightRecorder`; `InMemoryFlightRecorder` keeps events in memory for
// hosts without a store and for tests.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/flight/flight_event.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "repo_reads/parameters.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"

namespace operation_orchestrator {

using git_domain::flight::FlightEvent;
using git_domain::operations::OperationTransaction;

class FlightRecorder {
 public:
  virtual ~FlightRecorder() = default;
  // A snapshot of the repository's state reduced to its hash: equal states
  // give equal hashes.
  virtual git_domain::Result<std::string> capture_state_hash(const repo_reads::GitCli& git) = 0;
  // The same hash from a reading the orchestrator already took, so a run
  // does not read the repository once for its own checks and again for the
  // recorder.
  virtual std::string state_hash_of(const RepoSnapshot& snapshot) { return snapshot.state_hash(); }
  // Stores the "operation" event of a finished transaction.
  virtual git_domain::Status record_operation(const std::string& repository_id, const OperationTransaction& transaction,
                                              const std::string& before_state_hash,
                                              const std::string& after_state_hash) = 0;
  // Stores the "restore" event of a finished restore.
  virtual git_domain::Status record_restore(const std::string& repository_id,
                                            const OperationTransaction& transaction) = 0;
  virtual git_domain::Result<std::optional<FlightEvent>> get(const std::string& repository_id,
                                                             const std::string& event_id) = 0;
  // The application is about to change the repository itself, and is done
  // with it at the matching end: what changes in between is its own doing,
  // never a change made outside. Calls may nest; the recorder decides what
  // to read. Failures are the recorder's to report: they never stop a change.
  // `reading`: the orchestrator's own reading of the repository taken just
  // then (before anything of the change ran, after all of it), for the
  // recorder to build on instead of reading again; null when there is none.
  virtual void begin_own_change(const repo_reads::GitCli& /*git*/, const std::string& /*repository_id*/,
                                const RepoSnapshot* /*reading*/) {}
  virtual void end_own_change(const repo_reads::GitCli& /*git*/, const std::string& /*repository_id*/,
                              const RepoSnapshot* /*reading*/) {}
};

// The timeline entry of a finished operation: a new "fe-" id, now, origin
// desktop, initiator app, exact attribution, the type's words and the intent
// as title, the error as detail, the checkpoint and its restorable domains,
// the outcome of the final status and the first command (redacted).
FlightEvent operation_flight_event(const std::string& repository_id, const OperationTransaction& transaction,
                                   const std::string& before_state_hash, const std::string& after_state_hash);
// The timeline entry of a finished restore with its ref movements.
FlightEvent restore_flight_event(const std::string& repository_id, const OperationTransaction& transaction);

// The state hash of a fresh reading of the repository (see RepoSnapshot):
// HEAD, the refs with their ids, the index, the linked worktrees and the
// operation markers of the git directory.
git_domain::Result<std::string> repo_state_hash(const repo_reads::GitCli& git);

class InMemoryFlightRecorder final : public FlightRecorder {
 public:
  git_domain::Result<std::string> capture_state_hash(const repo_reads::GitCli& git) override;
  git_domain::Status record_operation(const std::string& repository_id, const OperationTransaction& transaction,
                                      const std::string& before_state_hash,
                                      const std::string& after_state_hash) override;
  git_domain::Status record_restore(const std::string& repository_id,
                                    const OperationTransaction& transaction) override;
  git_domain::Result<std::optional<FlightEvent>> get(const std::string& repository_id,
                                                     const std::string& event_id) override;

  // Every stored event, oldest first.
  [[nodiscard]] std::vector<FlightEvent> events() const;
  // Makes the following inserts fail as a broken store would (for tests of
  // the best-effort recording).
  void fail_inserts(bool fail);

 private:
  git_domain::Status insert(FlightEvent event);

  mutable std::mutex mutex_;
  std::vector<FlightEvent> events_;
  bool fail_inserts_ = false;
};

}  // namespace operation_orchestrator
