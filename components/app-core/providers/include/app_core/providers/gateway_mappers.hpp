#pragma once
// Records from the cloud gateway's own JSON.
//
// The cloud service's provider gateway answers in its own shapes; these pure
// functions turn them into the shared provider records. Members that
// identify, name, date or classify a record are required; fields the gateway
// does not send get fixed values. Every refusal is KVR-CLOUD-0510 and the
// first failing check (or list element) ends the mapping.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_domain/collaboration/provider_connection.hpp"
#include "git_domain/collaboration/provider_repository.hpp"
#include "git_domain/collaboration/pull_request.hpp"
#include "git_domain/result.hpp"

namespace app_core {

using GatewayJson = nlohmann::json;

struct ProviderPageMetadata {
  std::vector<git_domain::collaboration::ProviderWarning> warnings;
  std::optional<std::string> cached_at;
  git_domain::collaboration::ProviderDataFreshness freshness = git_domain::collaboration::ProviderDataFreshness::Live;
  bool partial = false;
};

// The member's string as received when it is a string with non-blank text,
// else KVR-CLOUD-0510 "the {context} carried no valid {key}".
git_domain::Result<std::string> gateway_required_string(const GatewayJson& value, std::string_view key,
                                                        std::string_view context);

git_domain::Result<git_domain::collaboration::ProviderConnection> gateway_provider_connection(
    const GatewayJson& connection);
git_domain::Result<std::optional<git_domain::collaboration::ProviderAppInstallation>> gateway_app_installation(
    const GatewayJson& connection);
git_domain::Result<git_domain::collaboration::ProviderConnectionState> gateway_connection_state(std::string_view state);
git_domain::Result<git_domain::collaboration::ProviderRepository> gateway_provider_repository(
    const GatewayJson& repository);
git_domain::Result<git_domain::Person> gateway_person(const GatewayJson& person, std::string_view context);
std::optional<git_domain::collaboration::CheckState> gateway_check_state(std::string_view state);
git_domain::Result<git_domain::collaboration::PullRequest> gateway_pull_request(std::string_view repository_id,
                                                                                const GatewayJson& pull_request);
git_domain::Result<std::vector<git_domain::collaboration::PrComment>> gateway_pull_request_activity(
    const GatewayJson& page, std::uint64_t number);
git_domain::Result<ProviderPageMetadata> gateway_provider_page_metadata(const GatewayJson& page,
                                                                        std::string_view context);
git_domain::collaboration::ProviderWarning bounded_provider_warning(std::string_view summary);
// Appends each warning unless one with the same code and summary is held.
void append_provider_warnings(std::vector<git_domain::collaboration::ProviderWarning>& target,
                              const std::vector<git_domain::collaboration::ProviderWarning>& more);

// Sorts by createdAt text, byte order, keeping collection order among equals.
void sort_comments_by_created_at(std::vector<git_domain::collaboration::PrComment>& comments);

}  // namespace app_core
