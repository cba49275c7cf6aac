// Token connections through the platform credential broker over a real
// Secret Service (a private keyring started for this test binary).

#include <cstdlib>

#include "../../../credential-broker/tests/secret_service_session.cpp"
#include "provider_fixture.hpp"

namespace providers_test {
namespace {

class PlatformBrokerTest : public ProviderFixture {
 protected:
  void SetUp() override {
    // Skipping here returns before the base setup, and GoogleTest then does not run the test body,
    // so nothing uses platform while it is still null.
    if (std::getenv("KOVRA_TEST_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "no private Secret Service could be started (dbus-run-session and gnome-keyring-daemon)";
    }
    ProviderFixture::SetUp();
    auto factories = app_core::providers::ProviderService::default_factories();
    // Only the GitLab factory is replaced, so that its client reaches the loopback server; the
    // other factories keep their defaults.
    factories.gitlab = [this](std::string_view, std::optional<std::string> token) {
      return provider_adapters::gitlab::GitLab::make(gitlab.origin(), std::move(token), [](std::uint64_t) {});
    };
    platform = std::make_unique<app_core::providers::ProviderService>(
        store->clone(), credential_broker::CredentialBroker::platform(store->clone()), std::move(factories));
  }
  // A second service beside the fixture's own one: it works on a clone of the same store, but its
  // secrets go to the platform store and not the map.
  std::unique_ptr<app_core::providers::ProviderService> platform;
};

TEST_F(PlatformBrokerTest, TheTokenLivesOnlyInTheSecretService) {
  gitlab.on("GET", "/api/v4/user", [](const SeenRequest&) {
    return Reply::json(200, {{"id", 7}, {"username", "dev"}});
  });
  c::ProviderTokenConnectRequest request;
  request.kind = ProviderKind::Gitlab;
  request.token.value = "glpat-real-secret";
  auto connected = platform->connect_token(request);
  ASSERT_TRUE(connected) << connected.error().debug_string();
  auto stored = platform->credentials().retrieve_provider_token(connected->id, ProviderKind::Gitlab, "dev");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, "glpat-real-secret");

  // Nothing of the token in any row of the database.
  {
    // The enclosing block releases the database lock before test_connection, which needs the
    // database again.
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    for (const char* table : {"provider_accounts", "provider_connection_metadata", "credential_entries"}) {
      auto stmt = app_store::Statement::prepare(**guard, std::string("SELECT * FROM ") + table);
      ASSERT_TRUE(stmt);
      while (stmt->step().value_or(false)) {
        // Each column is read as text whatever it is for, so a token written to an unexpected text
        // column of these tables would still be found.
        for (int col = 0; col < stmt->column_count(); ++col) {
          auto text = stmt->optional_text(col);
          if (text && *text) {
            EXPECT_EQ((*text)->find("glpat-real-secret"), std::string::npos) << table;
          }
        }
      }
    }
  }

  auto tested = platform->test_connection(connected->id);
  ASSERT_TRUE(tested) << tested.error().debug_string();
  EXPECT_EQ(tested->status, c::ProviderConnectionState::Connected);

  ASSERT_TRUE(platform->disconnect_scoped(connected->id, std::nullopt));
  // Read by its raw key because the connection has been disconnected; removal must show as a
  // successful read of nothing, not as an error.
  auto gone = platform->credentials().retrieve_token("kovra/provider/connection/" + connected->id);
  ASSERT_TRUE(gone) << gone.error().debug_string();
  EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace providers_test
