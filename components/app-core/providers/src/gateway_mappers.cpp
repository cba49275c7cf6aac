/*
 * Turns JSON records from the provider gateway into the library's own connection, repository, pull
 * request, activity and page metadata values. Small lookup helpers find a key and check its JSON
 * type, and the public mappers build on them. A required value that is missing or malformed ends
 * the mapping with a cloud sync error, while an optional one falls back to empty or to a default.
 * Nested mappers hand their errors up through KVR_TRY, so a caller gets either a complete value or
 * the first error met. No state is kept between calls.
 */
#include "app_core/providers/gateway_mappers.hpp"

#include <algorithm>
#include <limits>

#include "git_domain/fill.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"

namespace app_core {

using git_domain::KvrError;
using git_domain::ProviderKind;
using git_domain::Result;
using namespace git_domain::collaboration;
using git_domain::text::fill;

namespace {

// Wraps the text as a cloud sync error in std::unexpected, which converts to a Result of whatever
// value type, so mappers with different return types can share one return statement.
std::unexpected<KvrError> refuse(std::string_view text) { return git_domain::fail(KvrError::cloud_sync(text)); }

// Whitespace alone counts as blank, so a required field holding only spaces is refused like an
// empty one.
bool blank(std::string_view s) { return git_domain::text::trim(s).empty(); }

// Looks up a key without throwing: a value that is not an object gives nullptr just as an absent
// key does, so callers can chain into nested records unchecked. A key present with JSON null still
// gives a non-null pointer, so callers must test the type as well. The pointer refers into the
// given object and lasts only as long as that object stays alive and unchanged.
const GatewayJson* member(const GatewayJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Lenient counterpart of gateway_required_string: a missing key or a value of another type, such
// as the number 7, reads as absent and raises no error. A blank string is passed on as it stands,
// since only the type is tested.
std::optional<std::string> optional_text(const GatewayJson& object, std::string_view key) {
  const auto* value = member(object, key);
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// A string whose trimmed text is not empty, kept untrimmed.
std::optional<std::string> non_blank_text(const GatewayJson* value) {
  if (value != nullptr && value->is_string() && !blank(value->get_ref<const std::string&>())) {
    return value->get<std::string>();
  }
  return std::nullopt;
}

// Matching is exact and case-sensitive. Hosted and self-run variants fold into one kind, so
// "gitlab" and "gitlab-self-managed" both give Gitlab; each caller turns an empty result into its
// own error.
std::optional<ProviderKind> kind_of(std::string_view text) {
  if (text == "github" || text == "github-enterprise") return ProviderKind::Github;
  if (text == "gitlab" || text == "gitlab-self-managed") return ProviderKind::Gitlab;
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_integer(const GatewayJson* value) {
  // Tested first so that values above the signed 64-bit maximum are read directly and never pass
  // through int64_t.
  if (value != nullptr && value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Catches non-negative numbers that the JSON value stores as signed. Negative numbers, fractions
  // such as 3.5 and quoted digits such as "12" fall through to an empty result.
  if (value != nullptr && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

// The text is returned untrimmed, though blankness is judged on the trimmed form. Context and key
// only shape the error: a blank login in a record called "provider account" gives "the provider
// account carried no valid login".
Result<std::string> gateway_required_string(const GatewayJson& value, std::string_view key, std::string_view context) {
  if (auto text = non_blank_text(member(value, key))) return *text;
  return refuse(fill("the {} carried no valid {}", {context, key}));
}

// States of more than one word are accepted with either underscores or hyphens. An unlisted state
// is an error that quotes the text received, not a fallback, so a new gateway state must be added
// here before connections carrying it can be mapped.
Result<ProviderConnectionState> gateway_connection_state(std::string_view state) {
  if (state == "connected") return ProviderConnectionState::Connected;
  if (state == "pending") return ProviderConnectionState::Pending;
  if (state == "reconnect_required" || state == "reconnect-required") return ProviderConnectionState::ReconnectRequired;
  if (state == "expired") return ProviderConnectionState::Expired;
  if (state == "revoked") return ProviderConnectionState::Revoked;
  if (state == "insufficient_scope" || state == "insufficient-scope") return ProviderConnectionState::InsufficientScope;
  if (state == "sso_required" || state == "sso-required") return ProviderConnectionState::SsoRequired;
  if (state == "unreachable") return ProviderConnectionState::Unreachable;
  if (state == "tls_error" || state == "tls-error") return ProviderConnectionState::TlsError;
  return refuse(fill("the provider gateway returned an unknown connection state {}", {state}));
}

// Has three outcomes: an absent key succeeds with an empty optional, a valid record succeeds with
// a value, and a record with a missing or unknown repository selection is an error. Callers must
// keep an empty success apart from a failure.
Result<std::optional<ProviderAppInstallation>> gateway_app_installation(const GatewayJson& connection) {
  const auto* installation = member(connection, "appInstallation");
  if (installation == nullptr) return std::optional<ProviderAppInstallation>();
  KVR_TRY(auto selection, gateway_required_string(*installation, "repositorySelection", "provider app installation"));
  ProviderAppInstallation out;
  if (selection == "all") {
    out.repository_selection = ProviderAppRepositorySelection::All;
  } else if (selection == "selected") {
    out.repository_selection = ProviderAppRepositorySelection::Selected;
  } else {
    return refuse(fill("the provider gateway returned an unknown repository selection {}", {selection}));
  }
  out.suspended_at = optional_text(*installation, "suspendedAt");
  return std::optional<ProviderAppInstallation>(std::move(out));
}

// Checks run from top to bottom and the first failure is the one reported, so moving a step
// changes which error a malformed record yields. The account and scopes pointers refer into the
// connection argument, and nothing in the result does, because strings are copied out.
Result<ProviderConnection> gateway_provider_connection(const GatewayJson& connection) {
  constexpr std::string_view ctx = "provider connection";
  ProviderConnection out;
  KVR_TRY(auto provider, gateway_required_string(connection, "provider", ctx));
  auto kind = kind_of(provider);
  if (!kind) return refuse("the provider gateway returned an unsupported provider");
  out.kind = *kind;
  const auto* account = member(connection, "account");
  if (account == nullptr) return refuse("the provider connection carried no account identity");
  // Must be read before display_name, which falls back to this login when the account has no
  // usable display name.
  KVR_TRY(out.login, gateway_required_string(*account, "login", "provider account"));
  KVR_TRY(auto auth, gateway_required_string(connection, "authMethod", ctx));
  if (auth == "oauth") {
    out.auth_method = ProviderAuthMethod::BrowserOauth;
  } else if (auth == "pat") {
    out.auth_method = ProviderAuthMethod::PersonalAccessToken;
  } else {
    return refuse("the provider gateway returned an unknown authentication method");
  }
  const auto* capabilities = member(connection, "capabilities");
  if (capabilities == nullptr) return refuse("the provider connection carried no capability record");
  auto decoded = git_domain::json::read_value<ProviderCapabilities>(*capabilities);
  if (!decoded) return refuse("invalid provider capabilities: " + decoded.error().to_string());
  out.capabilities = *decoded;
  const auto* scopes = member(connection, "scopes");
  // The list itself is required but may be empty. One entry that is not a string refuses the whole
  // connection, so a partly read scope list is never returned.
  if (scopes == nullptr || !scopes->is_array()) return refuse("the provider connection carried no scope list");
  for (const auto& scope : *scopes) {
    if (!scope.is_string()) return refuse("the provider scope list is invalid");
    out.scopes.push_back(scope.get<std::string>());
  }
  KVR_TRY(out.id, gateway_required_string(connection, "id", ctx));
  KVR_TRY(out.origin, gateway_required_string(connection, "origin", ctx));
  KVR_TRY(out.provider_user_id, gateway_required_string(*account, "id", "provider account"));
  out.display_name = non_blank_text(member(*account, "displayName")).value_or(out.login);
  out.avatar_url = optional_text(*account, "avatarUrl");
  KVR_TRY(out.app_installation, gateway_app_installation(connection));
  KVR_TRY(auto status, gateway_required_string(connection, "status", ctx));
  KVR_TRY(out.state, gateway_connection_state(status));
  out.expires_at = optional_text(connection, "expiresAt");
  out.refresh_expires_at = optional_text(connection, "refreshExpiresAt");
  out.last_tested_at = optional_text(connection, "lastTestedAt");
  KVR_TRY(out.created_at, gateway_required_string(connection, "createdAt", ctx));
  KVR_TRY(out.updated_at, gateway_required_string(connection, "updatedAt", ctx));
  // Set here and not read from the payload: a connection mapped by this function is always marked
  // as having its credential held by the gateway.
  out.credential_location = ProviderCredentialLocation::Gateway;
  out.organizations.clear();
  return out;
}

Result<ProviderRepository> gateway_provider_repository(const GatewayJson& repository) {
  constexpr std::string_view ctx = "provider repository";
  ProviderRepository out;
  const auto* permissions = member(repository, "permissions");
  if (permissions == nullptr) return refuse("provider repository carried no permissions");
  auto decoded = git_domain::json::read_value<ProviderRepositoryPermissions>(*permissions);
  if (!decoded) return refuse("invalid provider repository permissions: " + decoded.error().to_string());
  out.permissions = *decoded;
  KVR_TRY(out.provider_repository_id, gateway_required_string(repository, "providerRepositoryId", ctx));
  const auto* ns = member(repository, "namespace");
  // The owner key is tried only when namespace is absent altogether. A namespace that is present
  // but blank or not a string is refused below, even if owner holds a good value.
  if (ns == nullptr) ns = member(repository, "owner");
  auto ns_text = non_blank_text(ns);
  if (!ns_text) return refuse("provider repository carried no namespace");
  out.namespace_ = *ns_text;
  KVR_TRY(out.name, gateway_required_string(repository, "name", ctx));
  KVR_TRY(out.full_name, gateway_required_string(repository, "fullName", ctx));
  KVR_TRY(out.web_url, gateway_required_string(repository, "webUrl", ctx));
  out.ssh_url = optional_text(repository, "sshUrl");
  out.https_url = optional_text(repository, "httpsUrl");
  out.default_branch = optional_text(repository, "defaultBranch");
  const auto* is_private = member(repository, "isPrivate");
  // Privacy has no default: a missing or non-boolean flag refuses the repository, so an unknown
  // privacy state is never passed on as public or private.
  if (is_private == nullptr || !is_private->is_boolean()) return refuse("provider repository carried no privacy state");
  out.is_private = is_private->get<bool>();
  return out;
}

// Login is required even when a display name is present, although it is then used only as the
// check that the record identifies someone. A missing or blank display name gives the login as the
// name.
Result<git_domain::Person> gateway_person(const GatewayJson& person, std::string_view context) {
  KVR_TRY(auto login, gateway_required_string(person, "login", context));
  git_domain::Person out;
  out.name = non_blank_text(member(person, "displayName")).value_or(login);
  out.email = "";
  return out;
}

// Unlike gateway_connection_state, an unknown word is not an error here. It gives an empty result,
// and gateway_pull_request then leaves out the check run and still maps the pull request.
std::optional<CheckState> gateway_check_state(std::string_view state) {
  if (state == "success") return CheckState::Success;
  if (state == "failure") return CheckState::Failure;
  if (state == "pending") return CheckState::Pending;
  if (state == "cancelled") return CheckState::Cancelled;
  if (state == "neutral") return CheckState::Neutral;
  if (state == "skipped") return CheckState::Skipped;
  return std::nullopt;
}

Result<PullRequest> gateway_pull_request(std::string_view repository_id, const GatewayJson& pull_request) {
  constexpr std::string_view ctx = "provider pull request";
  PullRequest out;
  out.repository_id = std::string(repository_id);
  KVR_TRY(auto provider, gateway_required_string(pull_request, "provider", ctx));
  auto kind = kind_of(provider);
  if (!kind) return refuse("the provider returned an unsupported pull request kind");
  out.provider = *kind;
  const auto* draft = member(pull_request, "isDraft");
  // Read before the state because an open pull request becomes Draft or Open depending on this
  // flag. A missing or non-boolean value counts as false.
  out.is_draft = draft != nullptr && draft->is_boolean() && draft->get<bool>();
  KVR_TRY(auto state, gateway_required_string(pull_request, "state", ctx));
  if (state == "open") {
    // The draft flag alters the state only while the pull request is open. A merged one with
    // isDraft true gets state Merged, and is_draft stays true beside it.
    out.state = out.is_draft ? PrState::Draft : PrState::Open;
  } else if (state == "merged") {
    out.state = PrState::Merged;
  } else if (state == "closed") {
    out.state = PrState::Closed;
  } else {
    return refuse("the provider returned an unknown pull request state");
  }
  const auto* source = member(pull_request, "source");
  if (source == nullptr) return refuse("provider pull request carried no source branch");
  const auto* target = member(pull_request, "target");
  if (target == nullptr) return refuse("provider pull request carried no target branch");
  // Automation is optional. It yields at most one check run, and only if available is true and
  // state is a word gateway_check_state knows; otherwise the checks list stays empty and no error
  // is raised.
  if (const auto* automation = member(pull_request, "automation")) {
    const auto* available = member(*automation, "available");
    const auto* automation_state = member(*automation, "state");
    if (available != nullptr && available->is_boolean() && available->get<bool>() && automation_state != nullptr &&
        automation_state->is_string()) {
      if (auto check_state = gateway_check_state(automation_state->get_ref<const std::string&>())) {
        // Read here because out.id is not filled until further down. The run id is derived from
        // it, so pull request id 42 gives "provider-automation-42", which stays the same each time
        // that pull request is mapped.
        KVR_TRY(auto pr_id, gateway_required_string(pull_request, "providerPullRequestId", ctx));
        CheckRun run;
        run.id = "provider-automation-" + pr_id;
        const auto* automation_kind = member(*automation, "kind");
        run.name = automation_kind != nullptr && automation_kind->is_string() &&
                           automation_kind->get_ref<const std::string&>() == "pipeline"
                       ? "pipeline"
                       : "checks";
        run.state = *check_state;
        run.url = optional_text(*automation, "url");
        out.checks.push_back(std::move(run));
      }
    }
  }
  const auto* labels = member(pull_request, "labels");
  if (labels == nullptr || !labels->is_array()) return refuse("provider pull request carried no label list");
  for (const auto& label : *labels) {
    if (!label.is_string()) return refuse("provider pull request label is invalid");
    out.labels.push_back(label.get<std::string>());
  }
  KVR_TRY(out.id, gateway_required_string(pull_request, "providerPullRequestId", ctx));
  auto number = unsigned_integer(member(pull_request, "number"));
  // Zero is refused along with missing, negative and non-integer values, so a mapped pull request
  // has a number of at least 1.
  if (!number || *number == 0) return refuse("provider pull request carried no valid number");
  out.number = *number;
  KVR_TRY(out.title, gateway_required_string(pull_request, "title", ctx));
  const auto* author = member(pull_request, "author");
  if (author == nullptr) return refuse("provider pull request carried no author");
  KVR_TRY(out.author, gateway_person(*author, "provider pull request author"));
  KVR_TRY(out.base_ref, gateway_required_string(*target, "ref", "provider target branch"));
  KVR_TRY(out.head_ref, gateway_required_string(*source, "ref", "provider source branch"));
  KVR_TRY(out.head_oid, gateway_required_string(*source, "oid", "provider source branch"));
  KVR_TRY(out.created_at, gateway_required_string(pull_request, "createdAt", ctx));
  KVR_TRY(out.updated_at, gateway_required_string(pull_request, "updatedAt", ctx));
  KVR_TRY(out.url, gateway_required_string(pull_request, "webUrl", ctx));
  auto comments = unsigned_integer(member(pull_request, "commentCount"));
  // Clamps before narrowing, because a bare cast would wrap: 4294967297 would become 1, whereas
  // here it becomes 4294967295. The explicit uint64_t argument lets min compare the two differing
  // integer types. A missing or invalid count reads as 0.
  out.comment_count = comments ? static_cast<std::uint32_t>(
                                     std::min<std::uint64_t>(*comments, std::numeric_limits<std::uint32_t>::max()))
                               : 0;
  // Fixed values, not taken from the payload: the record is flagged as partial, and its review
  // decision and mergeability are left undecided, so they must not be read as facts reported by
  // the provider.
  out.details_partial = true;
  out.review_decision = ReviewDecision::None;
  out.mergeable = MergeableState::Unknown;
  return out;
}

// The sort is stable, so entries with equal creation times keep the order in which they were
// added. The timestamps are compared as stored, without being parsed here, so the sequence follows
// time only if they share one format and offset.
void sort_comments_by_created_at(std::vector<PrComment>& comments) {
  std::stable_sort(comments.begin(), comments.end(),
                   [](const PrComment& a, const PrComment& b) { return a.created_at < b.created_at; });
}

// Merges comments and submitted reviews into one list ordered by creation time. Both lists must be
// present, though either may be empty, and one malformed entry fails the whole page. The number
// comes from the caller and is stamped on each entry.
Result<std::vector<PrComment>> gateway_pull_request_activity(const GatewayJson& page, std::uint64_t number) {
  const auto* comments = member(page, "comments");
  if (comments == nullptr || !comments->is_array()) return refuse("provider activity carried no comment list");
  const auto* reviews = member(page, "reviews");
  if (reviews == nullptr || !reviews->is_array()) return refuse("provider activity carried no review list");
  std::vector<PrComment> out;
  for (const auto& element : *comments) {
    constexpr std::string_view ctx = "provider comment";
    PrComment comment;
    const auto* kind = member(element, "kind");
    // Only the exact word "review-comment" selects ReviewComment. A missing, non-string or
    // unfamiliar kind is kept as an ordinary comment and not refused.
    comment.kind = kind != nullptr && kind->is_string() && kind->get_ref<const std::string&>() == "review-comment"
                       ? PrActivityKind::ReviewComment
                       : PrActivityKind::Comment;
    KVR_TRY(comment.id, gateway_required_string(element, "id", ctx));
    const auto* author = member(element, "author");
    if (author == nullptr) return refuse("provider comment carried no author");
    KVR_TRY(comment.author, gateway_person(*author, "provider comment author"));
    KVR_TRY(comment.body, gateway_required_string(element, "body", ctx));
    KVR_TRY(comment.created_at, gateway_required_string(element, "createdAt", ctx));
    comment.path = optional_text(element, "path");
    comment.line = unsigned_integer(member(element, "line"));
    const auto* resolved = member(element, "resolved");
    // Assigned only when the payload holds a boolean, so otherwise the field keeps its initial
    // value. The suggestion flag below differs: there an absent value is written as false.
    if (resolved != nullptr && resolved->is_boolean()) comment.is_resolved = resolved->get<bool>();
    const auto* suggestion = member(element, "isSuggestion");
    comment.is_suggestion = suggestion != nullptr && suggestion->is_boolean() && suggestion->get<bool>();
    comment.pr_number = number;
    out.push_back(std::move(comment));
  }
  for (const auto& element : *reviews) {
    auto submitted = non_blank_text(member(element, "submittedAt"));
    // A review without a submission time is skipped before its other fields are checked, so an
    // unsubmitted review that lacks an author or id does not fail the page.
    if (!submitted) continue;
    PrComment review;
    const auto* state = member(element, "state");
    const std::string state_text = state != nullptr && state->is_string() ? state->get<std::string>() : std::string();
    if (state_text == "approved") {
      review.review_state = ReviewDecision::Approved;
    } else if (state_text == "changes-requested") {
      review.review_state = ReviewDecision::ChangesRequested;
    } else if (state_text == "pending") {
      review.review_state = ReviewDecision::ReviewRequired;
    } else {
      // An unknown or missing review state is kept as None, so the review still appears in the
      // activity list.
      review.review_state = ReviewDecision::None;
    }
    KVR_TRY(review.id, gateway_required_string(element, "id", "provider review"));
    const auto* author = member(element, "author");
    if (author == nullptr) return refuse("provider review carried no author");
    KVR_TRY(review.author, gateway_person(*author, "provider review author"));
    // A review may have no text, for instance a bare approval, so its body is optional. A
    // comment's body is required above.
    review.body = optional_text(element, "body").value_or("");
    review.kind = PrActivityKind::Review;
    review.created_at = *submitted;
    review.is_suggestion = false;
    review.pr_number = number;
    out.push_back(std::move(review));
  }
  // Comments were added before reviews and the sort is stable, so a comment and a review with the
  // same timestamp come out with the comment first.
  sort_comments_by_created_at(out);
  return out;
}

// The context opens several of the error texts, so it should read as the subject of a sentence.
// The warnings list must be present even when there is nothing to warn about, and each warning
// needs a code, a summary and a recommended action.
Result<ProviderPageMetadata> gateway_provider_page_metadata(const GatewayJson& page, std::string_view context) {
  ProviderPageMetadata out;
  const auto* partial = member(page, "partial");
  if (partial == nullptr || !partial->is_boolean()) return refuse(fill("{} carried no completeness state", {context}));
  out.partial = partial->get<bool>();
  const auto* warnings = member(page, "warnings");
  if (warnings == nullptr || !warnings->is_array()) return refuse(fill("{} carried no warning list", {context}));
  for (const auto& element : *warnings) {
    ProviderWarning warning;
    KVR_TRY(warning.code, gateway_required_string(element, "code", "provider warning"));
    KVR_TRY(warning.summary, gateway_required_string(element, "summary", "provider warning"));
    KVR_TRY(warning.recommended_action, gateway_required_string(element, "recommendedAction", "provider warning"));
    out.warnings.push_back(std::move(warning));
  }
  // Must be read before freshness, which is either derived from this timestamp or checked against
  // it.
  out.cached_at = optional_text(page, "cachedAt");
  const auto* freshness = member(page, "freshness");
  if (freshness == nullptr || !freshness->is_string()) {
    // With no freshness string given, the timestamp decides: present means Cached, absent means
    // Live. A freshness value of another type is treated the same as a missing one.
    out.freshness = out.cached_at ? ProviderDataFreshness::Cached : ProviderDataFreshness::Live;
  } else {
    const auto& text = freshness->get_ref<const std::string&>();
    if (text == "live") {
      // A stated freshness has to agree with the timestamp: "live" with cachedAt and "cached"
      // without it are both refused. In a returned result, Cached therefore goes with a timestamp
      // and Live with none.
      if (out.cached_at) return refuse(fill("{} contradicted its live freshness with a cache timestamp", {context}));
      out.freshness = ProviderDataFreshness::Live;
    } else if (text == "cached") {
      if (!out.cached_at) return refuse(fill("{} marked itself cached without a cache timestamp", {context}));
      out.freshness = ProviderDataFreshness::Cached;
    } else {
      return refuse(fill("{} carried an unknown freshness state", {context}));
    }
  }
  return out;
}

// Code and advice are fixed and only the summary varies, so append_provider_warnings folds two of
// these with the same summary into one and keeps two whose summaries differ.
ProviderWarning bounded_provider_warning(std::string_view summary) {
  return ProviderWarning{std::string(git_domain::collaboration::kBoundedReadWarningCode), std::string(summary),
                         "Open the review on its provider to inspect the remaining activity."};
}

// Appends in order, skipping a warning whose code and summary are already held. The recommended
// action is not compared, so the first one stored wins. Because target grows during the loop,
// repeats within the added list collapse too: adding A, B, A to an empty target leaves A, B.
void append_provider_warnings(std::vector<ProviderWarning>& target, const std::vector<ProviderWarning>& more) {
  for (const auto& warning : more) {
    const bool held = std::any_of(target.begin(), target.end(), [&](const ProviderWarning& existing) {
      return existing.code == warning.code && existing.summary == warning.summary;
    });
    if (!held) target.push_back(warning);
  }
}

}  // namespace app_core
