/*
 * Keeps a table of running jobs, each with a shared cancel flag, and handles the folders and names
 * such jobs work with. A job starts through begin, whose guard takes the entry out of the table
 * again on release, while cancel raises the flag from elsewhere under the same mutex. A claimed
 * destination folder is deleted with its contents unless release is called on it. The remaining
 * functions turn typed text into paths and refuse unusable ones with an error meant for display.
 */
#include "app_core/provisioning/jobs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"

#include "git_domain/fill.hpp"

namespace app_core::provisioning {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::text::fill;

CancelFlag JobRegistry::register_job(const std::string& job_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // Registering an id that is still present replaces its flag, after which cancel reaches only the
  // newer one, so ids must differ between running jobs.
  jobs_[job_id] = flag;
  return flag;
}

JobGuard JobRegistry::begin(const std::shared_ptr<JobRegistry>& registry, std::string_view job_id) {
  std::string id(job_id);
  auto flag = registry->register_job(id);
  return JobGuard(std::move(id), registry, std::move(flag));
}

bool JobRegistry::cancel(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return false;
  // This only raises the flag; the work stops when its own code reads it. The entry stays until
  // finish, so a repeated cancel also returns true.
  it->second->store(true);
  return true;
}

void JobRegistry::finish(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(job_id);
}

bool JobRegistry::contains(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.contains(job_id);
}

JobGuard& JobGuard::operator=(JobGuard&& other) noexcept {
  if (this != &other) {
    // Finish the job held so far first, or its entry would stay in the registry once the id is
    // overwritten.
    release();
    job_id_ = std::move(other.job_id_);
    registry_ = std::move(other.registry_);
    flag_ = std::move(other.flag_);
  }
  return *this;
}

void JobGuard::release() {
  if (registry_) {
    registry_->finish(job_id_);
    // Dropping the pointer makes a second release do nothing.
    registry_.reset();
  }
}

git_domain::Result<OwnedDestination> OwnedDestination::claim(const fs::path& path) {
  // Creating the folder is itself the existence test, so two claims on one path cannot both
  // succeed. Only the last component is made; a missing parent ends in the second error.
  if (::mkdir(path.c_str(), 0777) != 0) {
    // Copied at once, since later calls may change errno.
    const int err = errno;
    if (err == EEXIST) {
      return std::unexpected(KvrError::invalid_input(
          fill("\"{}\" already exists; choose another name or remove it first", {path.string()})));
    }
    return std::unexpected(KvrError::invalid_input(
        fill("\"{}\" could not be created: {}", {path.string(), std::generic_category().message(err)})));
  }
  return OwnedDestination(path);
}

// The source is marked released, so its destructor leaves the folder to the new owner.
OwnedDestination::OwnedDestination(OwnedDestination&& other) noexcept
    : path_(std::move(other.path_)), released_(std::exchange(other.released_, true)) {}

OwnedDestination& OwnedDestination::operator=(OwnedDestination&& other) noexcept {
  if (this != &other) {
    // The folder held until now is deleted before the other one is taken over.
    discard();
    path_ = std::move(other.path_);
    released_ = std::exchange(other.released_, true);
  }
  return *this;
}

OwnedDestination::~OwnedDestination() { discard(); }

// Call this once the folder should stay; from then on the destructor leaves it alone.
fs::path OwnedDestination::release() {
  released_ = true;
  return path_;
}

void OwnedDestination::discard() {
  if (released_) return;
  released_ = true;
  std::error_code ignored;
  // Removal errors are dropped because the destructor has nobody to report them to.
  fs::remove_all(path_, ignored);
}

std::string new_job_id() { return "job-" + git_domain::new_uuid_v4(); }

// With HOME=/home/u, "~/src" becomes "/home/u/src", while "~bob/src" stays as typed. If neither
// variable is set, the tilde is kept.
fs::path expand_home(std::string_view text) {
  const auto trimmed = git_domain::text::trim(text);
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home != nullptr) {
      if (trimmed == "~") return fs::path(home);
      return fs::path(home) / std::string(trimmed.substr(2));
    }
  }
  return fs::path(std::string(trimmed));
}

git_domain::Status require_existing_dir(const fs::path& path, std::string_view label) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder passes.
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) {
      return std::unexpected(KvrError::path_permission_denied(git_domain::text::utf8_lossy(path.native()),
                                                              std::generic_category().message(err)));
    }
    // Nothing there: say so, rather than that it is not a folder.
    if ((err == ENOENT || err == ENOTDIR) && !path.empty()) {
      return std::unexpected(
          KvrError::invalid_input(fill("\"{}\" does not exist", {git_domain::text::utf8_lossy(path.native())})));
    }
    // The label is the complete message here, used for an empty path, for other stat errors and
    // for something that is not a folder.
    return std::unexpected(KvrError::invalid_input(label));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(KvrError::invalid_input(label));
  return {};
}

git_domain::Result<fs::path> resolve_existing_parent(std::string_view text) {
  if (git_domain::text::trim(text).empty()) {
    return std::unexpected(KvrError::invalid_input("choose a folder to clone into"));
  }
  const auto expanded = expand_home(text);
  if (auto ok = require_existing_dir(expanded, fill("\"{}\" is not an existing folder", {expanded.string()})); !ok) {
    return std::unexpected(ok.error());
  }
  std::error_code ec;
  auto canonical = fs::canonical(expanded, ec);
  // Failing to canonicalize is no error: the folder was just found, so the expanded path is used
  // instead.
  if (ec) return expanded;
  return canonical;
}

// The checks run on the trimmed name but only a status comes back, so the caller must trim the
// text itself before using it.
git_domain::Status validate_new_directory_name(std::string_view text) {
  const auto name = git_domain::text::trim(text);
  if (name.empty()) return std::unexpected(KvrError::invalid_input("a folder name is required"));
  if (name == "." || name == "..") return std::unexpected(KvrError::invalid_input("that folder name is not usable"));
  // Both separators are refused on every platform, so "a/b" and "a\b" fail alike.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      fs::path(std::string(name)).is_absolute()) {
    return std::unexpected(KvrError::invalid_input("the folder name must be a single name, not a path"));
  }
  // A name such as "-x" could be read as an option on a command line.
  if (name.starts_with('-')) return std::unexpected(KvrError::invalid_input("a folder name cannot start with \"-\""));
  return {};
}

}  // namespace app_core::provisioning
