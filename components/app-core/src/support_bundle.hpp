#pragma once
// Gathers what a support bundle holds (the newest doctor report of every
// catalogued repository, the three most recent log files, the environment
// report) and has the telemetry bundle writer write it into the "exports"
// folder beside the application database.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_core/provisioning/git_runtime.hpp"
#include "git_domain/doctor/repair.hpp"
#include "git_domain/result.hpp"
#include "repo_discovery/catalogue.hpp"

namespace app_core {

inline constexpr std::size_t kSupportBundleLogFiles = 3;

// The newest stored health report of a repository as JSON (null when it
// cannot be turned into JSON), none before the first scan.
using DoctorReportLookup =
    std::function<git_domain::Result<std::optional<nlohmann::json>>(const std::string& repository_id)>;

// The folder holding the database file ("." when the path has none), and
// the log and output folders inside it.
std::filesystem::path data_folder(const std::filesystem::path& db_path);
std::filesystem::path log_folder(const std::filesystem::path& db_path);
std::filesystem::path exports_folder(const std::filesystem::path& db_path);

git_domain::Result<git_domain::doctor::SupportBundleResult> support_bundle_generate(
    const std::filesystem::path& db_path, const repo_discovery::Catalogue& catalogue,
    const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
    const std::optional<git_runtime::GitRuntimeProblem>& problem, const DoctorReportLookup& doctor_report,
    bool redact_paths);

}  // namespace app_core
