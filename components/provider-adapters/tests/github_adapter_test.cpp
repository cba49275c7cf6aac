// The GitHub adapter against a loopback server standing in for the REST
// interface and the device-flow endpoints.

#include <gtest/gtest.h>

#include <regex>

#include "git_domain/kvr_error.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "loopback_server.hpp"
#include "provider_adapters/github.hpp"

namespace {

using namespace provider_adapters::github;
using provider_test::LoopbackServer;

using provider_test::json_reply;

// The tests register their routes, start the server and only then call adapter(), because it reads
// server.base(). The fixture is rebuilt for each test, so routes and recorded requests do not
// carry over.
class GitHubTest : public testing::Test {
 protected:
  // Each call makes a new adapter, so anything that must last between requests, such as an answer
  // counter, lives in the test body and is captured by the route handler. The callback passed last
  // does nothing.
  GitHub adapter(std::optional<std::string> token = "gh-token") {
    return GitHub::make(server.base() + "/api/", server.base() + "/", std::move(token), [](std::uint64_t) {});
  }
  LoopbackServer server;
};

// The reply asks for an interval of 2 and leaves out expires_in. The adapter raises the interval
// to its floor of 5 and fills in 900 for the expiry. The flow begins before any token exists,
// hence the nullopt.
TEST_F(GitHubTest, DeviceStartReadsTheAnswerWithDefaults) {
  std::string form;
  server.routes().Post("/login/device/code", [&](const httplib::Request& req, httplib::Response& res) {
    form = req.body;
    json_reply(res, R"({"device_code":"dc","user_code":"AB-CD","verification_uri":"https://v","interval":2})");
  });
  server.start();
  auto start = adapter(std::nullopt).device_start("client 1");
  ASSERT_TRUE(start) << start.error().what_happened();
  EXPECT_EQ(form, "client_id=client%201&scope=repo%2Cread%3Aorg");
  // GitHub's device endpoints answer in form encoding unless JSON is asked for, so parsing would
  // break against the real service without this header.
  EXPECT_EQ(server.seen().at(0).accept, "application/json");
  EXPECT_EQ(start->device_code, "dc");
  EXPECT_EQ(start->user_code, "AB-CD");
  EXPECT_EQ(start->interval, 5u);
  EXPECT_EQ(start->expires_in, 900u);
  // The pattern is a version 4 UUID behind a "df-" prefix: the fixed 4 marks the version and
  // [89ab] the variant. The reply holds no such id, so the adapter makes it.
  EXPECT_TRUE(std::regex_match(start->flow_id, std::regex("df-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << start->flow_id;
  auto again = adapter(std::nullopt).device_start("c");
  ASSERT_TRUE(again);
  EXPECT_NE(again->flow_id, start->flow_id);
}

// An interval of 7 is above the floor of 5 and is kept, and the given 60 replaces the default
// expiry of 900. The second reply lacks verification_uri, which has no default, so the call fails
// and names it.
TEST_F(GitHubTest, DeviceStartKeepsALongerIntervalAndNamesAMissingField) {
  int calls = 0;
  server.routes().Post("/login/device/code", [&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) {
      json_reply(res, R"({"device_code":"dc","user_code":"u","verification_uri":"v","interval":7,"expires_in":60})");
    } else {
      json_reply(res, R"({"device_code":"dc","user_code":"u"})");
    }
  });
  server.start();
  auto ok = adapter().device_start("c");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->interval, 7u);
  EXPECT_EQ(ok->expires_in, 60u);
  auto missing = adapter().device_start("c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "KVR-PROVIDER-0001");
  EXPECT_NE(missing.error().what_happened().find("missing field \"verification_uri\" in provider response"),
            std::string::npos);
}

TEST_F(GitHubTest, DevicePollOutcomes) {
  // Each poll uses up one answer, so the calls below must stay in step with this list. The first
  // answer holds both a token and an error, and the token wins.
  std::vector<std::string> answers{R"({"access_token":"secret-x","error":"slow_down"})", R"({"error":"slow_down"})",
                                   R"({"error":"authorization_pending"})", R"({"error":"expired_token"})",
                                   R"({"error":"access_denied"})", R"({"error":"weird"})", R"({"error":5})"};
  std::size_t next = 0;
  std::string form;
  server.routes().Post("/login/oauth/access_token", [&](const httplib::Request& req, httplib::Response& res) {
    form = req.body;
    json_reply(res, answers.at(next++));
  });
  server.start();
  auto a = adapter().device_poll("cid", "dcode");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, DevicePoll::Kind::Granted);
  EXPECT_EQ(a->access_token, "secret-x");
  EXPECT_EQ(form, "client_id=cid&device_code=dcode&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(adapter().device_poll("c", "d")->kind, DevicePoll::Kind::SlowDown);
  EXPECT_EQ(adapter().device_poll("c", "d")->kind, DevicePoll::Kind::Pending);
  EXPECT_EQ(adapter().device_poll("c", "d")->kind, DevicePoll::Kind::Expired);
  EXPECT_EQ(adapter().device_poll("c", "d")->kind, DevicePoll::Kind::Denied);
  auto weird = adapter().device_poll("c", "d");
  ASSERT_FALSE(weird);
  EXPECT_EQ(weird.error().what_happened(), "The API could not be reached: unexpected device-flow response: Some(\"weird\").");
  // The error in this answer is the number 5. It is not a string, so it counts as missing and the
  // message says None.
  auto none = adapter().device_poll("c", "d");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what_happened(), "The API could not be reached: unexpected device-flow response: None.");
}

// Each inner block destroys its ScopedEnv before the next one is made, so the overrides do not
// overlap. Unset and empty both mean that there is no client id.
TEST(GitHubClientId, AbsentWhenUnsetOrEmpty) {
  {
    kovra_testing::ScopedEnv env{{std::string(kClientIdVariable), std::nullopt}};
    EXPECT_FALSE(github_client_id());
  }
  {
    kovra_testing::ScopedEnv env{{std::string(kClientIdVariable), ""}};
    EXPECT_FALSE(github_client_id());
  }
  kovra_testing::ScopedEnv env{{std::string(kClientIdVariable), "Iv1.abc"}};
  EXPECT_EQ(github_client_id(), "Iv1.abc");
}

TEST_F(GitHubTest, UserProfileIdentity) {
  // Calls a to e take these in order. An id of 0 is valid and becomes "0". The second has a
  // negative id beside a node_id, and the node_id is used. An id of 1.5 with no node_id leaves
  // nothing usable, so the call fails.
  std::vector<std::string> answers{R"({"login":"ada","id":0,"name":"Ada L","avatar_url":"https://a"})",
                                   R"({"login":"ada","node_id":"U_1","id":-4})", R"({"login":"ada","id":1.5})",
                                   R"({"id":3})", "not json"};
  std::size_t next = 0;
  server.routes().Get("/api/user", [&](const httplib::Request&, httplib::Response& res) { json_reply(res, answers.at(next++)); });
  server.start();
  auto a = adapter().user_profile();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (provider_adapters::ProviderIdentity{"0", "ada", "Ada L", "https://a"}));
  auto b = adapter().user_profile();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->provider_user_id, "U_1");
  EXPECT_EQ(b->display_name, "ada");
  EXPECT_FALSE(b->avatar_url);
  auto c = adapter().user_profile();
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().what_happened().find("missing immutable id in /user"), std::string::npos);
  auto d = adapter().user_profile();
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().what_happened().find("missing field \"login\" in provider response"), std::string::npos);
  auto e = adapter().user_profile();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code(), "KVR-PROVIDER-0001");
  EXPECT_NE(e.error().what_happened().find("invalid JSON from provider: "), std::string::npos);
  EXPECT_EQ(server.seen().at(0).authorization, "Bearer gh-token");
}

// A 200 without a body is a parse failure, not an empty list. Valid JSON of the wrong shape is
// treated differently, as DetailReadsReturnArrayElementsOrNothing shows.
TEST_F(GitHubTest, EmptyBodyIsInvalidJson) {
  server.routes().Get("/api/user/orgs", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.start();
  auto r = adapter().orgs();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().what_happened().starts_with("The API could not be reached: invalid JSON from provider: "));
}

TEST_F(GitHubTest, OrgsSkipElementsWithoutLogin) {
  server.routes().Get("/api/user/orgs", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"([{"login":"acme"},{"id":2},{"login":7},{"login":"beta"}])");
  });
  server.start();
  auto r = adapter().orgs();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"acme", "beta"}));
}

TEST_F(GitHubTest, RepositoriesPagesByCursor) {
  server.routes().Get("/api/user/repos", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") == "3") {
      // The link names another host, yet repositories() succeeds because it takes only the page
      // number 4 from it. list_prs() treats such a link as an error.
      res.set_header("Link", "<https://elsewhere.example/user/repos?page=4>; rel=\"next\"");
    }
    json_reply(res, R"([{"id":1,"full_name":"a/b"},{"id":2,"full_name":"c/d"}])");
  });
  server.start();
  // A limit of 0 is raised to per_page=1, and the 500 below is cut to 100. Both entries of the
  // reply are returned all the same: the limit shapes the request and does not trim the answer.
  auto three = adapter().repositories(std::string("3"), 0);
  ASSERT_TRUE(three) << three.error().what_happened();
  EXPECT_EQ(three->repositories.size(), 2u);
  EXPECT_EQ(three->next_cursor, "4");
  auto letters = adapter().repositories(std::string("abc"), 500);
  ASSERT_TRUE(letters);
  EXPECT_FALSE(letters->next_cursor);  // full page but no Link header
  const auto seen = server.seen();
  EXPECT_EQ(seen.at(0).path,
            "/api/user/repos?affiliation=owner,collaborator,organization_member&sort=updated&direction=desc&per_page=1&page=3");
  EXPECT_NE(seen.at(1).path.find("per_page=100&page=1"), std::string::npos);
}

// To learn whether more exist, list_prs() asks for one item beyond the limit and drops it: limit 1
// sends per_page=2, keeps one item and sets has_more. Limits outside 1 to 100 are refused before
// any request.
TEST_F(GitHubTest, ListPrsAsksOneMoreAndReportsMore) {
  server.routes().Get(R"(/api/repos/o/r/pulls)", [](const httplib::Request& req, httplib::Response& res) {
    const auto per_page = std::stoi(req.get_param_value("per_page"));
    std::string body = "[";
    for (int i = 0; i < per_page; ++i) body += (i ? "," : "") + std::string("{\"number\":") + std::to_string(i) + "}";
    json_reply(res, body + "]");
  });
  server.start();
  EXPECT_FALSE(adapter().list_prs("o", "r", "open", 0));
  auto over = adapter().list_prs("o", "r", "open", 101);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().what_happened(), "pull request list limit must be between 1 and 100");
  EXPECT_TRUE(server.seen().empty());
  auto one = adapter().list_prs("o", "r", "open", 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->items.size(), 1u);
  EXPECT_TRUE(one->has_more);
  EXPECT_EQ(server.seen().at(0).path, "/api/repos/o/r/pulls?state=open&per_page=2&sort=updated&direction=desc");
  // A request stops at 100 per page, so this limit leaves no room for the extra item. With no Link
  // header either, has_more is false.
  auto hundred = adapter().list_prs("o", "r", "open", 100);
  ASSERT_TRUE(hundred);
  EXPECT_EQ(hundred->items.size(), 100u);
  EXPECT_FALSE(hundred->has_more);
  ASSERT_TRUE(adapter().list_prs("o", "r", "open", 99));
  EXPECT_NE(server.seen().back().path.find("per_page=100&"), std::string::npos);
}

// A next link is only a sign that more exists, but its origin is checked all the same. A foreign
// one fails the whole call, although the list itself arrived.
TEST_F(GitHubTest, ListPrsRefusesANextLinkOnAnotherOrigin) {
  server.routes().Get("/api/repos/o/r/pulls", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("state") == "closed") {
      res.set_header("Link", "<" + server.base() + "/api/repos/o/r/pulls?page=2>; rel=\"next\"");
    } else {
      res.set_header("Link", "<https://attacker.example/pulls?page=2>; rel=\"next\"");
    }
    json_reply(res, "[]");
  });
  server.start();
  auto r = adapter().list_prs("o", "r", "open", 30);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().what_happened().find("refused to send provider credentials to https://attacker.example"),
            std::string::npos);
  // The list is empty, so has_more can come only from the same-origin link.
  auto same = adapter().list_prs("o", "r", "closed", 30);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->has_more);
  EXPECT_TRUE(same->items.empty());
  EXPECT_EQ(server.seen().size(), 2u);  // the link itself was never fetched
}

// Owner and name each stay one path segment, so the slash inside "a/b" becomes %2F and cannot add
// a level.
TEST_F(GitHubTest, RepositoryEncodesOwnerAndName) {
  server.routes().Get(R"(/api/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"({"id":5,"full_name":"my org/x"})");
  });
  server.start();
  auto r = adapter().repository("my org", "a/b");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->provider_repository_id, "5");
  EXPECT_EQ(server.seen().at(0).path, "/api/repos/my%20org/a%2Fb");
  // Dots are unreserved in URLs, so ordinary percent-encoding would leave ".." as it is and the
  // path could be resolved to a parent.
  ASSERT_TRUE(adapter().repository("..", ".."));
  EXPECT_EQ(server.seen().at(1).path, "/api/repos/%2E%2E/%2E%2E");  // never folded into the path
}

// The list reads turn valid JSON without the expected array into an empty list. Check runs and
// statuses come wrapped in an object, and the "statuses" array is taken out of it.
TEST_F(GitHubTest, DetailReadsReturnArrayElementsOrNothing) {
  server.routes().Get("/api/repos/o/r/pulls/4", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"({"number":4})");
  });
  server.routes().Get("/api/repos/o/r/pulls/4/reviews", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"([{"state":"APPROVED"}])");
  });
  server.routes().Get("/api/repos/o/r/issues/4/comments", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"({"message":"not a list"})");
  });
  server.routes().Get("/api/repos/o/r/pulls/4/comments", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"([{"id":1},{"id":2}])");
  });
  server.routes().Get("/api/repos/o/r/commits/abc/check-runs", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"({"total_count":0})");
  });
  server.routes().Get("/api/repos/o/r/commits/abc/status", [](const httplib::Request&, httplib::Response& res) {
    json_reply(res, R"({"statuses":[{"id":1,"state":"success"}]})");
  });
  server.start();
  auto a = adapter();
  EXPECT_EQ(a.pr("o", "r", 4)->at("number"), 4);
  EXPECT_EQ(a.reviews("o", "r", 4)->size(), 1u);
  EXPECT_TRUE(a.issue_comments("o", "r", 4)->empty());
  EXPECT_EQ(a.review_comments("o", "r", 4)->size(), 2u);
  EXPECT_TRUE(a.check_runs("o", "r", "abc")->empty());
  EXPECT_EQ(a.commit_status("o", "r", "abc")->size(), 1u);
  // No route matches pull request 5, so the server answers 404, which has its own code apart from
  // the KVR-PROVIDER-0001 of a malformed answer.
  auto missing = a.pr("o", "r", 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "KVR-PROVIDER-0004");
}

}  // namespace
