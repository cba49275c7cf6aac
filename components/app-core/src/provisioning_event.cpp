/*
 * Turns job progress events into JSON and keeps a cancel flag for each registered job. The mutex
 * guards the map only; the flags are atomic and shared, so a holder can read its flag without the
 * lock.
 */
#include "app_core/provisioning_event.hpp"

#include "git_domain/record.hpp"

namespace app_core::provisioning {

namespace json = git_domain::json;

json::Json to_json(const ProvisioningProgressEvent& event) {
  json::Json out = json::Json::object();
  out["jobId"] = event.job_id;
  out["kind"] = event.kind;
  out["state"] = event.state;
  if (event.phase) out["phase"] = *event.phase;
  if (event.percent) out["percent"] = *event.percent;
  if (event.message) out["message"] = *event.message;
  // An empty list is written as "found": [], while an absent one leaves the key out.
  if (event.found) {
    json::Json list = json::Json::array();
    for (const auto& found : *event.found) {
      json::Json item = json::Json::object();
      item["path"] = found.path;
      item["name"] = found.name;
      item["isBare"] = found.is_bare;
      item["alreadyAdded"] = found.already_added;
      list.push_back(std::move(item));
    }
    out["found"] = std::move(list);
  }
  if (event.error) out["error"] = event.error->to_json();
  if (event.repository) out["repository"] = json::to_json(*event.repository);
  return out;
}

std::shared_ptr<std::atomic<bool>> JobRegistry::register_job(const std::string& job_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // Registering an id again replaces its flag, and cancel then reaches only the new one.
  jobs_[job_id] = flag;
  return flag;
}

bool JobRegistry::cancel(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return false;
  it->second->store(true);
  return true;
}

// The holder's shared_ptr keeps the flag alive after this; a later cancel returns false.
void JobRegistry::finish(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(job_id);
}

bool JobRegistry::contains(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.contains(job_id);
}

}  // namespace app_core::provisioning
