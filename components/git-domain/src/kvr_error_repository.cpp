// The catalogue error that carries a record: kept apart from the text-only
// catalogue so that the error type's header stays free of record types.

#include "git_domain/json.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/repository.hpp"

namespace git_domain::error {

KvrError KvrError::duplicate_repo(const Repository& existing) {
  // Details are a generic value, so the record's keys come out in ascending
  // order there; absent optional fields stay absent as in the stored form.
  nlohmann::json details;
  try {
    details = nlohmann::json::parse(json::dump_compact(json::to_json(existing)));
  } catch (const nlohmann::json::exception&) {
    details = nullptr;
  }
  return make("KVR-REPO-DISCOVERY-0002", "This repository is already in the catalogue.",
              "\"" + existing.display_name + "\" at " + existing.path_alias + " is already catalogued as \"" +
                  existing.id + "\".",
              "The existing catalogue entry is unchanged.", "Open the existing entry instead of adding a new one.")
      .with_details(std::move(details));
}

}  // namespace git_domain::error
