#pragma once
// One share in full as its owner sees it: the share record's keys and, on
// the same level, recipients' contributions, the rules, grants, findings and
// blocked findings. Read afresh from the sharing service on every request.

#include <optional>
#include <tuple>
#include <vector>

#include "git_domain/sharing/share_findings.hpp"
#include "git_domain/sharing/share_grant.hpp"
#include "git_domain/sharing/share_record.hpp"
#include "git_domain/sharing/share_rule_records.hpp"

namespace git_domain::sharing_types {

struct ShareOwnerIntegration {
  std::vector<ShareContribution> branches;
  bool truncated = false;  // the service kept only the most recent contributions
  friend bool operator==(const ShareOwnerIntegration&, const ShareOwnerIntegration&) = default;
};

// Written as "integration", the share record's thirty keys, then "rules",
// "grants", "findings" and "blockedFindings". Read from an object only: the
// detail's own keys first, then the share record from the keys left over.
struct ShareDetail {
  std::optional<ShareOwnerIntegration> integration;
  Share share;
  std::vector<ShareRule> rules;
  std::vector<ShareGrant> grants;
  std::vector<ShareFinding> findings;
  std::vector<ShareBlockedFinding> blocked_findings;  // empty when the service leaves the key out
  friend bool operator==(const ShareDetail&, const ShareDetail&) = default;
};

}  // namespace git_domain::sharing_types

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareOwnerIntegration> {
  using R = git_domain::sharing_types::ShareOwnerIntegration;
  static constexpr std::string_view name = "ShareOwnerIntegration";
  static constexpr auto fields = std::make_tuple(field("branches", &R::branches), field("truncated", &R::truncated));
};

template <>
struct git_domain::json::Codec<git_domain::sharing_types::ShareDetail> {
  static constexpr std::string_view expecting = "struct ShareDetail";
  static Json write(const git_domain::sharing_types::ShareDetail& detail);
  static ReadResult<git_domain::sharing_types::ShareDetail> read(const Node& n);
};
