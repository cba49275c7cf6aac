#include "app_core/provisioning/service.hpp"

#include <pthread.h>

#include <system_error>

#include "clone.hpp"
#include "create.hpp"
#include "discover.hpp"
#include "git_domain/kvr_error.hpp"
#include "repo_discovery/catalogue.hpp"
#include "repo_discovery/open.hpp"

#include "git_domain/fill.hpp"

namespace app_core::provisioning {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::text::fill;

namespace {

constexpr std::string_view kCancelCode = "KVR-OPERATION-0010";

void emit(const ProgressSink& sink, ProvisioningProgressEvent event) {
  if (sink) sink(std::make_shared<const ProvisioningProgressEvent>(std::move(event)));
}

}  // namespace

ProvisioningService::ProvisioningService(std::optional<fs::path> git_program,
                                         std::optional<git_runtime::GitRuntimeProblem> runtime_problem,
                                         app_store::Store store, std::shared_ptr<JobRegistry> registry,
                                         ProgressSink sink)
    : git_program_(std::move(git_program)),
      runtime_problem_(std::move(runtime_problem)),
      store_(std::move(store)),
      registry_(registry ? std::move(registry) : std::make_shared<JobRegistry>()),
      sink_(std::move(sink)) {}

ProvisioningService::~ProvisioningService() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.cancel->store(true);
  // Each jthread joins as the list goes away.
}

git_domain::Result<fs::path> ProvisioningService::require_git() const {
  if (!git_program_) return std::unexpected(git_runtime::missing_runtime_error(runtime_problem_));
  return *git_program_;
}

void ProvisioningService::reap_finished_workers() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(workers_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        auto next = std::next(it);
        finished.splice(finished.end(), workers_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  // Joined here, outside the lock; each has already finished its work.
}

git_domain::Status ProvisioningService::start_worker(const char* name, const CancelFlag& cancel,
                                                     std::function<void()> body, std::string_view failure_pattern) {
  reap_finished_workers();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([name, done, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
      done->store(true);
    });
    std::lock_guard lock(workers_mutex_);
    workers_.push_back(Worker{std::move(thread), done, cancel});
  } catch (const std::system_error& error) {
    return std::unexpected(KvrError::store(fill(failure_pattern, {error.what()})));
  }
  return {};
}

git_domain::Result<std::string> ProvisioningService::clone_start(const CloneJobRequest& request) {
  auto git = require_git();
  if (!git) return std::unexpected(git.error());
  if (auto ok = validate_clone_request(request); !ok) return std::unexpected(ok.error());

  const auto job_id = new_job_id();
  auto guard = std::make_shared<JobGuard>(JobRegistry::begin(registry_, job_id));
  auto cancel = guard->flag();
  auto body = [git_program = *git, request, cancel, sink = sink_, store = store_, guard, job_id]() mutable {
    auto progress = [&](std::optional<std::string> phase, std::optional<std::uint32_t> percent,
                        std::optional<std::string> message) {
      auto event = report(job_id, "clone", "running");
      event.phase = std::move(phase);
      event.percent = percent;
      event.message = std::move(message);
      emit(sink, std::move(event));
    };
    auto cloned = run_clone(git_program, request, *cancel, progress);
    if (!cloned) {
      if (cloned.error().code() == kCancelCode) {
        emit(sink, report(job_id, "clone", "cancelled"));
      } else {
        auto event = report(job_id, "clone", "failed");
        event.error = cloned.error();
        emit(sink, std::move(event));
      }
    } else {
      auto destination = std::move(*cloned);
      auto added = [&]() -> git_domain::Result<git_domain::Repository> {
        auto opened = repo_discovery::open_path(git_program, destination.path());
        if (!opened) return std::unexpected(opened.error());
        return repo_discovery::Catalogue(store).add(*opened);
      }();
      if (!added) {
        destination.discard();
        auto event = report(job_id, "clone", "failed");
        event.error = added.error();
        emit(sink, std::move(event));
      } else {
        destination.release();
        auto event = report(job_id, "clone", "succeeded");
        event.percent = 100;
        event.repository = std::move(*added);
        emit(sink, std::move(event));
      }
    }
    guard->release();
  };
  if (auto ok = start_worker("kovra-clone", cancel, std::move(body), "cannot start the clone: {}"); !ok) {
    registry_->finish(job_id);
    return std::unexpected(ok.error());
  }
  return job_id;
}

git_domain::Result<std::string> ProvisioningService::discover_start(const DiscoverJobRequest& request) {
  if (auto root = validate_discover_root(request); !root) return std::unexpected(root.error());
  auto records = repo_discovery::Catalogue(store_).list();
  if (!records) return std::unexpected(records.error());
  std::vector<std::string> known;
  known.reserve(records->size());
  for (const auto& record : *records) known.push_back(record.path_alias);

  const auto job_id = new_job_id();
  auto guard = std::make_shared<JobGuard>(JobRegistry::begin(registry_, job_id));
  auto cancel = guard->flag();
  auto body = [request, known = std::move(known), cancel, sink = sink_, guard, job_id] {
    std::vector<DiscoveredRepositoryDto> pending;
    auto outcome = run_discover(request, known, *cancel, [&](DiscoveredRepositoryDto found) {
      pending.push_back(std::move(found));
      if (pending.size() == kDiscoverBatch) {
        auto event = report(job_id, "discover", "running");
        event.found = std::exchange(pending, {});
        emit(sink, std::move(event));
      }
    });
    if (!outcome) {
      auto event = report(job_id, "discover", "failed");
      event.error = outcome.error();
      emit(sink, std::move(event));
    } else {
      auto event = report(job_id, "discover", outcome->cancelled ? "cancelled" : "succeeded");
      event.found = std::move(pending);
      event.phase = scan_note(*outcome);
      emit(sink, std::move(event));
    }
    guard->release();
  };
  if (auto ok = start_worker("kovra-discover", cancel, std::move(body), "cannot start the scan: {}"); !ok) {
    registry_->finish(job_id);
    return std::unexpected(ok.error());
  }
  return job_id;
}

git_domain::Result<git_domain::Repository> ProvisioningService::create(const CreateJobRequest& request) {
  auto git = require_git();
  if (!git) return std::unexpected(git.error());
  auto destination = run_create(*git, request);
  if (!destination) return std::unexpected(destination.error());
  auto opened = repo_discovery::open_path(*git, destination->path());
  if (!opened) return std::unexpected(opened.error());  // dropping the destination removes the folder
  auto added = repo_discovery::Catalogue(store_).add(*opened);
  if (!added) return std::unexpected(added.error());
  destination->release();
  return std::move(*added);
}

bool ProvisioningService::cancel(const std::string& job_id) { return registry_->cancel(job_id); }

}  // namespace app_core::provisioning
