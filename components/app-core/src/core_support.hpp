#pragma once
// Small helpers shared by several of the core's source files.

#include <filesystem>
#include <string>
#include <system_error>

#include "git_domain/flight/notification.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/result.hpp"
#include "repo_discovery/catalogue.hpp"

namespace app_core::detail {

// Refuses a repository id the catalogue does not hold.
inline git_domain::Status require_catalogued(const repo_discovery::Catalogue& catalogue,
                                             const std::string& repository_id) {
  auto record = catalogue.get(repository_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(git_domain::KvrError::repo_not_found(repository_id));
  return {};
}

// The system's folder for temporary files, "/tmp" when it cannot be told.
inline std::filesystem::path temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

// A notice about recovery data that retention or removal let go of.
git_domain::flight::AppNotification retention_notification(std::string title, std::string body);

}  // namespace app_core::detail
