#pragma once
// What the application core tells the user interface. Everything travels as
// one `CoreEvent` through one `CoreEventSink`, which the desktop shell
// implements by broadcasting the event to every window.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app_core/provisioning/progress_event.hpp"
#include "git_domain/events.hpp"
#include "git_domain/flight/notification.hpp"
#include "git_domain/json.hpp"
#include "operation_orchestrator/services.hpp"

namespace app_core {

// The provisioning report is large next to the others, so the event holds it
// in its own heap block.
using ProvisioningEventPtr = provisioning::ProgressEventPtr;

// Exactly one of, in this order: operation progress, provisioning progress,
// repository changed, notification.
using CoreEvent = std::variant<git_domain::OperationProgressEvent, ProvisioningEventPtr,
                               git_domain::RepositoryChangedEvent, git_domain::flight::AppNotification>;

// "operation-progress", "provisioning-progress", "repository-changed" or
// "notification": the name the shell sends the event under.
std::string_view event_name(const CoreEvent& event);
// The event's payload as the JSON the interface receives.
git_domain::json::Json event_payload(const CoreEvent& event);

// Implemented by the desktop shell. `emit` must be callable from any thread
// at any time, also while another thread is emitting; it reports nothing
// back to the caller.
class CoreEventSink {
 public:
  virtual ~CoreEventSink() = default;
  virtual void emit(CoreEvent event) = 0;
};

// The repository-changed event with the given reason.
CoreEvent repository_changed(std::string repository_id, git_domain::RepositoryChangedReason reason);

// The orchestrator's progress and change reports as core events.
class SinkAdapter final : public operation_orchestrator::OrchestratorEvents {
 public:
  explicit SinkAdapter(std::shared_ptr<CoreEventSink> sink) : sink_(std::move(sink)) {}

  void progress(const git_domain::OperationProgressEvent& event) override;
  // Reported with the reason "operation-completed".
  void changed(const std::string& repository_id) override;

 private:
  std::shared_ptr<CoreEventSink> sink_;
};

}  // namespace app_core
