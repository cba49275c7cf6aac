/*
 * Gives core events the name and JSON payload they are published under, and lets operation code
 * report through an event sink. SinkAdapter forwards progress events unchanged and wraps a bare
 * repository id in a change event before emitting it.
 */
#include "app_core/core_events.hpp"

#include "git_domain/record.hpp"

namespace app_core {

namespace json = git_domain::json;

std::string_view event_name(const CoreEvent& event) {
  // Tied to the order of CoreEvent's alternatives: reordering them would publish events under the
  // wrong name.
  switch (event.index()) {
    case 0:
      return "operation-progress";
    case 1:
      return "provisioning-progress";
    case 2:
      return "repository-changed";
    default:
      return "notification";
  }
}

json::Json event_payload(const CoreEvent& event) {
  return std::visit(
      [](const auto& payload) -> json::Json {
        using T = std::decay_t<decltype(payload)>;
        // This alternative is a pointer and may be null, which becomes JSON null.
        if constexpr (std::is_same_v<T, ProvisioningEventPtr>) {
          return payload ? provisioning::to_json(*payload) : json::Json(nullptr);
        } else {
          return json::to_json(payload);
        }
      },
      event);
}

CoreEvent repository_changed(std::string repository_id, git_domain::RepositoryChangedReason reason) {
  return git_domain::RepositoryChangedEvent{std::move(repository_id), reason};
}

void SinkAdapter::progress(const git_domain::OperationProgressEvent& event) { sink_->emit(event); }

void SinkAdapter::changed(const std::string& repository_id) {
  sink_->emit(repository_changed(repository_id, git_domain::RepositoryChangedReason::OperationCompleted));
}

}  // namespace app_core
