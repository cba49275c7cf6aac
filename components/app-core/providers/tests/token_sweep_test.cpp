// The whole life of the account's credentials on one device, over the real
// Secret Service (the private keyring this test binary runs under), the real
// database file and loopback stand-ins for the cloud and GitLab: after a
// sign-in, a refresh, a provider connection and a sign-out, no token text is
// left anywhere the device keeps or shows data.

#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cloud_sync/broker_secret_store.hpp"
#include "kovra_testing/log_capture.hpp"
#include "provider_fixture.hpp"

namespace providers_test {
namespace {

constexpr const char* kSessionOne = "cloudtok-sweep-SESSION-ONE";
constexpr const char* kRefreshOne = "cloudref-sweep-REFRESH-ONE";
constexpr const char* kSessionTwo = "cloudtok-sweep-SESSION-TWO";
constexpr const char* kRefreshTwo = "cloudref-sweep-REFRESH-TWO";
constexpr const char* kProviderToken = "glpat-sweep-PROVIDER-TOKEN";
constexpr const char* kDeviceCode = "devcode-sweep-DEVICE";

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every secret of every item the keyring holds, with the item's label.
std::vector<std::pair<std::string, std::string>> every_keyring_secret() {
  std::vector<std::pair<std::string, std::string>> out;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (service == nullptr) {
    ADD_FAILURE() << "cannot reach the Secret Service: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return out;
  }
  GList* collections = secret_service_get_collections(service);
  for (GList* c = collections; c != nullptr; c = c->next) {
    auto* collection = static_cast<SecretCollection*>(c->data);
    GList* items = secret_collection_get_items(collection);
    for (GList* i = items; i != nullptr; i = i->next) {
      auto* item = static_cast<SecretItem*>(i->data);
      GError* load_error = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &load_error)) {
        ADD_FAILURE() << "cannot read a keyring item: " << (load_error ? load_error->message : "?");
        if (load_error) g_error_free(load_error);
        continue;
      }
      gchar* label = secret_item_get_label(item);
      SecretValue* value = secret_item_get_secret(item);
      gsize length = 0;
      const gchar* data = value ? secret_value_get(value, &length) : nullptr;
      out.emplace_back(label ? label : "", data ? std::string(data, length) : std::string());
      if (value) secret_value_unref(value);
      g_free(label);
    }
    g_list_free_full(items, g_object_unref);
  }
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  return out;
}

class TokenSweepTest : public ProviderFixture {
 protected:
  void SetUp() override {
    if (std::getenv("KOVRA_TEST_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "no private Secret Service could be started (dbus-run-session and gnome-keyring-daemon)";
    }
    ProviderFixture::SetUp();
    for (auto key : {"cloud/session", "cloud/audit-key"}) credential_broker::OsCredentialApi().remove(key);
  }
};

TEST_F(TokenSweepTest, NoTokenOutlivesTheSignOutAnywhere) {
  kovra_testing::LogCapture logs;
  std::vector<std::string> answers;  // everything handed to the interface

  auto secrets = cloud_sync::BrokerSessionSecretStore::platform(store->clone());
  cloud_sync::sync::CloudOptions options;
  options.transport = transport;
  cloud_sync::sync::CloudSync cloud_client(store->clone(), secrets, options);

  // Sign-in through the device flow; the session is due for refresh soon.
  cloud.on("POST", "/v1/device/code", [](const SeenRequest&) {
    return Reply::json(200, {{"deviceCode", kDeviceCode},
                             {"verificationUri", "https://app.kovra.cloud/device/authorize#code=ABCD-EFGH"},
                             {"userCode", "ABCD-EFGH"},
                             {"interval", 5}});
  });
  cloud.on("POST", "/v1/device/token", [](const SeenRequest&) {
    return Reply::json(200, cloud_test::session_answer("u-1", "dev-1", kSessionOne, kRefreshOne, 60));
  });
  auto started = cloud_client.sign_in_start("attempt-sweep-1", "laptop");
  ASSERT_TRUE(started) << started.error().debug_string();
  auto polled = cloud_client.sign_in_poll("attempt-sweep-1", kDeviceCode, "laptop");
  ASSERT_TRUE(polled) << polled.error().debug_string();
  answers.push_back(polled->dump());

  // A refresh rotates both tokens.
  cloud.on("POST", "/v1/session/refresh", [](const SeenRequest&) {
    return Reply::json(200, cloud_test::session_answer("u-1", "dev-1", kSessionTwo, kRefreshTwo));
  });
  ASSERT_TRUE(cloud_client.refresh_session());
  ASSERT_EQ(cloud.requests_to("/v1/session/refresh").size(), 1u);
  cloud.on("GET", "/v1/session", [](const SeenRequest&) {
    return Reply::json(200, {{"user", {{"id", "u-1"}, {"email", "u-1@example.org"}}}, {"deviceId", "dev-1"}});
  });
  auto status = cloud_client.cloud_status();
  ASSERT_TRUE(status) << status.error().debug_string();
  answers.push_back(status->dump());
  auto account = cloud_client.account();
  ASSERT_TRUE(account) << account.error().debug_string();
  if (*account) answers.push_back((*account)->dump());

  // A provider connection whose token lives in the keyring.
  auto factories = app_core::providers::ProviderService::default_factories();
  factories.gitlab = [this](std::string_view, std::optional<std::string> token) {
    return provider_adapters::gitlab::GitLab::make(gitlab.origin(), std::move(token), [](std::uint64_t) {});
  };
  app_core::providers::ProviderService providers(store->clone(), credential_broker::CredentialBroker::platform(store->clone()),
                                                 std::move(factories));
  gitlab.on("GET", "/api/v4/user", [](const SeenRequest&) { return Reply::json(200, {{"id", 7}, {"username", "dev"}}); });
  c::ProviderTokenConnectRequest request;
  request.kind = ProviderKind::Gitlab;
  request.token.value = kProviderToken;
  auto connected = providers.connect_token(request);
  ASSERT_TRUE(connected) << connected.error().debug_string();
  answers.push_back(git_domain::json::to_json(*connected).dump());
  auto tested = providers.test_connection(connected->id);
  ASSERT_TRUE(tested) << tested.error().debug_string();
  auto listed = providers.connections().list_scoped(std::nullopt);
  ASSERT_TRUE(listed);
  for (const auto& connection : *listed) answers.push_back(git_domain::json::to_json(connection).dump());
  // The audit key is created here and is the one secret meant to stay.
  ASSERT_TRUE(cloud_client.audit_enqueue("org-1", {{"rule", "force-push"}}));

  // The sign-out.
  cloud.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto out = cloud_client.sign_out();
  ASSERT_TRUE(out) << out.error().debug_string();
  answers.push_back(out->dump());
  // The database is left as another process would find it.
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard);
  }

  const std::vector<std::string> tokens = {kSessionOne, kRefreshOne, kSessionTwo, kRefreshTwo, kProviderToken};
  const auto db = dir.path() / "app.db";
  std::vector<std::pair<std::string, std::string>> places = {
      {"database", file_bytes(db)},
      {"write-ahead log", file_bytes(db.string() + "-wal")},
      {"shared memory", file_bytes(db.string() + "-shm")},
  };
  std::string logged;
  for (const auto& event : logs.events()) {
    logged += event.message + "\n";
    for (const auto& [name, value] : event.fields) logged += name + "=" + value + "\n";
  }
  places.emplace_back("logs", logged);
  for (const auto& answer : answers) places.emplace_back("interface answer", answer);
  bool audit_key_seen = false;
  for (const auto& [label, secret] : every_keyring_secret()) {
    places.emplace_back("keyring item " + label, secret);
    if (secret.starts_with("ak-")) audit_key_seen = true;
  }
  EXPECT_TRUE(audit_key_seen) << "the keyring search must see the items the app wrote";
  for (const auto& [place, bytes] : places) {
    for (const auto& token : tokens) {
      EXPECT_EQ(bytes.find(token), std::string::npos) << token << " found in the " << place;
    }
  }
  // Nor is any of the tokens still reachable under the app's own keys.
  credential_broker::OsCredentialApi keyring;
  EXPECT_EQ(keyring.get("cloud/session").outcome, credential_broker::NativeOutcome::NoEntry);
  EXPECT_EQ(keyring.get("kovra/provider/connection/" + connected->id).outcome,
            credential_broker::NativeOutcome::NoEntry);
}

}  // namespace
}  // namespace providers_test
