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

// True for 40 or 64 hexadecimal digits (either case): the only names a
// report file is ever given.
bool is_full_object_id(std::string_view oid);

// The full object id of the commit a revision text names (a tag is peeled).
git_domain::Result<std::string> resolve_commit_oid(const git_native_adapter::GitCli& git, std::string_view commit);

git_domain::Result<std::filesystem::path> report_cache_path(const git_native_adapter::GitCli& git,
                                                            std::string_view oid);

// Writes the report atomically: readers see the old complete file or the new
// complete one, never a part.
git_domain::Status save_commit_report(const git_native_adapter::GitCli& git, std::string_view oid,
                                      const nlohmann::json& explanation);

// The saved explanation of the commit a revision text names; none when no
// usable report exists (missing, unreadable JSON, another version or id).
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
