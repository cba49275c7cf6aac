// TLS and concurrent use of the provider HTTP client.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "loopback_server.hpp"
#include "provider_adapters/github.hpp"
#include "provider_adapters/http/http_client.hpp"

namespace {

using provider_adapters::http::HttpClient;

// Exercises the client's TLS check, its use from several threads, its handling of an oversized
// body as seen through the GitHub adapter, and the decimal header parser. The first three run
// against a loopback server; the parser is called directly. Here the certificate is self-signed,
// so the handshake must fail and the handler, which would count a request, must not run.
TEST(HttpClientTls, CertificateNoAuthoritySignedIsRefusedBeforeTheTokenIsSent) {
  const kovra_testing::SelfSignedCertificate certificate;
  kovra_testing::LoopbackServer server(certificate.cert, certificate.key);
  std::atomic<int> handled = 0;
  server.routes().Get("/user", [&](const httplib::Request&, httplib::Response& res) {
    ++handled;
    res.set_content("{}", "application/json");
  });
  server.start();
  auto r = HttpClient::make(server.base(), "tok").get("/user");
  // Stopping the server first means no handler can still be running when the count is read.
  server.stop();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-PROVIDER-0001");
  EXPECT_EQ(handled.load(), 0);
}

TEST(HttpClientConcurrency, OneClientServesSeveralThreads) {
  provider_test::LoopbackServer server;
  server.routes().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  server.start();
  // A single const client is shared by reference among all the threads.
  const auto client = HttpClient::make(server.base(), "tok");
  std::atomic<int> right = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Gives each request its own number, for example 302 for thread 3 and i = 2, so a response
        // delivered to the wrong thread does not match.
        const auto n = std::to_string(t * 100 + i);
        auto r = client.get("/n/" + n);
        if (r && r->body == n) ++right;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 40);
}

TEST(GitHubOversizedBody, IsReportedAsInvalidJson) {
  provider_test::LoopbackServer server;
  server.routes().Get("/user", [](const httplib::Request&, httplib::Response& res) {
    // The login alone fills the limit, so the whole body exceeds it. The client then hands over an
    // empty body with status 200, and the failure appears only when the adapter parses it as JSON.
    std::string body = "{\"login\":\"" + std::string(provider_adapters::http::kMaxBodyBytes, 'a') + "\",\"id\":1}";
    res.set_content(body, "application/json");
  });
  server.start();
  auto r = provider_adapters::github::GitHub::make(server.base(), server.base(), "tok").user_profile();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-PROVIDER-0001");
  EXPECT_NE(r.error().what_happened().find("invalid JSON from provider: "), std::string::npos);
}

// One leading plus is accepted, nothing else before the digits. The largest accepted value is 2^64
// - 1; one more gives no value instead of wrapping to 0.
TEST(DecimalHeaders, PlusAllowedOverflowAbsent) {
  using provider_adapters::http::parse_decimal_u64;
  EXPECT_EQ(parse_decimal_u64("+60"), 60u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(parse_decimal_u64("18446744073709551616"));
  EXPECT_FALSE(parse_decimal_u64("++1"));
  EXPECT_FALSE(parse_decimal_u64("-1"));
  EXPECT_FALSE(parse_decimal_u64(" 1"));
  EXPECT_FALSE(parse_decimal_u64(""));
}

}  // namespace
