// Device sign-in, token connections, reconnects, disconnect and the account
// list, against a loopback GitHub and GitLab and a real app database.

#include "kovra_testing/scoped_env.hpp"
#include "provider_fixture.hpp"

namespace providers_test {
namespace {

using kovra_testing::ScopedEnv;

// Read when a sign-in starts, not when the service is built: StartRefusals changes it afterwards
// and sees different answers.
constexpr const char* kClientVar = "TARNWICK_DESKTOP_PROVIDER_GITHUB_DEVICE_OAUTH_CLIENT_ID";

// Scripts the two GitHub endpoints of the device flow, the start and the token poll, and sets a
// client id so that a start is accepted. Tests call the serve methods first and then drive the
// service through connect_start and connect_poll.
class DeviceFlowTest : public ProviderFixture {
 protected:
  // The interval of 2 is deliberately below the adapter's minimum of 5, so the first test can see
  // it raised.
  void serve_device_start() {
    github.on("POST", "/login/device/code", [](const SeenRequest&) {
      return Reply::json(200, {{"device_code", "dev-code-1"},
                               {"user_code", "ABCD-1234"},
                               {"verification_uri", "https://github.com/login/device"},
                               {"interval", 2},
                               {"expires_in", 600}});
    });
  }
  // Each poll takes the next answer in the list. They are sent with status 200 even for errors,
  // because GitHub reports a pending or refused sign-in in the body.
  void serve_poll(std::vector<Json> answers) {
    std::vector<Reply> replies;
    for (auto& a : answers) replies.push_back(Reply::json(200, a));
    github.on_sequence("POST", "/login/oauth/access_token", replies);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed start
  // gives an empty state id, so the test that called it carries on.
  std::string start() {
    auto started = service->connect_start(ProviderKind::Github, std::nullopt, std::nullopt);
    EXPECT_TRUE(started) << started.error().debug_string();
    return started ? (*started)["stateId"].get<std::string>() : std::string();
  }
  // Held as a member so that the variable stays set for the whole test.
  ScopedEnv env{{kClientVar, "client-1"}};
};

// Walks one flow from start to stored connection with four scripted answers for four polls:
// pending, slow down, pending, token.
TEST_F(DeviceFlowTest, StartAnswersUserCodeAndPollsUntilConnected) {
  serve_device_start();
  serve_github_user();
  serve_poll({{{"error", "authorization_pending"}}, {{"error", "slow_down"}}, {{"error", "authorization_pending"}},
              {{"access_token", "gho_secret"}}});
  auto started = service->connect_start(ProviderKind::Github, std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error().debug_string();
  EXPECT_EQ((*started)["userCode"], "ABCD-1234");
  EXPECT_EQ((*started)["intervalSecs"], 5) << "the adapter raises the interval to 5 s";
  EXPECT_EQ((*started)["expiresInSecs"], 600);
  // The scopes are a single comma-separated element, not an array of two.
  EXPECT_EQ((*started)["scopes"], git_domain::json::Json::array({"repo,read:org"}));
  EXPECT_FALSE(started->dump().contains("dev-code-1")) << "the device code stays inside";
  const std::string state = (*started)["stateId"];
  EXPECT_TRUE(state.starts_with("df-"));

  auto first = service->connect_poll(state);
  ASSERT_TRUE(first);
  // The whole text is compared, so an extra field in the answer would fail the test as well.
  EXPECT_EQ(first->dump(), R"({"status":"pending"})");
  auto slow = service->connect_poll(state);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->dump(), R"({"status":"pending","slowDown":true})");
  // Checks that slowDown belongs to the one answer that asked for it and does not stick to the
  // flow.
  auto again = service->connect_poll(state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"status":"pending"})");

  // The fourth poll receives the token, so this one call also reads the user's profile and stores
  // both the token and the connection.
  auto done = service->connect_poll(state);
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ((*done)["status"], "connected");
  const auto& connection = (*done)["connection"];
  const std::string id = connection["id"];
  EXPECT_TRUE(id.starts_with("pa-"));
  EXPECT_EQ(connection["origin"], "https://github.com");
  // The provider's numeric user id is kept as text.
  EXPECT_EQ(connection["providerUserId"], "42");
  EXPECT_EQ(connection["authMethod"], "browser-oauth");
  EXPECT_EQ(connection["credentialLocation"], "local-keychain");
  EXPECT_EQ(connection["organizations"], git_domain::json::Json::array({"acme"}));
  // The account and the connection are two views of one record and share its id.
  EXPECT_EQ((*done)["account"]["id"], id);
  // The token must be missing from the answer and present in the secret store under the
  // connection's id.
  EXPECT_FALSE(done->dump().contains("gho_secret"));
  EXPECT_EQ(token_of(id), "gho_secret");
  // A completed flow is forgotten, so polling it again is a not-found error rather than a second
  // "connected".
  auto polled_after = service->connect_poll(state);
  ASSERT_FALSE(polled_after);
  EXPECT_EQ(polled_after.error().code(), "KVR-OPERATION-0404");
  // The poll went to the public GitHub bases, mapped here to the loopback server.
  EXPECT_EQ(github_bases.front(), std::make_pair(std::string("https://api.github.com"), std::string("https://github.com")));
}

// Both final answers arrive as successful results with a status, "expired" or "denied", and not as
// errors. Each also removes the flow, which the second poll and the count at the end confirm.
TEST_F(DeviceFlowTest, ExpiredOrDeniedEndsTheFlow) {
  for (const std::string answer : {"expired_token", "access_denied"}) {
    // Registered anew in each round, and the test relies on the latest registration being the one
    // that answers.
    serve_device_start();
    serve_poll({{{"error", answer}}});
    const std::string state = start();
    auto polled = service->connect_poll(state);
    ASSERT_TRUE(polled);
    EXPECT_EQ((*polled)["status"], answer == "expired_token" ? "expired" : "denied");
    auto after = service->connect_poll(state);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code(), "KVR-OPERATION-0404");
  }
  EXPECT_EQ(service->pending_flow_count(), 0u);
}

// Covers the two ways an expired flow disappears: by a late poll of its own, or by the next start,
// which clears out flows whose lifetime has passed.
TEST_F(DeviceFlowTest, AbandonedFlowsArePrunedOnceExpired) {
  // The same start answer as the fixture's but with a lifetime of one second, so the test can
  // outlive it.
  github.on("POST", "/login/device/code", [](const SeenRequest&) {
    return Reply::json(200, {{"device_code", "dev-code-1"},
                             {"user_code", "ABCD-1234"},
                             {"verification_uri", "https://github.com/login/device"},
                             {"interval", 2},
                             {"expires_in", 1}});
  });
  // Both starts receive the same device code, yet they count as two flows because each has its own
  // state id.
  const std::string abandoned = start();
  const std::string polled_late = start();
  EXPECT_EQ(service->pending_flow_count(), 2u);
  // 1100 ms passes the one-second lifetime with a small margin.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // A late poll ends its flow without asking the provider.
  auto late = service->connect_poll(polled_late);
  // Expiry found by the service's own clock is reported like the provider's expired_token: a
  // result, not an error.
  ASSERT_TRUE(late) << late.error().debug_string();
  EXPECT_EQ(late->dump(), R"({"status":"expired"})");
  EXPECT_TRUE(github.requests_to("/login/oauth/access_token").empty());
  // A new start forgets the one nobody came back for.
  serve_device_start();
  (void)start();
  // The late poll removed one of the two flows, the new start pruned the other and added itself: 2
  // - 1 - 1 + 1 = 1.
  EXPECT_EQ(service->pending_flow_count(), 1u);
  auto gone = service->connect_poll(abandoned);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), "KVR-OPERATION-0404");
}

// The service hands out a sign-in page only if it lies on the provider's own HTTPS address. Each
// row gives the page named by the provider and whether it may be opened.
TEST_F(DeviceFlowTest, TheDevicePageIsTheLiveFlowsOwnHttpsPageOnly) {
  // The host has to match as a whole but without regard to capitals. A longer host that merely
  // begins with github.com, a different port, plain http and a trailing line break are all
  // refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://github.com/login/device", true},
      {"https://GitHub.com/login/device", true},
      {"http://github.com/login/device", false},
      {"https://github.com.evil.example/login/device", false},
      {"https://evil.example/login/device", false},
      {"https://github.com:8443/login/device", false},
      {"https://github.com/login/device\n", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [page, opens] : cases) {
    // The page is captured by value, since the handler is kept by the server and can outlive the
    // loop variable.
    github.on("POST", "/login/device/code", [page](const SeenRequest&) {
      return Reply::json(200, {{"device_code", "dev-code-1"},
                               {"user_code", "ABCD-1234"},
                               {"verification_uri", page},
                               {"interval", 2},
                               {"expires_in", 600}});
    });
    auto started = service->connect_start(ProviderKind::Github, std::nullopt, std::nullopt);
    if (!started) {
      // The adapter may refuse a page it cannot use at all; it then never opens.
      EXPECT_FALSE(opens) << page << ": " << started.error().debug_string();
      continue;
    }
    auto opened = service->device_page((*started)["stateId"].get<std::string>());
    EXPECT_EQ(opened.has_value(), opens) << page;
    if (opened) {
      EXPECT_EQ(*opened, page);
    }
    // error() may only be read when there is no value. A page that was refused but should open has
    // already been reported by the comparison above.
    if (!opened && !opens) {
      EXPECT_EQ(opened.error().what_happened(), "the provider named a sign-in page that is not on its own HTTPS address")
          << page;
    }
  }
  // Only a flow that is still waiting has a page.
  auto unknown = service->device_page("df-unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "KVR-OPERATION-0404");
}

// An error word the flow does not know is reported as a failure but does not end the sign-in, so
// the same state can be polled again. Only the known final answers, expired_token and
// access_denied, remove a flow.
TEST_F(DeviceFlowTest, AnUnknownProviderAnswerLeavesTheFlowPending) {
  serve_device_start();
  serve_poll({{{"error", "teapot"}}});
  const std::string state = start();
  auto polled = service->connect_poll(state);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().code(), "KVR-PROVIDER-0001");
  EXPECT_EQ(service->pending_flow_count(), 1u);
}

// Starts that are turned down before a flow exists. An unset client id and an empty one count the
// same; GitLab and Bitbucket are refused even though a client id is set.
TEST_F(DeviceFlowTest, StartRefusals) {
  struct Case {
    ProviderKind kind;
    std::optional<std::string> client;
    std::string text;
  };
  const std::vector<Case> cases{
      {ProviderKind::Github, std::nullopt, "no GitHub OAuth client id configured"},
      {ProviderKind::Github, "", "no GitHub OAuth client id configured"},
      {ProviderKind::Gitlab, "client-1", "GitLab connects with a personal access token"},
      {ProviderKind::Bitbucket, "client-1", "provider kind Bitbucket is not supported yet"},
  };
  for (const auto& c : cases) {
    // Overrides the fixture's client id for one round only. An empty optional removes the
    // variable, which differs from setting it to an empty text.
    ScopedEnv local{{kClientVar, c.client}};
    auto started = service->connect_start(c.kind, std::nullopt, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code(), "KVR-OPERATION-0002");
    // Only the beginning is compared, so the message may go on with advice.
    EXPECT_TRUE(started.error().what_happened().starts_with(c.text)) << started.error().what_happened();
    // The interface tells this refusal from others by a field, not by its words.
    ASSERT_TRUE(started.error().details());
    EXPECT_EQ(started.error().details()->value("reason", ""), app_core::providers::kDeviceSignInUnavailable);
  }
  // Neither a flow nor a request to GitHub may be left behind by a refused start.
  EXPECT_EQ(service->pending_flow_count(), 0u);
  EXPECT_TRUE(github.requests().empty());
}

// A reconnect runs twice against one seeded account: first with another user's sign-in, which must
// change nothing, then with the right user, which must replace the token and keep the id and
// creation time.
TEST_F(DeviceFlowTest, ReconnectKeepsIdAndCreatedAtAndRefusesAnotherLogin) {
  seed(connection_record("pa-old", ProviderKind::Github, "https://github.com", "42", "octo"), "old-token");
  serve_device_start();
  // Both login and user id differ from the seeded "octo" and "42".
  serve_github_user("someone-else", 7);
  serve_poll({{{"access_token", "new-token"}}});
  auto started = service->connect_start(ProviderKind::Github, std::nullopt, std::string("pa-old"));
  ASSERT_TRUE(started) << started.error().debug_string();
  auto refused = service->connect_poll((*started)["stateId"].get<std::string>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(),
            "this reconnect signed in as \"someone-else\" but the account is \"octo\"; disconnect it and add the other "
            "account instead");
  // By now the provider has already issued the new token, so the check shows that the old one is
  // not overwritten before the identity is known.
  EXPECT_EQ(token_of("pa-old"), "old-token");
  EXPECT_EQ(service->pending_flow_count(), 0u);

  // Only the profile is set again. The second flow relies on the token endpoint still answering
  // "new-token".
  serve_github_user("octo", 42);
  auto again = service->connect_start(ProviderKind::Github, std::nullopt, std::string("pa-old"));
  ASSERT_TRUE(again);
  auto done = service->connect_poll((*again)["stateId"].get<std::string>());
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ((*done)["connection"]["id"], "pa-old");
  // The time comes from the seeded record, which shows that the record was updated and not created
  // afresh.
  EXPECT_EQ((*done)["connection"]["createdAt"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(token_of("pa-old"), "new-token");
}

// A reconnect that cannot work is refused at the start, before the user is shown a code to type.
TEST_F(DeviceFlowTest, ReconnectRefusalsAtStart) {
  seed(connection_record("pa-gl", ProviderKind::Gitlab, "https://gitlab.com", "1", "gl"));
  auto kind = service->connect_start(ProviderKind::Github, std::nullopt, std::string("pa-gl"));
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().what_happened(), "that account belongs to a different provider");
  // GitLab has no device sign-in, yet the answer is about the unknown account: the account is
  // looked up before the provider kind is judged.
  auto unknown = service->connect_start(ProviderKind::Gitlab, std::nullopt, std::string("pa-none"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what_happened(), "no provider account with id \"pa-none\"");
  // The gateway holds this token too, so replacing only the device's copy through a device sign-in
  // is refused.
  auto with_gateway = connection_record("pa-gw", ProviderKind::Github, "https://github.com", "9", "gw",
                                        c::ProviderCredentialLocation::LocalKeychainWithGateway);
  seed(with_gateway);
  auto refused = service->connect_start(ProviderKind::Github, std::nullopt, std::string("pa-gw"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "this connection must be reconnected through the provider PAT flow");
}

// Adds nothing to the fixture; it groups the token tests, which need no client id in the
// environment.
class TokenConnectTest : public ProviderFixture {};

// Without a base the provider's public server is meant; without a replaced id the request asks for
// a new connection.
c::ProviderTokenConnectRequest token_request(ProviderKind kind, std::string token,
                                             std::optional<std::string> base = std::nullopt,
                                             std::optional<std::string> replacing = std::nullopt) {
  c::ProviderTokenConnectRequest request;
  request.kind = kind;
  request.token.value = std::move(token);
  request.base_url = std::move(base);
  request.replacing_connection_id = std::move(replacing);
  return request;
}

// Follows a pasted token through a GitLab installed under a path. Surrounding white space is
// removed from the token, and the trailing slash from the address, while the "/gitlab" path is
// kept.
TEST_F(TokenConnectTest, SelfManagedGitlabTokenConnectsWithItsInstallationAsOrigin) {
  gitlab.on("GET", "/api/v4/user", [](const SeenRequest& r) {
    EXPECT_EQ(r.header("authorization"), "Bearer glpat-1");
    return Reply::json(200, {{"id", 7}, {"username", "dev"}, {"name", "Dev"}});
  });
  gitlab.on("GET", "/api/v4/groups", [](const SeenRequest&) {
    return Reply::json(200, Json::array({{{"full_path", "team/sub"}}}));
  });
  auto connected =
      service->connect_token(token_request(ProviderKind::Gitlab, "  glpat-1\n", "https://git.example.com/gitlab/"));
  ASSERT_TRUE(connected) << connected.error().debug_string();
  EXPECT_EQ(connected->origin, "https://git.example.com/gitlab");
  EXPECT_EQ(gitlab_bases.front(), "https://git.example.com/gitlab");
  // GitLab's capabilities are merge requests and pipelines; the matching GitHub terms, pull
  // requests and checks, must stay off.
  EXPECT_TRUE(connected->capabilities.merge_requests);
  EXPECT_TRUE(connected->capabilities.pipelines);
  EXPECT_FALSE(connected->capabilities.pull_requests);
  EXPECT_FALSE(connected->capabilities.checks);
  EXPECT_EQ(connected->auth_method, c::ProviderAuthMethod::PersonalAccessToken);
  EXPECT_EQ(token_of(connected->id), "glpat-1");
  auto stored = service->connections().get(connected->id);
  // Two checks in one: the read succeeded, and it found a record.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->login, "dev");
}

// Input the service can judge by itself is refused without contacting a server, which the empty
// request lists at the end prove.
TEST_F(TokenConnectTest, RefusalsBeforeAnyNetworkCall) {
  auto blank = service->connect_token(token_request(ProviderKind::Github, "   "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().what_happened(), "the provider token is empty");
  // White space around a token is trimmed, but a control character inside it is refused because
  // the token is sent in a request header. The literal "ghp\x01" is split from "abc" because those
  // letters are hex digits and would become part of the escape.
  for (const char* pasted : {"ghp_abc\r\nX-Injected: 1", "ghp_abc\ndef", "ghp\x01" "abc", "ghp\x7f"}) {
    auto split = service->connect_token(token_request(ProviderKind::Github, pasted));
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().what_happened(),
              "the provider token contains a line break or another control character; paste the token alone");
  }
  auto bitbucket = service->connect_token(token_request(ProviderKind::Bitbucket, "tok"));
  ASSERT_FALSE(bitbucket);
  EXPECT_EQ(bitbucket.error().what_happened(), "token connections currently support GitHub and GitLab");
  auto plain = service->connect_token(token_request(ProviderKind::Gitlab, "tok", "http://git.example.com"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().what_happened(), "a provider base URL must use HTTPS; TLS verification cannot be disabled");
  EXPECT_TRUE(github.requests().empty());
  EXPECT_TRUE(gitlab.requests().empty());
}

// Goes through the conditions for replacing a token: the same provider identity, the same server,
// and a credential that this device holds.
TEST_F(TokenConnectTest, ReconnectChecks) {
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"), "old");
  // The login matches and only the user id differs, 99 against 42, so the refusal must come from
  // the id.
  serve_github_user("octo", 99);
  auto other = service->connect_token(token_request(ProviderKind::Github, "new", std::nullopt, "pa-1"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().what_happened(),
            "this token belongs to a different provider identity; add it as a separate account");
  EXPECT_EQ(token_of("pa-1"), "old");

  // The record's server is github.com, so naming another one is refused whatever the token is.
  auto server = service->connect_token(token_request(ProviderKind::Github, "new", "https://ghe.example.com", "pa-1"));
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().what_happened(), "a reconnect must keep the same provider and server");

  serve_github_user("octo", 42);
  auto ok = service->connect_token(token_request(ProviderKind::Github, "new", std::nullopt, "pa-1"));
  ASSERT_TRUE(ok) << ok.error().debug_string();
  EXPECT_EQ(ok->id, "pa-1");
  EXPECT_EQ(ok->created_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(token_of("pa-1"), "new");

  // The identity matches here, 43 on both sides, which leaves the gateway-held credential as the
  // only reason to refuse.
  seed(connection_record("gw-1", ProviderKind::Github, "https://github.com", "43", "octo2",
                         c::ProviderCredentialLocation::Gateway));
  serve_github_user("octo2", 43);
  auto gateway = service->connect_token(token_request(ProviderKind::Github, "new", std::nullopt, "gw-1"));
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().what_happened(),
            "this browser-authorized connection must be reconnected through the provider gateway");
}

// No replaced id is given, so the request asks for a new connection although user 42 is already
// connected as pa-1. The message names the existing one.
TEST_F(TokenConnectTest, ASecondRecordOfOneIdentityIsRefusedAndItsTokenRemoved) {
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"), "old");
  serve_github_user("octo", 42);
  auto duplicate = service->connect_token(token_request(ProviderKind::Github, "second"));
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().what_happened().contains("already connected as pa-1"))
      << duplicate.error().what_happened();
  // The refused connection's id is not known to the test, so the secrets are counted directly,
  // under the mutex that guards them.
  std::lock_guard lock(secret_state->mutex);
  EXPECT_EQ(secret_state->secrets.size(), 1u) << "only the first connection's token remains";
}

TEST_F(TokenConnectTest, DisconnectRemovesTokenAndRecord) {
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"), "tok");
  ASSERT_TRUE(service->disconnect_scoped("pa-1", std::nullopt));
  EXPECT_FALSE(token_of("pa-1"));
  // The outer result says that the read worked, the inner optional that no record was found. A
  // second disconnect is then an error, not a silent success.
  auto gone = service->connections().get("pa-1");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  auto unknown = service->disconnect_scoped("pa-1", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what_happened(), "unknown account \"pa-1\"");
}

// The trigger makes SQLite abort the delete, standing in for a database failure. Without its token
// the surviving record would be a connection that cannot be used.
TEST_F(TokenConnectTest, DisconnectPutsTheTokenBackWhenTheRecordCannotBeRemoved) {
  seed(connection_record("pa-1", ProviderKind::Github, "https://github.com", "42", "octo"), "tok");
  exec("CREATE TRIGGER keep_accounts BEFORE DELETE ON provider_accounts BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  auto refused = service->disconnect_scoped("pa-1", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(token_of("pa-1"), "tok");
}

// Without a product account the list holds what the device itself can use, including the
// connection shared with the gateway. A connection held only by the gateway appears just for its
// owner, u-1.
TEST_F(TokenConnectTest, AccountsListFollowsTheProductAccountScope) {
  seed(connection_record("pa-local", ProviderKind::Github, "https://github.com", "1", "a-local"));
  seed(connection_record("pa-both", ProviderKind::Gitlab, "https://gitlab.com", "2", "b-both",
                         c::ProviderCredentialLocation::LocalKeychainWithGateway));
  seed(connection_record("gw-mine", ProviderKind::Github, "https://github.com", "3", "c-gw",
                         c::ProviderCredentialLocation::Gateway));
  const auto ids = [&](const app_core::providers::Scope& scope) {
    auto listed = service->accounts_list_scoped(scope);
    EXPECT_TRUE(listed);
    std::vector<std::string> out;
    for (const auto& a : *listed) out.push_back(a.id);
    return out;
  };
  // The lists are compared in order, so the order of the accounts is part of what is checked.
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"pa-local", "pa-both"}));
  EXPECT_EQ(ids(std::string("u-1")), (std::vector<std::string>{"pa-local", "pa-both", "gw-mine"}));
  EXPECT_EQ(ids(std::string("u-2")), (std::vector<std::string>{"pa-local", "pa-both"}));
}

}  // namespace
}  // namespace providers_test
