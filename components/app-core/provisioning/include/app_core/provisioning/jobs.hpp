#pragma once
// What the clone, create and discover jobs share: the registry of running
// jobs with their cancellation flags, the guard that keeps a job registered
// while its worker runs, the destination folder a job created itself, and
// the rules for folder texts and new folder names.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "git_domain/result.hpp"

namespace app_core::provisioning {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class JobGuard;

// The running clone and discover jobs by identifier, each with the flag that
// asks it to stop. One per application core, shared with the workers. Each
// operation holds the mutex for one map lookup, insertion or removal.
class JobRegistry {
 public:
  // A new cleared flag under the identifier, replacing any earlier entry.
  CancelFlag register_job(const std::string& job_id);
  // Registers the job and gives the guard that unregisters it.
  static JobGuard begin(const std::shared_ptr<JobRegistry>& registry, std::string_view job_id);
  // Raises the job's flag; false when no such job is registered.
  bool cancel(const std::string& job_id);
  void finish(const std::string& job_id);
  [[nodiscard]] bool contains(const std::string& job_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag> jobs_;
};

// The registration of one running job. Made on the calling thread, moved
// into the worker; dropping it removes the job from the registry.
class JobGuard {
 public:
  JobGuard(std::string job_id, std::shared_ptr<JobRegistry> registry, CancelFlag flag)
      : job_id_(std::move(job_id)), registry_(std::move(registry)), flag_(std::move(flag)) {}
  JobGuard(JobGuard&& other) noexcept = default;
  JobGuard& operator=(JobGuard&& other) noexcept;
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard() { release(); }

  [[nodiscard]] const std::string& job_id() const { return job_id_; }
  [[nodiscard]] const CancelFlag& flag() const { return flag_; }
  // Unregisters the job now (also done on destruction).
  void release();

 private:
  std::string job_id_;
  std::shared_ptr<JobRegistry> registry_;
  CancelFlag flag_;
};

// A folder the running job created itself. Dropped while not released, it
// is removed with everything in it (a failed removal is ignored).
class OwnedDestination {
 public:
  // Creates exactly this folder (the parent must exist; mode 0777 before the
  // file-creation mask). An existing path fails with
  // "\"{}\" already exists; choose another name or remove it first".
  static git_domain::Result<OwnedDestination> claim(const std::filesystem::path& path);

  OwnedDestination(OwnedDestination&& other) noexcept;
  OwnedDestination& operator=(OwnedDestination&& other) noexcept;
  OwnedDestination(const OwnedDestination&) = delete;
  OwnedDestination& operator=(const OwnedDestination&) = delete;
  ~OwnedDestination();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Keeps the folder when this goes away; gives its path.
  std::filesystem::path release();
  // Removes the folder now unless it was released.
  void discard();

 private:
  explicit OwnedDestination(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool released_ = false;
};

// "job-" and a random version-4 UUID.
std::string new_job_id();

// Trims the text and expands a leading "~" or "~/" with HOME (else
// USERPROFILE); anything else, and "~user", is returned trimmed.
std::filesystem::path expand_home(std::string_view text);
// The path must be a folder (links followed). Refused access gives
// `path_permission_denied`; anything else `invalid_input` with `label`.
git_domain::Status require_existing_dir(const std::filesystem::path& path, std::string_view label);
// The existing parent folder a new repository goes into, canonical when it
// can be made so.
git_domain::Result<std::filesystem::path> resolve_existing_parent(std::string_view text);
// A single, usable folder name (checked on the trimmed text).
git_domain::Status validate_new_directory_name(std::string_view text);

}  // namespace app_core::provisioning
