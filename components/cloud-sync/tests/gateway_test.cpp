/*
 * Exercises the client's provider calls against scripted answers, checking both what the caller
 * gets back and what was sent. The tests follow a session through refusal, refresh and sign-out,
 * then the checks on arguments and paths, then a browser authorization from start through opening
 * to polling. GatewayTest signs in beforehand with tok-1, and serve_refresh replaces it with
 * tok-2, so the bearer shows which session sent a request. Tests placed directly on CloudFixture
 * begin signed out, and the URL and segment rules are tested as free functions without a client.
 */
#include <gtest/gtest.h>

#include "cloud_fixture.hpp"

using namespace cloud_test;
using cloud_sync::sync::OpenerOutcome;

namespace {

// Accepted for the kind "github". The app installation test uses the same page as one that must be
// refused.
constexpr const char* kGithubPage = "https://github.com/login/oauth/authorize?client_id=x&state=s1";

class GatewayTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    sign_in_as("u-1", "dev-1", "tok-1", "ref-1");
  }
  // The expiry is a fixed string so that a test can compare the client's whole result literally.
  // The state and the URL vary because they decide whether a start is accepted and under which id
  // it is remembered.
  Json start_answer(const std::string& state, const std::string& url) {
    return {{"attempt", {{"state", state}, {"authorizationUrl", url}, {"expiresAt", "2030-01-01T00:00:00Z"}}}};
  }
};

TEST_F(GatewayTest, RefusedSessionIsRefreshedOnceThenTheRequestRepeated) {
  serve_refresh("u-1", "dev-1", "tok-2", "ref-2");
  cloud.on("POST", "/v1/oauth/connections/c-1/test", [](const SeenRequest& r) {
    // The answer depends on the token, so the call can succeed only if the client both refreshes
    // and repeats the request with the new bearer.
    if (r.header("authorization") == "Bearer tok-1") return Reply::json(401, {{"code", "KVR-CLOUD-0401"}});
    return Reply::json(200, {{"status", "connected"}});
  });
  auto tested = client->provider_connection_test("c-1");
  ASSERT_TRUE(tested) << tested.error().debug_string();
  EXPECT_EQ((*tested)["status"], "connected");
  auto sent = cloud.requests_to("/v1/oauth/connections/c-1/test");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tok-2");
  // The repeated request must carry its body again, here an empty JSON object.
  EXPECT_EQ(sent[1].body, "{}");
  EXPECT_EQ(cloud.requests_to("/v1/session/refresh").size(), 1u);
  EXPECT_EQ(stored_session()->session_token, "tok-2");
}

TEST_F(GatewayTest, SecondRefusalSignsTheDeviceOut) {
  serve_refresh("u-1", "dev-1", "tok-2", "ref-2");
  // This table exists only for this test, so emptying it shows that the wipe reaches beyond the
  // account tables. The table itself has to remain, because the row count below reads it.
  exec("CREATE TABLE IF NOT EXISTS scratch_rows (x TEXT); INSERT INTO scratch_rows VALUES ('workspace');");
  // Refuses whatever the token is, so the refreshed session fails just like the first one.
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories",
           [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto listed = client->provider_repositories("c-1", std::nullopt, 10);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code(), "KVR-CLOUD-0401");
  // One request with the old token and one after the refresh; a second refusal is final.
  EXPECT_EQ(cloud.requests_to("/v1/oauth/connections/c-1/repositories").size(), 2u);
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
  EXPECT_EQ(setting("cloud", "profile"), std::nullopt);
  EXPECT_EQ(count_rows("scratch_rows"), 0);
  auto after = client->provider_repositories("c-1", std::nullopt, 10);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code(), "KVR-CLOUD-0401");
  // Still two: with the session gone, the later call fails on the device and sends nothing.
  EXPECT_EQ(cloud.requests_to("/v1/oauth/connections/c-1/repositories").size(), 2u);
}

TEST_F(GatewayTest, RefusedForcedRefreshSignsOutWithoutRetry) {
  // With the refresh itself refused there is no new token to repeat the request with, so the
  // service sees a single DELETE before the device is signed out.
  cloud.on("POST", "/v1/session/refresh", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  cloud.on("DELETE", "/v1/oauth/connections/c-1", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto removed = client->provider_disconnect("c-1");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code(), "KVR-CLOUD-0401");
  EXPECT_EQ(cloud.requests_to("/v1/oauth/connections/c-1").size(), 1u);
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
}

TEST_F(GatewayTest, UnavailableServiceIsNotRetried) {
  // A 503 says nothing about the session, so it must lead neither to a refresh nor to a sign-out.
  // The checks below cover both, along with the absence of a second attempt.
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories/42",
           [](const SeenRequest&) { return Reply::json(503, {{"code", "KVR-CLOUD-0503"}, {"summary", "maintenance"}}); });
  auto repo = client->provider_repository("c-1", "42");
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().code(), "KVR-CLOUD-0503");
  EXPECT_EQ(cloud.requests_to("/v1/oauth/connections/c-1/repositories/42").size(), 1u);
  EXPECT_TRUE(cloud.requests_to("/v1/session/refresh").empty());
  EXPECT_TRUE(secrets->get("cloud/session"));
}

TEST_F(GatewayTest, DueSessionIsRefreshedBeforeTheCall) {
  serve_refresh("u-1", "dev-1", "tok-2", "ref-2");
  // The session was stored with an hour to run. Moving this setting to 60 seconds from now is
  // enough to make it due, without waiting and without a refusal from the service.
  ASSERT_TRUE(client->setting_set("cloud", "sessionExpiresAt", iso_in(60)));
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories/42",
           [](const SeenRequest&) { return Reply::json(200, {{"repository", {{"id", 42}}}}); });
  ASSERT_TRUE(client->provider_repository("c-1", "42"));
  // Looks at the first request on this route: it already carries tok-2, so the refresh came before
  // the call and not after a refusal.
  EXPECT_EQ(cloud.requests_to("/v1/oauth/connections/c-1/repositories/42")[0].header("authorization"), "Bearer tok-2");
}

TEST_F(GatewayTest, MissingResourceAndOtherStatusesAreErrors) {
  // The HTTP status is 200, yet the code in the body makes the result an error. A successful
  // status alone does not mean success.
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories/7",
           [](const SeenRequest&) { return Reply::json(200, {{"code", "KVR-CLOUD-0404"}}); });
  auto missing = client->provider_repository("c-1", "7");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "KVR-CLOUD-0404");
  EXPECT_EQ(missing.error().summary(), "The cloud resource does not exist.");
  EXPECT_EQ(missing.error().recommended_action(), "Refresh the authoritative list and retry.");

  // A redirect is not followed and carries no code of its own, so the error text is built from the
  // name of the operation and the status.
  cloud.on("POST", "/v1/oauth/connections/c-2/test", [](const SeenRequest&) {
    Reply r = Reply::json(307, Json::object());
    return r;
  });
  auto moved = client->provider_connection_test("c-2");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().what_happened(), "the gateway refused provider connection test with HTTP 307");

  // An empty body has no code to read, so the error code has to come from the status alone.
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories/9/pull-requests",
           [](const SeenRequest&) { return Reply::raw(500, ""); });
  auto broken = client->provider_pull_requests("c-1", "9", "all", std::nullopt, 12);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), "KVR-CLOUD-0503");  // mapped by the transport
}

TEST_F(GatewayTest, DisconnectAcceptsAnEmptyNoContentAnswer) {
  // A 204 has no body, so the client must not demand JSON before it reports success.
  cloud.on("DELETE", "/v1/oauth/connections/c-1", [](const SeenRequest&) { return Reply::raw(204, ""); });
  EXPECT_TRUE(client->provider_disconnect("c-1"));
}

TEST_F(GatewayTest, PathsCarryValidatedSegmentsAndCursors) {
  // One answer serves all three routes, because only the request targets are compared here.
  Json page = {{"repositories", Json::array()}, {"nextCursor", nullptr}};
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories", [=](const SeenRequest&) { return Reply::json(200, page); });
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories/12/pull-requests",
           [=](const SeenRequest&) { return Reply::json(200, page); });
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories/12/pull-requests/5/activity",
           [=](const SeenRequest&) { return Reply::json(200, page); });
  // An empty cursor counts as no cursor and leaves the parameter out, while "007" below is sent
  // with its zeros intact.
  ASSERT_TRUE(client->provider_repositories("c-1", std::string_view(""), 100));
  ASSERT_TRUE(client->provider_repositories("c-1", std::string_view("007"), 1));
  ASSERT_TRUE(client->provider_pull_requests("c-1", "12", "open", std::string_view("3"), 12));
  ASSERT_TRUE(client->provider_pull_request_activity("c-1", "12", 5, std::nullopt, 100));
  std::vector<std::string> targets;
  // Routes are matched without the query, but target includes it, so the comparison also fixes the
  // order of the parameters: state, limit, cursor.
  for (const auto& r : cloud.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/v1/oauth/connections/c-1/repositories?limit=100",
                         "/v1/oauth/connections/c-1/repositories?limit=1&cursor=007",
                         "/v1/oauth/connections/c-1/repositories/12/pull-requests?state=open&limit=12&cursor=3",
                         "/v1/oauth/connections/c-1/repositories/12/pull-requests/5/activity?limit=100",
                     }));
}

// One call that must be refused, with the full text of the expected error. The name appears in the
// failure output, since all cases share one loop.
struct ArgumentCase {
  std::string name;
  std::function<git_domain::Result<Json>(cloud_sync::sync::CloudSync&)> call;
  std::string message;
};

TEST_F(GatewayTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  // Several cases sit just past a limit: 129 characters for a connection id, 33 digits for a
  // repository id, 13 pull requests per page. Two cases pass two bad arguments to fix the order of
  // checks: the connection is reported before the repository, and the pull request number before
  // the page size. The kind "../session/logout" matters because the kind becomes part of the
  // request path.
  const std::vector<ArgumentCase> cases = {
      {"dotted connection", [](auto& c) { return c.provider_repository("c.1", "1"); }, "invalid provider connection id"},
      {"both bad: connection first", [](auto& c) { return c.provider_repository("", "0"); },
       "invalid provider connection id"},
      {"long connection", [](auto& c) { return c.provider_connection_test(std::string(129, 'a')); },
       "invalid provider connection id"},
      {"zero repository", [](auto& c) { return c.provider_repository("c", "0"); }, "invalid provider repository id"},
      {"leading zero repository", [](auto& c) { return c.provider_repository("c", "012"); },
       "invalid provider repository id"},
      {"33 digit repository", [](auto& c) { return c.provider_repository("c", std::string(33, '9')); },
       "invalid provider repository id"},
      {"page size 0", [](auto& c) { return c.provider_repositories("c", std::nullopt, 0); },
       "provider repository page size must be between 1 and 100"},
      {"page size 101", [](auto& c) { return c.provider_repositories("c", std::nullopt, 101); },
       "provider repository page size must be between 1 and 100"},
      {"cursor with letter", [](auto& c) { return c.provider_repositories("c", std::string_view("1a"), 5); },
       "invalid provider page cursor"},
      {"negative cursor", [](auto& c) { return c.provider_repositories("c", std::string_view("-1"), 5); },
       "invalid provider page cursor"},
      {"upper-case state", [](auto& c) { return c.provider_pull_requests("c", "1", "OPEN", std::nullopt, 5); },
       "invalid pull request state"},
      {"draft state", [](auto& c) { return c.provider_pull_requests("c", "1", "draft", std::nullopt, 5); },
       "invalid pull request state"},
      {"13 pull requests", [](auto& c) { return c.provider_pull_requests("c", "1", "all", std::nullopt, 13); },
       "provider pull request page size must be between 1 and 12"},
      {"pull request zero before limit",
       [](auto& c) { return c.provider_pull_request_activity("c", "1", 0, std::nullopt, 0); },
       "provider pull request number must be positive"},
      {"activity limit", [](auto& c) { return c.provider_pull_request_activity("c", "1", 1, std::nullopt, 101); },
       "provider activity page size must be between 1 and 100"},
      {"browser kind", [](auto& c) { return c.provider_browser_start("GitHub"); },
       "browser authorization is available for github or gitlab cloud only"},
      {"app kind via browser", [](auto& c) { return c.provider_browser_start("github-app"); },
       "browser authorization is available for github or gitlab cloud only"},
      {"poll id", [](auto& c) { return c.provider_browser_poll("a b"); }, "invalid provider authorization attempt id"},
      {"enrollment kind with a path", [](auto& c) { return c.provider_enroll_pat("../session/logout", "t", std::nullopt); },
       "invalid provider kind id"},
  };
  for (const auto& c : cases) {
    auto result = c.call(*client);
    ASSERT_FALSE(result) << c.name;
    // All cases share this code, so only the message below shows which check refused the call.
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002") << c.name;
    EXPECT_EQ(result.error().what_happened(), c.message) << c.name;
  }
  // Checked once after the whole loop: no case sent anything, and the sign-in in SetUp stores its
  // session without contacting the server.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(GatewayTest, EnrollmentSendsTheBaseUrlOnlyWhenGiven) {
  cloud.on("POST", "/v1/oauth/gitlab-self-managed/pat", [](const SeenRequest&) { return Reply::json(201, {{"ok", 1}}); });
  ASSERT_TRUE(client->provider_enroll_pat("gitlab-self-managed", "glpat-x", std::nullopt));
  // Unlike an empty cursor, an empty base URL is passed on as given. Only an absent one leaves the
  // field out, as the two bodies below show.
  ASSERT_TRUE(client->provider_enroll_pat("gitlab-self-managed", "glpat-x", std::string_view("")));
  auto sent = cloud.requests_to("/v1/oauth/gitlab-self-managed/pat");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json(), (Json{{"token", "glpat-x"}}));
  EXPECT_EQ(sent[1].json(), (Json{{"baseUrl", ""}, {"token", "glpat-x"}}));
}

TEST_F(GatewayTest, BrowserHandOffIsRememberedPolledAndCleared) {
  // Captures this because start_answer is a member of the fixture.
  cloud.on("POST", "/v1/oauth/github/start",
           [this](const SeenRequest&) { return Reply::json(200, start_answer("s1", kGithubPage)); });
  auto started = client->provider_browser_start("github");
  ASSERT_TRUE(started) << started.error().debug_string();
  // Comparing the whole object also proves that the authorization URL is not handed to the caller.
  // It is reached through with_provider_handoff_url by state id.
  EXPECT_EQ(*started, (Json{{"stateId", "s1"}, {"kind", "github"}, {"expiresAt", "2030-01-01T00:00:00Z"}}));

  std::vector<std::string> opened;
  auto opener = [&opened](const std::string& url) -> OpenerOutcome {
    opened.push_back(url);
    return {};
  };
  ASSERT_TRUE(client->with_provider_handoff_url("s1", opener));
  // Opening does not use up the hand-off, so the same page can be opened again while the attempt
  // is pending.
  ASSERT_TRUE(client->with_provider_handoff_url("s1", opener));
  EXPECT_EQ(opened.size(), 2u);

  // The second answer differs from the first in two ways: the status has a capital P and a
  // connection is present. After it, the client no longer treats the attempt as pending.
  cloud.on_sequence("GET", "/v1/oauth/attempts/s1",
                    {Reply::json(200, {{"attempt", {{"status", "pending"}}}}),
                     Reply::json(200, {{"attempt", {{"status", "Pending"}}}, {"connection", {{"id", "c-9"}}}})});
  auto pending = client->provider_browser_poll("s1");
  ASSERT_TRUE(pending);
  auto done = client->provider_browser_poll("s1");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["connection"]["id"], "c-9");
  auto gone = client->provider_browser_poll("s1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().what_happened(), "this provider authorization attempt is no longer pending");
  // The third poll was refused on the device, so the service still counts only two.
  EXPECT_EQ(cloud.requests_to("/v1/oauth/attempts/s1").size(), 2u);
  auto open_gone = client->with_provider_handoff_url("s1", opener);
  ASSERT_FALSE(open_gone);
  // The opener was not run again: the count stays at 2 once the hand-off has been cleared.
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(GatewayTest, StartWithAForeignPageKeepsTheEarlierHandOff) {
  // The second host merely begins with "github.com", so a check of the prefix has to include the
  // slash after the host name.
  cloud.on_sequence("POST", "/v1/oauth/github/start",
                    {Reply::json(200, start_answer("s1", kGithubPage)),
                     Reply::json(200, start_answer("s2", "https://github.com.evil.example/login/oauth/authorize?x"))});
  ASSERT_TRUE(client->provider_browser_start("github"));
  auto refused = client->provider_browser_start("github");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(),
            "the provider authorization response carried an unexpected browser destination");
  // The refused start left s1 in place. Had the earlier hand-off been dropped before the new URL
  // was checked, this would fail.
  EXPECT_TRUE(client->with_provider_handoff_url("s1", [](const std::string&) { return OpenerOutcome(); }));
}

TEST_F(GatewayTest, AppInstallationMustUseTheAppInstallPage) {
  // The first page is valid for a "github" sign-in but not for an installation, so the accepted
  // page depends on the kind that was started.
  cloud.on_sequence("POST", "/v1/oauth/github-app/start",
                    {Reply::json(200, start_answer("s3", kGithubPage)),
                     Reply::json(200, start_answer("s4", "https://github.com/apps/kovra/installations/new?state=abc"))});
  auto refused = client->provider_app_install_start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(),
            "the provider authorization response carried an unexpected browser destination");
  auto started = client->provider_app_install_start();
  ASSERT_TRUE(started);
  // An app installation is reported to the caller as kind "github", although its route uses
  // "github-app".
  EXPECT_EQ((*started)["kind"], "github");
  EXPECT_EQ((*started)["stateId"], "s4");
}

TEST_F(GatewayTest, StartAnswerWithoutAttemptFieldsIsRefused) {
  // The first answer has no attempt at all. The second has a state and an acceptable URL but no
  // expiry, so it gets past the earlier checks and fails on that field.
  cloud.on_sequence("POST", "/v1/oauth/gitlab/start",
                    {Reply::json(200, {{"nothing", 1}}),
                     Reply::json(200, {{"attempt", {{"state", "s5"}, {"authorizationUrl", "https://gitlab.com/oauth/authorize?"}}}})});
  auto none = client->provider_browser_start("gitlab");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what_happened(), "provider authorization response carried no attempt");
  auto no_expiry = client->provider_browser_start("gitlab");
  ASSERT_FALSE(no_expiry);
  EXPECT_EQ(no_expiry.error().what_happened(), "the provider authorization response carried no expiry");
}

struct HandoffCase {
  std::string kind;
  std::string url;
  bool accepted;
};

TEST(ProviderHandoffUrl, OnlyTheKindsOwnAuthorizationPage) {
  // Fills the URL up to exactly 4096 characters: the prefix takes 41, so the tail is 4055 long.
  // The case with one more "a" makes 4097 and must be refused.
  const std::string long_tail(4096 - std::string("https://github.com/login/oauth/authorize?").size(), 'a');
  // The match is exact, so a different letter case in scheme or host fails, and so does a missing
  // question mark. Spaces, control characters, backslashes and fragments are refused anywhere; the
  // bytes c2 85 are a control character in UTF-8. An installation page also needs a non-empty
  // "state" parameter, spelled in lower case and placed in the query, not after a "#".
  const std::vector<HandoffCase> cases = {
      {"github", "https://github.com/login/oauth/authorize?", true},
      {"gitlab", "https://gitlab.com/oauth/authorize?client_id=1", true},
      {"github", "https://GitHub.com/login/oauth/authorize?x", false},
      {"github", "HTTPS://github.com/login/oauth/authorize?x", false},
      {"github", "https://github.com/login/oauth/authorize", false},
      {"github", "https://github.com/login/oauth/authorize?" + long_tail, true},
      {"github", "https://github.com/login/oauth/authorize?" + long_tail + "a", false},
      {"github", "https://github.com/login/oauth/authorize?x ", false},
      {"github", "https://github.com/login/oauth/authorize?x\n", false},
      {"github", "https://github.com/login/oauth/authorize?a\tb", false},
      {"github", "https://github.com/login/oauth/authorize?a\\b", false},
      {"github", "https://github.com/login/oauth/authorize?a#b", false},
      {"github", "https://github.com/login/oauth/authorize?a\xc2\x85", false},
      {"github-app", "https://github.com/apps/k/installations/new?a=1&state=xyz", true},
      {"github-app", "https://github.com/apps/k/installations/new", false},
      {"github-app", "https://github.com/apps/k/installations/new?state=", false},
      {"github-app", "https://github.com/apps/k/installations/new?State=x", false},
      {"github-app", "https://github.com/apps/k/installations/new?a=1#state=x", false},
      {"github-app", "https://github.com/apps/k/other?state=x", false},
      {"github-app", "https://github.com/login/oauth/authorize?state=x", false},
  };
  for (const auto& c : cases) {
    auto checked = cloud_sync::sync::validate_provider_handoff_url(c.kind, c.url);
    // The URL is cut to 80 characters so that the cases of about 4096 do not flood the output.
    EXPECT_EQ(checked.has_value(), c.accepted) << c.kind << " " << c.url.substr(0, 80);
  }
  // An unknown kind has no page to compare with, so it is reported as a bad argument whatever the
  // URL is.
  auto kind = cloud_sync::sync::validate_provider_handoff_url("bitbucket", "https://bitbucket.org/");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().code(), "KVR-OPERATION-0002");
}

TEST(ProviderSegments, CursorAndNumericRules) {
  using cloud_sync::sync::optional_numeric_cursor;
  // The star unwraps the result, and the optional inside is what gets compared.
  EXPECT_EQ(*optional_numeric_cursor(std::string_view("0")), std::string_view("0"));
  // Leading zeros are kept in a cursor, whereas a repository id such as "012" is refused.
  EXPECT_EQ(*optional_numeric_cursor(std::string_view("000")), std::string_view("000"));
  // Empty text is a success that holds no cursor, not an error.
  EXPECT_EQ(*optional_numeric_cursor(std::string_view("")), std::nullopt);
  EXPECT_FALSE(optional_numeric_cursor(std::string_view(std::string(33, '1'))));
  // 32 nines do not fit in a 64-bit integer, so the limit concerns the length of the text and not
  // a numeric range.
  EXPECT_TRUE(cloud_sync::sync::connector_numeric_segment(std::string(32, '9'), "provider repository"));
  EXPECT_TRUE(cloud_sync::sync::connector_path_segment(std::string(128, 'x'), "provider connection"));
  // The accented letter is valid UTF-8, but a path segment does not accept it.
  EXPECT_FALSE(cloud_sync::sync::connector_path_segment("caf\xc3\xa9", "provider connection"));
}

// Nobody is signed in here, so the id can come only from the stored profile setting.
TEST_F(CloudFixture, ProductAccountIdComesFromTheCachedProfileAlone) {
  // Without a profile the call succeeds with no id. A profile with an empty userId, further down,
  // is an error instead.
  EXPECT_EQ(*client->cached_product_account_id(), std::nullopt);
  ASSERT_TRUE(client->setting_set("cloud", "profile", std::string(R"({"userId":"u-5","email":"e"})")));
  EXPECT_EQ(*client->cached_product_account_id(), "u-5");
  ASSERT_TRUE(client->setting_set("cloud", "profile", std::string(R"({"userId":""})")));
  auto bad = client->cached_product_account_id();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().what_happened(), "the cached profile carried no account id");
}

// Uses the base fixture to skip the sign-in of GatewayTest. The missing session gives the same
// code as a refused one, but nothing is sent.
TEST_F(CloudFixture, GatewayCallsNeedASession) {
  auto result = client->provider_connection_test("c-1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "KVR-CLOUD-0401");
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
