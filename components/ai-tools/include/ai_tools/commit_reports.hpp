#pragma once
// Saved commit reports: one JSON file per explained commit, named by the
// commit's full object id, in "kovra/ai-reports" inside the repository's
// common Git directory (so every worktree shares them). A saved report is
// served again without a model call; it never leaves the device.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "git_domain/record.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace ai_tools {

struct StoredCommitReport {
  std::uint8_t version = 1;
  std::string oid;
  nlohmann::json explanation;
};

// The largest report file that is read; a real report is a few kilobytes.
inline constexpr std::uint64_t kMaxReportBytes = 1024 * 1024;

// A report read back from disk carries "origin": "saved-report" beside the
// response's own keys; a fresh answer has no such key.
inline constexpr std::string_view kReportOriginKey = "origin";
inline constexpr std::string_view kReportOriginSaved = "saved-report";

// Whether a value has the exact shape of an explanation response: the eight
// keys with their types, the fixed feature and label, a known provider and
// the eight lists of the result. Anything else found in a report file is
// not served.
bool is_explanation_response(const nlohmann::json& value);

// True for 40 or 64 hexadecimal digits (either case): the only names a
// report file is ever given.
bool is_full_object_id(std::string_view oid);

// The full object id of the commit a revision text names (a tag is peeled).
git_domain::Result<std::string> resolve_commit_oid(const git_native_adapter::GitCli& git, std::string_view commit);

git_domain::Result<std::filesystem::path> report_cache_path(const git_native_adapter::GitCli& git,
                                                            std::string_view oid);

// Writes the report atomically: readers see the old complete file or the new
// complete one, never a part. The "kovra" and "ai-reports" folders must be
// plain folders, not links; a folder that cannot be flushed after the rename
// does not fail the save.
git_domain::Status save_commit_report(const git_native_adapter::GitCli& git, std::string_view oid,
                                      const nlohmann::json& explanation);

// The saved explanation of the commit a revision text names, marked with its
// origin; none when no usable report exists (missing, behind a linked folder, not a regular file,
// over the size cap, unreadable JSON, another version or id, not the shape
// of an explanation response).
git_domain::Result<std::optional<nlohmann::json>> load_saved_commit_report(const git_native_adapter::GitCli& git,
                                                                           std::string_view commit);

// The error of every failed storage step ("created", "encoded", "saved" or
// "read").
git_domain::KvrError report_cache_error(std::string_view step, std::string_view cause);

}  // namespace ai_tools

template <>
struct git_domain::json::RecordTraits<ai_tools::StoredCommitReport> {
  static constexpr std::string_view name = "StoredCommitReport";
  static constexpr auto fields = std::make_tuple(field("version", &ai_tools::StoredCommitReport::version),
                                                 field("oid", &ai_tools::StoredCommitReport::oid),
                                                 field("explanation", &ai_tools::StoredCommitReport::explanation));
};
