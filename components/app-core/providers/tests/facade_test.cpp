// The provider facade's routing between the cloud gateway (through a real
// cloud client and a loopback cloud service) and the local service, within
// the signed-in product account's scope.

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "provider_fixture.hpp"

namespace providers_test {
namespace {

using app_core::providers::ProviderFacade;

// Puts the facade on top of the fixture's local service and cloud client, with a real git
// repository registered in the catalogue. Tests seed records and links straight into the store,
// script the cloud's answers, and then check both the facade's result and what was stored.
class FacadeTest : public ProviderFixture {
 protected:
  // The base class runs first because the service, client and store used below come from it. The
  // remote is added before the repository is opened and catalogued.
  void SetUp() override {
    ProviderFixture::SetUp();
    repo.git({"remote", "add", "origin", "https://github.com/octo/hello.git"});
    auto opened = repo_discovery::open_path(kovra_testing::real_git(), repo.path());
    ASSERT_TRUE(opened);
    auto added = repo_discovery::Catalogue(store->clone()).add(*opened);
    ASSERT_TRUE(added);
    repo_id = added->id;
    // The resolver ignores the id it is given and always returns the one test repository, so it
    // does not help to detect an unknown id.
    facade = std::make_unique<ProviderFacade>(
        *service, *client, repo_discovery::Catalogue(store->clone()),
        [this](std::string_view) -> git_domain::Result<std::pair<git_domain::Repository, git_native_adapter::GitCli>> {
          git_domain::Repository record;
          record.id = repo_id;
          return std::pair{record, git};
        });
  }

  // Goes through the application's own mapping from the cloud's JSON, so a seeded record has the
  // shape of one received from the gateway.
  c::ProviderConnection gateway_record(const std::string& id) {
    auto mapped = app_core::gateway_provider_connection(gateway_connection_json(id));
    EXPECT_TRUE(mapped);
    return *mapped;
  }

  // Ties the test repository's origin to a connection. The provider's repository id, 77, is the
  // number that appears in the cloud paths of the tests below.
  void link_gateway(const std::string& connection_id) {
    c::RepositoryProviderLink link;
    link.repository_id = repo_id;
    link.remote_name = "origin";
    link.connection_id = connection_id;
    link.provider_repository_id = "77";
    link.namespace_ = "octo";
    link.name = "hello";
    link.web_url = "https://github.com/octo/hello";
    link.linked_at = "2026-01-01T00:00:00Z";
    // ASSERT in a helper only leaves the helper; the test that called it goes on.
    ASSERT_TRUE(service->links().upsert(link));
  }

  // Static so that handlers can call it without capturing the test object. The number also goes
  // into the id and the address, which keeps the records of different pages distinct.
  static Json gateway_pr(int number) {
    return Json{{"provider", "github"},
                {"providerPullRequestId", "pr-" + std::to_string(number)},
                {"number", number},
                {"title", "T"},
                {"state", "open"},
                {"source", {{"ref", "f"}, {"oid", "abc"}}},
                {"target", {{"ref", "main"}}},
                {"author", {{"login", "dev"}}},
                {"labels", Json::array()},
                {"createdAt", "2026-01-01T00:00:00Z"},
                {"updatedAt", "2026-01-01T00:00:00Z"},
                {"webUrl", "https://github.com/octo/hello/pull/" + std::to_string(number)}};
  }

  // The order matters: git is initialised from the repository's path, so repo has to come first.
  // The facade is declared last and therefore destroyed first, while the members its resolver
  // reads still exist.
  kovra_testing::GitRepo repo;
  std::string repo_id;
  git_native_adapter::GitCli git{kovra_testing::real_git(), repo.path()};
  std::unique_ptr<ProviderFacade> facade;
};

// Being signed out hides gateway-held connections and blocks actions that need the cloud, and it
// does so without sending a single request.
TEST_F(FacadeTest, SignedOutSeesOnlyDeviceHeldConnections) {
  seed(connection_record("pa-local", ProviderKind::Github, "https://github.com", "1", "a"));
  seed(connection_record("pa-both", ProviderKind::Gitlab, "https://gitlab.com", "2", "b",
                         c::ProviderCredentialLocation::LocalKeychainWithGateway));
  seed(gateway_record("gw-1"));
  auto listed = facade->provider_connections_list();
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& connection : *listed) ids.push_back(connection.id);
  // Sorted because the list's order is not what is being checked.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"pa-both", "pa-local"}));

  // The record gw-1 is in the store, yet testing and disconnecting it are both refused while
  // nobody is signed in.
  for (auto outcome : {facade->provider_connection_test("gw-1").error(), facade->provider_disconnect("gw-1").error()}) {
    EXPECT_EQ(outcome.code(), "KVR-OPERATION-0002");
    EXPECT_EQ(outcome.what_happened(), "the provider connection is not available for the signed-in product account");
  }
  // This one is listed, but the gateway holds its token too, so disconnecting it requires a
  // sign-in.
  auto both = facade->provider_disconnect("pa-both");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().code(), "KVR-CLOUD-0401");
  auto browser = facade->provider_browser_connect_start(ProviderKind::Github);
  ASSERT_FALSE(browser);
  EXPECT_EQ(browser.error().code(), "KVR-CLOUD-0401");
  EXPECT_TRUE(cloud.requests().empty());
}

// A failing gateway may still hold the connection, so the local record must stay. A 404 means that
// there is nothing left to remove on that side, and the local removal can go ahead.
TEST_F(FacadeTest, GatewayDisconnectGoesAheadLocallyOnlyWhenTheGatewayDoesNotKnowIt) {
  sign_in_as();
  seed(gateway_record("gw-1"));
  cloud.on("DELETE", "/v1/oauth/connections/gw-1", [](const SeenRequest&) {
    return Reply::json(500, {{"code", "KVR-CLOUD-0503"}, {"summary", "down"}});
  });
  ASSERT_FALSE(facade->provider_disconnect("gw-1"));
  // The star opens the result of the read; what is checked is whether the optional inside it holds
  // a record.
  EXPECT_TRUE(*service->connections().get_scoped("gw-1", std::string("u-1")));
  cloud.on("DELETE", "/v1/oauth/connections/gw-1", [](const SeenRequest&) {
    return Reply::json(404, {{"code", "KVR-CLOUD-0404"}, {"summary", "gone"}});
  });
  auto removed = facade->provider_disconnect("gw-1");
  ASSERT_TRUE(removed) << removed.error().debug_string();
  EXPECT_FALSE(*service->connections().get_scoped("gw-1", std::string("u-1")));
}

// Takes one gateway connection through four steps: a plain state read, an answer about another
// connection, an answer without a health result, and a complete answer.
TEST_F(FacadeTest, GatewayConnectionTestIsReconciledIntoTheStore) {
  sign_in_as();
  seed(gateway_record("gw-1"));
  // Asking for the state uses what is stored. It must not start a test at the gateway, so the time
  // of the last test is still null.
  auto state = facade->provider_auth_state("gw-1");
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)["lastTestedAt"].is_null());
  EXPECT_TRUE(cloud.requests_to("/v1/oauth/connections/gw-1/test").empty());

  // The reply describes gw-other while gw-1 was asked for. It has to be rejected and must not
  // reach the store either.
  cloud.on("POST", "/v1/oauth/connections/gw-1/test", [](const SeenRequest&) {
    return Reply::json(200, {{"connection", gateway_connection_json("gw-other")},
                             {"health", {{"status", "connected"}, {"checkedAt", "2026-02-01T00:00:00Z"}}}});
  });
  auto other = facade->provider_connection_test("gw-1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().what_happened(), "provider test response belonged to a different connection");
  EXPECT_FALSE(*service->connections().get_scoped("gw-other", std::string("u-1")));

  // The health part is missing, so the call fails, but the connection part is usable and is still
  // stored: the record changes to expired.
  cloud.on("POST", "/v1/oauth/connections/gw-1/test", [](const SeenRequest&) {
    return Reply::json(200, {{"connection", gateway_connection_json("gw-1", "github", "expired")}});
  });
  auto no_health = facade->provider_connection_test("gw-1");
  ASSERT_FALSE(no_health);
  EXPECT_EQ(no_health.error().what_happened(), "provider test response carried no health result");
  EXPECT_EQ((*service->connections().get_scoped("gw-1", std::string("u-1")))->state,
            c::ProviderConnectionState::Expired);

  // The state is spelled "sso-required" in the connection and "sso_required" in the health result,
  // and the latter has to be understood as well. With no other text present, the error code
  // becomes the message.
  cloud.on("POST", "/v1/oauth/connections/gw-1/test", [](const SeenRequest&) {
    return Reply::json(200, {{"connection", gateway_connection_json("gw-1", "github", "sso-required")},
                             {"health",
                              {{"status", "sso_required"}, {"checkedAt", "2026-02-01T00:00:00Z"},
                               {"errorCode", "SSO"}}}});
  });
  auto tested = facade->provider_connection_test("gw-1");
  ASSERT_TRUE(tested) << tested.error().debug_string();
  EXPECT_EQ(tested->status, c::ProviderConnectionState::SsoRequired);
  EXPECT_EQ(tested->message, "SSO");
}

// The scripted cloud names a next page every time, so only the facade's own limit can end the
// read.
TEST_F(FacadeTest, GatewayPullRequestsReadAtMostFivePages) {
  sign_in_as();
  seed(gateway_record("gw-1"));
  link_gateway("gw-1");
  const std::string path = "/v1/oauth/connections/gw-1/repositories/77/pull-requests";
  cloud.on("GET", path, [](const SeenRequest& r) {
    // A request without a cursor is page 1. Otherwise the number after "cursor=", seven characters
    // long, is the page, and the answer points to the one after it.
    const auto at = r.target.find("cursor=");
    const int page = at == std::string::npos ? 1 : std::stoi(r.target.substr(at + 7));
    Json answer{{"pullRequests", Json::array({gateway_pr(page)})},
                {"partial", false},
                {"warnings", Json::array({{{"code", "W"}, {"summary", "same"}, {"recommendedAction", "a"}}})},
                {"nextCursor", std::to_string(page + 1)}};
    // Only the second page claims to come from a cache, yet that is enough to mark the whole
    // snapshot as cached with that page's time.
    if (page == 2) answer["cachedAt"] = "2026-01-05T00:00:00Z";
    return Reply::json(200, answer);
  });
  auto snapshot = facade->provider_prs(repo_id);
  ASSERT_TRUE(snapshot) << snapshot.error().debug_string();
  EXPECT_EQ(snapshot->pull_requests.size(), 5u);
  EXPECT_EQ(cloud.requests_to(path).size(), 5u);
  // Each page said it was complete, so this flag can only come from stopping with a further page
  // still on offer.
  EXPECT_TRUE(snapshot->partial);
  EXPECT_EQ(snapshot->freshness, c::ProviderDataFreshness::Cached);
  EXPECT_EQ(snapshot->cached_at, "2026-01-05T00:00:00Z");
  // Five identical page warnings become one, and the warning about the page limit is the second.
  ASSERT_EQ(snapshot->warnings.size(), 2u) << "the repeated page warning is listed once";
  EXPECT_EQ(snapshot->warnings[1].code, "KVR-PROVIDER-BOUNDED-READ");
  // The text states the limit of 60 records, although this cloud sends one per page and only five
  // arrived.
  EXPECT_TRUE(snapshot->warnings[1].summary.starts_with("Only the newest 60 pull or merge requests"));
}

// A stored state other than connected stops the read with an error that fits the state: a TLS
// problem is reported as an unreachable server. Opening a web page does not use the connection's
// token, so it is still allowed.
TEST_F(FacadeTest, GatewayPullRequestsNeedAConnectedConnection) {
  sign_in_as();
  auto record = gateway_record("gw-1");
  record.state = c::ProviderConnectionState::TlsError;
  seed(record);
  link_gateway("gw-1");
  auto refused = facade->provider_prs(repo_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-PROVIDER-0001");
  EXPECT_EQ(refused.error().what_happened(),
            "The API could not be reached: the linked provider server is not currently reachable; test the connection "
            "in Settings.");
  EXPECT_TRUE(facade->provider_resource_url(repo_id, "https://github.com/octo/hello/pull/1"))
      << "pages of a connection in any state may be opened";
}

// Two pages both contain comment c1, as can happen when records shift between requests. The copy
// from the first page wins, so the body is "old".
TEST_F(FacadeTest, GatewayActivityDropsRepeatedRecords) {
  sign_in_as();
  seed(gateway_record("gw-1"));
  link_gateway("gw-1");
  const std::string path = "/v1/oauth/connections/gw-1/repositories/77/pull-requests/3/activity";
  cloud.on("GET", path, [](const SeenRequest& r) {
    const bool first = r.target.find("cursor=") == std::string::npos;
    Json comment{{"id", "c1"}, {"author", {{"login", "a"}}}, {"body", first ? "old" : "new"},
                 {"createdAt", "2026-01-02T00:00:00Z"}};
    Json answer{{"comments", Json::array({comment})},
                {"reviews", Json::array()},
                {"partial", !first},
                {"warnings", Json::array()}};
    // Only the first page names a next one, so the read ends by itself after two.
    if (first) answer["nextCursor"] = "2";
    return Reply::json(200, answer);
  });
  auto activity = facade->provider_pr_comments(repo_id, 3);
  ASSERT_TRUE(activity) << activity.error().debug_string();
  ASSERT_EQ(activity->comments.size(), 1u);
  EXPECT_EQ(activity->comments[0].body, "old");
  // The second page alone reports itself as partial, and that carries over to the whole answer.
  EXPECT_TRUE(activity->partial);
  // Dropping a repeated record is silent, and the page limit was not reached.
  EXPECT_TRUE(activity->warnings.empty());
}

// Covers the browser sign-in through the gateway: the state from the start, st-1, is what the poll
// asks for, and a finished attempt leaves its connection in the store.
TEST_F(FacadeTest, BrowserPollPassesTheErrorAndStoresTheConnection) {
  sign_in_as();
  cloud.on("POST", "/v1/oauth/github/start", [](const SeenRequest&) {
    return Reply::json(200, {{"attempt",
                              {{"state", "st-1"},
                               {"authorizationUrl", "https://github.com/login/oauth/authorize?client_id=x"},
                               {"expiresAt", "2030-01-01T00:00:00Z"}}}});
  });
  ASSERT_TRUE(facade->provider_browser_connect_start(ProviderKind::Github));
  // There is no browser sign-in for Bitbucket, so the start fails.
  EXPECT_FALSE(facade->provider_browser_connect_start(ProviderKind::Bitbucket));
  // The attempt carries an error object and a connection together. The nested array in the error
  // shows whether the object is passed on as it came, without being reduced to known fields.
  cloud.on("GET", "/v1/oauth/attempts/st-1", [](const SeenRequest&) {
    return Reply::json(200, {{"attempt",
                              {{"status", "completed"},
                               {"error", {{"code", "x"}, {"detail", Json::array({1, 2})}}},
                               {"connection", gateway_connection_json("gw-9")}}}});
  });
  auto polled = facade->provider_browser_connect_poll("st-1");
  ASSERT_TRUE(polled) << polled.error().debug_string();
  EXPECT_EQ((*polled)["status"], "completed");
  EXPECT_EQ((*polled)["error"]["detail"], git_domain::json::Json::array({1, 2}));
  EXPECT_EQ((*polled)["connection"]["id"], "gw-9");
  // The connection is stored for the signed-in product account u-1 and stays invisible to u-2.
  EXPECT_TRUE(*service->connections().get_scoped("gw-9", std::string("u-1")));
  EXPECT_FALSE(*service->connections().get_scoped("gw-9", std::string("u-2")));
}

// A link is shown only to an account that may see its connection. A signed-out caller gets an
// empty list and no error, while an unknown repository is an error.
TEST_F(FacadeTest, LinksOfAnotherProductAccountAreHidden) {
  sign_in_as();
  seed(gateway_record("gw-1"));
  link_gateway("gw-1");
  auto mine = facade->provider_repository_links(repo_id);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 1u);
  // The cached profile is what names the product account.
  ASSERT_TRUE(client->setting_set("cloud", "profile", std::nullopt));
  auto signed_out = facade->provider_repository_links(repo_id);
  ASSERT_TRUE(signed_out) << signed_out.error().debug_string();
  EXPECT_TRUE(signed_out->empty());
  auto missing = facade->provider_repository_links("no-such-repo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "KVR-REPO-DISCOVERY-0001");
}

}  // namespace
}  // namespace providers_test

namespace providers_test {
namespace {

// Connects a self-managed GitLab token through the facade, which may also enrol it with the
// gateway when a product account is signed in.
class EnrolmentTest : public FacadeTest {
 protected:
  // User 7 with the login "dev" is the identity that the reconnect test seeds too. No answer for
  // groups is set up here, and connecting is still expected to work.
  void serve_gitlab_user() {
    gitlab.on("GET", "/api/v4/user", [](const SeenRequest&) {
      return Reply::json(200, {{"id", 7}, {"username", "dev"}, {"name", "Dev"}});
    });
  }
  // The spaces around the token are there on purpose: both the cloud and the secret store must
  // receive "glpat-9".
  c::ProviderTokenConnectRequest request() {
    c::ProviderTokenConnectRequest r;
    r.kind = ProviderKind::Gitlab;
    r.base_url = "https://git.example.com";
    r.token.value = " glpat-9 ";
    return r;
  }
};

// After enrolment the connection takes the gateway's id and the token is filed under it, so one
// connection remains, held on both sides.
TEST_F(EnrolmentTest, AnEnrolledSelfManagedTokenBecomesTheGatewaysConnection) {
  sign_in_as();
  serve_gitlab_user();
  auto gateway = gateway_connection_json("gw-lab", "gitlab-self-managed");
  cloud.on("POST", "/v1/oauth/gitlab-self-managed/pat", [gateway](const SeenRequest& r) {
    EXPECT_EQ(r.json()["token"], "glpat-9");
    EXPECT_EQ(r.json()["baseUrl"], "https://git.example.com");
    return Reply::json(200, {{"connection", gateway}});
  });
  auto connected = facade->provider_connect_token(request());
  ASSERT_TRUE(connected) << connected.error().debug_string();
  EXPECT_EQ(connected->id, "gw-lab");
  EXPECT_EQ(connected->credential_location, c::ProviderCredentialLocation::LocalKeychainWithGateway);
  EXPECT_EQ(connected->origin, "https://git.example.com");
  EXPECT_EQ(token_of("gw-lab"), "glpat-9");
  std::lock_guard lock(secret_state->mutex);
  EXPECT_EQ(secret_state->secrets.size(), 1u) << "the token moved from the local id to the gateway's";
}

// Enrolment is an extra step: if the cloud is down, connecting still succeeds and the result keeps
// its local id and its device-held token.
TEST_F(EnrolmentTest, AFailedEnrolmentKeepsTheDeviceHeldConnection) {
  sign_in_as();
  serve_gitlab_user();
  cloud.on("POST", "/v1/oauth/gitlab-self-managed/pat", [](const SeenRequest&) {
    return Reply::json(503, {{"code", "KVR-CLOUD-0503"}, {"summary", "down"}});
  });
  auto connected = facade->provider_connect_token(request());
  ASSERT_TRUE(connected) << connected.error().debug_string();
  EXPECT_TRUE(connected->id.starts_with("pa-"));
  EXPECT_EQ(connected->credential_location, c::ProviderCredentialLocation::LocalKeychain);
  EXPECT_EQ(token_of(connected->id), "glpat-9");
}

// The empty request list shows that the token does not leave for the cloud without a signed-in
// account.
TEST_F(EnrolmentTest, SignedOutNeverEnrols) {
  serve_gitlab_user();
  auto connected = facade->provider_connect_token(request());
  ASSERT_TRUE(connected) << connected.error().debug_string();
  EXPECT_EQ(connected->credential_location, c::ProviderCredentialLocation::LocalKeychain);
  EXPECT_TRUE(cloud.requests().empty());
}

// The seeded identity matches the user served, so the identity check passes and the refusal comes
// from the failed write. By then the new token may already have replaced "old", which must be
// there again afterwards.
TEST_F(EnrolmentTest, AFailedRecordWriteOnReconnectPutsThePreviousTokenBack) {
  seed(connection_record("pa-1", ProviderKind::Gitlab, "https://git.example.com", "7", "dev"), "old");
  serve_gitlab_user();
  // Both statements are blocked, so the write fails whether the store updates the row or inserts
  // it.
  exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON provider_accounts BEGIN SELECT RAISE(ABORT, 'no'); END;"
       "CREATE TRIGGER refuse_insert BEFORE INSERT ON provider_accounts BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto r = request();
  r.replacing_connection_id = "pa-1";
  auto refused = facade->provider_connect_token(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(token_of("pa-1"), "old");
}

}  // namespace
}  // namespace providers_test
