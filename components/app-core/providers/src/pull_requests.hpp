#pragma once
// Helpers of the pull-request list of device-held connections: a detail read
// that falls back to the list entry, GitHub checks that tolerate a failed
// read, and the key of the cached list.

#include <string>
#include <string_view>
#include <vector>

#include "app_core/providers/provider_service.hpp"
#include "git_domain/collaboration/provider_repository.hpp"
#include "git_domain/collaboration/pull_request.hpp"
#include "git_domain/json.hpp"
#include "git_domain/result.hpp"

namespace app_core::providers {

inline constexpr std::size_t kLocalPullRequestLimit = 12;

// The value read, or a copy of `fallback` with `partial` set.
git_domain::json::Value read_or_partial(git_domain::Result<git_domain::json::Value> read, bool& partial,
                                        const git_domain::json::Value& fallback);
// Check runs then commit statuses; a failed read counts as empty and sets `partial`.
std::vector<git_domain::collaboration::CheckRun> map_github_checks_or_partial(
    git_domain::Result<std::vector<git_domain::json::Value>> runs,
    git_domain::Result<std::vector<git_domain::json::Value>> statuses, bool& partial);
// "prs:{connection}:{repository}:{remote}:{provider repository}".
std::string prs_cache_key(const git_domain::collaboration::RepositoryProviderLink& link,
                          std::string_view connection_id);

}  // namespace app_core::providers
