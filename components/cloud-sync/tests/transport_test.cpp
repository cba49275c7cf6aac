/*
 * Exercises HttpTransport over real loopback connections, and the builders for checked requests
 * and headers without any server. A test scripts routes on a LoopbackCloud, sends a request to its
 * origin, then inspects both the parsed answer or error and the requests the server recorded. The
 * server's record matters as much as the result: it proves that a token, a body or a redirected
 * request did not travel where it should not. Routes have to be registered before the request is
 * made, and recorded requests pile up within a test unless they are cleared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud_sync/transport.hpp"
#include "loopback_cloud.hpp"

using namespace cloud_sync::transport;
using cloud_test::LoopbackCloud;
using cloud_test::Reply;
using Json = nlohmann::json;

namespace {

// One refused answer and the error it must become. An empty what_remains_safe or action means that
// text is not compared for the case.
struct RefusalCase {
  std::string name;
  int status;
  std::string body;
  std::string code;
  std::string summary;
  std::string what_happened;
  std::string what_remains_safe;
  std::string action;
};

// googletest builds a new fixture object per test, so routes and recorded requests do not leak
// from one test to the next.
class TransportTest : public ::testing::Test {
 protected:
  LoopbackCloud cloud;
  HttpTransport http;
};

TEST_F(TransportTest, RefusalsBecomeTheServicesOwnErrors) {
  const std::string path = "/v1/thing";
  // The cases fix which rule wins. A provider code is honoured even on a 401, but any other code
  // on a 401 gives way to the sign-in error, as KVR-SHARE-0001 does. The 0401 code counts on a 403
  // too. The refresh race has its fixed texts only on a 409; on a 400 the same code is treated as
  // an ordinary envelope and keeps its own summary. A code like E42 is not accepted as an
  // envelope, so only its summary survives, behind the path.
  const std::vector<RefusalCase> cases = {
      {"provider code beats 401", 401,
       R"({"code":"KVR-PROVIDER-0002","summary":"Token revoked.","recommendedAction":"Reconnect it."})",
       "KVR-PROVIDER-0002", "Token revoked.", "Token revoked.",
       "Your Tarnwick session, local repositories, remotes, and Git credentials are unchanged.", "Reconnect it."},
      {"provider code without texts", 400, R"({"code":"KVR-PROVIDER-0009"})", "KVR-PROVIDER-0009",
       "The provider credential needs attention.", "The provider credential needs attention.",
       "Your Tarnwick session, local repositories, remotes, and Git credentials are unchanged.",
       "Reconnect this provider account, then retry."},
      {"gateway trust", 503, R"({"code":"KVR-CLOUD-GATEWAY-TRUST"})", "KVR-CLOUD-GATEWAY-TRUST",
       "This part of the Tarnwick cloud is not accepting requests.",
       "This part of the Tarnwick cloud is not accepting requests.",
       "You are still signed in, and your local repositories and Git credentials are unchanged.",
       "Retry shortly. If it persists, the service needs reconfiguring."},
      {"plain 401", 401, R"({"code":"KVR-SHARE-0001","summary":"x"})", "KVR-CLOUD-0401",
       "Sign in to use this cloud feature.", "No Tarnwick cloud session is stored on this device, or it expired.",
       "Local repositories and offline state are untouched.",
       "Use the cloud Sign in control in the title bar (device flow), then retry."},
      {"0401 code on 403", 403, R"({"code":"KVR-CLOUD-0401"})", "KVR-CLOUD-0401",
       "Sign in to use this cloud feature.", "No Tarnwick cloud session is stored on this device, or it expired.",
       "Local repositories and offline state are untouched.",
       "Use the cloud Sign in control in the title bar (device flow), then retry."},
      {"404 without body", 404, "", "KVR-CLOUD-0404", "The cloud resource does not exist.",
       "The cloud resource does not exist.", "Local repositories and credentials are unchanged.",
       "Refresh the authoritative list and retry."},
      {"503 not json", 503, "<html>down</html>", "KVR-CLOUD-0503", "The Tarnwick cloud is unavailable.",
       "The request to the cloud service could not be completed: /v1/thing.", "", ""},
      {"race on 409", 409, R"({"code":"KVR-CLOUD-REFRESH-RACE","recommendedAction":"ignored"})",
       "KVR-CLOUD-REFRESH-RACE", "Another request already refreshed this desktop session.",
       "Another request already refreshed this desktop session.",
       "The stored sign-in was kept and will be reloaded before retrying.", "Retry shortly."},
      {"race code on 400 is an envelope", 400, R"({"code":"KVR-CLOUD-REFRESH-RACE","summary":"Raced."})",
       "KVR-CLOUD-REFRESH-RACE", "Raced.", "Raced.", "Nothing was changed by the request that was refused.",
       "Review the cause and try again."},
      {"envelope with defaults", 422, R"({"code":"KVR-SHARE-0007","summary":"Too big.","details":null})",
       "KVR-SHARE-0007", "Too big.", "Too big.", "Nothing was changed by the request that was refused.",
       "Review the cause and try again."},
      {"not an envelope", 400, R"({"code":"E42","summary":"Bad thing."})", "KVR-CLOUD-0510",
       "The cloud sync could not complete.", "/v1/thing: Bad thing.", "", ""},
      {"400 not json", 400, "nope", "KVR-CLOUD-0510", "The cloud sync could not complete.", "/v1/thing: HTTP 400", "",
       ""},
  };
  for (const auto& c : cases) {
    // Capturing c by reference works because the request is made in the same pass of the loop.
    // Registering the path again puts this case's answer in place of the last one.
    cloud.on("GET", path, [&c](const cloud_test::SeenRequest&) { return Reply::raw(c.status, c.body); });
    auto answer = http.get_json(cloud.origin(), path, std::nullopt);
    ASSERT_FALSE(answer) << c.name;
    const auto& e = answer.error();
    EXPECT_EQ(e.code(), c.code) << c.name;
    EXPECT_EQ(e.summary(), c.summary) << c.name;
    EXPECT_EQ(e.what_happened(), c.what_happened) << c.name;
    if (!c.what_remains_safe.empty()) {
      EXPECT_EQ(e.what_remains_safe(), c.what_remains_safe) << c.name;
    }
    if (!c.action.empty()) {
      EXPECT_EQ(e.recommended_action(), c.action) << c.name;
    }
    // None of these bodies carries usable details. The one with "details":null shows that null
    // counts as absent.
    EXPECT_FALSE(e.details()) << c.name;
  }
}

TEST_F(TransportTest, EnvelopeDetailsAndOwnSentencesTravel) {
  cloud.on("POST", "/v1/x", [](const cloud_test::SeenRequest&) {
    // Supplies every text itself, so none of the defaults seen in the table above may replace
    // them, and details must arrive as structured JSON.
    return Reply::json(422, {{"code", "KVR-SHARE-0003"},
                             {"summary", "S."},
                             {"whatHappened", "W."},
                             {"whatRemainsSafe", "R."},
                             {"recommendedAction", "A."},
                             {"details", {{"limit", 5}}}});
  });
  auto answer = http.post_json(cloud.origin(), "/v1/x", Json::object(), std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().what_happened(), "W.");
  EXPECT_EQ(answer.error().what_remains_safe(), "R.");
  EXPECT_EQ(answer.error().recommended_action(), "A.");
  ASSERT_TRUE(answer.error().details());
  EXPECT_EQ((*answer.error().details())["limit"], 5);
}

TEST_F(TransportTest, SendsBearerAndCompactJsonOnlyWhenGiven) {
  cloud.on("POST", "/v1/echo", [](const cloud_test::SeenRequest&) { return Reply::json(201, {{"ok", true}}); });
  // b is given before a, yet the body must arrive as {"a":"x","b":1}: keys sorted and no spaces.
  auto with = http.post_json(cloud.origin(), "/v1/echo", Json{{"b", 1}, {"a", "x"}}, std::string_view("tok-1"));
  ASSERT_TRUE(with) << with.error().debug_string();
  // A 201 is a success like a 200, and the exact status is passed on to the caller.
  EXPECT_EQ(with->status, 201);
  EXPECT_EQ(with->body, (Json{{"ok", true}}));
  auto without = http.post_json(cloud.origin(), "/v1/echo", Json::object(), std::nullopt);
  ASSERT_TRUE(without);
  auto seen = cloud.requests_to("/v1/echo");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":"x","b":1})");
  // Without a token the header is left out entirely, not sent empty.
  EXPECT_FALSE(seen[1].has_header("authorization"));
}

TEST_F(TransportTest, NoContentIsNullOnlyWhereTheOperationAllowsIt) {
  cloud.on("DELETE", "/v1/gone", [](const cloud_test::SeenRequest&) { return Reply::raw(204, ""); });
  cloud.on("POST", "/v1/gone", [](const cloud_test::SeenRequest&) { return Reply::raw(204, ""); });
  auto deleted = http.delete_json(cloud.origin(), "/v1/gone", std::string_view("t"));
  ASSERT_TRUE(deleted);
  // For a delete, an empty 204 is a normal outcome and becomes JSON null.
  EXPECT_TRUE(deleted->body.is_null());
  auto posted = http.post_json(cloud.origin(), "/v1/gone", Json::object(), std::nullopt);
  // The same 204 fails for a post, whose caller expects a JSON answer: the empty body is parsed
  // and rejected instead of being passed on as null.
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().code(), "KVR-CLOUD-0510");
  EXPECT_TRUE(posted.error().what_happened().starts_with("invalid JSON from cloud: "));
}

TEST_F(TransportTest, MalformedSuccessBodyIsRefused) {
  // The object is cut off after the colon. A 200 status alone is not enough; a body that does not
  // parse becomes an error.
  cloud.on("GET", "/v1/bad", [](const cloud_test::SeenRequest&) { return Reply::raw(200, "{\"a\":"); });
  auto answer = http.get_json(cloud.origin(), "/v1/bad", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "KVR-CLOUD-0510");
  EXPECT_TRUE(answer.error().what_happened().starts_with("invalid JSON from cloud: "));
}

TEST_F(TransportTest, FollowedRedirectNeverCarriesTheToken) {
  cloud.on("GET", "/v1/moved", [](const cloud_test::SeenRequest&) {
    Reply r = Reply::raw(302, "");
    // A relative location stays on the same origin, which is the kind of redirect a GET may
    // follow.
    r.headers.emplace_back("Location", "/v1/target");
    return r;
  });
  cloud.on("GET", "/v1/target", [](const cloud_test::SeenRequest&) { return Reply::json(200, {{"here", 1}}); });
  auto answer = http.get_json(cloud.origin(), "/v1/moved", std::string_view("secret-token"));
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_EQ(answer->body["here"], 1);
  auto first = cloud.requests_to("/v1/moved");
  auto second = cloud.requests_to("/v1/target");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].header("authorization"), "Bearer secret-token");
  // The token goes to the first address only. Even on the same origin, the followed request is
  // sent without it.
  EXPECT_FALSE(second[0].has_header("authorization"));
}

// A redirect is how a hostile or compromised hop would pull a request (and
// the refresh token, device code or prompt in its body) to another host.
TEST_F(TransportTest, RedirectsLeaveNeitherTheOriginNorResendABody) {
  // A second server on its own port, hence another origin. Both servers would answer the target
  // with 200, so a redirect that was followed would show up as a success and as a recorded
  // request.
  LoopbackCloud foreign;
  foreign.on("GET", "/v1/target", [](const cloud_test::SeenRequest&) { return Reply::json(200, {{"forged", 1}}); });
  foreign.on("POST", "/v1/target", [](const cloud_test::SeenRequest&) { return Reply::json(200, {{"forged", 1}}); });
  cloud.on("GET", "/v1/target", [](const cloud_test::SeenRequest&) { return Reply::json(200, {{"here", 1}}); });
  cloud.on("POST", "/v1/target", [](const cloud_test::SeenRequest&) { return Reply::json(200, {{"here", 1}}); });
  // location is sent back as given, and post chooses between a request with a body and a plain
  // GET.
  struct Case {
    std::string name;
    int status;
    std::string location;
    bool post;
  };
  const std::vector<Case> cases = {
      {"GET to another port", 302, foreign.origin() + "/v1/target", false},
      {"GET to another host name", 301, "http://localhost:" + std::to_string(cloud.port()) + "/v1/target", false},
      {"GET to https elsewhere", 307, "https://127.0.0.1:" + std::to_string(foreign.port()) + "/v1/target", false},
      {"POST kept on 307 to the same origin", 307, "/v1/target", true},
      {"POST kept on 308 to another origin", 308, foreign.origin() + "/v1/target", true},
      {"POST turned into GET on 303", 303, "/v1/target", true},
  };
  for (const auto& c : cases) {
    // The checks below count requests per case, so both records start empty each time.
    cloud.clear_requests();
    foreign.clear_requests();
    for (const char* method : {"GET", "POST"}) {
      cloud.on(method, "/v1/moved", [c](const cloud_test::SeenRequest&) {
        Reply r = Reply::raw(c.status, "");
        r.headers.emplace_back("Location", c.location);
        return r;
      });
    }
    auto answer = c.post ? http.post_json(cloud.origin(), "/v1/moved", Json{{"refreshToken", "rt-secret"}},
                                          std::string_view("tok"))
                         : http.get_json(cloud.origin(), "/v1/moved", std::string_view("tok"));
    // A request with a body gets the redirect itself, which is no success.
    ASSERT_FALSE(answer) << c.name;
    // The two refusals differ in kind. A GET that would leave its origin fails as unavailable,
    // 0503, while a POST receives the redirect as its answer and fails as an unsuccessful status,
    // 0510.
    EXPECT_EQ(answer.error().code(), c.post ? "KVR-CLOUD-0510" : "KVR-CLOUD-0503") << c.name;
    EXPECT_TRUE(foreign.requests().empty()) << c.name;
    EXPECT_TRUE(cloud.requests_to("/v1/target").empty()) << c.name;
    // Exactly one request also rules out a retry of the first address.
    EXPECT_EQ(cloud.requests_to("/v1/moved").size(), 1u) << c.name;
    // Error texts may be shown or logged, so the secret from the request body must not appear in
    // them.
    EXPECT_EQ(answer.error().what_happened().find("rt-secret"), std::string::npos) << c.name;
  }
}

TEST_F(TransportTest, AnAnswerPastTheCapFailsInsteadOfBeingCut) {
  cloud.on("GET", "/v1/huge", [](const cloud_test::SeenRequest&) {
    // The cap in spaces plus two brackets is two bytes too many. Spaces are valid inside a JSON
    // array, so size is the only reason this body can be refused.
    return Reply::raw(200, "[" + std::string(kMaxJsonBodyBytes, ' ') + "]");
  });
  auto answer = http.get_json(cloud.origin(), "/v1/huge", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "KVR-CLOUD-0503");
  // The number is written out in the expected text, so changing kMaxJsonBodyBytes means changing
  // it here as well.
  EXPECT_NE(answer.error().what_happened().find("larger than the 16777216 bytes accepted"), std::string::npos)
      << answer.error().what_happened();
  cloud.on("GET", "/v1/fits", [](const cloud_test::SeenRequest&) {
    // Two spaces fewer make the body exactly as long as the cap, which is still accepted.
    return Reply::raw(200, "[" + std::string(kMaxJsonBodyBytes - 2, ' ') + "]");
  });
  auto fits = http.get_json(cloud.origin(), "/v1/fits", std::nullopt);
  ASSERT_TRUE(fits) << fits.error().debug_string();
  EXPECT_TRUE(fits->body.is_array());
}

TEST_F(TransportTest, EndlessRedirectsEndAsUnavailable) {
  cloud.on("GET", "/v1/loop", [](const cloud_test::SeenRequest&) {
    Reply r = Reply::raw(307, "");
    r.headers.emplace_back("Location", "/v1/loop");
    return r;
  });
  auto answer = http.get_json(cloud.origin(), "/v1/loop", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "KVR-CLOUD-0503");
  // The original request and five followed redirects, after which the client gives up.
  EXPECT_EQ(cloud.requests_to("/v1/loop").size(), 6u);
}

TEST_F(TransportTest, GenericRequestIsNeverRedirected) {
  cloud.on("PATCH", "/v1/shares/s1", [](const cloud_test::SeenRequest&) {
    // The location is on the same origin, where a GET would have followed it. Requests made
    // through request_json must not be redirected even then.
    Reply r = Reply::raw(302, "");
    r.headers.emplace_back("Location", "/v1/elsewhere");
    return r;
  });
  auto key = RequestHeaders::idempotency("req-1_A");
  ASSERT_TRUE(key);
  auto request = CheckedRequest::create(CloudMethod::Patch, "/v1/shares/s1", *key, Json{{"name", "n"}});
  ASSERT_TRUE(request);
  auto answer = http.request_json(cloud.origin(), *request, std::string_view("tok"));
  ASSERT_FALSE(answer);
  // The redirect becomes an error instead of an answer, so the caller learns that the change was
  // not confirmed.
  EXPECT_EQ(answer.error().code(), "KVR-CLOUD-0510");
  EXPECT_EQ(answer.error().what_happened(),
            "the cloud answered PATCH /v1/shares/s1 with a redirect, and this request is not redirected: a redirect "
            "chooses where an already-authorized request goes. Nothing was sent to the second location and the "
            "request was not retried");
  EXPECT_TRUE(cloud.requests_to("/v1/elsewhere").empty());
  auto seen = cloud.requests_to("/v1/shares/s1");
  // One recorded request shows there was no retry. It also proves that the key and the body
  // reached the first address unchanged.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("idempotency-key"), "req-1_A");
  EXPECT_EQ(seen[0].body, R"({"name":"n"})");
}

TEST_F(TransportTest, GenericRequestResetContentIsNull) {
  // 205 has no content, just like 204, and the generic request turns it into null instead of
  // trying to parse it.
  cloud.on("DELETE", "/v1/shares/s2", [](const cloud_test::SeenRequest&) { return Reply::raw(205, ""); });
  auto request = CheckedRequest::create(CloudMethod::Delete, "/v1/shares/s2", std::nullopt, std::nullopt);
  ASSERT_TRUE(request);
  auto answer = http.request_json(cloud.origin(), *request, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_TRUE(answer->body.is_null());
  EXPECT_FALSE(cloud.requests_to("/v1/shares/s2")[0].has_header("idempotency-key"));
}

TEST(CheckedRequestTest, RefusesBadPathsAndBodiesOnGet) {
  // A path starting with two slashes is read by URL rules as a host name, so joining it to the
  // origin could send the request elsewhere. It is refused when the request is built, before a
  // transport is involved.
  auto bad_path = CheckedRequest::create(CloudMethod::Get, "//evil.example/v1", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(bad_path.error().what_happened(),
            "the request path must not begin with //, which names a different origin; nothing was sent");
  // JSON null is still a body. Only std::nullopt means that there is none, so this GET is refused.
  auto get_with_null = CheckedRequest::create(CloudMethod::Get, "/v1/x", std::nullopt, Json(nullptr));
  ASSERT_FALSE(get_with_null);
  EXPECT_EQ(get_with_null.error().what_happened(), "a GET carries no body; nothing was sent");
  // The ban on bodies is for GET; a DELETE may carry one.
  EXPECT_TRUE(CheckedRequest::create(CloudMethod::Delete, "/v1/x", std::nullopt, Json::object()));
}

TEST(RequestHeadersTest, IdempotencyKeyRules) {
  // 128 characters is the longest key allowed, so this checks the upper edge.
  EXPECT_TRUE(RequestHeaders::idempotency(std::string(128, 'a')));
  // This key breaks two rules, with 129 characters and a space at the end. The message names the
  // length, so length is checked before the characters.
  auto too_long = RequestHeaders::idempotency(std::string(128, 'a') + " ");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().what_happened(), "an idempotency key must be between 1 and 128 characters");
  EXPECT_FALSE(RequestHeaders::idempotency(""));
  auto bad_char = RequestHeaders::idempotency("a.b");
  ASSERT_FALSE(bad_char);
  EXPECT_EQ(bad_char.error().what_happened(),
            "an idempotency key may contain only letters, digits, hyphen, and underscore");
}

TEST(TransportNoServer, NoAnswerIsUnavailableNamingThePath) {
  int port = 0;
  {
    // Lends its port number and is gone at the end of the scope, leaving an address where no
    // server answers.
    LoopbackCloud temporary;
    port = temporary.port();
  }
  HttpTransport http;
  auto answer = http.get_json("http://127.0.0.1:" + std::to_string(port), "/v1/session", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "KVR-CLOUD-0503");
  // The path is followed by a colon and the reason for the failure, whereas a real 503 answer ends
  // after the path. The reason differs between systems, so only the beginning is compared.
  EXPECT_TRUE(answer.error().what_happened().starts_with(
      "The request to the cloud service could not be completed: /v1/session: "))
      << answer.error().what_happened();
}

TEST_F(TransportTest, SlowPostHonoursTheCallersTimeLimit) {
  cloud.on("POST", "/v1/slow", [](const cloud_test::SeenRequest&) {
    // The answer takes 600 ms, which lies between the two limits used below: 200 ms must give up
    // and 5000 ms must succeed. The second limit leaves ample room for a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return Reply::json(200, {{"late", true}});
  });
  auto too_short =
      http.post_json_slow(cloud.origin(), "/v1/slow", Json::object(), std::nullopt, std::chrono::milliseconds(200));
  ASSERT_FALSE(too_short);
  // Running out of time is reported with the same code as an unreachable service.
  EXPECT_EQ(too_short.error().code(), "KVR-CLOUD-0503");
  auto enough =
      http.post_json_slow(cloud.origin(), "/v1/slow", Json::object(), std::nullopt, std::chrono::milliseconds(5000));
  ASSERT_TRUE(enough) << enough.error().debug_string();
  EXPECT_EQ(enough->body["late"], true);
}

TEST_F(TransportTest, BytesTravelUnauthorised) {
  cloud.on("PUT", "/v1/blob", [](const cloud_test::SeenRequest&) { return Reply::json(200, {{"stored", true}}); });
  // The length 4 is given explicitly because the data contains a zero byte; built from the literal
  // alone, the string would end after two bytes.
  cloud.on("GET", "/v1/blob", [](const cloud_test::SeenRequest&) { return Reply::raw(200, std::string("\x01\x02\x00\x03", 4)); });
  auto put = http.put_bytes(cloud.origin(), "/v1/blob", {1, 2, 3});
  ASSERT_TRUE(put) << put.error().debug_string();
  auto got = http.get_bytes(cloud.origin(), "/v1/blob");
  ASSERT_TRUE(got);
  // The zero must come through in its place, which shows that the bytes are not handled as text on
  // the way.
  EXPECT_EQ(got->body, (std::vector<std::uint8_t>{1, 2, 0, 3}));
  auto seen = cloud.requests_to("/v1/blob");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(seen[0].body, std::string("\x01\x02\x03", 3));
  // put_bytes is called without a token, and none may be added to the request.
  EXPECT_FALSE(seen[0].has_header("authorization"));
}

}  // namespace
