// The credential broker over a real Secret Service (gnome-keyring on a
// private session bus) and a real app database file. Failures of the secret
// store itself are injected by wrapping the real store.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "credential_broker/credential_broker.hpp"
#include "git_domain/kvr_error.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

using namespace credential_broker;
using git_domain::ProviderKind;
using git_domain::collaboration::CredentialState;

// Only the presence of the variable counts; an empty value also enables the tests.
bool have_secret_service() { return std::getenv("KOVRA_TEST_SECRET_SERVICE") != nullptr; }

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in SetUp.
// Inside a helper it would leave only the helper.
#define REQUIRE_SECRET_SERVICE()                                                                             \
  if (!have_secret_service())                                                                                \
  GTEST_SKIP() << "no Secret Service: needs dbus-run-session and gnome-keyring-daemon (the binary starts them " \
                  "itself through tests/with-secret-service)"

// The real store with switchable faults.
class FaultyApi : public NativeCredentialApi {
 public:
  // Tests call this directly to prepare or inspect entries: such calls meet no fault, are not
  // counted and do not run the hook.
  std::shared_ptr<OsCredentialApi> real = std::make_shared<OsCredentialApi>();
  std::atomic<int> fail_set_after = -1;  // the n-th set (0-based) and later fail; -1 never
  std::atomic<bool> fail_get = false;
  std::atomic<bool> fail_remove = false;
  std::atomic<bool> remove_does_nothing = false;
  // Counts the refused writes too. A test adds to the current value to choose which later write
  // shall fail.
  std::atomic<int> sets = 0;
  // Runs on the writing thread before the write is counted. With `NativeSecretStore` on top, the
  // native mutex of the key is held meanwhile, so a hook that blocks also blocks other work on
  // that mutex.
  std::function<void(std::string_view)> before_set;

  NativeOutcome set(std::string_view key, std::string_view bytes) override {
    if (before_set) before_set(key);
    const int n = sets++;
    // With a limit of 2, the writes numbered 0 and 1 reach the real store and number 2 fails, as
    // does each one after it.
    if (fail_set_after >= 0 && n >= fail_set_after) return NativeOutcome::Failure;
    return real->set(key, bytes);
  }
  NativeRead get(std::string_view key) override {
    if (fail_get) return {NativeOutcome::Failure, {}};
    return real->get(key);
  }
  NativeOutcome remove(std::string_view key) override {
    if (fail_remove) return NativeOutcome::Failure;
    // Claims success and leaves the entry where it was, which only a read after the removal can
    // uncover.
    if (remove_does_nothing) return NativeOutcome::Success;
    return real->remove(key);
  }
};

struct Row {
  std::string kind, label, target, state;
  std::optional<std::string> last_tested_at;
};

// Gives each test its own database handle, broker and fault switches. The Secret Service is shared
// between the tests, so the keys they use have to be cleared first.
class BrokerTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SECRET_SERVICE();
    auto opened = app_store::Store::open(dir.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().what_happened();
    store.emplace(std::move(*opened));
    // The broker gets a clone, so the fixture can look into the same database through its own
    // handle. The shared `api` lets a test switch faults while the broker is in use.
    broker.emplace(store->clone(), std::make_unique<NativeSecretStore>(api));
    // Keys shared by several tests of one run start empty.
    for (auto key : {"cloud/session", "cloud/audit-key", "kovra/provider/connection/conn-1",
                     "kovra/provider/connection/conn-2", "kovra/provider/github/alice", "k/raw"}) {
      // The outcome is ignored because the entry is usually absent already.
      api->real->remove(key);
    }
  }

  // A failed ASSERT leaves only this helper: the test is marked as failed but goes on running.
  void sql(std::string_view text) {
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    auto done = guard->connection().execute_batch(text);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Empty when no row has the key. The guard ends on return, so the broker can use the database
  // right after.
  std::optional<Row> row(const std::string& key) {
    auto guard = store->lock();
    auto stmt = app_store::prepare(guard->connection(),
                                   "SELECT kind, label, target, state, last_tested_at FROM credential_entries WHERE id = ?1",
                                   key);
    if (!stmt || !*stmt->step()) return std::nullopt;
    return Row{*stmt->text(0), *stmt->text(1), *stmt->text(2), *stmt->text(3), *stmt->optional_text(4)};
  }

  // Reads past the broker and the faults. A failed read looks the same as an absent entry here.
  std::optional<std::string> os_secret(std::string_view key) {
    auto r = api->real->get(key);
    if (r.outcome != NativeOutcome::Success) return std::nullopt;
    return r.bytes;
  }

  // Members are destroyed in reverse order, so the broker and the store are gone before the
  // directory that holds their database file.
  kovra_testing::TempDir dir{"kovra-broker"};
  std::shared_ptr<FaultyApi> api = std::make_shared<FaultyApi>();
  std::optional<app_store::Store> store;
  std::optional<CredentialBroker> broker;
};

// Tries both sides of the length limit: 128 characters pass and 129 do not.
TEST(ProviderTokenKey, AcceptsOnlyShortPlainIds) {
  for (const std::string& id : std::vector<std::string>{"a", "conn-1.2_x", std::string(128, 'z')}) {
    auto key = provider_token_key(id);
    ASSERT_TRUE(key) << id;
    EXPECT_EQ(*key, "kovra/provider/connection/" + id);
  }
  // The slash would add a segment to the key, and "é" consists of bytes outside ASCII.
  for (const std::string& id : std::vector<std::string>{"", std::string(129, 'z'), "a/b", "a b", "é"}) {
    auto key = provider_token_key(id);
    ASSERT_FALSE(key) << id;
    EXPECT_EQ(key.error().what_happened(),
              "a provider connection id must contain only letters, numbers, '.', '_' or '-' and be at most 128 characters");
  }
}

TEST(TargetOf, NamesConnectionsAccountsAndOtherKeys) {
  EXPECT_EQ(target_of("kovra/provider/connection/abc"), "Provider connection (abc)");
  EXPECT_EQ(target_of("kovra/provider/github/alice"), "github (alice)");
  EXPECT_EQ(target_of("cloud/session"), "cloud/session");
  // The empty second piece counts, which makes four pieces. The five pieces of the next key are
  // one too many, so it is returned unchanged.
  EXPECT_EQ(target_of("a//b/c"), "b (c)");
  EXPECT_EQ(target_of("a/b/c/d/e"), "a/b/c/d/e");
  EXPECT_EQ(legacy_token_key(ProviderKind::AzureDevops, "al"), "kovra/provider/azure-devops/al");
  EXPECT_EQ(enum_str(CredentialState::Missing), "missing");
}

TEST_F(BrokerTest, StoreThenRetrieveKeepsTheSecretOutOfTheDatabase) {
  ASSERT_TRUE(broker->store_provider_token("conn-1", "ghp_topsecret"));
  // Reads with the full key, which shows under which key `store_provider_token` has filed the
  // secret.
  auto token = broker->retrieve_token("kovra/provider/connection/conn-1");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "ghp_topsecret");
  auto r = row("kovra/provider/connection/conn-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "https-token");
  EXPECT_EQ(r->label, "Provider token (Provider connection (conn-1))");
  EXPECT_EQ(r->target, "Provider connection (conn-1)");
  EXPECT_EQ(r->state, "available");
  EXPECT_TRUE(r->last_tested_at.has_value());

  ASSERT_TRUE(broker->store_token("cloud/session", "{\"s\":1}"));
  ASSERT_TRUE(broker->store_token("cloud/audit-key", "k"));
  EXPECT_EQ(row("cloud/session")->label, "Provider token (cloud/session)");
  EXPECT_EQ(row("cloud/audit-key")->label, "Provider token (cloud/audit-key)");

  // The secret appears nowhere in the database file's tables.
  auto guard = store->lock();
  // Joins the text columns and searches them at once. `last_tested_at` can be null and is left
  // out: joining a null would make the whole text null, and LIKE would then find nothing.
  auto stmt = app_store::prepare(guard->connection(),
                                 "SELECT COUNT(*) FROM credential_entries WHERE id || kind || label || target || state "
                                 "LIKE '%topsecret%'");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->int64(0), 0);
}

// The upsert rewrites label, target and state of an existing row, but leaves its kind and test
// time alone.
TEST_F(BrokerTest, SecondStoreKeepsKindAndTestTimeAndResetsState) {
  ASSERT_TRUE(broker->store_token("cloud/session", "one"));
  // Gives each column other than the id a value the broker would not write here, so the checks
  // below can tell kept columns from rewritten ones.
  sql("UPDATE credential_entries SET kind = 'legacy-kind', last_tested_at = '2000-01-01T00:00:00Z', "
      "state = 'expired', label = 'old', target = 'old' WHERE id = 'cloud/session'");
  ASSERT_TRUE(broker->store_token("cloud/session", "two"));
  auto r = row("cloud/session");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "legacy-kind");
  EXPECT_EQ(r->last_tested_at, "2000-01-01T00:00:00Z");
  EXPECT_EQ(r->state, "available");
  EXPECT_EQ(r->label, "Provider token (cloud/session)");
  EXPECT_EQ(r->target, "cloud/session");
  EXPECT_EQ(os_secret("cloud/session"), "two");
}

TEST_F(BrokerTest, ReadingAMissingSecretMarksTheRowMissing) {
  ASSERT_TRUE(broker->store_token("cloud/session", "x"));
  api->real->remove("cloud/session");  // gone behind the broker's back
  // An old fixed time makes the new stamp recognisable; two stamps taken in quick succession could
  // be equal.
  sql("UPDATE credential_entries SET last_tested_at = '2000-01-01T00:00:00Z' WHERE id = 'cloud/session'");
  auto r = broker->retrieve_token("cloud/session");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(row("cloud/session")->state, "missing");
  EXPECT_NE(row("cloud/session")->last_tested_at, "2000-01-01T00:00:00Z");

  // This key has no row, and the update that marks a secret as missing must not create one.
  auto none = broker->retrieve_token("cloud/audit-key");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(row("cloud/audit-key"));
}

TEST_F(BrokerTest, DeleteRemovesSecretAndRowAndToleratesAMissingSecret) {
  ASSERT_TRUE(broker->store_provider_token("conn-2", "t"));
  ASSERT_TRUE(broker->delete_provider_token("conn-2"));
  EXPECT_FALSE(os_secret("kovra/provider/connection/conn-2"));
  EXPECT_FALSE(row("kovra/provider/connection/conn-2"));

  ASSERT_TRUE(broker->store_token("cloud/session", "x"));
  api->real->remove("cloud/session");
  // The raw store answers NoEntry, which counts as removed, so the row is still deleted.
  ASSERT_TRUE(broker->delete_token("cloud/session"));
  EXPECT_FALSE(row("cloud/session"));
  EXPECT_FALSE(broker->delete_provider_token("a/b"));
}

// A secret that is not text (written by something else under the same key)
// is never handed out as a token, but it must not pin the key either.
TEST_F(BrokerTest, SecretThatIsNotUtf8CannotBeReadButIsReplacedAndDeleted) {
  // The byte 0xff cannot occur in UTF-8, so these two bytes are certain to fail the text check.
  const std::string raw("\xff\xfe", 2);
  ASSERT_EQ(api->real->set("k/raw", raw), NativeOutcome::Success);
  const std::string refused =
      "the OS credential store refused the read (it may be locked, unavailable, or access may have been denied)";
  // The caller sees the same refusal as for a locked store; the message does not reveal that an
  // entry exists.
  auto read = broker->retrieve_token("k/raw");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code(), "KVR-OPERATION-0001");
  EXPECT_EQ(read.error().summary(), "The credential-store could not be completed.");
  EXPECT_EQ(read.error().what_happened(), refused);

  // A replacement whose row cannot be written puts the old bytes back exactly.
  sql("CREATE TRIGGER refuse_new BEFORE INSERT ON credential_entries BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  // The old bytes are read raw, "new" is written, the trigger refuses the row, and the two old
  // bytes go back. A rollback that read text would already fail at the first step.
  auto refused_write = broker->store_token("k/raw", "new");
  ASSERT_FALSE(refused_write);
  EXPECT_EQ(refused_write.error().what_happened(), "cannot write credential entry: disk says no");
  EXPECT_EQ(os_secret("k/raw"), raw);
  sql("DROP TRIGGER refuse_new;");

  auto write = broker->store_token("k/raw", "new");
  ASSERT_TRUE(write) << write.error().debug_string();
  EXPECT_EQ(os_secret("k/raw"), "new");
  // Puts the raw bytes back behind the broker, so the deletion below starts from an entry that is
  // not text while its row exists.
  ASSERT_EQ(api->real->set("k/raw", raw), NativeOutcome::Success);
  auto deleted = broker->delete_token("k/raw");
  ASSERT_TRUE(deleted) << deleted.error().debug_string();
  EXPECT_EQ(os_secret("k/raw"), std::nullopt);
  EXPECT_FALSE(row("k/raw"));

  // Disconnecting a provider whose stored token is not text removes it.
  ASSERT_TRUE(broker->store_provider_token("conn-1", "tok"));
  ASSERT_EQ(api->real->set("kovra/provider/connection/conn-1", raw), NativeOutcome::Success);
  // Neither the read before the removal nor the checks after it ask for text, so the deletion goes
  // through.
  ASSERT_TRUE(broker->delete_provider_token("conn-1"));
  EXPECT_EQ(os_secret("kovra/provider/connection/conn-1"), std::nullopt);
}

TEST_F(BrokerTest, FailedRowWritePutsThePreviousSecretBack) {
  ASSERT_TRUE(broker->store_token("cloud/session", "old"));
  // The first store below meets an existing row. The second one has no row yet, so only the insert
  // trigger can stop it.
  sql("CREATE TRIGGER refuse_entries BEFORE UPDATE ON credential_entries BEGIN SELECT RAISE(FAIL, 'disk says no'); END;"
      "CREATE TRIGGER refuse_new BEFORE INSERT ON credential_entries BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  auto r = broker->store_token("cloud/session", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(r.error().what_happened(), "cannot write credential entry: disk says no");
  // "new" had already replaced "old" in the secret store when the row was refused, so this value
  // can only come from the rollback.
  EXPECT_EQ(os_secret("cloud/session"), "old");

  auto fresh = broker->store_token("cloud/audit-key", "first");
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(os_secret("cloud/audit-key"));  // there was none before: the new one is removed
}

TEST_F(BrokerTest, FailedRollbackSaysTheStoreWasNotPutBack) {
  ASSERT_TRUE(broker->store_token("cloud/session", "old"));
  sql("CREATE TRIGGER refuse_entries BEFORE UPDATE ON credential_entries BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  // One write has happened, so the limit becomes 2. Storing "new" is write 1 and passes; putting
  // "old" back is write 2 and fails.
  api->fail_set_after = api->sets.load() + 1;  // the write succeeds, the restore's write fails
  auto r = broker->store_token("cloud/session", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().summary(), "The credential rollback could not be completed.");
  EXPECT_EQ(r.error().what_happened(),
            "credential metadata could not be recorded, and the OS credential store could not be returned to its prior "
            "state: the previous credential could not be restored; the newly written credential was removed instead");
  // The old secret could not be written back and the new one was removed, so the entry is empty.
  // The error text above is what tells the caller.
  EXPECT_FALSE(os_secret("cloud/session"));
}

TEST_F(BrokerTest, FailedRowDeletePutsTheSecretBack) {
  ASSERT_TRUE(broker->store_token("cloud/session", "keep-me"));
  // The secret is removed before the row, so refusing the row's deletion forces the broker to
  // write the secret back.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON credential_entries BEGIN SELECT RAISE(FAIL, 'locked row'); END;");
  auto r = broker->delete_token("cloud/session");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what_happened(), "cannot delete credential entry: locked row");
  EXPECT_EQ(os_secret("cloud/session"), "keep-me");
  EXPECT_TRUE(row("cloud/session"));
}

TEST_F(BrokerTest, RefusalsAndPhantomDeletesOfTheSecretStore) {
  ASSERT_TRUE(broker->store_token("cloud/session", "s"));
  // Zero makes each write from now on fail, whatever the counter says.
  api->fail_set_after = 0;
  auto write = broker->store_token("cloud/session", "t");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().what_happened(),
            "the OS credential store refused the write (it may be locked, unavailable, or access may have been denied)");
  // The refused write returned before the database was touched, so the row still describes the old
  // secret "s".
  EXPECT_EQ(row("cloud/session")->state, "available");
  api->fail_set_after = -1;

  api->fail_remove = true;
  auto del = broker->delete_token("cloud/session");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().what_happened(),
            "the OS credential store refused the delete (it may be locked, unavailable, or access may have been denied)");
  api->fail_remove = false;

  // The removal reports success, but the entry stays. `NativeSecretStore::remove` notices this in
  // its own read, hence the words "the OS credential store" in the message below.
  api->remove_does_nothing = true;
  auto phantom = broker->delete_token("cloud/session");
  ASSERT_FALSE(phantom);
  EXPECT_EQ(phantom.error().what_happened(), "the OS credential store reported success but the credential is still present");
  // The row is deleted only after the secret is confirmed gone, so it must still be there.
  EXPECT_TRUE(row("cloud/session"));
  api->remove_does_nothing = false;

  // A failed read has to surface as an error; an empty success would mean that no secret exists.
  api->fail_get = true;
  EXPECT_FALSE(broker->retrieve_token("cloud/session"));
}

class MigrationTest : public BrokerTest {
 protected:
  // The login also serves as the display name, since ?3 is used twice. The migration checks look
  // at id, kind and login only.
  void account(const std::string& id, const std::string& kind, const std::string& login) {
    auto guard = store->lock();
    ASSERT_TRUE(app_store::run(guard->connection(),
                               "INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, "
                               "organizations_json) VALUES (?1, ?2, ?3, ?3, '[]', 'connected', '[]')",
                               id, kind, login));
  }
};

// No account exists for "nobody", so success shows that a token under the connection key is
// returned before the accounts are counted.
TEST_F(MigrationTest, ConnectionKeyIsReadWithoutCountingAccounts) {
  ASSERT_TRUE(broker->store_provider_token("conn-1", "direct"));
  auto r = broker->retrieve_provider_token("conn-1", ProviderKind::Github, "nobody");
  ASSERT_TRUE(r) << r.error().what_happened();
  EXPECT_EQ(*r, "direct");
}

TEST_F(MigrationTest, LegacyTokenMovesToTheConnectionKey) {
  account("conn-1", "github", "alice");
  // The account is valid but neither key holds a token, which gives an empty success rather than
  // an error.
  auto empty = broker->retrieve_provider_token("conn-1", ProviderKind::Github, "alice");
  ASSERT_TRUE(empty) << empty.error().what_happened();
  EXPECT_FALSE(*empty);

  // Written straight to the secret store, so the legacy key has no row. The migration has to cope
  // with deleting a row that does not exist.
  ASSERT_EQ(api->real->set("kovra/provider/github/alice", "legacy-tok"), NativeOutcome::Success);
  auto moved = broker->retrieve_provider_token("conn-1", ProviderKind::Github, "alice");
  ASSERT_TRUE(moved) << moved.error().what_happened();
  EXPECT_EQ(*moved, "legacy-tok");
  EXPECT_EQ(os_secret("kovra/provider/connection/conn-1"), "legacy-tok");
  EXPECT_FALSE(os_secret("kovra/provider/github/alice"));
  EXPECT_FALSE(row("kovra/provider/github/alice"));
  EXPECT_EQ(row("kovra/provider/connection/conn-1")->state, "available");
  // The legacy entry is gone by now, so this answer must come from the connection key.
  auto again = broker->retrieve_provider_token("conn-1", ProviderKind::Github, "alice");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "legacy-tok");
}

TEST_F(MigrationTest, AmbiguousOrMismatchedAccountsAreRefused) {
  ASSERT_EQ(api->real->set("kovra/provider/github/alice", "legacy-tok"), NativeOutcome::Success);
  // Without an account row the first count is 0, and the call is refused although a legacy token
  // exists.
  auto unknown = broker->retrieve_provider_token("conn-1", ProviderKind::Github, "alice");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what_happened(), "the provider account does not match the credential identity being requested");

  account("conn-1", "github", "alice");
  // Now one row matches the id, kind and login, but two share "github" and "alice". The first
  // check passes with 1 and the second refuses with 2.
  account("conn-2", "github", "alice");
  auto ambiguous = broker->retrieve_provider_token("conn-1", ProviderKind::Github, "alice");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().summary(), "The provider credential migration could not be completed.");
  EXPECT_EQ(ambiguous.error().what_happened(),
            "the legacy credential matches more than one provider account; reconnect the intended account so Tarnwick "
            "does not guess which host owns it");
  EXPECT_EQ(os_secret("kovra/provider/github/alice"), "legacy-tok");  // left in place
  EXPECT_FALSE(broker->retrieve_provider_token("bad id", ProviderKind::Github, "alice"));
}

// Holds a provider token write inside the secret store and expects an audit key write from another
// broker to finish meanwhile. This fails if the two kinds of key share a mutex at either level.
TEST_F(BrokerTest, AuditKeyWorkDoesNotWaitBehindProviderTokenWork) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Tells the test that the provider write has reached the hook and holds its mutexes. An audit
  // write started earlier could finish without meeting them and prove nothing.
  std::atomic<bool> inside = false;
  // Set before the threads start, because the hook itself has no lock. It blocks before the
  // provider call locks the database, so the audit write can still record its row.
  api->before_set = [&](std::string_view key) {
    if (key != "kovra/provider/connection/conn-1") return;
    inside = true;
    std::unique_lock lock(m);
    // The limit of ten seconds is longer than the five granted to the audit write, yet it ends the
    // wait should the release not come.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
  };
  auto provider = std::async(std::launch::async, [&] { return broker->store_provider_token("conn-1", "p"); });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // A second broker over the same database behaves as one with the first.
  CredentialBroker other(store->clone(), std::make_unique<NativeSecretStore>(api));
  auto audit = std::async(std::launch::async, [&] { return other.store_token("cloud/audit-key", "a"); });
  // Stored now and checked after the release, so a blocked audit write shows up as a failed check
  // while both threads can still finish.
  const bool audit_done = audit.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  {
    // The flag changes under the mutex of the condition variable, so the waiting hook cannot miss
    // it between its test and its sleep.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(audit_done);
  EXPECT_TRUE(audit.get());
  EXPECT_TRUE(provider.get());
  EXPECT_EQ(os_secret("cloud/audit-key"), "a");
}

// This broker builds its own `OsCredentialApi`, apart from the fixture's wrapper. Finding its
// secret through `os_secret` shows that separate instances reach the same entries.
TEST_F(BrokerTest, PlatformBrokerUsesTheSecretService) {
  auto platform = CredentialBroker::platform(store->clone());
  ASSERT_TRUE(platform.store_token("cloud/session", "via-platform"));
  EXPECT_EQ(os_secret("cloud/session"), "via-platform");
  auto back = platform.retrieve_token("cloud/session");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "via-platform");
}

}  // namespace
