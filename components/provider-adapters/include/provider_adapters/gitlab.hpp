/*
 * Declares the GitLab counterpart of the GitHub adapter as a request object over a single
 * HttpClient, together with free functions that shape the answers. Requests and mapping are
 * separate steps: a caller fetches raw JSON values through the object, then hands them to the
 * mappers. Requests return a Result, while the mappers return bare records and so have no way to
 * report malformed input.
 */
#pragma once
// GitLab's REST interface (version 4) for one provider connection, and the
// mappers from GitLab's JSON to the shared provider and pull-request
// records. A project is named by its full path (group/subgroup/project),
// sent percent-encoded as one path segment. Every request is one page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/collaboration/provider_repository.hpp"
#include "git_domain/collaboration/pull_request.hpp"
#include "git_domain/json.hpp"
#include "git_domain/result.hpp"
#include "provider_adapters/github.hpp"
#include "provider_adapters/http/http_client.hpp"
#include "provider_adapters/provider_identity.hpp"

namespace provider_adapters::gitlab {

using git_domain::json::Value;

class GitLab {
 public:
  static GitLab make(std::string_view base_url, std::optional<std::string> token);
  // The sleeper is the wait function of the underlying HTTP client, so a caller can record
  // rate-limit waits instead of really pausing.
  static GitLab make(std::string_view base_url, std::optional<std::string> token, http::Sleeper sleeper);

  git_domain::Result<ProviderIdentity> user_profile() const;
  git_domain::Result<std::vector<std::string>> groups() const;
  git_domain::Result<git_domain::collaboration::ProviderRepositoryPage> repositories(
      const std::optional<std::string>& cursor, std::uint32_t limit) const;
  // Expects the whole path, as ParsedRemote::full_name builds it: namespace "group/sub" and name
  // "app" give "group/sub/app".
  git_domain::Result<git_domain::collaboration::ProviderRepository> repository(std::string_view project_path) const;
  git_domain::Result<RawRequestPage> list_mrs(std::string_view project_path, std::string_view state,
                                              std::uint64_t limit) const;
  git_domain::Result<Value> mr(std::string_view project_path, std::uint64_t number) const;
  git_domain::Result<std::vector<Value>> mr_notes(std::string_view project_path, std::uint64_t number) const;
  git_domain::Result<std::vector<Value>> pipelines(std::string_view project_path, std::string_view commit) const;

  // The reference points into this adapter and must not outlive it.
  [[nodiscard]] const http::HttpClient& client() const { return client_; }

 private:
  explicit GitLab(http::HttpClient client) : client_(std::move(client)) {}
  git_domain::Result<Value> get_json(const std::string& target) const;

  http::HttpClient client_;
};

git_domain::Result<Value> parse_json(std::string_view body);
git_domain::Person person(const Value& user);
git_domain::collaboration::ProviderRepository map_repository(const Value& project);
// The checks come from a separate request: pipelines are fetched for a commit, turned into check
// runs by map_pipeline and handed over here.
git_domain::collaboration::PullRequest map_merge_request(std::string_view repository_id, const Value& mr,
                                                         std::vector<git_domain::collaboration::CheckRun> checks,
                                                         std::string_view description);
git_domain::collaboration::PrComment map_note(const Value& note, std::uint64_t mr_number);
git_domain::collaboration::CheckRun map_pipeline(const Value& pipeline, const std::optional<std::string>& cached_at);

}  // namespace provider_adapters::gitlab
