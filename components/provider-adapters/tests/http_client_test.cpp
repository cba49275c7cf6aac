// The provider HTTP client against a real loopback server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "git_domain/kvr_error.hpp"
#include "loopback_server.hpp"
#include "provider_adapters/http/http_client.hpp"

namespace {

using provider_adapters::http::HttpClient;
using provider_test::LoopbackServer;

// Checks how HttpClient authorizes requests, retries, follows redirects and words its failures.
// Fixture tests register routes, start the server and then build clients from its base URL; the
// returned result shows what the caller gets, while server.seen() shows what really went over the
// wire. Waits stands in for real sleeping: its sleeper only records the seconds asked for, so
// retry tests finish at once and can compare the pauses. The sleeper holds a pointer to its Waits,
// which must therefore outlive the client using it. Some refusals and the text parsers are checked
// without a server.
struct Waits {
  std::mutex mutex;
  std::vector<std::uint64_t> seconds;
  provider_adapters::http::Sleeper sleeper() {
    return [this](std::uint64_t s) {
      std::lock_guard lock(mutex);
      seconds.push_back(s);
    };
  }
};

// Register routes, call server.start(), and only then client(), because the client is built from
// server.base(). Clients made in one test share the same server record and the same Waits, so
// requests and pauses add up across calls.
class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override {}
  HttpClient client(std::optional<std::string> token = "tok-123", std::string suffix = "") {
    return HttpClient::make(server.base() + suffix, std::move(token), waits.sleeper());
  }
  LoopbackServer server;
  Waits waits;
};

// A token with a line break would end the Authorization header and let the
// rest of the pasted text add headers of its own.
TEST(HttpClientToken, ATokenWithAControlCharacterSendsNothing) {
  // Nothing listens here: an attempt to send would fail as unreachable.
  for (const char* token : {"tok\r\nX-Injected: 1", "tok\n", "tok\t1"}) {
    const auto client = HttpClient::make("http://127.0.0.1:9", std::string(token), [](std::uint64_t) {});
    auto r = client.get("/user");
    ASSERT_FALSE(r) << token;
    EXPECT_EQ(r.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(r.error().what_happened(), "the provider token contains a control character, so no request was sent");
    // The write path must refuse the token just as the read path does, with the same code.
    auto posted = client.post_form("/user", {{"a", "b"}}, {});
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code(), "KVR-OPERATION-0002");
  }
}

// Follows one successful request both ways: the headers the client sends and the response headers
// it turns into fields.
TEST_F(HttpClientTest, JoinsTargetToBaseAndSendsBearerAndUserAgent) {
  server.routes().Get("/api/v4/user", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"e1\"");
    res.set_header("X-RateLimit-Remaining", "41");
    // Two links in one header: next_link must pick the rel="next" entry and leave the last page
    // alone.
    res.set_header("Link", "<https://h/next?page=2>; rel=\"next\", <https://h/last>; rel=\"last\"");
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.start();
  // Trailing slashes on the base are dropped before joining, so "/api/v4///" plus "/user" is
  // requested as "/api/v4/user" and matches the route above.
  auto r = client("tok-123", "/api/v4///").get("/user");
  ASSERT_TRUE(r) << r.error().what_happened();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}");
  EXPECT_EQ(r->etag, "\"e1\"");
  EXPECT_EQ(r->rate_limit_remaining, 41u);
  EXPECT_EQ(r->next_link, "https://h/next?page=2");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v4/user");
  EXPECT_EQ(seen[0].authorization, "Bearer tok-123");
  EXPECT_EQ(seen[0].user_agent, "Tarnwick/0.1.18");
}

// Passing nullopt overrides the fixture's default token; the request must still go through, just
// without credentials.
TEST_F(HttpClientTest, NoTokenNoAuthorizationHeader) {
  server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  server.start();
  ASSERT_TRUE(client(std::nullopt).get("/x"));
  EXPECT_EQ(server.seen().at(0).authorization, "");
}

// make() has no way to report a bad base, so the error surfaces on the requests themselves, for
// reads and writes alike.
TEST(HttpClient, BaseThatDoesNotParseRefusesEveryRequest) {
  auto c = HttpClient::make("not a url", "tok");
  auto r = c.get("/user");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(r.error().what_happened(), "this provider connection has no valid base URL, so no request can be authorized");
  EXPECT_FALSE(c.post_form("/x", {{"a", "b"}}));
}

// Plain http is accepted for the loopback addresses used elsewhere in these tests, but not for
// another host while a token is set.
TEST(HttpClient, TokenIsNeverSentOverPlainHttpToAnotherMachine) {
  auto c = HttpClient::make("http://provider.example.org/api", "tok");
  auto r = c.get("/user");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-OPERATION-0002");
  EXPECT_NE(r.error().what_happened().find("plain http"), std::string::npos);
  // Stricter than it looks: "tok" is also the start of "token", so a message using that word would
  // fail here too.
  EXPECT_EQ(r.error().what_happened().find("tok"), std::string::npos);
}

// Covers both signals of a rate limit: a 429 with Retry-After, and a 403 whose remaining quota is
// 0. The first route stays limited and ends in an error; the second recovers on the retry.
TEST_F(HttpClientTest, RateLimitWaitsAtMostTwoSecondsAndRetriesOnce) {
  // Atomic because the handlers run on the server's threads while the test body reads the counts.
  std::atomic<int> calls = 0;
  server.routes().Get("/limited", [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.status = 429;
    res.set_header("Retry-After", "60");
    res.set_content("slow down", "text/plain");
  });
  std::atomic<int> second = 0;
  server.routes().Get("/once", [&](const httplib::Request&, httplib::Response& res) {
    // The post-increment lets only the first request see 0 and get the 403; the retry falls
    // through to the 200 below.
    if (second++ == 0) {
      res.status = 403;
      res.set_header("X-RateLimit-Remaining", "0");
      return;
    }
    res.set_content("[]", "application/json");
  });
  server.start();
  auto r = client().get("/limited");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-PROVIDER-0003");
  // The message carries the server's own 60 seconds, not the shortened pause the client took.
  EXPECT_EQ(r.error().what_happened(), "The API asked us to wait 60s before the next request.");
  // The original request plus a single retry; the second 429 is reported instead of waited on
  // again.
  EXPECT_EQ(calls.load(), 2);
  auto ok = client().get("/once");
  ASSERT_TRUE(ok) << ok.error().what_happened();
  // Retry-After 60 is cut to a pause of 2, and /once, which names no time, gets a pause of 1. Both
  // land in one list because the two clients share the fixture's Waits.
  EXPECT_EQ(waits.seconds, (std::vector<std::uint64_t>{2, 1}));
  // Covers all four requests, so the retries must carry the token as well.
  for (const auto& s : server.seen()) EXPECT_EQ(s.authorization, "Bearer tok-123");
}

// One row of the table below: what the server answers and which error and pauses must follow.
struct StatusCase {
  int status;
  const char* retry_after;  // nullptr: no header
  const char* remaining;
  const char* code;
  const char* what;  // fragment
  // Pauses after the two-second cap; an empty list means the client did not wait at all.
  std::vector<std::uint64_t> waits;
};

class StatusMapping : public testing::TestWithParam<StatusCase> {};

// Each row gets its own server and its own Waits, so pauses from one case cannot leak into the
// next.
TEST_P(StatusMapping, BecomesTheProviderError) {
  const auto& c = GetParam();
  LoopbackServer server;
  server.routes().Get("/s", [&](const httplib::Request&, httplib::Response& res) {
    res.status = c.status;
    if (c.retry_after) res.set_header("Retry-After", c.retry_after);
    if (c.remaining) res.set_header("X-RateLimit-Remaining", c.remaining);
    // The 400 filler characters push TAIL past the 300 that an error may quote, so finding TAIL
    // would mean the limit no longer holds.
    res.set_content(std::string(400, 'b') + "TAIL", "text/plain");
  });
  server.start();
  Waits waits;
  auto r = HttpClient::make(server.base(), "tok", waits.sleeper()).get("/s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), c.code);
  EXPECT_NE(r.error().what_happened().find(c.what), std::string::npos) << r.error().what_happened();
  EXPECT_EQ(r.error().what_happened().find("TAIL"), std::string::npos);
  EXPECT_EQ(waits.seconds, c.waits);
}

// A 403 counts as a rate limit only when the quota is used up, so 5 remaining is plain forbidden.
// A 429 needs a Retry-After in decimal seconds: with none, or with an HTTP date, it becomes a
// general failure without a pause. "0" still leads to a recorded pause of 0, and "+7" pauses 2 but
// reports 7. On a 500, Retry-After is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusMapping,
    testing::Values(
        StatusCase{401, nullptr, nullptr, "KVR-PROVIDER-0002", "the token was rejected (expired or revoked)", {}},
        StatusCase{403, nullptr, nullptr, "KVR-PROVIDER-0002", "access forbidden (scope or SSO restriction)", {}},
        StatusCase{403, nullptr, "5", "KVR-PROVIDER-0002", "access forbidden", {}},
        StatusCase{404, nullptr, nullptr, "KVR-PROVIDER-0004", "does not exist (or is not visible to this token)", {}},
        StatusCase{429, nullptr, nullptr, "KVR-PROVIDER-0001", "HTTP 429: bbbb", {}},
        StatusCase{429, "Wed, 21 Oct 2015 07:28:00 GMT", nullptr, "KVR-PROVIDER-0001", "HTTP 429: ", {}},
        StatusCase{429, "0", nullptr, "KVR-PROVIDER-0003", "wait 0s", {0}},
        StatusCase{429, "+7", nullptr, "KVR-PROVIDER-0003", "wait 7s", {2}},
        StatusCase{503, nullptr, nullptr, "KVR-PROVIDER-0001", "The API could not be reached: HTTP 503: bbb", {}},
        StatusCase{500, "5", nullptr, "KVR-PROVIDER-0001", "HTTP 500", {}}));

// The limit counts characters, not bytes: 299 letters plus the two-byte é make 300 characters in
// 301 bytes. The é must survive whole, the "zzz" is dropped and a full stop closes the sentence.
TEST(HttpClient, ErrorTextQuotesAtMost300Characters) {
  const std::string body = std::string(299, 'a') + "\xc3\xa9" + "zzz";  // é is character 300
  auto e = provider_adapters::http::map_status_error(502, body);
  EXPECT_EQ(e.what_happened(), "The API could not be reached: HTTP 502: " + std::string(299, 'a') + "\xc3\xa9.");
}

TEST_F(HttpClientTest, FollowsThreeRedirectsOnThePinnedOriginAndRefusesAFourth) {
  server.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n < 4) {
      // Hops 1, 2 and 3 answer 301, 303 and 307, so one chain covers three redirect codes; hop 4
      // is the final 200.
      res.status = n == 1 ? 301 : n == 2 ? 303 : 307;
      res.set_header("Location", "/hop/" + std::to_string(n + 1));
      return;
    }
    res.set_content("end", "text/plain");
  });
  // Each answer points to the next number, so this chain ends only when the client gives up.
  server.routes().Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 308;
    res.set_header("Location", "/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  server.start();
  auto r = client().get("/hop/1");
  ASSERT_TRUE(r) << r.error().what_happened();
  EXPECT_EQ(r->body, "end");
  const auto seen = server.seen();
  // Three redirects make four requests: /hop/1 to /hop/4.
  ASSERT_EQ(seen.size(), 4u);
  // The token is sent again on each hop, which is acceptable only because the hops stay on the
  // origin the client was built for.
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.authorization, "Bearer tok-123");
  }
  auto loop = client().get("/loop/1");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().what_happened(), "The API could not be reached: the provider redirected too many times.");
  // Four requests from the first chain plus /loop/1 to /loop/4. The redirect returned by /loop/4
  // would be the fourth, so /loop/5 is not requested.
  EXPECT_EQ(server.seen().size(), 8u);
}

TEST_F(HttpClientTest, RedirectToAnotherOriginIsRefusedAndTheTokenStaysHome) {
  // Same host but another port, which is enough to count as a different origin.
  LoopbackServer other;
  other.routes().Get("/steal", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  other.start();
  server.routes().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", other.base() + "/steal");
  });
  server.routes().Get("/nowhere", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  server.start();
  auto r = client().get("/away");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-OPERATION-0002");
  EXPECT_NE(r.error().what_happened().find("refused to send provider credentials to " + other.base()),
            std::string::npos)
      << r.error().what_happened();
  // An empty record shows the refusal came before any request, not merely before the token was
  // added.
  EXPECT_TRUE(other.seen().empty());
  // The same pinning applies to an absolute URL handed straight to get(), with no redirect
  // involved.
  auto absolute = client().get(other.base() + "/steal");
  ASSERT_FALSE(absolute);
  EXPECT_TRUE(other.seen().empty());
  auto no_location = client().get("/nowhere");
  ASSERT_FALSE(no_location);
  EXPECT_NE(no_location.error().what_happened().find("the provider returned a redirect without a location"),
            std::string::npos);
}

// A Location beginning with a slash is appended to the base including its path: "/x" under a base
// ending in "/api" becomes "/api/x", not "/x" at the server root.
TEST_F(HttpClientTest, RelativeLocationIsJoinedToTheBase) {
  server.routes().Get("/api/start", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/x");
  });
  server.routes().Get("/api/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("joined", "text/plain"); });
  server.start();
  auto r = client("tok-123", "/api").get("/start");
  ASSERT_TRUE(r) << r.error().what_happened();
  EXPECT_EQ(r->body, "joined");
}

// 304 and 300 are not followed and are not errors. The caller gets the status, and for the 300 the
// Location too, and decides what to do.
TEST_F(HttpClientTest, OtherThreeHundredsAreReturned) {
  server.routes().Get("/304", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
  server.routes().Get("/300", [](const httplib::Request&, httplib::Response& res) {
    res.status = 300;
    res.set_header("Location", "/elsewhere");
  });
  server.start();
  auto a = client().get("/304");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 304);
  auto b = client().get("/300");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 300);
  EXPECT_EQ(b->location, "/elsewhere");
}

// Checks both sides of the size limit, then the repair of invalid text.
TEST_F(HttpClientTest, BodiesAreCappedAndDecodedLossily) {
  const std::size_t cap = provider_adapters::http::kMaxBodyBytes;
  server.routes().Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(cap, 'a'), "text/plain");
  });
  server.routes().Get("/over", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(cap + 1, 'a'), "text/plain");
  });
  server.routes().Get("/bad-utf8", [](const httplib::Request&, httplib::Response& res) {
    // The literal is split because a hex escape takes in every hex digit after it; joined, "\xffb"
    // would be read as one escape.
    res.set_content(std::string("a\xff" "b"), "text/plain");
  });
  server.start();
  auto exact = client().get("/exact");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), cap);
  auto over = client().get("/over");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 200);
  // One byte over the limit yields an empty body, not a shortened one, while the status stays 200.
  // Callers must be ready for a success without content.
  EXPECT_TRUE(over->body.empty());
  auto bad = client().get("/bad-utf8");
  ASSERT_TRUE(bad);
  // The invalid byte 0xff is replaced by U+FFFD, whose UTF-8 form is ef bf bd, and the text around
  // it is kept.
  EXPECT_EQ(bad->body, "a\xef\xbf\xbd" "b");
}

TEST(HttpClient, UnreachableServerIsATransportFailure) {
  // A port taken and released again without listening: connections are refused.
  int port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initializing leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname() then reads back which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The address holds the port in network byte order, so it must be converted before it goes
    // into the URL.
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  auto r = HttpClient::make("http://127.0.0.1:" + std::to_string(port), "tok").get("/user");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-PROVIDER-0001");
  EXPECT_TRUE(r.error().what_happened().starts_with("The API could not be reached: ")) << r.error().what_happened();
  EXPECT_EQ(r.error().what_happened().find("tok"), std::string::npos);
}

// A write is treated differently by cause: a redirect is refused outright, while a rate limit
// still gets the one retry.
TEST_F(HttpClientTest, PostFormEncodesPairsAndNeverReplaysAWriteRedirect) {
  // Guards bodies, which the handler fills on a server thread.
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::atomic<int> redirected = 0;
  server.routes().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    bodies.push_back(req.body);
    res.set_content("{\"a\":1}", "application/json");
  });
  server.routes().Post("/moved", [&](const httplib::Request&, httplib::Response& res) {
    ++redirected;
    res.status = 307;
    res.set_header("Location", "/form");
  });
  std::atomic<int> limited = 0;
  server.routes().Post("/limited", [&](const httplib::Request&, httplib::Response& res) {
    ++limited;
    res.status = 429;
    res.set_header("Retry-After", "9");
  });
  server.start();
  auto r = client().post_form("/form", {{"client_id", "abc def"}, {"scope", "repo,read:org"}},
                              {{"Accept", "application/json"}});
  ASSERT_TRUE(r) << r.error().what_happened();
  // Pairs keep their order, and a space becomes %20 instead of a plus; the comma and colon are
  // escaped too.
  EXPECT_EQ(bodies.at(0), "client_id=abc%20def&scope=repo%2Cread%3Aorg");
  EXPECT_EQ(server.seen().at(0).content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(server.seen().at(0).accept, "application/json");

  auto moved = client().post_form("/moved", {{"a", "b"}});
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().what_happened().find("the provider redirected a write request; Tarnwick does not replay "
                                               "writes to a new location"),
            std::string::npos);
  EXPECT_EQ(redirected.load(), 1);
  // Still only the first post: the 307 pointed at /form, and a replay would have added a second
  // body.
  EXPECT_EQ(bodies.size(), 1u);

  auto rl = client().post_form("/limited", {{"a", "b"}});
  ASSERT_FALSE(rl);
  EXPECT_EQ(rl.error().what_happened(), "The API asked us to wait 9s before the next request.");
  // A 429 is retried once for a post as well, so the handler runs twice. The pause is cut from 9
  // to 2, while the message keeps 9.
  EXPECT_EQ(limited.load(), 2);
  EXPECT_EQ(waits.seconds, std::vector<std::uint64_t>{2});
}

struct LinkCase {
  const char* header;
  // nullopt means the header offers no usable next page.
  std::optional<std::string> next;
};

class LinkNext : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkNext, FindsTheNextUrl) { EXPECT_EQ(provider_adapters::http::parse_link_next(GetParam().header), GetParam().next); }

// Matching is strict: rel must be quoted and lower case. When the first rel="next" entry lacks
// angle brackets, the result is no link at all, even though a well-formed one for p4 follows. A
// comma inside the URL also gives no link, since commas separate entries.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkNext,
    testing::Values(LinkCase{"<https://h/a?page=2>; rel=\"next\"", "https://h/a?page=2"},
                    LinkCase{"<https://h/p1>; rel=\"prev\",  <https://h/p3>; rel=\"next\"", "https://h/p3"},
                    LinkCase{"<https://h/p3>; rel=next", std::nullopt},
                    LinkCase{"<https://h/p3>; REL=\"NEXT\"", std::nullopt},
                    LinkCase{"https://h/p3; rel=\"next\", <https://h/p4>; rel=\"next\"", std::nullopt},
                    LinkCase{"<https://h/a,b>; rel=\"next\"", std::nullopt},
                    LinkCase{"<>; rel=\"next\"", ""}, LinkCase{"", std::nullopt}));

}  // namespace
