// Gateway answers into provider records: required members, fixed values,
// tolerated oddities and the first refusal that ends a mapping.

#include <gtest/gtest.h>

#include "app_core/providers/gateway_mappers.hpp"
#include "git_domain/kvr_error.hpp"
#include "provider_fixture.hpp"

namespace {

using namespace app_core;
using Json = nlohmann::json;
namespace c = git_domain::collaboration;

// Hands back the message of a failed mapping so a test can compare it, checking on the way that
// the error code is KVR-CLOUD-0510. Both checks are EXPECTs, so the calling test goes on. A
// mapping that wrongly succeeds has no error to read, so it yields an empty text, which then fails
// the caller's comparison too.
template <class R>
std::string refusal(const R& result) {
  EXPECT_FALSE(result);
  if (result) return {};
  EXPECT_EQ(result.error().code(), "KVR-CLOUD-0510");
  return result.error().what_happened();
}

TEST(GatewayConnection, MapsAndFixesWhatTheGatewayDoesNotSend) {
  auto json = providers_test::gateway_connection_json("c-1", "github-enterprise", "sso_required");
  json["account"]["displayName"] = "  Octo  ";
  // Filled on purpose: the mapped organizations must still come out empty.
  json["organizations"] = Json::array({"ignored"});
  auto mapped = gateway_provider_connection(json);
  ASSERT_TRUE(mapped) << mapped.error().debug_string();
  EXPECT_EQ(mapped->kind, git_domain::ProviderKind::Github);
  EXPECT_EQ(mapped->state, c::ProviderConnectionState::SsoRequired);
  // The name is kept with its outer spaces. Only one made of nothing but spaces, as set below, is
  // replaced by "octo".
  EXPECT_EQ(mapped->display_name, "  Octo  ");
  EXPECT_EQ(mapped->credential_location, c::ProviderCredentialLocation::Gateway);
  EXPECT_TRUE(mapped->organizations.empty());
  EXPECT_FALSE(mapped->app_installation);

  json["account"]["displayName"] = "   ";
  EXPECT_EQ(gateway_provider_connection(json)->display_name, "octo");
}

TEST(GatewayConnection, Refusals) {
  struct Case {
    std::function<void(Json&)> change;
    std::string text;
  };
  // Each case spoils one member of a fresh connection, so the refusal can only come from that
  // change. The state must match in letter case ("SSO_REQUIRED" is unknown, "sso_required" maps),
  // an origin of one space counts as missing, and a null appInstallation is refused rather than
  // read as absent.
  const std::vector<Case> cases{
      {[](Json& j) { j["provider"] = "bitbucket"; }, "the provider gateway returned an unsupported provider"},
      {[](Json& j) { j.erase("account"); }, "the provider connection carried no account identity"},
      {[](Json& j) { j["authMethod"] = "magic"; }, "the provider gateway returned an unknown authentication method"},
      {[](Json& j) { j["capabilities"].erase("write"); }, "invalid provider capabilities: "},
      {[](Json& j) { j["scopes"] = Json::array({1}); }, "the provider scope list is invalid"},
      {[](Json& j) { j["status"] = "SSO_REQUIRED"; }, "the provider gateway returned an unknown connection state SSO_REQUIRED"},
      {[](Json& j) { j["appInstallation"] = nullptr; }, "the provider app installation carried no valid repositorySelection"},
      {[](Json& j) { j["origin"] = " "; }, "the provider connection carried no valid origin"},
  };
  for (const auto& c : cases) {
    auto json = providers_test::gateway_connection_json("c-1");
    c.change(json);
    const std::string text = refusal(gateway_provider_connection(json));
    // Compared as a prefix because the capabilities message goes on after its colon with a detail
    // that is not fixed here.
    EXPECT_TRUE(text.starts_with(c.text)) << text;
  }
}

TEST(GatewayRepository, NamespaceComesFromNamespaceElseOwner) {
  Json repo{{"permissions", {{"read", true}, {"write", false}, {"admin", false}}},
            {"providerRepositoryId", "r-1"},
            {"owner", "octo"},
            {"name", "hello"},
            {"fullName", "octo/hello"},
            {"webUrl", "https://github.com/octo/hello"},
            {"isPrivate", true}};
  auto mapped = gateway_provider_repository(repo);
  ASSERT_TRUE(mapped) << mapped.error().debug_string();
  EXPECT_EQ(mapped->namespace_, "octo");
  // The owner stands in only when the namespace member is absent; a null one is refused.
  repo["namespace"] = nullptr;
  EXPECT_EQ(refusal(gateway_provider_repository(repo)), "provider repository carried no namespace");
  // A valid namespace goes back in, leaving isPrivate as the only fault: a text is not taken for a
  // boolean.
  repo["namespace"] = "team";
  repo["isPrivate"] = "yes";
  EXPECT_EQ(refusal(gateway_provider_repository(repo)), "provider repository carried no privacy state");
}

// A fresh, valid pull request for each call, so a test may change its copy freely. It is open and
// a draft at once, its author has a login but no name, and its comment count does not fit in 32
// bits.
Json pull_request_json() {
  return Json{{"provider", "gitlab-self-managed"},
              {"providerPullRequestId", "mr-9"},
              {"number", 9},
              {"title", "Add"},
              {"state", "open"},
              {"isDraft", true},
              {"source", {{"ref", "feat"}, {"oid", "abc"}}},
              {"target", {{"ref", "main"}}},
              {"author", {{"login", "dev"}}},
              {"labels", Json::array({"bug"})},
              {"createdAt", "2026-01-01T00:00:00Z"},
              {"updatedAt", "2026-01-02T00:00:00Z"},
              {"webUrl", "https://gitlab.com/a/b/-/merge_requests/9"},
              {"commentCount", 5000000000ull},
              {"automation", {{"available", true}, {"state", "failure"}, {"kind", "pipeline"}}}};
}

TEST(GatewayPullRequest, MapsWithFixedFields) {
  auto mapped = gateway_pull_request("repo-1", pull_request_json());
  ASSERT_TRUE(mapped) << mapped.error().debug_string();
  // An open pull request whose isDraft is true maps to Draft.
  EXPECT_EQ(mapped->state, c::PrState::Draft);
  // 5000000000 is clamped to the largest 32-bit value; plain narrowing would wrap it to 705032704.
  EXPECT_EQ(mapped->comment_count, 4294967295u);
  // The input holds neither of these two fields; the mapper sets them itself.
  EXPECT_TRUE(mapped->details_partial);
  EXPECT_EQ(mapped->mergeable, c::MergeableState::Unknown);
  EXPECT_EQ(mapped->author.name, "dev");
  // The automation object becomes a single check, its id built from the pull request's id "mr-9"
  // and its name taken from the kind.
  ASSERT_EQ(mapped->checks.size(), 1u);
  EXPECT_EQ(mapped->checks[0].id, "provider-automation-mr-9");
  EXPECT_EQ(mapped->checks[0].name, "pipeline");
  EXPECT_EQ(mapped->checks[0].state, c::CheckState::Failure);

  auto json = pull_request_json();
  // Merged outranks the draft flag in the state, while is_draft itself stays true.
  json["state"] = "merged";
  // The state "none" yields no check even though available is still true.
  json["automation"]["state"] = "none";
  // A count sent as text becomes 0 instead of refusing the pull request.
  json["commentCount"] = "7";
  mapped = gateway_pull_request("repo-1", json);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->state, c::PrState::Merged);
  EXPECT_TRUE(mapped->is_draft);
  EXPECT_TRUE(mapped->checks.empty());
  EXPECT_EQ(mapped->comment_count, 0u);

  // Unlike the count, the number is strict: zero, negative and fractional values are each refused.
  for (const Json& number : {Json(0), Json(-1), Json(1.5)}) {
    auto bad = pull_request_json();
    bad["number"] = number;
    EXPECT_EQ(refusal(gateway_pull_request("repo-1", bad)), "provider pull request carried no valid number");
  }
}

TEST(GatewayActivity, SkipsUnsubmittedReviewsAndSortsByText) {
  // r2 has no submittedAt, so it is left out of the result without an error.
  Json page{{"comments", Json::array({{{"id", "c1"}, {"author", {{"login", "a"}}}, {"body", "x"},
                                       {"createdAt", "2026-01-01T00:00:00Z"}},
                                      {{"id", "c2"}, {"kind", "review-comment"}, {"author", {{"login", "a"}}},
                                       {"body", "y"}, {"createdAt", "2026-01-01T00:00:00.5Z"}, {"line", 3}}})},
            {"reviews", Json::array({{{"id", "r1"}, {"author", {{"login", "b"}}},
                                      {"submittedAt", "2026-01-01T00:00:00Z"}, {"state", "approved"}},
                                     {{"id", "r2"}, {"author", {{"login", "b"}}}, {"state", "approved"}}})}};
  auto mapped = gateway_pull_request_activity(page, 4);
  ASSERT_TRUE(mapped) << mapped.error().debug_string();
  std::vector<std::string> ids;
  for (const auto& comment : *mapped) ids.push_back(comment.id);
  // Times are compared as text, so c2 at "00.5Z" comes before c1 at "00Z" although it is half a
  // second later. c1 and r1 share one time, and the comment goes first.
  EXPECT_EQ(ids, (std::vector<std::string>{"c2", "c1", "r1"})) << "'.' sorts before 'Z'; comment before review";
  EXPECT_EQ((*mapped)[2].review_state, c::ReviewDecision::Approved);
  // One bad comment refuses the whole page, not just that entry.
  page["comments"][0]["body"] = "";
  EXPECT_EQ(refusal(gateway_pull_request_activity(page, 4)), "the provider comment carried no valid body");
}

TEST(GatewayPageMetadata, FreshnessRules) {
  // The steps below keep changing this one page, so their order matters. Without freshness or
  // cachedAt it counts as live; a cachedAt alone makes it cached.
  Json page{{"partial", false}, {"warnings", Json::array()}};
  EXPECT_EQ(gateway_provider_page_metadata(page, "ctx")->freshness, c::ProviderDataFreshness::Live);
  page["cachedAt"] = "2026-01-01T00:00:00Z";
  EXPECT_EQ(gateway_provider_page_metadata(page, "ctx")->freshness, c::ProviderDataFreshness::Cached);
  // A stated freshness must agree with the timestamp: live forbids one, cached requires one.
  page["freshness"] = "live";
  EXPECT_EQ(refusal(gateway_provider_page_metadata(page, "ctx")), "ctx contradicted its live freshness with a cache timestamp");
  page.erase("cachedAt");
  page["freshness"] = "cached";
  EXPECT_EQ(refusal(gateway_provider_page_metadata(page, "ctx")), "ctx marked itself cached without a cache timestamp");
  // The page still claims to be cached without a timestamp, so this also shows that completeness
  // is checked before freshness.
  page["partial"] = "no";
  EXPECT_EQ(refusal(gateway_provider_page_metadata(page, "ctx")), "ctx carried no completeness state");
  Json warned{{"partial", true}, {"warnings", Json::array({{{"code", "X"}, {"recommendedAction", "a"}}})}};
  EXPECT_EQ(refusal(gateway_provider_page_metadata(warned, "ctx")), "the provider warning carried no valid summary");
}

TEST(ProviderWarnings, AppendDropsSameCodeAndSummary) {
  std::vector<c::ProviderWarning> held{{"A", "s", "one"}};
  // The first entry repeats the held one, the second is new, and the third repeats the second, so
  // duplicates within the added list are dropped too: 1 + 1 = 2.
  append_provider_warnings(held, {{"A", "s", "two"}, {"A", "t", "x"}, {"A", "t", "y"}});
  ASSERT_EQ(held.size(), 2u);
  // The entry already held wins; the duplicate's action "two" does not overwrite it.
  EXPECT_EQ(held[0].recommended_action, "one");
  EXPECT_EQ(held[1].summary, "t");
  EXPECT_EQ(bounded_provider_warning("s").code, "KVR-PROVIDER-BOUNDED-READ");
}

}  // namespace
