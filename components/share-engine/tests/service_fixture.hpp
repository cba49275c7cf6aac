#pragma once
// A sharing service over a real app.db and the real cloud client, whose
// transport is pointed at a loopback server standing in for the cloud.

#include <gtest/gtest.h>

#include "cloud_fixture.hpp"
#include "share_engine/service.hpp"

namespace share_test {

using cloud_test::Reply;
using cloud_test::SeenRequest;
using Json = nlohmann::json;
namespace st = git_domain::sharing_types;

// The address of the share most tests work on.
inline const std::string S = "/v1/organizations/acme/shares/s1";

inline Json operation_json(const std::string& kind = "create") {
  return Json{{"id", "op-1"},     {"orgId", "acme"},
              {"kind", kind},     {"state", "pending"},
              {"createdAt", "t"}, {"updatedAt", "t"}};
}

inline Json preview_json(const std::string& action = "create") {
  return Json{{"id", "pv-1"},           {"orgId", "acme"},         {"action", action},  {"risk", "caution"},
              {"requestDigest", "rd"}, {"impactDigest", "id"}, {"issuedAt", "t1"}, {"expiresAt", "t2"}};
}

inline Json attempt_json() {
  return Json{{"attemptId", "att-1"}, {"orgId", "acme"},     {"provider", "github"}, {"instanceOrigin", "https://github.com"},
              {"providerRepositoryId", "123"}, {"state", "pending"}, {"usable", false}, {"createdAt", "t"},
              {"expiresAt", "t"}};
}

class ServiceFixture : public cloud_test::CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    shared_client = std::shared_ptr<cloud_sync::sync::CloudSync>(make_client());
    auto created = share_engine::ShareService::create(store->clone(), shared_client);
    ASSERT_TRUE(created) << created.error().debug_string();
    service = std::make_unique<share_engine::ShareService>(std::move(*created));
  }

  // Every request except session refreshes.
  std::vector<SeenRequest> share_requests() const {
    std::vector<SeenRequest> out;
    for (auto& r : cloud.requests()) {
      if (r.path != "/v1/session/refresh") out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<cloud_sync::sync::CloudSync> shared_client;
  std::unique_ptr<share_engine::ShareService> service;
};

}  // namespace share_test
