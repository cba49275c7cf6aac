/*
 * Turns job progress events into JSON objects. Job id, kind and state are written every time, the
 * other keys only when their value is set, so a reader must expect them to be missing.
 */
#include "app_core/provisioning/progress_event.hpp"

#include "git_domain/record.hpp"

namespace app_core::provisioning {

namespace json = git_domain::json;

json::Json to_json(const DiscoveredRepositoryDto& found) {
  json::Json item = json::Json::object();
  item["path"] = found.path;
  item["name"] = found.name;
  item["isBare"] = found.is_bare;
  item["alreadyAdded"] = found.already_added;
  return item;
}

json::Json to_json(const ProvisioningProgressEvent& event) {
  json::Json out = json::Json::object();
  out["jobId"] = event.job_id;
  out["kind"] = event.kind;
  out["state"] = event.state;
  if (event.phase) out["phase"] = *event.phase;
  // Tests presence, not value: a percent of 0 is still written.
  if (event.percent) out["percent"] = *event.percent;
  if (event.message) out["message"] = *event.message;
  // A list that is set but empty gives "found": [], unlike an unset one, which leaves the key out.
  if (event.found) {
    json::Json list = json::Json::array();
    for (const auto& found : *event.found) list.push_back(to_json(found));
    out["found"] = std::move(list);
  }
  if (event.error) out["error"] = event.error->to_json();
  if (event.repository) out["repository"] = json::to_json(*event.repository);
  return out;
}

// Fills just the three fields that are always written; callers add the optional ones afterwards.
ProvisioningProgressEvent report(const std::string& job_id, std::string kind, std::string state) {
  ProvisioningProgressEvent event;
  event.job_id = job_id;
  event.kind = std::move(kind);
  event.state = std::move(state);
  return event;
}

}  // namespace app_core::provisioning
