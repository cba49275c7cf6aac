// The core's provider commands reach the one provider facade: a linked
// repository's pull requests served through the cloud gateway of a
// loopback stand-in for the cloud service, and the remote access test and
// authentication diagnostics on a catalogued repository.

#include <gtest/gtest.h>

#include "app_core/providers/gateway_mappers.hpp"
#include "cloud_core_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using cloud_test::LoopbackCloud;
using cloud_test::Reply;
using cloud_test::SeenRequest;
namespace c = git_domain::collaboration;

// Gives a connected github connection in the JSON form that gateway_provider_connection reads. The
// id is used twice: gw-1 becomes the connection id and, with a prefix, the account id g-gw-1, so
// two connections with different ids do not share an account.
nlohmann::json gateway_connection(const std::string& id) {
  return nlohmann::json{{"id", id},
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

// The number goes into three fields that have to agree: 7 gives the id pr-7, the number 7 and a
// web address ending in pull/7. The labels are an explicit empty array, so the field is present as
// a list.
nlohmann::json gateway_pr(int number) {
  return nlohmann::json{{"provider", "github"},
              {"providerPullRequestId", "pr-" + std::to_string(number)},
              {"number", number},
              {"title", "Add greeting"},
              {"state", "open"},
              {"source", {{"ref", "feature"}, {"oid", "abc"}}},
              {"target", {{"ref", "main"}}},
              {"author", {{"login", "dev"}}},
              {"labels", nlohmann::json::array()},
              {"createdAt", "2026-01-01T00:00:00Z"},
              {"updatedAt", "2026-01-01T00:00:00Z"},
              {"webUrl", "https://github.com/octo/hello/pull/" + std::to_string(number)}};
}

// The repository and its remote exist before a core does; each test picks start_with_cloud() or
// start() itself and then adds repo_ to the catalogue.
class ProviderWiringTest : public testing::CloudCoreTest {
 protected:
  // The remote is set up before add(repo_) runs, and its name and its octo/hello path match the
  // link that link_through_gateway stores.
  ProviderWiringTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_.git({"remote", "add", "origin", "https://github.com/octo/hello.git"});
  }

  // Stores the connection first and then the link that names it by id. The core has to be running
  // and the repository catalogued, since the link needs its id. An ASSERT here ends this helper
  // but not the calling test.
  void link_through_gateway(const std::string& repository_id, const std::string& connection_id) {
    auto mapped = gateway_provider_connection(gateway_connection(connection_id));
    ASSERT_TRUE(mapped.has_value()) << mapped.error().debug_string();
    ASSERT_TRUE(core_->provider_service().connections().upsert_gateway_reconciled(*mapped, "u-1"));
    c::RepositoryProviderLink link;
    link.repository_id = repository_id;
    link.remote_name = "origin";
    link.connection_id = connection_id;
    // This id and the connection id become part of the path the gateway is asked for: gw-1 and 77
    // give connections/gw-1/repositories/77/pull-requests.
    link.provider_repository_id = "77";
    link.namespace_ = "octo";
    link.name = "hello";
    link.web_url = "https://github.com/octo/hello";
    link.linked_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(core_->provider_service().links().upsert(link));
  }

  kovra_testing::GitRepo repo_;
  // Declared after repo_ because its initialiser reads repo_.home(), and members are built in the
  // order of their declaration.
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(ProviderWiringTest, PullRequestsOfALinkedRepositoryComeThroughTheGateway) {
  start_with_cloud();
  sign_in();
  const auto repository = add(repo_);
  link_through_gateway(repository.id, "gw-1");
  const std::string path = "/v1/oauth/connections/gw-1/repositories/77/pull-requests";
  cloud_.on("GET", path, [](const SeenRequest&) {
    return Reply::json(200, {{"pullRequests", nlohmann::json::array({gateway_pr(7)})},
                             {"partial", false},
                             {"warnings", nlohmann::json::array()}});
  });

  auto snapshot = core_->provider_prs(repository.id);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().debug_string();
  ASSERT_EQ(snapshot->pull_requests.size(), 1u);
  EXPECT_EQ(snapshot->pull_requests[0].number, 7u);
  auto sent = cloud_.requests_to(path);
  // One listing makes one request; a retry or a second page would show up here.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1") << "the core's own cloud session is used";

  auto links = core_->provider_repository_links(repository.id);
  ASSERT_TRUE(links.has_value()) << links.error().debug_string();
  ASSERT_EQ(links->size(), 1u);
  auto connections = core_->provider_connections_list();
  ASSERT_TRUE(connections.has_value()) << connections.error().debug_string();
  ASSERT_EQ(connections->size(), 1u);
  EXPECT_EQ((*connections)[0].id, "gw-1");
}

TEST_F(ProviderWiringTest, SignedOutTheGatewayConnectionIsOutOfScope) {
  start_with_cloud();
  sign_in();
  const auto repository = add(repo_);
  link_through_gateway(repository.id, "gw-1");
  // The connection and the link were stored while signed in, so an empty list below comes from the
  // missing session and not from missing rows.
  ASSERT_TRUE(core_->cloud()->clear_session_settings_batch());
  auto connections = core_->provider_connections_list();
  ASSERT_TRUE(connections.has_value()) << connections.error().debug_string();
  EXPECT_TRUE(connections->empty());
  (void)core_->provider_prs(repository.id);
  // The request list is not cleared in this test, so signing in and cataloguing must leave it
  // empty as well.
  EXPECT_TRUE(cloud_.requests().empty()) << "nothing is sent to the gateway without a session";
}

TEST_F(ProviderWiringTest, RemoteTestAndDiagnosticsRunOnTheCataloguedRepository) {
  kovra_testing::GitRepo origin;
  origin.commit_file("b.txt", "two\n", "origin");
  repo_.git({"remote", "add", "local", origin.path().string()});
  start();
  const auto repository = add(repo_);

  auto check = core_->repository_test_remote(repository.id, "local");
  ASSERT_TRUE(check.has_value()) << check.error().debug_string();
  EXPECT_TRUE(check->reachable);
  auto stored = core_->catalogue().get(repository.id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  bool recorded = false;
  // Looks through the whole list because origin is stored beside local; the flag needs the tested
  // name and a recorded access on the same remote.
  for (const auto& remote : (**stored).remotes) recorded = recorded || (remote.name == "local" && remote.last_access);
  EXPECT_TRUE(recorded);
  EXPECT_FALSE(sink_->changes().empty());

  auto diagnostics = core_->git_authentication_diagnostics(repository.id);
  ASSERT_TRUE(diagnostics.has_value()) << diagnostics.error().debug_string();
  EXPECT_EQ(diagnostics->repository_id, repository.id);
  EXPECT_EQ(core_->repository_test_remote("missing", "origin").error().code(), "KVR-REPO-DISCOVERY-0001");
}

}  // namespace
}  // namespace app_core
