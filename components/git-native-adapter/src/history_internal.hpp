#pragma once
// Pieces shared by the history, commit and comparison reads of GitCli.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"
#include "git_engine/log_parser.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_native_adapter::history_detail {

// The "--format=" value of every commit-list read, always used with "-z"
// (see git_engine/log_parser.hpp).
inline constexpr std::string_view kLogFormat = parsers::kLogRecordFormat;

// Runs a commit-list read (strict, 30 s, 8 MiB); `args` start with the
// subcommand.
git_domain::Result<GitOutput> run_commit_list(const GitCli& git, std::vector<std::string> args,
                                              bool literal_pathspecs = false);

// The first line of `text` (without its line end), trimmed.
std::string first_line_trimmed(std::string_view text);

// `rev-parse --verify --end-of-options <spec>` run tolerantly: the full
// object id it printed, or none when git refused or printed something else.
git_domain::Result<std::optional<std::string>> verify_full_oid(const GitCli& git, std::string_view spec);

}  // namespace git_native_adapter::history_detail
