/*
 * Defines the bodies for minting and revoking access tokens, accepting and resending invitations
 * and retrying a delivery, plus the reply to a mint. Revoke and resend reuse the
 * ShareIdentityRequest template, each with its own tag; the other records are written out and get
 * a field tuple at the end. Those tuples also decide how an absent optional is written: as null or
 * by leaving the key out. The structs themselves validate nothing.
 */
#pragma once
// Requests that change access to or delivery of a share, and the one reply
// that carries a newly minted access token's secret value.

#include <optional>
#include <string>
#include <tuple>

#include "git_domain/sharing/share_requests.hpp"

namespace git_domain::sharing_types {

// An empty type that is never a data member: it selects a separate instantiation of
// ShareIdentityRequest and carries the record name for it.
struct ShareAccessTokenRevokeTag {
  static constexpr std::string_view name = "ShareAccessTokenRevokeRequest";
};
struct ShareInvitationResendTag {
  static constexpr std::string_view name = "ShareInvitationResendRequest";
};
using ShareAccessTokenRevokeRequest = ShareIdentityRequest<ShareAccessTokenRevokeTag>;
using ShareInvitationResendRequest = ShareIdentityRequest<ShareInvitationResendTag>;

// The body always names "expiresAt" (null when the user gave none).
struct ShareAccessTokenMintRequest {
  std::string request_id;
  std::string label;
  // Absent is written as null, whereas an absent mutation_preview_id is left out. With request_id
  // "r1", label "ci" and neither optional set, the body is
  // {"requestId":"r1","label":"ci","expiresAt":null}.
  std::optional<std::string> expires_at;
  std::optional<std::string> mutation_preview_id;
  friend bool operator==(const ShareAccessTokenMintRequest&, const ShareAccessTokenMintRequest&) = default;
};

struct ShareInvitationAcceptRequest {
  std::string request_id;
  // Not the access token of ShareAccessTokenMinted, although both use the key "token".
  std::string token;  // the invitation link's token
  std::optional<std::string> mutation_preview_id;
  friend bool operator==(const ShareInvitationAcceptRequest&, const ShareInvitationAcceptRequest&) = default;
};

struct ShareDeliveryRetryRequest {
  std::string request_id;
  std::string branch;
  std::optional<std::string> mutation_preview_id;
  friend bool operator==(const ShareDeliveryRetryRequest&, const ShareDeliveryRetryRequest&) = default;
};

// The mint reply: the only record that holds a token's secret value. It is
// returned to the interface once and kept nowhere; never log it.
struct ShareAccessTokenMinted {
  std::string token_id;
  // The field tuple below writes this value out under "token", so the serialised reply and each
  // copy of the record are as secret as the token itself.
  std::string token;
  std::string label;
  std::string created_at;
  std::optional<std::string> expires_at;
  friend bool operator==(const ShareAccessTokenMinted&, const ShareAccessTokenMinted&) = default;
};

}  // namespace git_domain::sharing_types

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareAccessTokenMintRequest> {
  using R = git_domain::sharing_types::ShareAccessTokenMintRequest;
  static constexpr std::string_view name = "ShareAccessTokenMintRequest";
  // WhenMissing::Default lets a body without "expiresAt" or "mutationPreviewId" be read, leaving
  // the member empty. requestId and label are given no such policy.
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("label", &R::label),
      field("expiresAt", &R::expires_at, WhenAbsent::Null, WhenMissing::Default),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareInvitationAcceptRequest> {
  using R = git_domain::sharing_types::ShareInvitationAcceptRequest;
  static constexpr std::string_view name = "ShareInvitationAcceptRequest";
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("token", &R::token),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareDeliveryRetryRequest> {
  using R = git_domain::sharing_types::ShareDeliveryRetryRequest;
  static constexpr std::string_view name = "ShareDeliveryRetryRequest";
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("branch", &R::branch),
      field("mutationPreviewId", &R::mutation_preview_id, WhenAbsent::Skip, WhenMissing::Default));
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing_types::ShareAccessTokenMinted> {
  using R = git_domain::sharing_types::ShareAccessTokenMinted;
  static constexpr std::string_view name = "ShareAccessTokenMinted";
  // expiresAt has WhenAbsent::Null, so a token without an expiry is reported with an explicit null
  // instead of a missing key.
  static constexpr auto fields = std::make_tuple(
      field("tokenId", &R::token_id), field("token", &R::token), field("label", &R::label),
      field("createdAt", &R::created_at), field("expiresAt", &R::expires_at, WhenAbsent::Null));
};
