// The end-to-end tests' stand-in origins: only loopback origins are taken,
// anything else keeps the program from starting, and a taken origin really
// receives the cloud client's and the GitHub client's requests.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../components/cloud-sync/tests/loopback_cloud.hpp"
#include "loopback_stand_ins.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib {
namespace {

using cloud_test::LoopbackCloud;
using cloud_test::Reply;
using cloud_test::SeenRequest;

TEST(LoopbackStandIns, OnlyAPlainLoopbackOriginWithAPortIsTaken) {
  for (const char* taken : {"http://127.0.0.1:8080", "http://[::1]:1", "http://127.0.0.1:65535"}) {
    const auto origin = loopback_stand_in_origin(taken);
    ASSERT_TRUE(origin) << taken << ": " << origin.error();
    EXPECT_EQ(*origin, taken);
  }
  for (const char* refused :
       {"", "https://api.kovra.cloud", "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:8080/",
        "http://127.0.0.1:8080/v1", "http://127.0.0.1:080", "http://127.0.0.1:65536", "http://127.0.0.1:80a",
        "http://127.0.0.1:8080@evil.example", "http://127.0.0.1.evil.example:80", "http://localhost:8080",
        "http://127.0.0.2:8080", "https://127.0.0.1:8080", "HTTP://127.0.0.1:8080", " http://127.0.0.1:8080",
        "http://[::1]:8080#x", "http://10.0.0.1:8080"}) {
    const auto origin = loopback_stand_in_origin(refused);
    EXPECT_FALSE(origin) << "taken: " << refused;
    if (!origin) {
      EXPECT_EQ(origin.error(), "must be http://127.0.0.1:<port> or http://[::1]:<port>");
    }
  }
}

TEST(LoopbackStandIns, AnythingButALoopbackOriginKeepsTheProgramFromStarting) {
  for (const char* variable : {"KOVRA_TEST_CLOUD_ORIGIN", "KOVRA_TEST_GITHUB_ORIGIN"}) {
    kovra_testing::ScopedEnv env{{"KOVRA_TEST_CLOUD_ORIGIN", std::nullopt},
                                 {"KOVRA_TEST_GITHUB_ORIGIN", std::nullopt},
                                 {variable, "https://example.com"}};
    const auto services = services_with_stand_ins();
    ASSERT_FALSE(services) << variable;
    EXPECT_EQ(services.error(),
              std::string(variable) + " must be http://127.0.0.1:<port> or http://[::1]:<port>");
  }
  kovra_testing::ScopedEnv unset{{"KOVRA_TEST_CLOUD_ORIGIN", std::nullopt}, {"KOVRA_TEST_GITHUB_ORIGIN", std::nullopt}};
  const auto defaults = services_with_stand_ins();
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->cloud) << "without the variables the built-in service is used";
  EXPECT_FALSE(defaults->provider_factories);
}

TEST(LoopbackStandIns, TheNamedStandInsReceiveTheRequests) {
  LoopbackCloud cloud;
  LoopbackCloud github;
  cloud.on("POST", "/v1/device/code", [](const SeenRequest&) {
    return Reply::json(200, {{"deviceCode", "dc-1"},
                             {"verificationUri", "https://app.kovra.cloud/device/authorize#code=ABCD-EFGH"},
                             {"userCode", "ABCD-EFGH"}});
  });
  github.on("GET", "/user", [](const SeenRequest&) {
    return Reply::json(200, {{"login", "octo"}, {"id", 42}, {"name", "Octo Cat"}});
  });
  kovra_testing::ScopedEnv env{{"KOVRA_TEST_CLOUD_ORIGIN", cloud.origin()},
                               {"KOVRA_TEST_GITHUB_ORIGIN", github.origin()}};
  auto services = services_with_stand_ins();
  ASSERT_TRUE(services) << services.error();
  ASSERT_TRUE(services->cloud && services->cloud->transport);
  EXPECT_EQ(services->cloud->origin, cloud_sync::origin_policy::kBuiltInCloudOrigin)
      << "the client keeps its real origin; only the address changes";

  const auto answer = services->cloud->transport->post_json(cloud_sync::origin_policy::kBuiltInCloudOrigin,
                                                            "/v1/device/code", nlohmann::json::object(), std::nullopt);
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_EQ(answer->body.at("deviceCode"), "dc-1");
  EXPECT_EQ(cloud.requests_to("/v1/device/code").size(), 1U);

  ASSERT_TRUE(services->provider_factories);
  auto client = services->provider_factories->github("https://api.github.com", "https://github.com", "tok");
  const auto user = client.user_profile();
  ASSERT_TRUE(user) << user.error().debug_string();
  const auto seen = github.requests_to("/user");
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen.front().header("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace kovra_desktop_lib
