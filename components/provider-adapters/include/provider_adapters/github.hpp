#pragma once
// The GitHub REST interface and GitHub's OAuth device flow, and the mappers
// from GitHub's JSON to the provider and pull-request records.
//
// Each operation is one request (one page) through the provider HTTP client;
// the adapter keeps no state besides its two clients and may be shared by
// the worker threads that load pull-request details in parallel.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/collaboration/provider_repository.hpp"
#include "git_domain/collaboration/pull_request.hpp"
#include "git_domain/json.hpp"
#include "git_domain/result.hpp"
#include "provider_adapters/http/http_client.hpp"
#include "provider_adapters/provider_identity.hpp"

namespace provider_adapters::github {

using git_domain::json::Value;

// The variable that holds the OAuth client id for device sign-in.
inline constexpr std::string_view kClientIdVariable = "TARNWICK_DESKTOP_PROVIDER_GITHUB_DEVICE_OAUTH_CLIENT_ID";

struct DeviceFlowStart {
  std::string flow_id;  // "df-" and a new UUID
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t interval = 5;
  std::uint64_t expires_in = 900;
};

struct DevicePoll {
  enum class Kind { Pending, SlowDown, Granted, Expired, Denied } kind = Kind::Pending;
  std::string access_token;  // set for Granted only; a secret
};

// The client id from the environment: absent when unset, empty or not UTF-8.
std::optional<std::string> github_client_id();

class GitHub {
 public:
  static GitHub make(std::string_view api_base_url, std::string_view web_base_url, std::optional<std::string> token);
  static GitHub make(std::string_view api_base_url, std::string_view web_base_url, std::optional<std::string> token,
                     http::Sleeper sleeper);

  git_domain::Result<DeviceFlowStart> device_start(std::string_view client_id) const;
  git_domain::Result<DevicePoll> device_poll(std::string_view client_id, std::string_view device_code) const;
  git_domain::Result<ProviderIdentity> user_profile() const;
  git_domain::Result<std::vector<std::string>> orgs() const;
  git_domain::Result<git_domain::collaboration::ProviderRepositoryPage> repositories(
      const std::optional<std::string>& cursor, std::uint32_t limit) const;
  git_domain::Result<git_domain::collaboration::ProviderRepository> repository(std::string_view owner,
                                                                               std::string_view name) const;
  git_domain::Result<RawRequestPage> list_prs(std::string_view owner, std::string_view name, std::string_view state,
                                              std::uint64_t limit) const;
  git_domain::Result<Value> pr(std::string_view owner, std::string_view name, std::uint64_t number) const;
  git_domain::Result<std::vector<Value>> reviews(std::string_view owner, std::string_view name,
                                                 std::uint64_t number) const;
  git_domain::Result<std::vector<Value>> issue_comments(std::string_view owner, std::string_view name,
                                                        std::uint64_t number) const;
  git_domain::Result<std::vector<Value>> review_comments(std::string_view owner, std::string_view name,
                                                         std::uint64_t number) const;
  git_domain::Result<std::vector<Value>> check_runs(std::string_view owner, std::string_view name,
                                                    std::string_view commit) const;
  git_domain::Result<std::vector<Value>> commit_status(std::string_view owner, std::string_view name,
                                                       std::string_view commit) const;

 private:
  GitHub(http::HttpClient api, http::HttpClient web) : api_(std::move(api)), web_(std::move(web)) {}
  git_domain::Result<Value> get_json(const std::string& target) const;
  // "/repos/{owner}/{name}" with both parts percent-encoded.
  static std::string repo_path(std::string_view owner, std::string_view name);

  http::HttpClient api_;
  http::HttpClient web_;
};

// ---- mappers: never fail; missing or mistyped members take their defaults ----

git_domain::Person person(const Value& user);
git_domain::collaboration::ProviderRepository map_repository(const Value& repo);
git_domain::collaboration::PullRequest map_pull_request(std::string_view repository_id, const Value& pr,
                                                        const std::vector<Value>& reviews,
                                                        std::vector<git_domain::collaboration::CheckRun> checks,
                                                        std::string_view scan_text);
std::vector<git_domain::collaboration::PrReviewer> reviewers_of(const std::vector<Value>& reviews);
git_domain::collaboration::ReviewDecision review_decision_of(const std::vector<Value>& reviews);
git_domain::collaboration::PrComment map_issue_comment(const Value& comment, std::uint64_t pr_number);
git_domain::collaboration::PrComment map_review_comment(const Value& comment, std::uint64_t pr_number);
std::vector<git_domain::collaboration::CheckRun> map_check_runs(const std::vector<Value>& runs,
                                                                const std::optional<std::string>& cached_at);
std::vector<git_domain::collaboration::CheckRun> map_commit_statuses(const std::vector<Value>& statuses,
                                                                     const std::optional<std::string>& cached_at);

}  // namespace provider_adapters::github

namespace provider_adapters::gitlab {
// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_" and "~".
std::string url_encode(std::string_view text);
// url_encode for one path segment: also spells a lone "." or ".." with %2E, so
// that the segment cannot climb the path it is inserted into.
std::string path_segment(std::string_view text);
}  // namespace provider_adapters::gitlab
