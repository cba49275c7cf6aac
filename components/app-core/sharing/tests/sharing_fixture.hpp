#pragma once
// The sharing facade over the real sharing service, the real cloud client
// (its transport pointed at a loopback cloud service), the real provider
// service and a real app.db in which a real temporary repository is
// catalogued.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_core/sharing/facade.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "../../providers/tests/provider_fixture.hpp"
#include "repo_discovery/catalogue.hpp"
#include "share_engine/service.hpp"

namespace sharing_test {

using cloud_test::Reply;
using cloud_test::SeenRequest;
using git_domain::KvrError;
using git_domain::ProviderKind;
using Json = nlohmann::json;
namespace st = git_domain::sharing_types;
namespace c = git_domain::collaboration;

inline Json operation_json(const std::string& kind = "create") {
  return Json{{"id", "op-1"},     {"orgId", "acme"},
              {"kind", kind},     {"state", "pending"},
              {"createdAt", "t"}, {"updatedAt", "t"}};
}

inline Json preview_json(const std::string& action = "create") {
  return Json{{"id", "pv-1"},          {"orgId", "acme"},       {"action", action},  {"risk", "caution"},
              {"requestDigest", "rd"}, {"impactDigest", "id"}, {"issuedAt", "t1"}, {"expiresAt", "t2"}};
}

// A request record read from its JSON form, as a command hands it over.
template <class T>
T request_from(const Json& json) {
  auto read = git_domain::json::read_value<T>(json);
  EXPECT_TRUE(read) << read.error().message;
  return read ? std::move(*read) : T{};
}

class SharingFixture : public providers_test::ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    repo.git({"remote", "add", "origin", "https://github.com/octo/hello.git"});
    auto opened = repo_discovery::open_path(kovra_testing::real_git(), repo.path());
    ASSERT_TRUE(opened);
    auto added = repo_discovery::Catalogue(store->clone()).add(*opened);
    ASSERT_TRUE(added) << added.error().debug_string();
    repo_id = added->id;

    shared_client = std::shared_ptr<cloud_sync::sync::CloudSync>(make_client());
    auto created = share_engine::ShareService::create(store->clone(), shared_client);
    ASSERT_TRUE(created) << created.error().debug_string();
    share_service = std::make_unique<share_engine::ShareService>(std::move(*created));
    facade = std::make_unique<app_core::sharing::SharingFacade>(
        *share_service, *shared_client, repo_discovery::Catalogue(store->clone()),
        [this](std::string_view id) { return repo_and_cli(id); }, *service);
  }

  // What the application core's resolver does: the catalogue record and a
  // git runner in its folder.
  git_domain::Result<std::pair<git_domain::Repository, git_native_adapter::GitCli>> repo_and_cli(
      std::string_view id) {
    auto record = repo_discovery::Catalogue(store->clone()).get(id);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::unexpected(KvrError::repo_not_found(id));
    git_native_adapter::GitCli cli(kovra_testing::real_git(), (*record)->path_alias);
    return std::pair{std::move(**record), std::move(cli)};
  }

  // A device-held connection of the kind at `origin`, and the catalogued
  // repository's "origin" remote linked to it.
  void link(ProviderKind kind = ProviderKind::Github, const std::string& origin = "https://github.com",
            const std::string& provider_repository_id = "77") {
    seed(providers_test::connection_record("pc-1", kind, origin, "1", "octo"));
    c::RepositoryProviderLink link;
    link.repository_id = repo_id;
    link.remote_name = "origin";
    link.connection_id = "pc-1";
    link.provider_repository_id = provider_repository_id;
    link.namespace_ = "octo";
    link.name = "hello";
    link.web_url = origin + "/octo/hello";
    link.linked_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(service->links().upsert(link));
  }

  // Every request except session refreshes.
  std::vector<SeenRequest> share_requests() const {
    std::vector<SeenRequest> out;
    for (auto& r : cloud.requests()) {
      if (r.path != "/v1/session/refresh") out.push_back(r);
    }
    return out;
  }

  kovra_testing::GitRepo repo;
  std::string repo_id;
  std::shared_ptr<cloud_sync::sync::CloudSync> shared_client;
  std::unique_ptr<share_engine::ShareService> share_service;
  std::unique_ptr<app_core::sharing::SharingFacade> facade;
};

}  // namespace sharing_test
