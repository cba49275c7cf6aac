/*
 * Plain value records, each paired with a RecordTraits specialisation that ties its members to
 * JSON keys. A specialisation holds the record's name and a tuple of field entries: a camelCase
 * key, a pointer to the member and, where the plain rule does not fit, a policy for absent or
 * missing values. The generic JSON code is driven by these tuples, so no record has a reader or
 * writer of its own. The structs check nothing themselves; they only hold what was read or set. A
 * new member needs two edits, struct and tuple, and the compiler does not notice when the second
 * is left out.
 */
#pragma once
// The sharing engine's own records: the share tree, search and manifest
// requests and replies, organisation creation, source-authority start and
// cancellation, source review request and receipt, and the audit log pages.
// Each JSON form is declared once; readers are strict (unknown keys ignored,
// missing or mistyped required keys refused, the array form accepted) and
// writers put every key, absent optional values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/provider_kind.hpp"
#include "git_domain/record.hpp"
#include "git_domain/sharing/share_findings.hpp"
#include "git_domain/sharing/share_rule.hpp"
#include "git_domain/sharing/share_rule_records.hpp"
#include "git_domain/sharing/share_vocabulary.hpp"

namespace share_engine::types {

using git_domain::sharing::ShareRule;
using git_domain::sharing_types::ShareBlockingPath;
using git_domain::sharing_types::ShareCreateMode;
using git_domain::sharing_types::ShareScanFinding;
using git_domain::sharing_types::ShareTreeEntry;

// Asks for one page of the share tree at a given commit. The three optionals are independent of
// one another as far as this type goes, so code that needs a certain combination has to test for
// it.
struct ShareTreeRequest {
  std::string source_oid;
  // An absent value and an empty string are different states here: the first is written as null,
  // the second as "", and the two compare unequal.
  std::optional<std::string> dir;
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> limit;
  std::string request_id;
  std::vector<ShareRule> rules;  // empty: no draft rules
  // Compares member by member in declaration order. The rule vectors are compared element by
  // element, so two requests holding the same rules in a different order are not equal.
  friend bool operator==(const ShareTreeRequest&, const ShareTreeRequest&) = default;
};

// Unlike the paged tree request, this one has no cursor and no request id: a search gives a single
// result, and the optional limit is the only control over its size.
struct ShareTreeSearchRequest {
  std::string source_oid;
  std::string query;
  // May be left out of the JSON, which gives an empty vector, as in ShareTreeRequest. A reader
  // therefore cannot tell a missing list from one sent as [].
  std::vector<ShareRule> rules;
  std::optional<std::uint32_t> limit;
  friend bool operator==(const ShareTreeSearchRequest&, const ShareTreeSearchRequest&) = default;
};

// The rules here have no default, in contrast to the two tree requests: JSON without a "rules" key
// is refused. An empty array still passes the reader, because the record tests only that the key
// is there with the right type.
struct ShareManifestRequest {
  std::string source_oid;
  std::vector<ShareRule> rules;  // required; must normalise
  // Stays empty when the sender gives no number, so the code that takes the sample can tell "not
  // given" from an explicit 0.
  std::optional<std::uint32_t> sample_limit;
  friend bool operator==(const ShareManifestRequest&, const ShareManifestRequest&) = default;
};

struct ShareOrganizationCreate {
  std::string request_id;
  std::string name;
  friend bool operator==(const ShareOrganizationCreate&, const ShareOrganizationCreate&) = default;
};

// All nine values are required in JSON. The identifiers are plain strings of the same type, so
// swapping two of them in code compiles without complaint; set them by member name rather than by
// position.
struct ShareSourceAuthorityStart {
  std::string account_id;
  std::string org_id;
  std::string repository_id;
  std::string provider_connection_id;
  std::string provider_repository_id;
  std::string instance_origin;
  std::string repository_link_evidence_digest;
  // The initialiser covers only records built in C++, where it starts from the mode that grants
  // less. It is no fallback for JSON: "mode" is a plain field below, so a document without it is
  // refused.
  ShareCreateMode mode = ShareCreateMode::ReadOnly;
  std::string request_id;
  friend bool operator==(const ShareSourceAuthorityStart&, const ShareSourceAuthorityStart&) = default;
};

// Holds nothing but the request id, so whatever ties the cancellation to an earlier start has to
// be found from that id alone.
struct ShareSourceAuthorityCancel {
  std::string request_id;
  friend bool operator==(const ShareSourceAuthorityCancel&, const ShareSourceAuthorityCancel&) = default;
};

// Joins the evidence of source authority with the facts of a local fetch. The last five members
// carry the same names, types and JSON keys as those of ShareSourceReviewSnapshot, so a change to
// one of them should be weighed for both records.
struct ShareSourceReviewRequest {
  std::string request_id;
  std::string source_authority_evidence_id;
  std::string provider_repository_id;
  std::string instance_origin;
  ShareCreateMode mode = ShareCreateMode::ReadOnly;
  std::string draft_nonce;
  std::string local_fetch_operation_id;
  // The times are kept as text, exactly as received. Nothing in this record parses them or
  // requires that the start comes before the completion.
  std::string fetch_started_at;
  std::string fetch_completed_at;
  std::string remote_name;
  std::string source_branch;
  std::string source_oid;
  std::string tree_oid;
  std::string fetched_at;
  friend bool operator==(const ShareSourceReviewRequest&, const ShareSourceReviewRequest&) = default;
};

// Repeats the remote, branch, commit, tree and fetch time under the names used in the request,
// which lets a caller compare the two member by member. The id, organisation, provider, resolution
// time and expiry appear only on this side.
struct ShareSourceReviewReceipt {
  std::string id;
  std::string org_id;
  // Gives the enum a defined value in a default-built receipt. When read from JSON the provider
  // must be present, so Github is never assumed for a reply that leaves it out.
  git_domain::ProviderKind provider = git_domain::ProviderKind::Github;
  std::string instance_origin;
  std::string provider_repository_id;
  std::string provider_resolved_at;
  std::string expires_at;
  std::string remote_name;
  std::string source_branch;
  std::string source_oid;
  std::string tree_oid;
  std::string fetched_at;
  friend bool operator==(const ShareSourceReviewReceipt&, const ShareSourceReviewReceipt&) = default;
};

struct ShareAuditEntry {
  std::string id;
  std::string org_id;
  // This and the next two are the only values an entry may lack. Null must be carried through as
  // "not known" and not turned into an empty string, which would compare and serialise
  // differently.
  std::optional<std::string> user_id;
  std::optional<std::string> device_id;
  std::optional<std::string> repo_alias;
  std::string operation_type;
  std::string result;
  std::string created_at;
  friend bool operator==(const ShareAuditEntry&, const ShareAuditEntry&) = default;
};

// One page of entries with the cursor for asking on. The entries keep the order of the JSON array,
// since a vector preserves it.
struct ShareAuditPage {
  std::vector<ShareAuditEntry> entries;
  std::optional<std::string> next_cursor;
  friend bool operator==(const ShareAuditPage&, const ShareAuditPage&) = default;
};

// The reply to a search. It has no next_cursor, unlike ShareTreePage, so a truncated result cannot
// be continued from this record.
struct ShareTreeSearchResult {
  std::vector<ShareTreeEntry> entries;
  bool truncated = false;
  // Required here although it is optional in the request: the reply states a definite number even
  // when the sender gave none.
  std::uint32_t limit = 0;
  std::string tree_oid;
  friend bool operator==(const ShareTreeSearchResult&, const ShareTreeSearchResult&) = default;
};

// One folder page of the share tree.
struct ShareTreePage {
  std::vector<ShareTreeEntry> entries;
  std::optional<std::string> next_cursor;
  std::string tree_oid;  // the snapshot's root tree, also for a sub-folder
  friend bool operator==(const ShareTreePage&, const ShareTreePage&) = default;
};

// What a draft rule set would share from one reviewed snapshot.
struct ShareManifestPreview {
  std::string source_oid;
  std::string tree_oid;
  std::string canonical_digest;
  // Held in 64 bits, as is the byte total below, so neither is bound by the 32-bit range used for
  // the limits.
  std::uint64_t file_count = 0;
  // Optional so that an unknown total is not mistaken for a real total of 0 bytes; the writer
  // gives null for the first and 0 for the second.
  std::optional<std::uint64_t> total_bytes_approx;
  // Only a sample, so its size says nothing about how many files are shared; use file_count for
  // that.
  std::vector<std::string> sampled_paths;
  bool truncated = false;
  std::vector<std::string> included_symlinks;
  std::vector<std::string> excluded_gitlinks;
  std::vector<ShareBlockingPath> blocking_paths;
  std::string findings_digest;
  std::vector<ShareScanFinding> scan_findings;
  friend bool operator==(const ShareManifestPreview&, const ShareManifestPreview&) = default;
};

// The commit and tree a fetched remote-tracking branch points at.
struct ShareSourceReviewSnapshot {
  std::string remote_name;
  std::string source_branch;  // "refs/heads/" and the short name
  std::string source_oid;
  std::string tree_oid;
  std::string fetched_at;
  friend bool operator==(const ShareSourceReviewSnapshot&, const ShareSourceReviewSnapshot&) = default;
};

}  // namespace share_engine::types

namespace git_domain::json {

using git_domain::json::field;
using git_domain::json::WhenAbsent;
using git_domain::json::WhenMissing;

// The specialisation has to stand in the namespace of the primary template and be visible before
// anything reads or writes the record, since C++ does not allow a specialisation after the first
// use that would instantiate the template.
template <>
struct RecordTraits<share_engine::types::ShareTreeRequest> {
  using R = share_engine::types::ShareTreeRequest;
  static constexpr std::string_view name = "ShareTreeRequest";
  // Order matters for the array form, which has no keys to match by: element 0 is sourceOid and
  // element 5 is rules. Moving an entry would make the same array fill other members. As a static
  // constexpr member the tuple is implicitly inline, so the header may be included in many source
  // files.
  static constexpr auto fields = std::make_tuple(
      field("sourceOid", &R::source_oid), field("dir", &R::dir, WhenAbsent::Null),
      field("cursor", &R::cursor, WhenAbsent::Null), field("limit", &R::limit, WhenAbsent::Null),
      field("requestId", &R::request_id), field("rules", &R::rules, WhenAbsent::Always, WhenMissing::Default));
};

// WhenMissing::Default on "rules" makes the key optional for the reader, while WhenAbsent::Always
// keeps it in the output even when the list is empty.
template <>
struct RecordTraits<share_engine::types::ShareTreeSearchRequest> {
  using R = share_engine::types::ShareTreeSearchRequest;
  static constexpr std::string_view name = "ShareTreeSearchRequest";
  static constexpr auto fields =
      std::make_tuple(field("sourceOid", &R::source_oid), field("query", &R::query),
                      field("rules", &R::rules, WhenAbsent::Always, WhenMissing::Default),
                      field("limit", &R::limit, WhenAbsent::Null));
};

template <>
struct RecordTraits<share_engine::types::ShareManifestRequest> {
  using R = share_engine::types::ShareManifestRequest;
  // The same as the C++ type name, but typed by hand, so renaming the struct does not change it.
  static constexpr std::string_view name = "ShareManifestRequest";
  // "rules" is a plain field on purpose: giving it the default used by the tree requests would
  // turn a forgotten rule list into an empty one without an error.
  static constexpr auto fields = std::make_tuple(field("sourceOid", &R::source_oid), field("rules", &R::rules),
                                                 field("sampleLimit", &R::sample_limit, WhenAbsent::Null));
};

template <>
struct RecordTraits<share_engine::types::ShareOrganizationCreate> {
  using R = share_engine::types::ShareOrganizationCreate;
  static constexpr std::string_view name = "ShareOrganizationCreate";
  static constexpr auto fields = std::make_tuple(field("requestId", &R::request_id), field("name", &R::name));
};

template <>
struct RecordTraits<share_engine::types::ShareSourceAuthorityStart> {
  using R = share_engine::types::ShareSourceAuthorityStart;
  static constexpr std::string_view name = "ShareSourceAuthorityStart";
  // "mode" goes through the enum's own JSON form, which is declared with the enum and not here.
  static constexpr auto fields = std::make_tuple(
      field("accountId", &R::account_id), field("orgId", &R::org_id), field("repositoryId", &R::repository_id),
      field("providerConnectionId", &R::provider_connection_id),
      field("providerRepositoryId", &R::provider_repository_id), field("instanceOrigin", &R::instance_origin),
      field("repositoryLinkEvidenceDigest", &R::repository_link_evidence_digest), field("mode", &R::mode),
      field("requestId", &R::request_id));
};

template <>
struct RecordTraits<share_engine::types::ShareSourceAuthorityCancel> {
  using R = share_engine::types::ShareSourceAuthorityCancel;
  static constexpr std::string_view name = "ShareSourceAuthorityCancel";
  static constexpr auto fields = std::make_tuple(field("requestId", &R::request_id));
};

template <>
struct RecordTraits<share_engine::types::ShareSourceReviewRequest> {
  using R = share_engine::types::ShareSourceReviewRequest;
  static constexpr std::string_view name = "ShareSourceReviewRequest";
  // No entry has an absent-value policy, so all fourteen keys must be present; one missing key
  // makes the whole request unreadable.
  static constexpr auto fields = std::make_tuple(
      field("requestId", &R::request_id), field("sourceAuthorityEvidenceId", &R::source_authority_evidence_id),
      field("providerRepositoryId", &R::provider_repository_id), field("instanceOrigin", &R::instance_origin),
      field("mode", &R::mode), field("draftNonce", &R::draft_nonce),
      field("localFetchOperationId", &R::local_fetch_operation_id), field("fetchStartedAt", &R::fetch_started_at),
      field("fetchCompletedAt", &R::fetch_completed_at), field("remoteName", &R::remote_name),
      field("sourceBranch", &R::source_branch), field("sourceOid", &R::source_oid), field("treeOid", &R::tree_oid),
      field("fetchedAt", &R::fetched_at));
};

template <>
struct RecordTraits<share_engine::types::ShareSourceReviewReceipt> {
  using R = share_engine::types::ShareSourceReviewReceipt;
  static constexpr std::string_view name = "ShareSourceReviewReceipt";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("orgId", &R::org_id), field("provider", &R::provider),
      field("instanceOrigin", &R::instance_origin), field("providerRepositoryId", &R::provider_repository_id),
      field("providerResolvedAt", &R::provider_resolved_at), field("expiresAt", &R::expires_at),
      field("remoteName", &R::remote_name), field("sourceBranch", &R::source_branch),
      field("sourceOid", &R::source_oid), field("treeOid", &R::tree_oid), field("fetchedAt", &R::fetched_at));
};

template <>
struct RecordTraits<share_engine::types::ShareAuditEntry> {
  using R = share_engine::types::ShareAuditEntry;
  static constexpr std::string_view name = "ShareAuditEntry";
  // The three optional members need WhenAbsent::Null so that the key stays in the output with a
  // null value and the set of keys is the same for each entry.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("orgId", &R::org_id), field("userId", &R::user_id, WhenAbsent::Null),
      field("deviceId", &R::device_id, WhenAbsent::Null), field("repoAlias", &R::repo_alias, WhenAbsent::Null),
      field("operationType", &R::operation_type), field("result", &R::result), field("createdAt", &R::created_at));
};

// Relies on the traits of ShareAuditEntry for the elements of "entries", so that specialisation is
// kept above this one.
template <>
struct RecordTraits<share_engine::types::ShareAuditPage> {
  using R = share_engine::types::ShareAuditPage;
  static constexpr std::string_view name = "ShareAuditPage";
  static constexpr auto fields =
      std::make_tuple(field("entries", &R::entries), field("nextCursor", &R::next_cursor, WhenAbsent::Null));
};

template <>
struct RecordTraits<share_engine::types::ShareTreeSearchResult> {
  using R = share_engine::types::ShareTreeSearchResult;
  static constexpr std::string_view name = "ShareTreeSearchResult";
  // The elements of "entries" are ShareTreeEntry records from git_domain, so a change to their
  // JSON form alters this reply and ShareTreePage as well.
  static constexpr auto fields = std::make_tuple(field("entries", &R::entries), field("truncated", &R::truncated),
                                                 field("limit", &R::limit), field("treeOid", &R::tree_oid));
};

template <>
struct RecordTraits<share_engine::types::ShareTreePage> {
  using R = share_engine::types::ShareTreePage;
  static constexpr std::string_view name = "ShareTreePage";
  static constexpr auto fields = std::make_tuple(field("entries", &R::entries),
                                                 field("nextCursor", &R::next_cursor, WhenAbsent::Null),
                                                 field("treeOid", &R::tree_oid));
};

template <>
struct RecordTraits<share_engine::types::ShareManifestPreview> {
  using R = share_engine::types::ShareManifestPreview;
  static constexpr std::string_view name = "ShareManifestPreview";
  // The four plain lists are written as [] when empty, never as null, because only
  // totalBytesApprox is optional. The blocking paths and scan findings take their element form
  // from git_domain.
  static constexpr auto fields = std::make_tuple(
      field("sourceOid", &R::source_oid), field("treeOid", &R::tree_oid),
      field("canonicalDigest", &R::canonical_digest), field("fileCount", &R::file_count),
      field("totalBytesApprox", &R::total_bytes_approx, WhenAbsent::Null), field("sampledPaths", &R::sampled_paths),
      field("truncated", &R::truncated), field("includedSymlinks", &R::included_symlinks),
      field("excludedGitlinks", &R::excluded_gitlinks), field("blockingPaths", &R::blocking_paths),
      field("findingsDigest", &R::findings_digest), field("scanFindings", &R::scan_findings));
};

// Uses the same five keys that end the review request, in the same order, so a snapshot's values
// can be carried over key for key.
template <>
struct RecordTraits<share_engine::types::ShareSourceReviewSnapshot> {
  using R = share_engine::types::ShareSourceReviewSnapshot;
  static constexpr std::string_view name = "ShareSourceReviewSnapshot";
  static constexpr auto fields =
      std::make_tuple(field("remoteName", &R::remote_name), field("sourceBranch", &R::source_branch),
                      field("sourceOid", &R::source_oid), field("treeOid", &R::tree_oid),
                      field("fetchedAt", &R::fetched_at));
};

}  // namespace git_domain::json
