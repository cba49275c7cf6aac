#pragma once
// Creating a new repository: a new folder under an existing parent, `git
// init` with the chosen first branch, an optional README, ignore file and
// licence, and an optional first commit. Runs on the caller's thread; a
// failure leaves no new folder behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/provisioning/jobs.hpp"
#include "app_core/provisioning/requests.hpp"
#include "git_domain/result.hpp"

namespace app_core::scaffold {

struct ScaffoldFile {
  std::string path;  // relative to the new folder
  std::string contents;

  friend bool operator==(const ScaffoldFile&, const ScaffoldFile&) = default;
};

// At most "README.md", ".gitignore" and "LICENSE", in that order.
using ScaffoldFiles = std::vector<ScaffoldFile>;

// The files a new repository starts with. An unknown ignore template or
// licence is refused.
git_domain::Result<ScaffoldFiles> resolve(std::string_view folder_name, bool readme,
                                          const std::optional<std::string>& gitignore,
                                          const std::optional<std::string>& license, std::string_view year,
                                          std::string_view holder);

// The calendar year (UTC) of a time given as whole seconds since 1970.
std::int64_t year_of(std::int64_t unix_seconds);

}  // namespace app_core::scaffold

namespace app_core::provisioning {

// Makes the folder and the repository. On success the folder is still
// owned, so that the caller can discard it when cataloguing fails.
git_domain::Result<OwnedDestination> run_create(const std::filesystem::path& git_program,
                                                const CreateJobRequest& request);

}  // namespace app_core::provisioning
