#pragma once
// flight_recorder::FlightRecorder: the one object through which the system
// writes and reads flight history. It turns finished operations, restores,
// new checkpoints and operations found interrupted after a crash into flight
// events, and carries the shared reconciler of the watch machinery.
//
// `OrchestratorFlight` lets the operation orchestrator record through it:
// the orchestrator declares the small recorder interface it needs, and this
// component, which sits above it, implements that interface.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "flight_recorder/reconciler.hpp"
#include "flight_recorder/store.hpp"
#include "git_domain/flight/flight_event.hpp"
#include "git_domain/operations/capsule.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/result.hpp"
#include "operation_orchestrator/flight.hpp"

namespace flight_recorder {

using git_domain::flight::FlightEvent;
using git_domain::flight::FlightInitiator;
using git_domain::operations::OperationTransaction;
using git_domain::operations::RecoveryCapsule;

inline constexpr std::string_view kCrashDetail =
    "The app stopped while this operation was in flight. Its state is visible in the operation journal; review "
    "before retrying.";

class FlightRecorder {
 public:
  explicit FlightRecorder(const app_store::Store& store);

  // Stores an event the caller built; its id, or nothing for a repeat.
  git_domain::Result<std::optional<std::string>> record(const FlightEvent& event) const;
  git_domain::Result<std::optional<std::string>> record_operation(const std::string& repository_id,
                                                                  const OperationTransaction& transaction,
                                                                  const std::string& before_state_hash,
                                                                  const std::string& after_state_hash) const;
  git_domain::Result<std::optional<std::string>> record_restore(const std::string& repository_id,
                                                                const OperationTransaction& transaction) const;
  git_domain::Result<std::optional<std::string>> record_checkpoint_created(const std::string& repository_id,
                                                                           const RecoveryCapsule& capsule,
                                                                           FlightInitiator initiator) const;
  // The refs the application itself moved outside a journaled operation (a
  // fetch): one event of the application with those movements, so the
  // reconciler does not take them for outside changes. Nothing is stored
  // when nothing moved.
  git_domain::Result<std::optional<std::string>> record_app_ref_changes(
      const std::string& repository_id, const std::string& title,
      const std::vector<git_domain::operations::RefMovement>& movements) const;
  // One event per transaction that names its repository; stops at the first
  // failed insert (earlier events stay).
  git_domain::Status record_crash_incomplete(const std::vector<OperationTransaction>& transactions) const;

  git_domain::Result<std::optional<FlightEvent>> get(std::string_view repository_id,
                                                     std::string_view event_id) const {
    return store_.get(repository_id, event_id);
  }
  git_domain::Result<std::vector<FlightEvent>> list(std::string_view repository_id, std::uint32_t limit) const {
    return store_.list(repository_id, limit);
  }
  git_domain::Result<std::uint64_t> detach_checkpoint(std::string_view checkpoint_id) const {
    return store_.detach_checkpoint(checkpoint_id);
  }
  git_domain::Result<std::uint64_t> retention_sweep(std::string_view repository_id, std::uint64_t keep,
                                                    operation_journal::Journal& journal,
                                                    const std::vector<std::string>& protected_checkpoint_ids) const {
    return store_.retention_sweep(repository_id, keep, journal, protected_checkpoint_ids);
  }

  [[nodiscard]] const store::FlightStore& store() const { return store_; }
  [[nodiscard]] const std::shared_ptr<reconciler::Reconciler>& reconciler() const { return reconciler_; }

 private:
  store::FlightStore store_;
  std::shared_ptr<reconciler::Reconciler> reconciler_;
};

// "interactive-rebase" -> "Interactive Rebase": each '-'-separated word with
// its first letter upper-cased.
std::string title_case(std::string_view kebab);

// The events the recorder stores, with a fresh id and the current time.
FlightEvent operation_event(const std::string& repository_id, const OperationTransaction& transaction,
                            const std::string& before_state_hash, const std::string& after_state_hash);
FlightEvent restore_event(const std::string& repository_id, const OperationTransaction& transaction);
FlightEvent checkpoint_event(const std::string& repository_id, const RecoveryCapsule& capsule,
                             FlightInitiator initiator);
FlightEvent crash_event(const OperationTransaction& transaction);

// The orchestrator's view of the recorder: state hashes are those of
// `state::RepoState`, so the hashes of operation events and of the events of
// outside changes compare with each other. A repeat of the newest event is
// not an error to the orchestrator.
class OrchestratorFlight final : public operation_orchestrator::FlightRecorder {
 public:
  explicit OrchestratorFlight(std::shared_ptr<flight_recorder::FlightRecorder> recorder)
      : recorder_(std::move(recorder)) {}

  git_domain::Result<std::string> capture_state_hash(const git_native_adapter::GitCli& git) override;
  git_domain::Status record_operation(const std::string& repository_id, const OperationTransaction& transaction,
                                      const std::string& before_state_hash,
                                      const std::string& after_state_hash) override;
  git_domain::Status record_restore(const std::string& repository_id,
                                    const OperationTransaction& transaction) override;
  git_domain::Result<std::optional<FlightEvent>> get(const std::string& repository_id,
                                                     const std::string& event_id) override;
  // Forwarded to the reconciler; a failed reading is logged, the change goes on.
  void begin_own_change(const git_native_adapter::GitCli& git, const std::string& repository_id,
                        const operation_orchestrator::RepoSnapshot* reading) override;
  void end_own_change(const git_native_adapter::GitCli& git, const std::string& repository_id,
                      const operation_orchestrator::RepoSnapshot* reading) override;

 private:
  std::shared_ptr<flight_recorder::FlightRecorder> recorder_;
};

}  // namespace flight_recorder
