#pragma once
// The clone job: copies a remote repository into a new folder under an
// existing parent folder, turning git's progress lines into phases and
// percentages. The folder is removed again on any failure or cancellation.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/provisioning/jobs.hpp"
#include "app_core/provisioning/requests.hpp"
#include "git_domain/result.hpp"

namespace app_core::provisioning {

// Called on the worker thread with the phase, percent and message of one
// "running" report (each when known).
using CloneProgress = std::function<void(std::optional<std::string> phase, std::optional<std::uint32_t> percent,
                                         std::optional<std::string> message)>;

// The checks made before a job exists: URL, folder name, parent folder and
// that nothing exists at the destination yet.
git_domain::Status validate_clone_request(const CloneJobRequest& request);
// The folder name a URL suggests ("…/project.git/" gives "project").
git_domain::Result<std::string> directory_name_from_url(std::string_view url);
// The clone itself, on the worker thread. On success the new folder is
// still owned, so that the caller can discard it if cataloguing fails.
git_domain::Result<OwnedDestination> run_clone(const std::filesystem::path& git_program, const CloneJobRequest& request,
                                               const std::atomic<bool>& cancel, const CloneProgress& progress);

// "Receiving objects" for "Receiving objects: 45% (450/1000)"; none when the
// line names no known phase.
std::optional<std::string> phase_from_progress(std::string_view line);
// 45 for the same line; none without a "%" after digits or above 100.
std::optional<std::uint32_t> percent_from_progress(std::string_view line);

}  // namespace app_core::provisioning
