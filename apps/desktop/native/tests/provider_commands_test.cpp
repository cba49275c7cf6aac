// The provider connection, repository and pull-request commands behind the
// real dispatcher, over a real core whose cloud client talks to a loopback
// stand-in for the cloud service and its provider gateway.

#include <string>
#include <vector>

#include "kovra_testing/scoped_env.hpp"
#include "service_commands_fixture.hpp"

namespace kovra_desktop_lib::testing {
namespace {

using cloud_test::Reply;
using cloud_test::SeenRequest;

constexpr const char* kAuthorizationUrl = "https://github.com/login/oauth/authorize?client_id=x";

// A connection as the provider gateway describes it.
nlohmann::json gateway_connection(const std::string& id) {
  return {{"id", id},
          {"provider", "github"},
          {"origin", "https://github.com"},
          {"account", {{"id", "g-" + id}, {"login", "octo"}, {"displayName", "Octo Cat"}}},
          {"authMethod", "oauth"},
          {"capabilities",
           {{"repositoryDiscovery", true},
            {"pullRequests", true},
            {"mergeRequests", false},
            {"reviews", true},
            {"comments", true},
            {"checks", true},
            {"pipelines", false},
            {"write", false}}},
          {"scopes", nlohmann::json::array({"repo"})},
          {"status", "connected"},
          {"createdAt", "2026-01-01T00:00:00Z"},
          {"updatedAt", "2026-01-02T00:00:00Z"}};
}

nlohmann::json gateway_repository(const std::string& id) {
  return {{"providerRepositoryId", id},
          {"namespace", "octo"},
          {"name", "repo-" + id},
          {"fullName", "octo/repo-" + id},
          {"webUrl", "https://github.com/octo/repo-" + id},
          {"isPrivate", false},
          {"permissions", {{"read", true}, {"write", false}, {"admin", false}}}};
}

class ProviderCommandsTest : public ServiceCommandsTest {
 protected:
  void SetUp() override { start(); }

  // Starts a browser authorization attempt "st-<n>" at the gateway.
  std::string browser_start(const std::string& state) {
    cloud_.on("POST", "/v1/oauth/github/start", [state](const SeenRequest&) {
      return Reply::json(200, {{"attempt",
                                {{"state", state},
                                 {"authorizationUrl", kAuthorizationUrl},
                                 {"expiresAt", "2030-01-01T00:00:00Z"}}}});
    });
    const Json started = ok("provider_browser_connect_start", {{"kind", "github"}});
    EXPECT_EQ(started, Json::parse(R"({"expiresAt":"2030-01-01T00:00:00Z","kind":"github","stateId":")" + state +
                                   R"("})"));
    return state;
  }

  // A gateway-held connection "gw-1" of the signed-in account, stored the
  // way a finished browser authorization stores it.
  void connect_through_gateway() {
    sign_in_as();
    const std::string state = browser_start("st-1");
    cloud_.on("GET", "/v1/oauth/attempts/" + state, [](const SeenRequest&) {
      return Reply::json(200, {{"attempt", {{"status", "completed"}, {"connection", gateway_connection("gw-1")}}}});
    });
    const Json polled = ok("provider_browser_connect_poll", {{"stateId", state}});
    EXPECT_EQ(polled.at("status"), "completed");
    EXPECT_EQ(polled.at("connection").at("id"), "gw-1");
    EXPECT_EQ(polled.at("connection").at("credentialLocation"), "gateway");
  }
};

TEST_F(ProviderCommandsTest, ListsAreEmptyWithoutConnections) {
  EXPECT_EQ(call("provider_accounts_list"), Answer::ok("[]"));
  EXPECT_EQ(call("provider_connections_list"), Answer::ok("[]"));
  sign_in_as();
  EXPECT_EQ(call("provider_connections_list"), Answer::ok("[]"));
}

TEST_F(ProviderCommandsTest, UndecodableArgumentsNeverReachTheCore) {
  expect_invalid_args("provider_connect_start", {{"kind", "GitHub"}}, "kind");
  expect_invalid_args("provider_connect_start", {{"kind", "github"}, {"baseUrl", 5}}, "baseUrl");
  expect_invalid_args("provider_browser_connect_start", Json::object(), "kind");
  expect_invalid_args("provider_connect_token", {{"request", {{"kind", "github"}}}}, "request", "token");
  expect_invalid_args("provider_connect_token", {{"request", {{"token", "t"}}}}, "request", "kind");
  expect_invalid_args("provider_connection_test", {{"connectionId", nullptr}}, "connectionId");
  expect_invalid_args("provider_pr_comments", {{"repoId", "r"}, {"number", -1}}, "number");
  expect_invalid_args("provider_pr_comments", {{"repoId", "r"}, {"number", 1.5}}, "number");
  expect_invalid_args("provider_repositories_discover", {{"connectionId", "c"}, {"limit", 4294967296}}, "limit");
  expect_invalid_args("provider_repositories_discover", {{"connectionId", "c"}, {"limit", -1}}, "limit");
  const Json link{{"repositoryId", "r"}, {"remoteName", "origin"}, {"connectionId", "c"},
                  {"providerRepositoryId", "1"}, {"name", "n"}};
  expect_invalid_args("provider_repository_link", {{"request", link}}, "request", "namespace");
  expect_invalid_args("provider_resource_open", {{"repoId", "r"}}, "url");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ProviderCommandsTest, DeviceSignInRefusalsComeFromTheCore) {
  kovra_testing::ScopedEnv no_client{{"TARNWICK_DESKTOP_PROVIDER_GITHUB_DEVICE_OAUTH_CLIENT_ID", std::nullopt}};
  const Json gitlab = error("provider_connect_start", {{"kind", "gitlab"}});
  EXPECT_TRUE(gitlab.at("whatHappened").get<std::string>().starts_with("GitLab connects with a personal access token"))
      << gitlab.dump();
  EXPECT_EQ(error("provider_connect_start", {{"kind", "bitbucket"}, {"baseUrl", nullptr}}).at("whatHappened"),
            "provider kind Bitbucket is not supported yet");
  EXPECT_TRUE(error("provider_connect_start", {{"kind", "github"}})
                  .at("whatHappened")
                  .get<std::string>()
                  .starts_with("no GitHub OAuth client id configured"));
  EXPECT_EQ(error("provider_connect_poll", {{"stateId", "df-never-issued"}}).at("code"), "KVR-OPERATION-0404");
}

TEST_F(ProviderCommandsTest, TokenRefusalsBeforeAnyNetworkCall) {
  EXPECT_EQ(error("provider_connect_token", {{"request", {{"kind", "github"}, {"token", "   "}}}}).at("whatHappened"),
            "the provider token is empty");
  EXPECT_EQ(
      error("provider_connect_token", {{"request", {{"kind", "bitbucket"}, {"token", "abc"}}}}).at("whatHappened"),
      "token connections currently support GitHub and GitLab");
}

TEST_F(ProviderCommandsTest, UnknownConnectionsAreNotAvailable) {
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
           {"provider_connection_test", "connectionId"},
           {"provider_disconnect", "accountId"},
           {"provider_auth_state", "accountId"}}) {
    const Json refused = error(name, {{key, "pc-unknown"}});
    EXPECT_EQ(refused.at("whatHappened"), "the provider connection is not available for the signed-in product account")
        << name;
  }
}

TEST_F(ProviderCommandsTest, BrowserAuthorizationNeedsASignedInAccountFirst) {
  for (const std::string kind : {"github", "gitlab", "azure-devops"}) {
    EXPECT_EQ(error("provider_browser_connect_start", {{"kind", kind}}).at("code"), "KVR-CLOUD-0401") << kind;
  }
  EXPECT_EQ(error("provider_app_install_start").at("code"), "KVR-CLOUD-0401");
  EXPECT_EQ(error("provider_browser_connect_open", {{"stateId", "a/b"}}).at("code"), "KVR-CLOUD-0401");
  EXPECT_TRUE(cloud_.requests().empty());

  sign_in_as();
  EXPECT_EQ(error("provider_browser_connect_start", {{"kind", "azure-devops"}}).at("code"), "KVR-OPERATION-0002");
  EXPECT_TRUE(cloud_.requests().empty()) << "an unsupported kind is refused before the cloud is asked";
}

TEST_F(ProviderCommandsTest, OpenShowsOnlyThePendingAttemptsPage) {
  BrowserStub browser;
  sign_in_as();
  for (const std::string& id : {std::string(129, 'a'), std::string("a/b")}) {
    EXPECT_EQ(error("provider_browser_connect_open", {{"stateId", id}}).at("whatHappened"),
              "invalid provider authorization attempt id");
  }
  browser_start("st-1");
  browser_start("st-2");
  EXPECT_EQ(error("provider_browser_connect_open", {{"stateId", "st-1"}}).at("whatHappened"),
            "this provider authorization attempt is no longer pending");
  EXPECT_EQ(call("provider_browser_connect_open", {{"stateId", "st-2"}}), Answer::null());
  EXPECT_EQ(call("provider_browser_connect_open", {{"stateId", "st-2"}}), Answer::null());
  EXPECT_EQ(browser.opened(2), (std::vector<std::string>{kAuthorizationUrl, kAuthorizationUrl}));
}

// A device sign-in against a loopback GitHub: its page is opened from the
// live flow, never from an address the interface sends.
class ProviderDevicePageTest : public ProviderCommandsTest {
 protected:
  void SetUp() override {
    auto factories = app_core::providers::ProviderService::default_factories();
    factories.github = [target = github_.origin()](std::string_view, std::string_view, std::optional<std::string> token) {
      return provider_adapters::github::GitHub::make(target, target, std::move(token));
    };
    provider_factories_ = std::move(factories);
    start();
  }
  std::string device_start(const std::string& page) {
    github_.on("POST", "/login/device/code", [page](const SeenRequest&) {
      return Reply::json(200, {{"device_code", "dev-code-1"},
                               {"user_code", "ABCD-1234"},
                               {"verification_uri", page},
                               {"interval", 5},
                               {"expires_in", 600}});
    });
    const Json started = ok("provider_connect_start", {{"kind", "github"}});
    return started.value("stateId", std::string());
  }
  cloud_test::LoopbackCloud github_;
  kovra_testing::ScopedEnv client_{{"TARNWICK_DESKTOP_PROVIDER_GITHUB_DEVICE_OAUTH_CLIENT_ID", "client-1"}};
};

TEST_F(ProviderDevicePageTest, OnlyTheLiveFlowsOwnPageOpens) {
  BrowserStub browser;
  const std::string good = device_start("https://github.com/login/device");
  ASSERT_FALSE(good.empty());
  // Whatever else the page sends, the address is the flow's.
  EXPECT_EQ(call("external_link_open",
                 {{"target", "providerDevicePage"}, {"stateId", good}, {"url", "https://evil.example/"}}),
            Answer::null());
  EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://github.com/login/device"});

  const std::string foreign = device_start("https://evil.example/login/device");
  EXPECT_EQ(error("external_link_open", {{"target", "providerDevicePage"}, {"stateId", foreign}}).at("whatHappened"),
            "the provider named a sign-in page that is not on its own HTTPS address");
  EXPECT_EQ(error("external_link_open", {{"target", "providerDevicePage"}, {"stateId", "df-unknown"}}).at("code"),
            "KVR-OPERATION-0404");
  expect_invalid_args("external_link_open", {{"target", "providerDevicePage"}}, "stateId");
  expect_invalid_args("external_link_open", {{"target", "providerDevicePage"}, {"stateId", 7}}, "stateId");
  EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://github.com/login/device"}) << "nothing else opened";
}

TEST_F(ProviderCommandsTest, OpenReportsALauncherThatCannotStart) {
  sign_in_as();
  browser_start("st-1");
  BrowserStub missing(BrowserStub::Kind::Missing);
  const Json failed = error("provider_browser_connect_open", {{"stateId", "st-1"}});
  EXPECT_EQ(failed.at("code"), "KVR-CLOUD-0510");
  EXPECT_TRUE(failed.at("whatHappened")
                  .get<std::string>()
                  .starts_with("the provider authorization page could not be opened: "))
      << failed.dump();
}

TEST_F(ProviderCommandsTest, AGatewayConnectionIsListedAndPagesThroughItsRepositories) {
  connect_through_gateway();
  const Json listed = ok("provider_connections_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("id"), "gw-1");

  const Json auth = ok("provider_auth_state", {{"accountId", "gw-1"}});
  EXPECT_EQ(auth, Json::parse(R"({"lastTestedAt":null,"login":"octo","state":"connected"})"));

  cloud_.on("GET", "/v1/oauth/connections/gw-1/repositories", [](const SeenRequest& r) {
    nlohmann::json page{{"repositories", nlohmann::json::array({gateway_repository("1")})}};
    if (r.target.find("cursor=") == std::string::npos) page["nextCursor"] = "2";
    return Reply::json(200, page);
  });
  const Answer first = call("provider_repositories_discover", {{"connectionId", "gw-1"}, {"limit", nullptr}});
  ASSERT_TRUE(first.success) << first.json;
  EXPECT_TRUE(first.json.ends_with(R"(],"nextCursor":"2"})")) << first.json;
  const Answer last =
      call("provider_repositories_discover", {{"connectionId", "gw-1"}, {"cursor", "2"}, {"limit", 7}});
  ASSERT_TRUE(last.success) << last.json;
  EXPECT_EQ(last.json.find("nextCursor"), std::string::npos) << last.json;
  const auto seen = cloud_.requests_to("/v1/oauth/connections/gw-1/repositories");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/oauth/connections/gw-1/repositories?limit=50");
  EXPECT_EQ(seen[1].target, "/v1/oauth/connections/gw-1/repositories?limit=7&cursor=2");

  // The limit reaches the method unchanged, which decides what it allows.
  EXPECT_EQ(error("provider_repositories_discover", {{"connectionId", "gw-1"}, {"limit", 0}}).at("whatHappened"),
            "provider repository page size must be between 1 and 100");
  EXPECT_EQ(cloud_.requests_to("/v1/oauth/connections/gw-1/repositories").size(), 2u);
}

TEST_F(ProviderCommandsTest, AGatewayConnectionTheGatewayNoLongerKnowsIsStillDisconnected) {
  connect_through_gateway();
  cloud_.on("DELETE", "/v1/oauth/connections/gw-1", [](const SeenRequest&) {
    return Reply::json(404, {{"code", "not_found"}, {"summary", "gone"}});
  });
  EXPECT_EQ(call("provider_disconnect", {{"accountId", "gw-1"}}), Answer::null());
  EXPECT_EQ(call("provider_connections_list"), Answer::ok("[]"));
}

TEST_F(ProviderCommandsTest, AnUnlinkedRepositoryHasNoLinksAnEmptySnapshotAndNoPages) {
  kovra_testing::GitRepo repo;
  repo.git({"remote", "add", "origin", "https://github.com/octo/hello.git"});
  const std::string repo_id = add(repo);
  BrowserStub browser;

  EXPECT_EQ(call("provider_repository_links", {{"repoId", repo_id}}), Answer::ok("[]"));
  EXPECT_EQ(call("provider_prs", {{"repoId", repo_id}}),
            Answer::ok(R"({"pullRequests":[],"freshness":"live","partial":false,"warnings":[]})"));
  const Json unlink = error("provider_repository_unlink", {{"repoId", repo_id}, {"remoteName", "origin"}});
  EXPECT_FALSE(unlink.at("code").get<std::string>().empty());
  const Json page = error("provider_resource_open", {{"repoId", repo_id}, {"url", "https://github.com/octo/hello"}});
  EXPECT_FALSE(page.at("code").get<std::string>().empty());
  EXPECT_EQ(error("provider_prs", {{"repoId", "no-such-repo"}}).at("code"), "KVR-REPO-DISCOVERY-0001");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(browser.opened(0).empty()) << "a refused page starts no browser";
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
