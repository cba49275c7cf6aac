// What the device keeps and loses when the account leaves it: by the user's
// sign-out, or because the service refused the session.

#include <gtest/gtest.h>

#include "cloud_fixture.hpp"

using namespace cloud_test;

namespace {

// Every test starts signed in, with seeded rows on both sides of what the wipe decides: rows tied
// to the account, and local records that belong to the device. Each test then ends the session in
// its own way and compares secrets and row counts with this starting state.
class AccountWipeTest : public CloudFixture {
 protected:
  void SetUp() override {
    // The base class must run first, because sign_in_as works through the client and secret store
    // that it creates.
    CloudFixture::SetUp();
    sign_in_as();
    // Two provider tokens and the audit key, each with its bookkeeping row,
    // and one row of every local safety record.
    for (const std::string key : {"kovra/provider/connection/c-1", "kovra/provider/github/alice", "cloud/audit-key"}) {
      // Each value contains its own key, so a later check can tell that a surviving secret is the
      // right one, as with "secret-of-cloud/audit-key".
      secrets->put(key, "secret-of-" + key);
    }
    // The credential ids repeat the secret keys stored above, which is how a row names its secret.
    // Rows that others refer to go in first: the repository and the provider account before their
    // link, the operation before the capsule that carries its id.
    exec(R"sql(
      INSERT INTO credential_entries (id, kind, label, target, state) VALUES
        ('kovra/provider/connection/c-1', 'https-token', 'l', 't', 'available'),
        ('kovra/provider/github/alice', 'https-token', 'l', 't', 'available'),
        ('cloud/audit-key', 'https-token', 'l', 't', 'available');
      INSERT INTO repositories VALUES ('repo', 'hash', '{}', 'now');
      INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json)
        VALUES ('c-1', 'github', 'alice', 'Alice', '[]', 'connected', '[]');
      INSERT INTO repository_provider_links VALUES ('repo', 'origin', 'c-1', '1', 'ns', 'n', NULL, 'now');
      INSERT INTO operations (id, repository_id, type, intent, initiator, origin, risk_level, preconditions_json,
        input_parameters_json, affected_refs_json, affected_paths_json, started_at, validation_results_json,
        rollback_plan_json, status)
        VALUES ('op', 'repo', 'commit', 'i', 'user', 'desktop', 'safe', '[]', '{}', '[]', '[]', 'now', '[]', '{}',
                'ready');
      INSERT INTO capsules (id, repository_id, type, label, created_at, created_by, operation_id, size_bytes, checksum,
        domains_json, integrity)
        VALUES ('cap', 'repo', 'pre-operation', 'before commit', 'now', 'app', 'op', 1, 'c', '[]', 'i');
      INSERT INTO flight_events (id, repository_id, timestamp, origin, initiator, attribution_confidence, type, title,
        ref_movements_json, before_state_hash, after_state_hash, restorable_domains_json)
        VALUES ('fe', 'repo', 'now', 'desktop', 'user', 'high', 'commit', 't', '[]', 'a', 'b', '[]');
    )sql");
  }
};

// Fails to remove the provider tokens, and only them.
class StickyProviderSecrets : public MemorySecretStore {
 public:
  // The prefix check comes before the base class is reached, so a refused secret stays in the map.
  // Other keys, such as cloud/session, are still deleted normally.
  git_domain::Status delete_token(std::string_view key) override {
    if (key.starts_with("kovra/provider/")) return std::unexpected(KvrError::store("secret store delete refused"));
    return MemorySecretStore::delete_token(key);
  }
};

TEST_F(AccountWipeTest, SignOutRemovesEveryListedSecretButTheAuditKey) {
  cloud.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto out = client->sign_out();
  ASSERT_TRUE(out) << out.error().debug_string();
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
  EXPECT_EQ(secrets->get("kovra/provider/connection/c-1"), std::nullopt);
  EXPECT_EQ(secrets->get("kovra/provider/github/alice"), std::nullopt);
  EXPECT_EQ(secrets->get("cloud/audit-key"), "secret-of-cloud/audit-key");
  // The audit key's row goes with the others even though its secret stays, so the count is 0 and
  // not 1.
  EXPECT_EQ(count_rows("credential_entries"), 0);
}

TEST_F(AccountWipeTest, ASecretThatCannotBeRemovedKeepsTheRowsThatNameIt) {
  cloud.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto sticky = std::make_shared<StickyProviderSecrets>();
  // The new store starts empty. The session has to be copied while secrets still points to the old
  // store, or the new client would find nobody signed in.
  sticky->put("cloud/session", *secrets->get("cloud/session"));
  sticky->put("kovra/provider/connection/c-1", "t");
  secrets = sticky;
  // The client from SetUp was built with the old store, so replacing secrets takes effect only
  // through a newly made client.
  client = make_client();
  auto out = client->sign_out();
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().what_happened().find("a stored credential could not be removed from this device"),
            std::string::npos)
      << out.error().what_happened();
  // All three seeded rows remain, the audit key's included, and not just the row whose secret was
  // refused.
  EXPECT_EQ(count_rows("credential_entries"), 3);
  EXPECT_EQ(count_rows("provider_accounts"), 1);
}

TEST_F(AccountWipeTest, ARefusedAccountKeepsTheLocalSafetyRecords) {
  // The refresh is refused as well as the listing, so the client has no way to renew the session
  // and an ordinary provider call ends in the wipe.
  cloud.on("POST", "/v1/session/refresh", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  cloud.on("GET", "/v1/oauth/connections/c-1/repositories",
           [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto listed = client->provider_repositories("c-1", std::nullopt, 10);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code(), "KVR-CLOUD-0401");
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
  // Account data goes, with the secrets its rows named.
  EXPECT_EQ(count_rows("provider_accounts"), 0);
  EXPECT_EQ(count_rows("credential_entries"), 0);
  EXPECT_EQ(secrets->get("kovra/provider/connection/c-1"), std::nullopt);
  EXPECT_EQ(secrets->get("cloud/audit-key"), "secret-of-cloud/audit-key");
  // The undo points and their history stay.
  EXPECT_EQ(count_rows("repository_provider_links"), 0);
  // One row was seeded per table, so 1 means untouched. The repository row stays although its
  // provider link is gone, and the other three records carry its id.
  for (const char* table : {"repositories", "operations", "capsules", "flight_events"}) {
    EXPECT_EQ(count_rows(table), 1) << table;
  }
}

}  // namespace
