#pragma once
// The provisioning service behind the application core's provision_*
// methods: starts clone and discover jobs on worker threads, creates new
// repositories on the caller's thread, and cancels jobs through the shared
// registry. Jobs report through the progress sink; every report of a job
// ends with exactly one of "succeeded", "failed" or "cancelled".
//
// The service owns its worker threads: destroying it asks every running job
// to stop and waits for the workers, which clean up the folders they created
// and send their final reports first.

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_core/provisioning/git_runtime.hpp"
#include "app_core/provisioning/jobs.hpp"
#include "app_core/provisioning/progress_event.hpp"
#include "app_core/provisioning/requests.hpp"
#include "app_store/store.hpp"
#include "git_domain/repository.hpp"
#include "git_domain/result.hpp"

namespace app_core::provisioning {

class ProvisioningService {
 public:
  // `git_program` is the resolved runtime's path (absent when none was
  // found); `runtime_problem` what the resolution recorded.
  ProvisioningService(std::optional<std::filesystem::path> git_program,
                      std::optional<git_runtime::GitRuntimeProblem> runtime_problem, app_store::Store store,
                      std::shared_ptr<JobRegistry> registry, ProgressSink sink);
  ~ProvisioningService();
  ProvisioningService(const ProvisioningService&) = delete;
  ProvisioningService& operator=(const ProvisioningService&) = delete;

  // Validates the request and starts the job; gives its identifier at once.
  git_domain::Result<std::string> clone_start(const CloneJobRequest& request);
  git_domain::Result<std::string> discover_start(const DiscoverJobRequest& request);
  // Creates, catalogues and returns the new repository; reports nothing.
  git_domain::Result<git_domain::Repository> create(const CreateJobRequest& request);
  // Asks the job to stop; false when no such job is registered.
  bool cancel(const std::string& job_id);

  [[nodiscard]] const std::shared_ptr<JobRegistry>& registry() const { return registry_; }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
    CancelFlag cancel;
  };

  git_domain::Result<std::filesystem::path> require_git() const;
  // Starts `body` on a thread named `name`; the error text is the system's.
  git_domain::Status start_worker(const char* name, const CancelFlag& cancel, std::function<void()> body,
                                  std::string_view failure_pattern);
  void reap_finished_workers();

  std::optional<std::filesystem::path> git_program_;
  std::optional<git_runtime::GitRuntimeProblem> runtime_problem_;
  app_store::Store store_;
  std::shared_ptr<JobRegistry> registry_;
  ProgressSink sink_;

  std::mutex workers_mutex_;
  std::list<Worker> workers_;
};

}  // namespace app_core::provisioning
