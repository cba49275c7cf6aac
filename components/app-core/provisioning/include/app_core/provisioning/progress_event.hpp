#pragma once
// The progress report of a clone or discover job, as the interface receives
// it under the event name "provisioning-progress".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/json.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/repository.hpp"

namespace app_core::provisioning {

// One repository a discover job found.
struct DiscoveredRepositoryDto {
  std::string path;  // as the scan found it, in display form
  std::string name;
  bool is_bare = false;
  bool already_added = false;  // the catalogue already holds this folder

  friend bool operator==(const DiscoveredRepositoryDto&, const DiscoveredRepositoryDto&) = default;
};

// One report of a job; a field without a value is left out of the JSON.
struct ProvisioningProgressEvent {
  std::string job_id;
  std::string kind;   // "clone" or "discover"
  std::string state;  // "running", "succeeded", "failed" or "cancelled"
  std::optional<std::string> phase;
  std::optional<std::uint32_t> percent;
  std::optional<std::string> message;
  std::optional<std::vector<DiscoveredRepositoryDto>> found;
  std::optional<git_domain::KvrError> error;
  std::optional<git_domain::Repository> repository;

  friend bool operator==(const ProvisioningProgressEvent&, const ProvisioningProgressEvent&) = default;
};

// Keys in the order "jobId", "kind", "state", "phase", "percent", "message",
// "found", "error", "repository".
git_domain::json::Json to_json(const ProvisioningProgressEvent& event);
git_domain::json::Json to_json(const DiscoveredRepositoryDto& found);

// Where jobs deliver their reports: each report in its own heap block, on
// the job's worker thread. The application core wraps its event sink in
// one of these.
using ProgressEventPtr = std::shared_ptr<const ProvisioningProgressEvent>;
using ProgressSink = std::function<void(ProgressEventPtr)>;

// A report with only the job identifier, kind and state set.
ProvisioningProgressEvent report(const std::string& job_id, std::string kind, std::string state);

}  // namespace app_core::provisioning
