#pragma once
// The progress report of a clone or discover job, carried unchanged by a
// core event to the interface, and the registry of running jobs with their
// cancellation flags.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/json.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/repository.hpp"

namespace app_core::provisioning {

// One repository a discover job found.
struct DiscoveredRepositoryDto {
  std::string path;
  std::string name;
  bool is_bare = false;
  bool already_added = false;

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

// The running clone and discover jobs by identifier, each with the flag that
// asks it to stop. Shared by the core and the worker threads.
class JobRegistry {
 public:
  // A new cleared flag under the identifier, replacing any earlier entry.
  std::shared_ptr<std::atomic<bool>> register_job(const std::string& job_id);
  // Raises the job's flag; false when no such job runs.
  bool cancel(const std::string& job_id);
  void finish(const std::string& job_id);
  [[nodiscard]] bool contains(const std::string& job_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> jobs_;
};

}  // namespace app_core::provisioning
