#pragma once
// Pieces shared by the history, commit and comparison reads of GitCli.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_native_adapter::history_detail {

// The "--format=" value of every commit-list read: a 0x1E byte starts each
// record and 0x1F separates its thirteen fields (id, short id, subject, body,
// author name and e-mail, committer name and e-mail, author and committer
// dates, parents, decorations, signature letter).
inline constexpr std::string_view kLogFormat =
    "--format=%x1e%H%x1f%h%x1f%s%x1f%b%x1f%an%x1f%ae%x1f%cn%x1f%ce%x1f%aI%x1f%cI%x1f%P%x1f%D%x1f%G?";

// "-c" assignments that put back the user's own signature-verification
// programs wherever the repository's configuration names one. Reading the
// signature letter of a signed commit runs that program, and a repository
// that arrived from elsewhere must not choose what runs when its history is
// merely listed. Empty when the repository sets none.
git_domain::Result<std::vector<std::string>> signature_program_overrides(const GitCli& git);

// Runs a commit-list read (strict, 30 s, 8 MiB) with those overrides in
// front of `args` (which start with the subcommand).
git_domain::Result<GitOutput> run_commit_list(const GitCli& git, std::vector<std::string> args,
                                              bool literal_pathspecs = false);

// The first line of `text` (without its line end), trimmed.
std::string first_line_trimmed(std::string_view text);

// `rev-parse --verify --end-of-options <spec>` run tolerantly: the full
// object id it printed, or none when git refused or printed something else.
git_domain::Result<std::optional<std::string>> verify_full_oid(const GitCli& git, std::string_view spec);

}  // namespace git_native_adapter::history_detail
