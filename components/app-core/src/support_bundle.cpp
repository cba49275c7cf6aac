/*
 * Builds one support bundle from the state kept beside the application database, and treats its
 * sources unequally. A failure in the catalogue listing, the environment report, the path
 * redaction or the final write ends the call with an error, while a doctor report or log folder
 * that cannot be read is just left out. The path helpers derive the log and export folders from
 * the database path, so both move with it.
 */
#include "support_bundle.hpp"

#include <system_error>

#include "environment_info.hpp"
#include "path_redaction.hpp"
#include "app_core/workspace_transfer.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "telemetry/log_writer.hpp"
#include "telemetry/support_bundle.hpp"

namespace app_core {

namespace fs = std::filesystem;
using git_domain::KvrError;

fs::path data_folder(const fs::path& db_path) {
  return db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
}
// The program's own logs, beside its database (not git's logs/ folder).
constexpr std::string_view kLogFolderName = "logs";
fs::path log_folder(const fs::path& db_path) { return data_folder(db_path) / kLogFolderName; }
fs::path exports_folder(const fs::path& db_path) { return data_folder(db_path) / "exports"; }

git_domain::Result<git_domain::doctor::SupportBundleResult> support_bundle_generate(
    const fs::path& db_path, const repo_discovery::Catalogue& catalogue,
    const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
    const std::optional<git_runtime::GitRuntimeProblem>& problem, const DoctorReportLookup& doctor_report,
    bool redact_paths) {
  KVR_TRY(auto repositories, catalogue.list());

  nlohmann::json reports = nlohmann::json::array();
  if (doctor_report) {
    for (const auto& repository : repositories) {
      auto report = doctor_report(repository.id);
      // A failed lookup and a repository without a stored report are both passed over, so the
      // array may be shorter than the catalogue.
      if (!report || !*report) continue;
      reports.push_back(std::move(**report));
    }
  }

  std::vector<fs::path> logs;
  const auto logs_dir = log_folder(db_path);
  std::error_code ec;
  // The error_code overload answers false for a missing or unreadable folder instead of throwing,
  // and the bundle then carries no logs.
  if (fs::is_directory(logs_dir, ec)) {
    if (auto writer = telemetry::LogWriter::create(logs_dir)) logs = writer->recent_files(kSupportBundleLogFiles);
  }

  telemetry::BundleInput input;
  input.app_version = std::string(kAppVersion);
  input.git_version = runtime ? runtime->version : std::string("unknown");
  input.log_files = std::move(logs);
  try {
    // Going through text yields a plain nlohmann::json whatever JSON type to_json returns. Dumping
    // and parsing can both throw, hence the catch.
    input.environment = nlohmann::json::parse(
        git_domain::json::to_json(environment_info_with_runtime(runtime, problem)).dump());
  } catch (const nlohmann::json::exception& e) {
    return git_domain::fail(KvrError::store(std::string("cannot serialize environment: ") + e.what()));
  }
  KVR_TRY(input.path_redaction, path_redaction(catalogue, redact_paths));
  input.doctor_report = std::move(reports);

  KVR_TRY(auto out, telemetry::generate_support_bundle(exports_folder(db_path), input));
  return git_domain::doctor::SupportBundleResult{git_domain::text::utf8_lossy(out.folder.native()),
                                                 std::move(out.files), out.redactions};
}

}  // namespace app_core
