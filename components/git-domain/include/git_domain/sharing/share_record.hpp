#pragma once
// One share as the sharing service reports it, and one entry of the share
// list returned to the interface. Every value comes from the service and is
// written back unchanged: to the interface and into the share cache.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "git_domain/provider_kind.hpp"
#include "git_domain/sharing/authorization_propagation.hpp"
#include "git_domain/sharing/opaque_share.hpp"
#include "git_domain/sharing/share_sync.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

struct Share {
  std::string id;
  std::string org_id;
  std::string slug;
  std::string name;
  std::string provider_repository_id;
  std::string instance_origin;
  ProviderKind provider = ProviderKind::Github;
  std::string source_branch;
  std::optional<std::string> root_path;  // absent: the repository root
  ShareMode mode = ShareMode::ReadOnly;
  ShareRecipientPushTarget recipient_push_target = ShareRecipientPushTarget::PullRequest;  // default when missing
  ShareStatus status = ShareStatus::Creating;
  std::optional<std::string> status_detail;  // "retired" with status revoked marks a retired share
  ShareHistoryPolicy history_policy = ShareHistoryPolicy::Snapshot;
  std::uint32_t latest_rules_generation = 0;
  std::uint32_t active_rules_generation = 0;
  std::uint32_t policy_generation = 0;
  std::uint32_t authorization_generation = 0;
  std::uint32_t backend_generation = 0;
  std::uint32_t source_authority_generation = 0;
  ShareAuthorizationPropagation authorization_propagation;
  std::string default_branch;
  std::string clone_url;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> revoked_at;
  ShareSyncStatus sync;
  ShareCounts counts;
  std::vector<ShareBranch> branches;  // empty when the service leaves the key out
  friend bool operator==(const Share&, const Share&) = default;
};

// One entry of the share list: a share seen in full, or only in outline.
// Written as {"kind":"full"|"opaque","share":{...}}; never read.
struct ShareListEntry {
  std::variant<Share, OpaqueShare> share;
  friend bool operator==(const ShareListEntry&, const ShareListEntry&) = default;
};

// The share list reply: every readable share in the service's order, then
// every outline in the order of the service's outline list.
std::vector<ShareListEntry> share_list_entries(std::vector<Share> shares, std::vector<OpaqueShare> opaque);

}  // namespace git_domain::sharing_types

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::Share> {
  using R = git_domain::sharing_types::Share;
  static constexpr std::string_view name = "Share";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("orgId", &R::org_id), field("slug", &R::slug), field("name", &R::name),
      field("providerRepositoryId", &R::provider_repository_id), field("instanceOrigin", &R::instance_origin),
      field("provider", &R::provider), field("sourceBranch", &R::source_branch),
      field("rootPath", &R::root_path, WhenAbsent::Null), field("mode", &R::mode),
      field("recipientPushTarget", &R::recipient_push_target, WhenAbsent::Always, WhenMissing::Default),
      field("status", &R::status), field("statusDetail", &R::status_detail, WhenAbsent::Null),
      field("historyPolicy", &R::history_policy), field("latestRulesGeneration", &R::latest_rules_generation),
      field("activeRulesGeneration", &R::active_rules_generation), field("policyGeneration", &R::policy_generation),
      field("authorizationGeneration", &R::authorization_generation),
      field("backendGeneration", &R::backend_generation),
      field("sourceAuthorityGeneration", &R::source_authority_generation),
      field("authorizationPropagation", &R::authorization_propagation), field("defaultBranch", &R::default_branch),
      field("cloneUrl", &R::clone_url), field("createdBy", &R::created_by), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at), field("revokedAt", &R::revoked_at, WhenAbsent::Null),
      field("sync", &R::sync), field("counts", &R::counts),
      field("branches", &R::branches, WhenAbsent::Always, WhenMissing::Default));
};

template <>
struct git_domain::json::Codec<git_domain::sharing_types::ShareListEntry> {
  static constexpr std::string_view expecting = "ShareListEntry";
  static Json write(const git_domain::sharing_types::ShareListEntry& entry);
};
