/*
 * Runs a sign-in and a sign-out through a client whose session secret passes through
 * BrokerSessionSecretStore and CredentialBroker into a plain map. The test owns that map, so it
 * can check what reached the lowest layer as well as what the client reports.
 */
#include <gtest/gtest.h>

#include <map>

#include "cloud_fixture.hpp"
#include "cloud_sync/broker_secret_store.hpp"

using namespace cloud_test;

namespace {

// Stands in for the operating system's secret store underneath the real
// broker, so the broker's own bookkeeping runs against the real database.
class MapSecrets : public credential_broker::SecretStore {
 public:
  // Only a reference is kept, so the map must outlive the broker and the client. The test declares
  // os_secrets first, which makes it the last to be destroyed.
  explicit MapSecrets(std::map<std::string, std::string>& map) : map_(map) {}
  git_domain::Status store_secret(std::string_view key, std::string_view secret) override {
    map_[std::string(key)] = std::string(secret);
    return {};
  }
  git_domain::Result<std::optional<std::string>> retrieve(std::string_view key) override {
    auto it = map_.find(std::string(key));
    // An absent key is a success with an empty optional, which keeps "nothing stored" apart from a
    // failed read.
    if (it == map_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  git_domain::Status remove(std::string_view key) override {
    map_.erase(std::string(key));
    return {};
  }

 private:
  std::map<std::string, std::string>& map_;
};

class BrokerBackedTest : public CloudFixture {};

TEST_F(BrokerBackedTest, SessionLivesInTheBrokerAndSignOutRemovesIt) {
  std::map<std::string, std::string> os_secrets;
  auto broker = std::make_shared<cloud_sync::BrokerSessionSecretStore>(
      credential_broker::CredentialBroker(store->clone(), std::make_unique<MapSecrets>(os_secrets)));
  cloud_sync::sync::CloudOptions options;
  options.transport = transport;
  // Built by hand because make_client would pass the fixture's in-memory store instead of the
  // broker.
  cloud_sync::sync::CloudSync broker_client(store->clone(), broker, options);

  auto approved = cloud_sync::sync::CloudSync::validated_session_state(session_answer("u-1", "dev-1", "tok-1", "ref-1"),
                                                                       "approved sign-in");
  ASSERT_TRUE(approved);
  ASSERT_TRUE(broker_client.persist_approved_sign_in(*approved));
  ASSERT_EQ(os_secrets.count("cloud/session"), 1u);
  auto session = broker_client.session();
  ASSERT_TRUE(session && *session);
  EXPECT_EQ((*session)->session_token, "tok-1");

  cloud.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto out = broker_client.sign_out();
  ASSERT_TRUE(out) << out.error().debug_string();
  EXPECT_EQ(os_secrets.count("cloud/session"), 0u);
  auto after = broker_client.session();
  // Being signed out is no error: the call succeeds and the optional inside it is empty.
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

}  // namespace
