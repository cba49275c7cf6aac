#pragma once
// The support bundle: a folder the user can read and then send to support,
// holding the environment report, the newest doctor reports, copies of the
// most recent log files and a manifest. Every part passes the secret scanner
// before it is written, and on request path redaction (repository folders to
// "<repo>", the home folder to "~").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_domain/redaction.hpp"
#include "git_domain/result.hpp"

namespace telemetry {

struct BundleInput {
  std::string app_version;
  std::string git_version;  // "unknown" without a Git runtime
  std::vector<std::filesystem::path> log_files;
  std::optional<git_domain::redaction::PathRedaction> path_redaction;  // only when asked for
  nlohmann::json environment;
  std::optional<nlohmann::json> doctor_report;
};

struct BundleOutput {
  std::filesystem::path folder;
  std::vector<std::string> files;  // relative to `folder`, in writing order
  std::uint32_t redactions = 0;    // secret-shaped values replaced, all parts together
};

inline constexpr std::string_view kNoteWithPathRedaction =
    "Support bundle (§20): no source code, diffs, patches or file contents. Every part passed the secret scanner "
    "before writing, `redactions` is the number of secret-shaped values replaced. Path redaction was requested: "
    "catalogued repository paths were replaced with <repo> and your home directory with ~. A path under neither (a "
    "worktree on another volume, for example) can still appear. Read this bundle before sending it; see "
    "docs/support.md.";
inline constexpr std::string_view kNoteWithoutPathRedaction =
    "Support bundle (§20): no source code, diffs, patches or file contents. Every part passed the secret scanner "
    "before writing, `redactions` is the number of secret-shaped values replaced. Absolute filesystem paths are NOT "
    "redacted here: environment.json carries the path of every Git runtime found, and Doctor findings carry the "
    "paths of registered worktrees. Read this bundle before sending it; see docs/support.md.";

// Writes "doctor-report.json" (when there is a report), "environment.json",
// "logs/<name>" per log file and "manifest.json" into
// `output_folder`/"support-bundle-<stamp>". A failure part-way leaves the
// parts written so far and no manifest.
git_domain::Result<BundleOutput> generate_support_bundle(const std::filesystem::path& output_folder,
                                                         const BundleInput& input);

}  // namespace telemetry
