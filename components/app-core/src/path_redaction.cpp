/*
 * Collects the local path strings to hide, from the repository catalogue and the environment, and
 * reads one updater switch from the settings table under the store's lock.
 */
#include "path_redaction.hpp"

#include <cstdlib>

#include "app_store/sqlite.hpp"
#include "git_domain/text.hpp"

namespace app_core {

git_domain::Result<std::optional<git_domain::redaction::PathRedaction>> path_redaction(
    const repo_discovery::Catalogue& catalogue, bool redact) {
  if (!redact) return std::optional<git_domain::redaction::PathRedaction>();
  KVR_TRY(auto repositories, catalogue.list());
  git_domain::redaction::PathRedaction redaction;
  redaction.paths.reserve(repositories.size());
  for (const auto& repository : repositories) redaction.paths.push_back(repository.path_alias);
  // An unset HOME gives null, and one that is not valid UTF-8 is passed over; the repository paths
  // are still returned either way.
  if (const char* home = std::getenv("HOME"); home != nullptr && git_domain::text::is_valid_utf8(home)) {
    redaction.home = std::string(home);
  }
  return std::optional(std::move(redaction));
}

bool update_auto_check(const app_store::Store& store) {
  auto guard = store.lock();
  if (!guard) return true;
  auto stmt = app_store::prepare(guard->connection(),
                                 "SELECT value FROM settings WHERE group_id = 'updates' AND key = 'autoCheck'");
  if (!stmt) return true;
  auto row = stmt->step();
  // A failed step and a missing row both count as on.
  if (!row || !*row) return true;
  auto value = stmt->optional_text(0);
  if (!value || !*value) return true;
  // Exact match, so "False" or "0" still means on.
  return **value != "false";
}

}  // namespace app_core
