// Provider accounts and connections in a real app database.

#include <gtest/gtest.h>

#include "git_domain/record.hpp"
#include "provider_adapters/connection_store.hpp"
#include "enum_sql.hpp"
#include "provider_adapters/repository_link_store.hpp"
#include "store_test_support.hpp"

namespace {

using namespace provider_adapters;
using namespace git_domain::collaboration;
using git_domain::ProviderKind;

// The provider user id is derived from the connection id, so connection("c1") gets "uid-c1" and
// two fixtures with different ids never clash by accident. Tests that need a shared identity
// overwrite that field.
ProviderConnection connection(std::string id, std::string login = "ada",
                              ProviderCredentialLocation location = ProviderCredentialLocation::LocalKeychain) {
  ProviderConnection c;
  c.id = std::move(id);
  c.kind = ProviderKind::Github;
  c.origin = "https://github.com";
  c.provider_user_id = "uid-" + c.id;
  c.login = std::move(login);
  c.display_name = "Ada";
  c.auth_method = ProviderAuthMethod::BrowserOauth;
  c.credential_location = location;
  c.scopes = {"repo", "read:org"};
  c.state = ProviderConnectionState::Connected;
  c.capabilities.pull_requests = true;
  c.capabilities.checks = true;
  c.organizations = {"acme"};
  // Fixed past times, so that a test can tell a time kept from the first write from one set by the
  // store.
  c.created_at = "2026-01-01T00:00:00Z";
  c.updated_at = "2026-01-01T00:00:00Z";
  return c;
}

// Each call builds a new store object on a clone of the fixture's handle. What a test reads back
// has therefore come through the database and not from state held in the object that wrote it.
class ConnectionStoreTest : public provider_test::StoreFixture {
 protected:
  ConnectionStore connections() { return ConnectionStore(store->clone()); }
  AccountStore accounts() { return AccountStore(store->clone()); }
};

// The spellings are what the tables hold, so changing one would make rows already written
// unreadable. That is why some texts are pinned literally as well as checked by a round trip.
TEST(EnumSql, EveryValueRoundTripsAndOnlyExactTextsRead) {
  for (auto v : {ProviderConnectionState::Connected, ProviderConnectionState::ReconnectRequired,
                 ProviderConnectionState::TlsError}) {
    EXPECT_EQ(parse_enum<ProviderConnectionState>(enum_str(v)), v);
  }
  for (auto v : {ProviderKind::Github, ProviderKind::Gitlab, ProviderKind::Bitbucket, ProviderKind::AzureDevops}) {
    EXPECT_EQ(parse_enum<ProviderKind>(enum_str(v)), v);
  }
  EXPECT_EQ(enum_str(ProviderKind::AzureDevops), "azure-devops");
  EXPECT_EQ(enum_str(ProviderCredentialLocation::LocalKeychainWithGateway), "local-keychain-with-gateway");
  EXPECT_EQ(parse_enum<ProviderAppRepositorySelection>("selected"), ProviderAppRepositorySelection::Selected);
  EXPECT_EQ(parse_enum<ProviderAuthMethod>("personal-access-token"), ProviderAuthMethod::PersonalAccessToken);
  // The bad texts cover wrong case, stray blanks, the empty text, and a quote and a backslash,
  // which have a meaning of their own in JSON. Each must come back unaltered inside the error
  // message.
  for (std::string bad : {"GitHub", " github", "github ", "", "git\"hub", "git\\hub"}) {
    auto r = parse_enum<ProviderKind>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code(), "KVR-STORE-0001");
    EXPECT_TRUE(r.error().what_happened().starts_with("corrupt enum value \"" + bad + "\": ")) << r.error().what_happened();
  }
  // Stored states are spelt with hyphens, so the underscore form is not accepted as a variant.
  EXPECT_FALSE(parse_enum<ProviderConnectionState>("reconnect_required"));
  EXPECT_EQ(parse_enum<ProviderKind>("git\\u0068ub"), ProviderKind::Github);  // escapes are decoded first
}

// In the get checks the star unwraps the result and the negation tests the optional inside it: an
// unknown id is a successful read that finds nothing.
TEST_F(ConnectionStoreTest, EmptyDatabase) {
  EXPECT_TRUE(accounts().list()->empty());
  EXPECT_TRUE(connections().list_all_owned()->empty());
  EXPECT_FALSE(*connections().get("x"));
  EXPECT_FALSE(*accounts().get("x"));
}

// The first half writes a connection with its optional fields filled and compares it whole. The
// second half writes the same id again to show which stored values survive an update and which are
// replaced.
TEST_F(ConnectionStoreTest, UpsertWritesBothRowsAndReadsBack) {
  auto c = connection("c1");
  c.avatar_url = "https://img/a";
  c.app_installation = ProviderAppInstallation{ProviderAppRepositorySelection::Selected, "2026-02-02T00:00:00Z"};
  c.expires_at = "2026-09-09T00:00:00Z";
  ASSERT_TRUE(connections().upsert(c));
  auto back = connections().get("c1");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, c);
  // The connection's origin is kept in the account row under another column name, base_url.
  EXPECT_EQ(text("SELECT base_url FROM provider_accounts WHERE id = 'c1'"), "https://github.com");
  EXPECT_EQ(text("SELECT avatar_color FROM provider_accounts WHERE id = 'c1'"), std::nullopt);
  EXPECT_EQ(text("SELECT scopes_json FROM provider_accounts"), R"(["repo","read:org"])");
  // Compared as text, so the order of the members and the presence of the false ones are part of
  // what is checked. The two raw literals join into one string.
  EXPECT_EQ(text("SELECT capabilities_json FROM provider_connection_metadata"),
            R"({"repositoryDiscovery":false,"pullRequests":true,"mergeRequests":false,"reviews":false,)"
            R"("comments":false,"checks":true,"pipelines":false,"write":false})");

  // An insert leaves the colour null, so it is set here by hand to show that a later upsert does
  // not wipe it.
  sql("UPDATE provider_accounts SET avatar_color = '#123456'");
  auto again = connection("c1");
  again.created_at = "2030-01-01T00:00:00Z";
  again.state = ProviderConnectionState::SsoRequired;
  ASSERT_TRUE(connections().upsert(again));
  // The creation time of the first write wins, although the second write carries one from 2030.
  EXPECT_EQ((*connections().get("c1"))->created_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(text("SELECT avatar_color FROM provider_accounts"), "#123456");
  // The account row holds a coarser state than the connection row: a connection that needs single
  // sign-on shows up there as "expired".
  EXPECT_EQ(text("SELECT state FROM provider_accounts"), "expired");
  // The second write had no installation, and that absence clears the stored one.
  EXPECT_FALSE((*connections().get("c1"))->app_installation);
}

TEST_F(ConnectionStoreTest, SameIdentityUnderAnotherIdIsRefused) {
  ASSERT_TRUE(connections().upsert(connection("c1")));
  auto twin = connection("c2");
  // Gives c2 the provider user id of c1, on the same provider and origin, which makes it the same
  // identity under a second id.
  twin.provider_user_id = "uid-c1";
  auto r = connections().upsert(twin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what_happened(), "this provider identity is already connected as c1; reconnect that connection instead");
  // The refused write must leave no account row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_accounts"), 1);
  twin.origin = "https://github.com/";  // another identity: the match is exact
  EXPECT_TRUE(connections().upsert(twin));
}

TEST_F(ConnectionStoreTest, GatewayRulesAndOwnership) {
  auto gw = connection("g1", "gwuser", ProviderCredentialLocation::Gateway);
  // Plain upsert takes no product account, so it has no owner to record for a credential held by
  // the gateway and refuses it.
  auto refused = connections().upsert(gw);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "a gateway connection must be stored with its product account owner");
  // The opposite case: this fixture's credential is in the local keychain, which reconciliation
  // does not accept.
  EXPECT_EQ(connections().upsert_gateway_reconciled(connection("l1"), "acct-A").error().what_happened(),
            "gateway reconciliation cannot persist a local credential");
  // An owner id made only of blanks counts as missing.
  EXPECT_EQ(connections().upsert_gateway_reconciled(gw, " \t").error().what_happened(),
            "gateway reconciliation requires the signed-in product account id");

  ASSERT_TRUE(connections().upsert_gateway_reconciled(gw, "acct-A"));
  // The first reconciliation fixed acct-A as the owner; another account cannot take the id over by
  // reconciling the same connection.
  EXPECT_EQ(connections().upsert_gateway_reconciled(gw, "acct-B").error().what_happened(),
            "this gateway connection id belongs to a different product account");
  ASSERT_TRUE(connections().upsert(connection("l1")));
  // Reuses the id of a stored device connection, to show that reconciliation cannot turn a local
  // credential into a gateway one.
  auto local_as_gateway = connection("l1", "ada", ProviderCredentialLocation::Gateway);
  EXPECT_EQ(connections().upsert_gateway_reconciled(local_as_gateway, "acct-A").error().what_happened(),
            "this connection id belongs to a device-owned provider credential");

  // A gateway row without owner is claimed by the account that reconciles it.
  sql("UPDATE provider_connection_metadata SET product_account_id = NULL WHERE account_id = 'g1'");
  ASSERT_TRUE(connections().upsert_gateway_reconciled(gw, "acct-B"));
  EXPECT_EQ(text("SELECT product_account_id FROM provider_connection_metadata WHERE account_id = 'g1'"), "acct-B");

  // Two gateway-held connections with the same identity can both be stored,
  // but a device connection with that identity cannot.
  auto gw2 = connection("g2", "gwuser", ProviderCredentialLocation::Gateway);
  gw2.provider_user_id = gw.provider_user_id;
  EXPECT_TRUE(connections().upsert_gateway_reconciled(gw2, "acct-C"));
  // The default location is the local keychain, so this is a device connection that goes through
  // plain upsert, where the identity check applies.
  auto device = connection("d1");
  device.provider_user_id = gw.provider_user_id;
  EXPECT_FALSE(connections().upsert(device));
}

// The three rows are a gateway connection owned by A, a local one without an owner, and one held
// in the keychain and the gateway that belongs to A. They differ in login too, so that the order
// of the listing is predictable.
TEST_F(ConnectionStoreTest, ScopeDecidesVisibility) {
  ASSERT_TRUE(connections().upsert_gateway_reconciled(connection("g", "a1", ProviderCredentialLocation::Gateway), "A"));
  ASSERT_TRUE(connections().upsert(connection("l", "a2")));
  ASSERT_TRUE(connections().upsert(connection("b", "a3", ProviderCredentialLocation::LocalKeychainWithGateway)));
  // Plain upsert records no owner, so it is put in directly.
  sql("UPDATE provider_connection_metadata SET product_account_id = 'A' WHERE account_id = 'b'");
  const auto ids = [&](std::optional<std::string> scope) {
    std::vector<std::string> out;
    auto listed = connections().list_scoped(scope);
    // EXPECT is needed here, because ASSERT returns without a value and cannot be used in a lambda
    // that returns a vector. On failure the empty list makes the comparison fail as well.
    EXPECT_TRUE(listed) << listed.error().what_happened();
    if (!listed) return out;
    for (const auto& c : *listed) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids("A"), (std::vector<std::string>{"g", "l", "b"}));
  // Account B sees only the row without an owner; the keychain row that belongs to A is hidden
  // from it.
  EXPECT_EQ(ids("B"), std::vector<std::string>{"l"});
  // With no account signed in, both rows with a local credential are visible, even the one owned
  // by A, and only the pure gateway row is hidden.
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"l", "b"}));
  // Plain get behaves like a read without an account, so the gateway row is not found, while
  // list_all_owned counts it all the same.
  EXPECT_FALSE(*connections().get("g"));
  EXPECT_TRUE(*connections().get_scoped("g", std::string("A")));
  EXPECT_FALSE(*connections().get_scoped("g", std::string("a")));  // compared byte for byte
  EXPECT_EQ(connections().list_all_owned()->size(), 3u);
}

TEST_F(ConnectionStoreTest, ListingOrderAndCorruptRows) {
  auto upper = connection("c1", "Zed");
  auto lower = connection("c2", "amy");
  ASSERT_TRUE(connections().upsert(upper));
  ASSERT_TRUE(connections().upsert(lower));
  // Inserted by hand, because an upsert of a connection would write the metadata row too, and this
  // account must not have one.
  sql("INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json) "
      "VALUES ('acct-only', 'gitlab', 'Bob', 'Bob', '[]', 'pending', '[]')");
  std::vector<std::string> logins;
  const auto listed = accounts().list();
  ASSERT_TRUE(listed);
  for (const auto& a : *listed) logins.push_back(a.login);
  EXPECT_EQ(logins, (std::vector<std::string>{"Bob", "Zed", "amy"}));  // binary order
  auto conns = *connections().list_scoped(std::nullopt);
  ASSERT_EQ(conns.size(), 2u);  // the account without metadata is not a connection
  // This is the reverse of both the account list above and the order of insertion, so the two
  // listings do not share one sort rule.
  EXPECT_EQ(conns[0].login, "amy");
  EXPECT_EQ(conns[1].login, "Zed");

  // c1 was stored without an installation, and a suspension time alone does not make one.
  sql("UPDATE provider_connection_metadata SET github_app_suspended_at = 'x' WHERE account_id = 'c1'");
  EXPECT_FALSE((*connections().get("c1"))->app_installation);

  // One unreadable row fails the whole listing; it is not skipped.
  sql("UPDATE provider_accounts SET kind = 'GitHub' WHERE id = 'acct-only'");
  auto bad = accounts().list();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().what_happened().starts_with("corrupt enum value \"GitHub\": "));
  // The kind is repaired in the same statement, so that the earlier fault does not hide this one.
  // The value [1] is valid JSON, but its element is not a text.
  sql("UPDATE provider_accounts SET kind = 'gitlab', scopes_json = '[1]' WHERE id = 'acct-only'");
  EXPECT_TRUE(accounts().list().error().what_happened().starts_with("corrupt scopes: "));

  sql("UPDATE provider_connection_metadata SET state = 'reconnect_required' WHERE account_id = 'c2'");
  EXPECT_TRUE(connections().list_all_owned().error().what_happened().starts_with("corrupt enum value"));
  // The state is put right first, so that reading gets as far as the capabilities. Their JSON is
  // well formed but holds only one of the eight members that the store writes.
  sql("UPDATE provider_connection_metadata SET state = 'reconnect-required', "
      "capabilities_json = '{\"write\":true}' WHERE account_id = 'c2'");
  EXPECT_TRUE(connections().list_all_owned().error().what_happened().starts_with("corrupt provider capabilities: "));
}

TEST_F(ConnectionStoreTest, SetStateUpdatesBothRowsAndKeepsTheTestTime) {
  auto c = connection("c1");
  c.last_tested_at = "2026-01-05T00:00:00Z";
  ASSERT_TRUE(connections().upsert(c));
  // Without a test time the stored one stays. The exact state goes to the metadata row, and the
  // account row gets its coarser form.
  ASSERT_TRUE(connections().set_state("c1", ProviderConnectionState::InsufficientScope, std::nullopt));
  EXPECT_EQ(text("SELECT state FROM provider_connection_metadata"), "insufficient-scope");
  EXPECT_EQ(text("SELECT state FROM provider_accounts"), "expired");
  EXPECT_EQ(text("SELECT last_tested_at FROM provider_connection_metadata"), "2026-01-05T00:00:00Z");
  // The fixture's fixed time must be gone, since a change of state also renews updated_at.
  EXPECT_NE(text("SELECT updated_at FROM provider_connection_metadata"), "2026-01-01T00:00:00Z");
  ASSERT_TRUE(connections().set_state("c1", ProviderConnectionState::Revoked, std::string("2026-03-03T00:00:00Z")));
  EXPECT_EQ(text("SELECT last_tested_at FROM provider_connection_metadata"), "2026-03-03T00:00:00Z");
  EXPECT_EQ(text("SELECT state FROM provider_accounts"), "revoked");
  // Setting the state through the account store touches the account row alone, so the connection
  // stays revoked while its account reads as pending.
  ASSERT_TRUE(accounts().set_state("c1", ProviderAccountState::Pending));
  EXPECT_EQ((*accounts().get("c1"))->state, ProviderAccountState::Pending);
  EXPECT_EQ((*connections().get("c1"))->state, ProviderConnectionState::Revoked);
}

class LinkedConnectionTest : public ConnectionStoreTest {
 protected:
  void SetUp() override {
    // An override replaces the inherited SetUp, so the base version has to be called, and before
    // the first use of sql().
    ConnectionStoreTest::SetUp();
    sql("INSERT INTO repositories (id, canonical_hash, json, last_opened_at) VALUES ('repo-1', 'h1', '{}', 't')");
  }
  RepositoryProviderLink link(std::string remote, std::string connection_id) {
    // The values are given by position and must follow the member order of the struct; the empty
    // optional is the web address.
    return RepositoryProviderLink{"repo-1", std::move(remote), std::move(connection_id), "77", "o", "r",
                                  std::nullopt, "2026-01-01T00:00:00Z"};
  }
  RepositoryLinkStore links() { return RepositoryLinkStore(store->clone()); }
};

TEST_F(LinkedConnectionTest, ReplaceMovesLinksToTheNewId) {
  ASSERT_TRUE(connections().upsert(connection("old")));
  ASSERT_TRUE(links().upsert(link("origin", "old")));
  auto replacement = connection("new");
  // Shares the identity of "old". A plain upsert would be refused for that, but here the
  // connection that holds the identity is the one being retired.
  replacement.provider_user_id = "uid-old";
  ASSERT_TRUE(connections().replace_preserving_links("old", replacement, "acct-A"));
  EXPECT_FALSE(*connections().get("old"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_accounts WHERE id = 'old'"), 0);
  // The link was written for "old" and must survive its removal, now pointing to the new id.
  EXPECT_EQ(links().for_repository("repo-1")->at(0).connection_id, "new");
  EXPECT_EQ(text("SELECT product_account_id FROM provider_connection_metadata WHERE account_id = 'new'"), "acct-A");

  ASSERT_TRUE(connections().replace_preserving_links("new", replacement, "acct-A"));  // in place
  EXPECT_EQ(links().for_repository("repo-1")->size(), 1u);
  // An old id that does not exist is no error; the new connection is simply stored for the given
  // account.
  ASSERT_TRUE(connections().replace_preserving_links("missing", connection("third"), "acct-A"));
  EXPECT_TRUE(*connections().get_scoped("third", std::string("acct-A")));
}

// The enrolment road takes the new id from the gateway: it must not let one
// product account overwrite or retire another's connection.
TEST_F(LinkedConnectionTest, ReplaceRefusesAnotherAccountsConnectionOrIdentity) {
  auto theirs = connection("theirs", "ada", ProviderCredentialLocation::Gateway);
  ASSERT_TRUE(connections().upsert_gateway_reconciled(theirs, "acct-B"));
  ASSERT_TRUE(links().upsert(link("origin", "theirs")));
  ASSERT_TRUE(connections().upsert(connection("mine")));

  // Tries to write over the other account's connection by using its id as the new one, while
  // retiring a connection the caller may replace.
  auto takeover = connection("theirs", "ada", ProviderCredentialLocation::LocalKeychainWithGateway);
  takeover.login = "mallory";
  auto overwrite = connections().replace_preserving_links("mine", takeover, "acct-A");
  ASSERT_FALSE(overwrite);
  EXPECT_EQ(overwrite.error().what_happened(), "this connection id belongs to a different product account");
  // The same attack from the other side: the foreign connection is named as the one to retire.
  auto retire = connections().replace_preserving_links("theirs", connection("fresh"), "acct-A");
  ASSERT_FALSE(retire);
  EXPECT_EQ(retire.error().what_happened(), "this connection id belongs to a different product account");
  // After both refusals nothing may have changed: the foreign row keeps its login, location and
  // link, "mine" is not retired and "fresh" is not stored.
  auto stored = connections().get_scoped("theirs", std::string("acct-B"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->login, "mallory");
  EXPECT_EQ((*stored)->credential_location, ProviderCredentialLocation::Gateway);
  EXPECT_EQ(links().for_repository("repo-1")->at(0).connection_id, "theirs");
  EXPECT_TRUE(*connections().get("mine"));
  EXPECT_FALSE(*connections().get("fresh"));

  // The identity of a third connection cannot be taken over either.
  auto same_identity = connection("copy");
  // The id "copy" is new, so only the identity can cause the refusal.
  same_identity.provider_user_id = "uid-theirs";
  auto duplicate = connections().replace_preserving_links("mine", same_identity, "acct-A");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().what_happened(),
            "this provider identity is already connected as theirs; reconnect that connection instead");
  // The owner itself may still replace it.
  auto own = connection("theirs", "ada", ProviderCredentialLocation::LocalKeychainWithGateway);
  EXPECT_TRUE(connections().replace_preserving_links("theirs", own, "acct-B"));
}

TEST_F(LinkedConnectionTest, DeleteRemovesMetadataAndLinks) {
  ASSERT_TRUE(connections().upsert(connection("c1")));
  ASSERT_TRUE(links().upsert(link("origin", "c1")));
  // Only the account id is given; the metadata row and the repository links must go with it.
  ASSERT_TRUE(connections().remove("c1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_connection_metadata"), 0);
  EXPECT_TRUE(links().for_repository("repo-1")->empty());
  // Removing an unknown id succeeds, so a repeated removal does no harm.
  EXPECT_TRUE(connections().remove("never-there"));
  EXPECT_TRUE(accounts().remove("never-there"));
}

TEST_F(LinkedConnectionTest, LinkStore) {
  ASSERT_TRUE(connections().upsert(connection("c1")));
  EXPECT_TRUE(links().for_repository("unknown")->empty());
  ASSERT_TRUE(links().upsert(link("upstream", "c1")));
  auto web = link("origin", "c1");
  web.web_url = "https://h/o/r";
  ASSERT_TRUE(links().upsert(web));
  // Remote names differ by case, so this adds a third row and does not replace "origin".
  ASSERT_TRUE(links().upsert(link("Origin", "c1")));
  auto replaced = link("origin", "c1");
  replaced.name = "r2";
  replaced.linked_at = "2026-05-05T00:00:00Z";
  // The same repository and remote as an earlier write, so four upserts leave three rows.
  ASSERT_TRUE(links().upsert(replaced));
  auto all = *links().for_repository("repo-1");
  ASSERT_EQ(all.size(), 3u);
  // The order is by bytes, in which the capital "O" comes before every small letter.
  EXPECT_EQ(all[0].remote_name, "Origin");
  EXPECT_EQ(all[1], replaced);
  // The earlier web address is cleared, because the replacement has none.
  EXPECT_FALSE(all[1].web_url);
  EXPECT_EQ(all[2].remote_name, "upstream");

  // The connection id has no row behind it. The write must fail with the link store's own prefix
  // and leave the number of links as it was.
  auto dangling = link("fork", "no-such-connection");
  auto r = links().upsert(dangling);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().what_happened().starts_with("cannot link provider repository: ")) << r.error().what_happened();
  EXPECT_EQ(links().for_repository("repo-1")->size(), 3u);
  ASSERT_TRUE(links().remove("repo-1", "upstream"));
  // Removing a link that is not there succeeds and leaves the other two alone.
  ASSERT_TRUE(links().remove("repo-1", "nothing"));
  EXPECT_EQ(links().for_repository("repo-1")->size(), 2u);
}

TEST_F(ConnectionStoreTest, ResponseCache) {
  ProviderCache cache(store->clone());
  EXPECT_FALSE(*cache.get("prs:a:b:c:d"));
  // The etag contains quotes of its own, which must come back unchanged.
  ASSERT_TRUE(cache.put("prs:a:b:c:d", std::string("W/\"e\""), "[1, 2]"));
  auto first = *cache.get("prs:a:b:c:d");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload_json, "[1, 2]");
  EXPECT_EQ(first->etag, "W/\"e\"");
  // Twenty characters is the length of a UTC time to the second, such as "2026-01-01T00:00:00Z".
  EXPECT_EQ(first->cached_at.size(), 20u);
  // The second write replaces both columns: the payload is taken without being parsed, and the
  // missing etag removes the old one.
  ASSERT_TRUE(cache.put("prs:a:b:c:d", std::nullopt, "not even json"));
  auto second = *cache.get("prs:a:b:c:d");
  EXPECT_EQ(second->payload_json, "not even json");
  EXPECT_FALSE(second->etag);
}

}  // namespace
