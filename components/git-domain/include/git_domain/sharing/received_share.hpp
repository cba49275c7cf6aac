/*
 * Holds plain value structs, each with a RecordTraits specialisation below it whose tuple pairs
 * JSON keys with member pointers. ReceivedShare is the outer record: it nests
 * ReceivedShareIntegration, which holds the pushed branches, and takes its token type and grant
 * enums from share_grant.hpp. ReceivedShareBranch is also embedded in ShareContribution, so a
 * change to its members reaches the owner's view as well. The structs only carry data; no rule
 * between their members is enforced here.
 */
#pragma once
// A share as its recipient sees it: one record per grant that gives the
// signed-in account access, with the branches the recipient pushed back.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/sharing/share_grant.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace git_domain::sharing_types {

// One branch a recipient pushed. `state` is the service's free text.
struct ReceivedShareBranch {
  std::string branch;
  std::string state;
  // Times are plain strings in these records, so == compares their text and two spellings of one
  // instant count as different.
  std::string pushed_at;
  std::string updated_at;
  std::optional<std::string> reason_code;
  std::optional<std::string> provider_pr_url;
  friend bool operator==(const ReceivedShareBranch&, const ReceivedShareBranch&) = default;
};

// A struct around the list rather than a bare list, so the JSON nests as
// "integration":{"branches":[...]}.
struct ReceivedShareIntegration {
  std::vector<ReceivedShareBranch> branches;
  friend bool operator==(const ReceivedShareIntegration&, const ReceivedShareIntegration&) = default;
};

struct ReceivedShare {
  std::string share_id;
  std::string grant_id;
  std::string org_id;
  std::string name;
  std::string slug;
  std::string clone_url;
  std::string default_branch;
  ShareMode mode = ShareMode::ReadOnly;
  // This initialiser is also what a record without the key ends up with, so changing it changes
  // how such records are understood.
  ShareRecipientPushTarget recipient_push_target = ShareRecipientPushTarget::PullRequest;  // default when missing
  ShareStatus share_status = ShareStatus::Creating;
  bool serving = false;
  ShareGrantRole role = ShareGrantRole::Read;
  ShareGrantStatus grant_status = ShareGrantStatus::Invited;
  std::optional<std::string> expires_at;
  // Carried beside expires_at as its own value; nothing here derives one from the other.
  bool expired = false;
  std::string granted_at;
  std::optional<std::string> last_access_at;
  std::vector<ShareGrantToken> tokens;
  ReceivedShareIntegration integration;
  // Memberwise, and the vectors compare in order: the same tokens listed in another order make two
  // records unequal.
  friend bool operator==(const ReceivedShare&, const ReceivedShare&) = default;
};

}  // namespace git_domain::sharing_types

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ReceivedShareBranch> {
  using R = git_domain::sharing_types::ReceivedShareBranch;
  static constexpr std::string_view name = "ReceivedShareBranch";
  static constexpr auto fields = std::make_tuple(
      field("branch", &R::branch), field("state", &R::state), field("pushedAt", &R::pushed_at),
      field("updatedAt", &R::updated_at), field("reasonCode", &R::reason_code, WhenAbsent::Null),
      field("providerPrUrl", &R::provider_pr_url, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ReceivedShareIntegration> {
  using R = git_domain::sharing_types::ReceivedShareIntegration;
  static constexpr std::string_view name = "ReceivedShareIntegration";
  static constexpr auto fields = std::make_tuple(field("branches", &R::branches));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ReceivedShare> {
  using R = git_domain::sharing_types::ReceivedShare;
  static constexpr std::string_view name = "ReceivedShare";
  // Keys and members are paired by hand. Swapping two members of the same type, such as share_id
  // and grant_id, still compiles, and a member left out of the tuple still takes part in == but
  // has no key.
  static constexpr auto fields = std::make_tuple(
      field("shareId", &R::share_id), field("grantId", &R::grant_id), field("orgId", &R::org_id),
      field("name", &R::name), field("slug", &R::slug), field("cloneUrl", &R::clone_url),
      field("defaultBranch", &R::default_branch), field("mode", &R::mode),
      field("recipientPushTarget", &R::recipient_push_target, WhenAbsent::Always, WhenMissing::Default),
      field("shareStatus", &R::share_status), field("serving", &R::serving), field("role", &R::role),
      field("grantStatus", &R::grant_status), field("expiresAt", &R::expires_at, WhenAbsent::Null),
      field("expired", &R::expired), field("grantedAt", &R::granted_at),
      field("lastAccessAt", &R::last_access_at, WhenAbsent::Null), field("tokens", &R::tokens),
      field("integration", &R::integration));
};
