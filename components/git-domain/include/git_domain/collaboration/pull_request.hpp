/*
 * Models pull requests and what surrounds them, and wraps them in snapshots that say how fresh and
 * how complete the data is. A list from the provider can be written as text and read back later;
 * the snapshot then tells the two sources apart through `freshness` and `cached_at`. Problems that
 * still allow an answer travel as warnings beside the data, and `push_warning` keeps repeats out.
 * The tables and field tuples define both the answer sent out and the cached text, so a changed
 * key or enumeration text also affects lists cached earlier.
 */
#pragma once
// Pull and merge requests with their reviewers, checks and comments, and the
// snapshots the pull-request commands answer with.
//
// The pull-request list is also kept as JSON text in the provider response
// cache and read back when the provider cannot be reached, so `PullRequest`,
// `PrReviewer`, `CheckRun` and their enumerations have strict readers; the
// comment and snapshot records are only written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/history.hpp"
#include "git_domain/provider_kind.hpp"
#include "git_domain/record.hpp"

namespace git_domain::collaboration {

// Draft is a state of its own here, and PullRequest also has an `is_draft` flag. The two are
// stored separately, so code that changes one must keep the other in step.
enum class PrState : std::uint8_t { Open, Draft, Merged, Closed };

// These texts end up inside cached lists. If "merged" were renamed, one merged pull request in an
// older cached list would make the strict reader reject the entire list, not just that entry.
inline constexpr std::array<EnumEntry<PrState>, 4> pr_state_table{{
    {PrState::Open, "open"},
    {PrState::Draft, "draft"},
    {PrState::Merged, "merged"},
    {PrState::Closed, "closed"},
}};
static_assert(positions_match(pr_state_table));

// Checking and Unknown are distinct from Blocked and Conflicting: neither says that a merge is
// impossible, so do not treat everything other than Mergeable as a refusal.
enum class MergeableState : std::uint8_t { Mergeable, Conflicting, Checking, Blocked, Unknown };

inline constexpr std::array<EnumEntry<MergeableState>, 5> mergeable_state_table{{
    {MergeableState::Mergeable, "mergeable"},
    {MergeableState::Conflicting, "conflicting"},
    {MergeableState::Checking, "checking"},
    {MergeableState::Blocked, "blocked"},
    {MergeableState::Unknown, "unknown"},
}};
static_assert(positions_match(mergeable_state_table));

// Used for a whole pull request, for a single reviewer and for a review comment. None is a real
// value with the text "none"; it is not the same as an unset optional.
enum class ReviewDecision : std::uint8_t { Approved, ChangesRequested, ReviewRequired, None };

inline constexpr std::array<EnumEntry<ReviewDecision>, 4> review_decision_table{{
    {ReviewDecision::Approved, "approved"},
    {ReviewDecision::ChangesRequested, "changes-requested"},
    {ReviewDecision::ReviewRequired, "review-required"},
    {ReviewDecision::None, "none"},
}};
static_assert(positions_match(review_decision_table));

// Only Success and Failure state a plain pass or fail. Code that sums up checks has to decide what
// Cancelled, Neutral and Skipped count as, since nothing here ranks them.
enum class CheckState : std::uint8_t { Success, Failure, Pending, Cancelled, Neutral, Skipped };

inline constexpr std::array<EnumEntry<CheckState>, 6> check_state_table{{
    {CheckState::Success, "success"},
    {CheckState::Failure, "failure"},
    {CheckState::Pending, "pending"},
    {CheckState::Cancelled, "cancelled"},
    {CheckState::Neutral, "neutral"},
    {CheckState::Skipped, "skipped"},
}};
static_assert(positions_match(check_state_table));

// Not part of the cached list, because PullRequest holds no comments; its texts matter only to
// those who receive an activity snapshot.
enum class PrActivityKind : std::uint8_t { Comment, ReviewComment, Review };

inline constexpr std::array<EnumEntry<PrActivityKind>, 3> pr_activity_kind_table{{
    {PrActivityKind::Comment, "comment"},
    {PrActivityKind::ReviewComment, "review-comment"},
    {PrActivityKind::Review, "review"},
}};
static_assert(positions_match(pr_activity_kind_table));

enum class ProviderDataFreshness : std::uint8_t { Live, Cached };

inline constexpr std::array<EnumEntry<ProviderDataFreshness>, 2> provider_data_freshness_table{{
    {ProviderDataFreshness::Live, "live"},
    {ProviderDataFreshness::Cached, "cached"},
}};
static_assert(positions_match(provider_data_freshness_table));

// A reviewer starts with None, so being listed does not mean that a review was given.
struct PrReviewer {
  Person person;
  ReviewDecision state = ReviewDecision::None;

  friend bool operator==(const PrReviewer&, const PrReviewer&) = default;
};

struct CheckRun {
  std::string id;
  std::string name;
  // Pending until a result is known, so a check that was only partly filled in does not pass as a
  // success.
  CheckState state = CheckState::Pending;
  // Unset and 0 differ: no value means no duration is recorded, while 0 is a recorded duration of
  // less than one second or none.
  std::optional<std::uint64_t> duration_sec;
  std::optional<std::string> url;
  std::optional<std::string> cached_at;

  friend bool operator==(const CheckRun&, const CheckRun&) = default;
};

// Equality covers every member, down to labels and nested checks in their order. The same labels
// in another order make two values unequal, so identify a pull request by `id` or by repository
// and number, not by `==`.
struct PullRequest {
  std::string id;
  std::string repository_id;
  // The number that `PrComment::pr_number` and `depends_on_pr_numbers` refer to. Providers count
  // it per repository, so across repositories it needs `repository_id` beside it.
  std::uint64_t number = 0;
  ProviderKind provider = ProviderKind::Github;
  std::string title;
  PrState state = PrState::Open;
  Person author;
  std::string base_ref;
  std::string head_ref;
  std::string head_oid;
  std::string created_at;
  std::string updated_at;
  std::string url;
  bool is_draft = false;
  // This and the next member start at their non-committal values, so a pull request whose details
  // were not loaded claims neither to be mergeable nor to be approved.
  MergeableState mergeable = MergeableState::Unknown;
  ReviewDecision review_decision = ReviewDecision::None;
  std::vector<PrReviewer> reviewers;
  std::vector<std::string> labels;
  std::optional<std::string> milestone;
  std::vector<std::string> linked_issue_keys;
  std::vector<CheckRun> checks;
  // The counters are plain integers starting at 0, so a count that was not loaded looks like a
  // true zero; `details_partial` is the member that can tell a reader to doubt it.
  std::uint32_t commits_count = 0;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint32_t changed_files = 0;
  std::uint32_t comment_count = 0;
  std::vector<std::uint64_t> depends_on_pr_numbers;
  std::optional<std::string> change_set_id;
  bool unread_activity = false;
  // Concerns this one pull request, whereas `PullRequestSnapshot::partial` concerns the answer as
  // a whole. A complete list can still hold entries with missing details.
  bool details_partial = false;

  friend bool operator==(const PullRequest&, const PullRequest&) = default;
};

// One type for all activity kinds, so the members that suit only some kinds are optional. Check
// `path`, `line`, `kind` and `review_state` before use, each on its own.
struct PrComment {
  std::string id;
  std::uint64_t pr_number = 0;
  Person author;
  std::string body;
  std::string created_at;
  std::optional<std::string> path;
  std::optional<std::uint64_t> line;
  // Three states: unset, false and true. Testing the optional itself asks whether the value is
  // present, so an unresolved thread holding false would pass such a test; compare the contained
  // value instead.
  std::optional<bool> is_resolved;
  bool is_suggestion = false;
  std::optional<PrActivityKind> kind;
  std::optional<ReviewDecision> review_state;

  friend bool operator==(const PrComment&, const PrComment&) = default;
};

// Defaulted equality includes `recommended_action`, but `push_warning` compares only code and
// summary. Two warnings that differ just in the action are unequal, yet the second is dropped and
// the first one's advice stays.
struct ProviderWarning {
  std::string code;
  std::string summary;
  std::string recommended_action;

  friend bool operator==(const ProviderWarning&, const ProviderWarning&) = default;
};

// A default snapshot is Live, has no cache time and is not partial. Code that answers from the
// cache must set `freshness` to Cached and fill `cached_at` itself, since neither follows from the
// other.
struct PullRequestSnapshot {
  std::vector<PullRequest> pull_requests;
  ProviderDataFreshness freshness = ProviderDataFreshness::Live;
  std::optional<std::string> cached_at;
  bool partial = false;
  std::vector<ProviderWarning> warnings;

  friend bool operator==(const PullRequestSnapshot&, const PullRequestSnapshot&) = default;
};

// Has no freshness or cache time, in line with comments not being kept in the response cache.
struct PrActivitySnapshot {
  std::vector<PrComment> comments;
  bool partial = false;
  std::vector<ProviderWarning> warnings;

  friend bool operator==(const PrActivitySnapshot&, const PrActivitySnapshot&) = default;
};

// The code of the warnings added when a list was cut at its bound.
inline constexpr std::string_view kBoundedReadWarningCode = "KVR-PROVIDER-BOUNDED-READ";

// Appends `warning` unless one with the same code and summary is already there.
void push_warning(std::vector<ProviderWarning>& warnings, ProviderWarning warning);

// The pull-request list as the compact JSON array kept in the response cache.
std::string write_pull_request_list(const std::vector<PullRequest>& list);
// Reads such a list back; any fault anywhere fails the whole read.
json::ReadResult<std::vector<PullRequest>> read_pull_request_list(std::string_view text);

}  // namespace git_domain::collaboration

namespace git_domain::json {

// The tables above supply the texts for these specialisations, so reading and writing cannot drift
// apart in spelling.
template <>
struct EnumTraits<collaboration::PrState> {
  static constexpr std::string_view name = "PrState";
  static constexpr auto values = enum_text_pairs(collaboration::pr_state_table);
};

template <>
struct EnumTraits<collaboration::MergeableState> {
  static constexpr std::string_view name = "MergeableState";
  static constexpr auto values = enum_text_pairs(collaboration::mergeable_state_table);
};

template <>
struct EnumTraits<collaboration::ReviewDecision> {
  static constexpr std::string_view name = "ReviewDecision";
  static constexpr auto values = enum_text_pairs(collaboration::review_decision_table);
};

template <>
struct EnumTraits<collaboration::CheckState> {
  static constexpr std::string_view name = "CheckState";
  static constexpr auto values = enum_text_pairs(collaboration::check_state_table);
};

template <>
struct EnumTraits<collaboration::PrActivityKind> {
  static constexpr std::string_view name = "PrActivityKind";
  static constexpr auto values = enum_text_pairs(collaboration::pr_activity_kind_table);
};

template <>
struct EnumTraits<collaboration::ProviderDataFreshness> {
  static constexpr std::string_view name = "ProviderDataFreshness";
  static constexpr auto values = enum_text_pairs(collaboration::provider_data_freshness_table);
};

template <>
struct RecordTraits<collaboration::PrReviewer> {
  using R = collaboration::PrReviewer;
  static constexpr std::string_view name = "PrReviewer";
  static constexpr auto fields = std::make_tuple(field("person", &R::person), field("state", &R::state));
};

// Checks are nested in each cached pull request, so a change to a key here alters the cached text
// as well.
template <>
struct RecordTraits<collaboration::CheckRun> {
  using C = collaboration::CheckRun;
  static constexpr std::string_view name = "CheckRun";
  static constexpr auto fields =
      std::make_tuple(field("id", &C::id), field("name", &C::name), field("state", &C::state),
                      field("durationSec", &C::duration_sec), field("url", &C::url), field("cachedAt", &C::cached_at));
};

// `detailsPartial` alone names its own rules. WhenMissing::Default lets a cached list without that
// key still be read, with the member left false. A further field added to this record needs the
// same thought: under strict reading, a required key that older cached text lacks fails the whole
// list and not just one entry.
template <>
struct RecordTraits<collaboration::PullRequest> {
  using P = collaboration::PullRequest;
  static constexpr std::string_view name = "PullRequest";
  static constexpr auto fields = std::make_tuple(
      field("id", &P::id), field("repositoryId", &P::repository_id), field("number", &P::number),
      field("provider", &P::provider), field("title", &P::title), field("state", &P::state),
      field("author", &P::author), field("baseRef", &P::base_ref), field("headRef", &P::head_ref),
      field("headOid", &P::head_oid), field("createdAt", &P::created_at), field("updatedAt", &P::updated_at),
      field("url", &P::url), field("isDraft", &P::is_draft), field("mergeable", &P::mergeable),
      field("reviewDecision", &P::review_decision), field("reviewers", &P::reviewers), field("labels", &P::labels),
      field("milestone", &P::milestone), field("linkedIssueKeys", &P::linked_issue_keys),
      field("checks", &P::checks), field("commitsCount", &P::commits_count), field("additions", &P::additions),
      field("deletions", &P::deletions), field("changedFiles", &P::changed_files),
      field("commentCount", &P::comment_count), field("dependsOnPrNumbers", &P::depends_on_pr_numbers),
      field("changeSetId", &P::change_set_id), field("unreadActivity", &P::unread_activity),
      field("detailsPartial", &P::details_partial, WhenAbsent::Skip, WhenMissing::Default));
};

// The keys follow the member names in camelCase, so `is_resolved` becomes `isResolved` and
// `pr_number` becomes `prNumber`.
template <>
struct RecordTraits<collaboration::PrComment> {
  using C = collaboration::PrComment;
  static constexpr std::string_view name = "PrComment";
  static constexpr auto fields = std::make_tuple(
      field("id", &C::id), field("prNumber", &C::pr_number), field("author", &C::author), field("body", &C::body),
      field("createdAt", &C::created_at), field("path", &C::path), field("line", &C::line),
      field("isResolved", &C::is_resolved), field("isSuggestion", &C::is_suggestion), field("kind", &C::kind),
      field("reviewState", &C::review_state));
};

template <>
struct RecordTraits<collaboration::ProviderWarning> {
  using W = collaboration::ProviderWarning;
  static constexpr std::string_view name = "ProviderWarning";
  static constexpr auto fields = std::make_tuple(field("code", &W::code), field("summary", &W::summary),
                                                 field("recommendedAction", &W::recommended_action));
};

// Wraps the list in an object with its freshness data, while the cache keeps a bare array of pull
// requests. Text in one form cannot be read as the other.
template <>
struct RecordTraits<collaboration::PullRequestSnapshot> {
  using S = collaboration::PullRequestSnapshot;
  static constexpr std::string_view name = "PullRequestSnapshot";
  static constexpr auto fields =
      std::make_tuple(field("pullRequests", &S::pull_requests), field("freshness", &S::freshness),
                      field("cachedAt", &S::cached_at), field("partial", &S::partial), field("warnings", &S::warnings));
};

template <>
struct RecordTraits<collaboration::PrActivitySnapshot> {
  using S = collaboration::PrActivitySnapshot;
  static constexpr std::string_view name = "PrActivitySnapshot";
  static constexpr auto fields = std::make_tuple(field("comments", &S::comments), field("partial", &S::partial),
                                                 field("warnings", &S::warnings));
};

}  // namespace git_domain::json
