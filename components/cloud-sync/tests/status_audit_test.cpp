/*
 * Runs sign-out, the status report and the audit queue against a scripted loopback service, then
 * checks three things: the client's answer, the requests the service saw, and what is left in the
 * secret store, the settings and the database. The fixtures build on CloudFixture, so each test
 * works on one shared set of client, store, secrets and service. Handlers have to be registered
 * with cloud.on before the call that needs them, and tests that need a session sign in first.
 * Audit rows are signed when enqueued and checked again when flushed, so tests that insert rows
 * themselves sign them with reference_hmac under the same installation key.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "cloud_fixture.hpp"
#include "policy.hpp"
#include "kovra_testing/log_capture.hpp"

using namespace cloud_test;
using cloud_sync::audit::AuditFlushCounts;

namespace {

// An independent HMAC-SHA-256 for checking the queue's signatures.
std::string reference_hmac(const std::string& key, const std::string& message) {
  // EVP_MAX_MD_SIZE fits the largest digest OpenSSL offers. HMAC stores the real size in length,
  // which is 32 for SHA-256, so the result has 64 hex characters.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &length);
  std::string hex;
  // Room for two hex digits and the terminating null that snprintf writes.
  char buffer[3];
  // Stops at length, because the bytes of mac beyond it are uninitialised. A byte of 10 becomes
  // "0a": the zero padding keeps two characters per byte.
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", mac[i]);
    hex += buffer;
  }
  return hex;
}

// Begins each test signed in, with two settings that must outlive a sign-out and one table row
// that must not. expect_signed_out relies on exactly these values, so change both together.
class SignOutTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    sign_in_as();
    ASSERT_TRUE(client->setting_set("cloud", "installationId", std::string(32, 'a')));
    ASSERT_TRUE(client->setting_set("appearance", "theme", std::string("dark")));
    // One row of local data. The count goes from 1 to 0 when sign-out clears the device, and stays
    // at 1 when sign-out fails.
    exec("CREATE TABLE IF NOT EXISTS scratch_rows (x TEXT); INSERT INTO scratch_rows VALUES ('workspace');");
  }
  // The end state shared by the sign-outs that succeed, whether or not the server could be told.
  // The installation id and the theme belong to the device rather than the account, so they must
  // survive.
  void expect_signed_out() {
    EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
    // std::nullopt means the setting is gone, so a value merely blanked to an empty string would
    // fail here.
    for (auto key : {"profile", "sessionExpiresAt", "refreshExpiresAt", "deviceId"}) {
      EXPECT_EQ(setting("cloud", key), std::nullopt) << key;
    }
    EXPECT_EQ(count_rows("scratch_rows"), 0);
    EXPECT_EQ(setting("cloud", "installationId"), std::string(32, 'a'));
    EXPECT_EQ(setting("appearance", "theme"), "dark");
  }
};

TEST_F(SignOutTest, RevokesAndClearsEverythingLocal) {
  cloud.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto out = client->sign_out();
  ASSERT_TRUE(out) << out.error().debug_string();
  // Comparing the whole object also catches extra or missing members. remoteError has to be
  // present and null, not left out.
  EXPECT_EQ(*out, (Json{{"localCredentialCleared", true},
                        {"remoteSessionRevoked", true},
                        {"remoteError", nullptr},
                        {"note", "Signed out on this device and the session was revoked."}}));
  auto sent = cloud.requests_to("/v1/session/logout");
  // An assertion that ends the test, because sent[0] is read next.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].body, "{}");
  expect_signed_out();
}

TEST_F(SignOutTest, OfflineSignOutStillClearsTheDevice) {
  // Point the client at a port nobody listens on.
  int port = 0;
  {
    // This server exists only to obtain a port number. It is destroyed at the end of the scope, so
    // the later connection finds no listener.
    LoopbackCloud closed;
    port = closed.port();
  }
  // The transport is swapped before make_client so that the new client uses it. The session
  // carries over because it sits in the secret store, not in the client object.
  transport = std::make_shared<LoopbackTransport>("http://127.0.0.1:" + std::to_string(port));
  client = make_client();
  auto out = client->sign_out();
  ASSERT_TRUE(out) << out.error().debug_string();
  // The failed revocation is reported inside a successful result. Only a failure to clear the
  // device itself makes sign_out return an error, as the undeletable credential case shows.
  EXPECT_EQ((*out)["remoteSessionRevoked"], false);
  EXPECT_TRUE((*out)["remoteError"].get<std::string>().starts_with(
      "The request to the cloud service could not be completed: /v1/session/logout"));
  EXPECT_EQ((*out)["note"],
            "Signed out on this device. The session could not be revoked on the server and stays valid until it "
            "expires: revoke it from another device if this one may be compromised.");
  expect_signed_out();
}

TEST_F(SignOutTest, RefusedLogoutIsReported) {
  // A 401 does not stop the local clean-up either. The service's body is an empty object, so the
  // sentence expected below is the client's own text for a 401.
  cloud.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto out = client->sign_out();
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["remoteError"], "No Tarnwick cloud session is stored on this device, or it expired.");
  expect_signed_out();
}

TEST_F(SignOutTest, CorruptCredentialIsRemovedWithoutRevocation) {
  // Text that does not parse as JSON yields no token, so there is nothing to send to the logout
  // route. The credential must still be removed, or the device would be stuck with it.
  secrets->put("cloud/session", "{broken");
  auto out = client->sign_out();
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["remoteSessionRevoked"], false);
  // Only the beginning is compared, because the parser's own message follows the last colon.
  EXPECT_TRUE((*out)["remoteError"].get<std::string>().starts_with(
      "the stored sign-in could not be read, so the server session was not revoked: corrupt stored session: "));
  EXPECT_TRUE(cloud.requests().empty());
  expect_signed_out();
}

TEST_F(SignOutTest, UndeletableCredentialLeavesTheDeviceSignedIn) {
  cloud.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  // Makes the secret store refuse the delete, the one step whose failure turns the whole sign-out
  // into an error.
  secrets->fail_delete = true;
  auto out = client->sign_out();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().what_happened(),
            "the stored sign-in could not be removed from this device, so it is still signed in: secret store delete "
            "refused");
  // Profile and table row are still there, so a device that keeps its credential is not left half
  // cleared. Wiping local data before the credential is gone would break this.
  EXPECT_TRUE(setting("cloud", "profile"));
  EXPECT_EQ(count_rows("scratch_rows"), 1);
}

// Uses the plain fixture, which stores no session. What sign_out has to drop here is the sign-in
// attempt begun just before.
TEST_F(CloudFixture, SignOutWithoutSessionForgetsAPendingSignIn) {
  cloud.on("POST", "/v1/device/code", [](const SeenRequest&) {
    return Reply::json(200, {{"deviceCode", "dc"}, {"verificationUri", "https://kovra.cloud/device/authorize#code=ABCD-EFGH"}});
  });
  ASSERT_TRUE(client->sign_in_start("attempt-1", "laptop"));
  auto out = client->sign_out();
  ASSERT_TRUE(out);
  // With no stored session there is nothing left to revoke, and this is reported as revoked with a
  // null error.
  EXPECT_EQ((*out)["remoteSessionRevoked"], true);
  EXPECT_EQ((*out)["remoteError"], nullptr);
  // Attempt id and device code are the ones just started, and no poll route is scripted, so this
  // refusal comes from the client having forgotten the attempt.
  auto polled = client->sign_in_poll("attempt-1", "dc", "laptop");
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().what_happened(), "this sign-in attempt was cancelled or replaced by a newer one");
}

// Scripts the session probe, the GET on /v1/session by which cloud_status finds out whether the
// stored session is still accepted.
class StatusTest : public CloudFixture {
 protected:
  void serve_probe(const Json& answer, int status = 200) {
    // Captures by value because the handler runs after this function has returned, when the
    // caller's temporary answer no longer exists. A later call takes the place of the earlier
    // answer, which the loop over foreign sessions depends on.
    cloud.on("GET", "/v1/session", [=](const SeenRequest&) { return Reply::json(status, answer); });
  }
};

TEST_F(StatusTest, SignedOutSendsNothing) {
  auto status = client->cloud_status();
  ASSERT_TRUE(status) << status.error().debug_string();
  EXPECT_EQ(*status, (Json{{"auditQueuePending", 0},
                           {"baseUrl", "https://api.kovra.cloud"},
                           {"capsuleSync", false},
                           {"lastSyncAt", nullptr},
                           {"note", "Local Git work never depends on this state; only cloud features degrade."},
                           {"requiresReauth", false},
                           {"sessionError", nullptr},
                           {"state", "signed-out"}}));
  EXPECT_TRUE(cloud.requests().empty());
  // "no" is recorded even though no request was attempted, so this value alone does not prove that
  // the service was down.
  EXPECT_EQ(setting("cloud", "lastReachable"), "no");
}

TEST_F(StatusTest, AcceptedProbeIsOnline) {
  sign_in_as();
  ASSERT_TRUE(client->setting_set("cloud", "lastSyncAt", std::string("2026-01-01T00:00:00Z")));
  serve_probe({{"user", {{"id", "u-1"}}}, {"deviceId", "dev-1"}});
  auto status = client->cloud_status();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "online");
  EXPECT_EQ((*status)["lastSyncAt"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(setting("cloud", "lastReachable"), "yes");
  EXPECT_EQ(cloud.requests_to("/v1/session")[0].header("authorization"), "Bearer tok-1");
}

// name labels failures and, for one case, also selects extra set-up. error is the full
// sessionError text, not a prefix.
struct ForeignCase {
  std::string name;
  Json probe;
  std::string error;
};

TEST_F(StatusTest, ForeignSessionsAreRemoved) {
  // Each probe is answered with 200, so it is the content that condemns the session. User and
  // device must both match the stored ones: u-1 with dev-2 fails on the device, u-2 with dev-1 on
  // the account.
  const std::vector<ForeignCase> cases = {
      {"other device", {{"user", {{"id", "u-1"}}}, {"deviceId", "dev-2"}}, "the session probe belongs to a different device"},
      {"device only on the service", {{"user", {{"id", "u-1"}}}, {"deviceId", "dev-1"}},
       "the session probe belongs to a different device"},
      {"empty device", {{"user", {{"id", "u-1"}}}, {"deviceId", ""}}, "the session probe carried an invalid device id"},
      {"other account", {{"user", {{"id", "u-2"}}}, {"deviceId", "dev-1"}},
       "the session probe belongs to a different account"},
      {"no user", {{"deviceId", "dev-1"}}, "the session probe carried no user id"},
  };
  for (const auto& c : cases) {
    // Signs in afresh for each case, since the one before ended with the session removed.
    sign_in_as();
    // Replaces the stored session with one that has no deviceId. The probe's dev-1 would match a
    // normal sign-in, but here there is nothing to match it with. The comparison is on the case
    // name, so rename both together.
    if (c.name == "device only on the service") {
      secrets->put("cloud/session", R"({"sessionToken":"tok-1","refreshToken":"ref-1","userId":"u-1"})");
    }
    serve_probe(c.probe);
    auto status = client->cloud_status();
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ((*status)["state"], "signed-out") << c.name;
    EXPECT_EQ((*status)["requiresReauth"], true) << c.name;
    EXPECT_EQ((*status)["sessionError"], c.error) << c.name;
    EXPECT_EQ(secrets->get("cloud/session"), std::nullopt) << c.name;
    EXPECT_EQ(setting("cloud", "profile"), std::nullopt) << c.name;
  }
}

TEST_F(StatusTest, RefusedProbeIsRefreshedAndProbedAgain) {
  sign_in_as();
  serve_refresh("u-1", "dev-1", "tok-2", "ref-2");
  // Answers by token. The probe with tok-1 gets 401, the refresh stores tok-2, and the second
  // probe with tok-2 gets 200, which makes two probes and the state "online".
  cloud.on("GET", "/v1/session", [](const SeenRequest& r) {
    if (r.header("authorization") == "Bearer tok-1") return Reply::json(401, Json::object());
    return Reply::json(200, {{"user", {{"id", "u-1"}}}, {"deviceId", "dev-1"}});
  });
  auto status = client->cloud_status();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "online");
  EXPECT_EQ((*status)["requiresReauth"], false);
  EXPECT_EQ(stored_session()->session_token, "tok-2");
  EXPECT_EQ(cloud.requests_to("/v1/session").size(), 2u);
}

TEST_F(StatusTest, RefusedTwiceSignsOut) {
  sign_in_as();
  serve_refresh("u-1", "dev-1", "tok-2", "ref-2");
  // Refuses whichever token is sent, so the refreshed one fails too. The count of two below shows
  // that the client stops there instead of refreshing in a loop.
  serve_probe(Json::object(), 401);
  auto status = client->cloud_status();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "signed-out");
  EXPECT_EQ((*status)["requiresReauth"], true);
  EXPECT_EQ(cloud.requests_to("/v1/session").size(), 2u);
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
}

TEST_F(StatusTest, DueRefreshRefusedSignsOutWithoutProbe) {
  // With 30 as the last argument the session is already due for a refresh, so the refresh goes out
  // before any probe. Its 401 ends the session, and /v1/session is not contacted at all.
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 30);
  cloud.on("POST", "/v1/session/refresh", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto status = client->cloud_status();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "signed-out");
  EXPECT_EQ((*status)["requiresReauth"], true);
  EXPECT_TRUE(cloud.requests_to("/v1/session").empty());
}

TEST_F(StatusTest, UnreachableServiceKeepsTheSession) {
  sign_in_as();
  // A 503 says nothing about whether the session is valid, so the credential is kept and the state
  // is "offline" rather than "signed-out". The summary in the body ends up in sessionError.
  serve_probe({{"summary", "maintenance"}}, 503);
  auto status = client->cloud_status();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "offline");
  EXPECT_EQ((*status)["requiresReauth"], false);
  EXPECT_EQ((*status)["sessionError"], "The request to the cloud service could not be completed: maintenance.");
  EXPECT_TRUE(secrets->get("cloud/session"));
  EXPECT_EQ(setting("cloud", "lastReachable"), "no");
}

class AuditTest : public CloudFixture {
 protected:
  struct Row {
    std::string id, org, event_json, integrity, next_retry_at;
    std::int64_t attempts;
  };
  // Reads the queue table directly, so tests see what is stored rather than what the client
  // reports. Sorting by id after created_at keeps the order fixed for rows with equal times.
  std::vector<Row> rows() {
    std::vector<Row> out;
    // Declared before the statement, so the statement is destroyed first and the lock is released
    // last.
    auto guard = store->lock();
    auto stmt = app_store::prepare(**guard,
                                   "SELECT id, org_id, event_json, integrity, attempts, next_retry_at FROM "
                                   "cloud_audit_queue ORDER BY created_at, id");
    while (*stmt->step()) {
      // Row lists its strings before attempts, while the query returns attempts as column 4 and
      // next_retry_at as column 5. That is why text(5) comes before int64(4).
      out.push_back(Row{*stmt->text(0), *stmt->text(1), *stmt->text(2), *stmt->text(3), *stmt->text(5),
                        *stmt->int64(4)});
    }
    return out;
  }
};

TEST_F(AuditTest, EventsAreSignedWithTheInstallationKey) {
  // The members are given out of order on purpose. The stored text has them sorted at both levels,
  // and the signature is computed over exactly that text.
  const Json event = {{"rule", "force-push"}, {"deviceId", "dev-1"}, {"detail", {{"b", 2}, {"a", 1}}}};
  ASSERT_TRUE(client->audit_enqueue("org-1", event));
  const auto key = secrets->get("cloud/audit-key");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->starts_with("ak-"));
  // Three characters for the "ak-" prefix and 36 after it.
  EXPECT_EQ(key->size(), 39u);
  auto queued = rows();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(queued[0].id.starts_with("aq-"));
  EXPECT_EQ(queued[0].event_json, R"({"detail":{"a":1,"b":2},"deviceId":"dev-1","rule":"force-push"})");
  EXPECT_EQ(queued[0].integrity, reference_hmac(*key, queued[0].event_json));
  EXPECT_EQ(queued[0].attempts, 0);
  // The key is made once.
  ASSERT_TRUE(client->audit_enqueue("org-1", event));
  EXPECT_EQ(secrets->get("cloud/audit-key"), key);
}

TEST_F(AuditTest, FlushWithoutSessionTouchesNothing) {
  ASSERT_TRUE(client->audit_enqueue("org-1", {{"e", 1}}));
  auto counts = client->audit_flush();
  ASSERT_TRUE(counts);
  // Having no session is not an error: all counts are zero and the row waits for a later flush.
  EXPECT_EQ(*counts, AuditFlushCounts{});
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AuditTest, BatchesPerOrganisationWithSignaturesAndTamperedRowsDropped) {
  sign_in_as();
  ASSERT_TRUE(client->audit_enqueue("org-b", {{"n", 1}, {"integrity", "forged"}}));
  ASSERT_TRUE(client->audit_enqueue("org-a", {{"n", 2}}));
  ASSERT_TRUE(client->audit_enqueue("org-a", {{"n", 3}}));
  // Changes the text but leaves the old signature in place, so this row fails the check at flush
  // time.
  exec("UPDATE cloud_audit_queue SET event_json = '{\"n\":99}' WHERE event_json = '{\"n\":3}'");
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) { return Reply::json(202, {{"accepted", true}}); });
  kovra_testing::LogCapture logs;
  auto counts = client->audit_flush();
  ASSERT_TRUE(counts) << counts.error().debug_string();
  // Three rows were queued: two are sent and the altered one is dropped. The dropped row is
  // deleted as well, which is why the table ends up empty.
  EXPECT_EQ(*counts, (AuditFlushCounts{2, 0, 0, 1}));
  EXPECT_TRUE(rows().empty());
  auto sent = cloud.requests_to("/v1/audit/batch");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
  const Json first = sent[0].json();
  const Json second = sent[1].json();
  // org-b was queued first but org-a is sent first, so batches do not follow the order in which
  // events were enqueued.
  EXPECT_EQ(first["orgId"], "org-a");
  EXPECT_EQ(second["orgId"], "org-b");
  const std::string key = *secrets->get("cloud/audit-key");
  ASSERT_EQ(first["events"].size(), 1u);
  EXPECT_EQ(first["events"][0]["n"], 2);
  EXPECT_EQ(first["events"][0]["integrity"], reference_hmac(key, R"({"n":2})"));
  // The event's own "integrity" member is replaced by the signature.
  EXPECT_EQ(second["events"][0]["integrity"], reference_hmac(key, R"({"integrity":"forged","n":1})"));
  auto warnings = logs.messages(git_domain::log::Level::Warning);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "audit queue row failed integrity re-check; dropped"), 1);
}

TEST_F(AuditTest, RefusedBatchIsRetriedWithGrowingDelays) {
  sign_in_as();
  ASSERT_TRUE(client->audit_enqueue("org-1", {{"e", 1}}));
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  // Drives the queue directly because its flush takes the current time as an argument, which lets
  // the test step through hours of delays without waiting.
  auto queue = cloud_sync::audit::AuditQueue(store->clone());
  const std::string key = *secrets->get("cloud/audit-key");
  // The delay starts at 120 seconds and doubles after each failure until it is capped: the sixth
  // would be 3840 and becomes 3600.
  const std::vector<std::uint64_t> expected_delays = {120, 240, 480, 960, 1920, 3600, 3600};
  // Falls in the year 2096, well after the real time at which the row was enqueued, so the row is
  // due in the first round.
  std::uint64_t now = 4'000'000'000ULL;
  for (std::size_t i = 0; i < expected_delays.size(); ++i) {
    const std::string stamp = git_domain::time::format_iso8601(now);
    auto counts = queue.flush(client->transport(), "https://api.kovra.cloud", "tok-1", key, stamp);
    ASSERT_TRUE(counts);
    // A 401 goes into the second count, while the 302 in a later test goes into the third.
    EXPECT_EQ(*counts, (AuditFlushCounts{0, 1, 0, 0})) << i;
    auto row = rows().at(0);
    EXPECT_EQ(row.attempts, static_cast<std::int64_t>(i + 1));
    // In the first round the retry moves to 4000000120. A flush at 4000000119 leaves the row
    // alone, and the next round at exactly 4000000120 picks it up.
    EXPECT_EQ(row.next_retry_at, git_domain::time::format_iso8601(now + expected_delays[i])) << i;
    // Not due yet one second before.
    auto early = queue.flush(client->transport(), "https://api.kovra.cloud", "tok-1", key,
                             git_domain::time::format_iso8601(now + expected_delays[i] - 1));
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, AuditFlushCounts{});
    now += expected_delays[i];
  }
  // Doubling 120 forty times would not fit in 32 bits, so the cap has to hold for large attempt
  // counts too.
  EXPECT_EQ(cloud_sync::audit::retry_delay_seconds(40), 3600u);
}

TEST_F(AuditTest, EventsThatAreNotObjectsStillTravelSigned) {
  sign_in_as();
  ASSERT_TRUE(client->audit_enqueue("org-1", Json::array({1, 2})));
  const std::string key = *secrets->get("cloud/audit-key");
  // Inserted by hand because audit_enqueue takes a Json value and could not store this text. The
  // signature is valid, so the row passes the check, and its date in 2000 puts it ahead of the
  // enqueued array.
  exec("INSERT INTO cloud_audit_queue (id, org_id, event_json, integrity, created_at, attempts, next_retry_at) "
       "VALUES ('aq-x', 'org-1', 'not json', '" + reference_hmac(key, "not json") + "', '2000-01-01T00:00:00Z', 0, "
       "'2000-01-01T00:00:00Z')");
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto counts = client->audit_flush();
  ASSERT_TRUE(counts) << counts.error().debug_string();
  EXPECT_EQ(counts->sent, 2u);
  const Json events = cloud.requests_to("/v1/audit/batch").at(0).json()["events"];
  // Neither text is an object that could take an "integrity" member, so each travels as an object
  // holding only its signature.
  EXPECT_EQ(events[0], (Json{{"integrity", reference_hmac(key, "not json")}}));
  EXPECT_EQ(events[1], (Json{{"integrity", reference_hmac(key, "[1,2]")}}));
}

TEST_F(AuditTest, NonSuccessStatusCountsAsFailed) {
  sign_in_as();
  ASSERT_TRUE(client->audit_enqueue("org-1", {{"e", 1}}));
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) { return Reply::json(302, Json::object()); });
  auto counts = client->audit_flush();
  ASSERT_TRUE(counts);
  // A redirect status is neither acceptance nor a 401, so it has a count of its own. The row stays
  // queued and its attempts still go up.
  EXPECT_EQ(*counts, (AuditFlushCounts{0, 0, 1, 0}));
  EXPECT_EQ(rows().at(0).attempts, 1);
}

TEST_F(AuditTest, AtMostOneHundredOldestRowsPerFlush) {
  sign_in_as();
  // Nothing has been enqueued through the client yet, so the key is requested from the client
  // instead of being read from the secret store.
  const std::string key = *client->audit_key();
  {
    // Lock and transaction end with this block, before audit_flush needs the same store.
    auto guard = store->lock();
    auto tx = app_store::Transaction::begin(**guard, app_store::Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 150; ++i) {
      const std::string event = Json{{"i", i}}.dump();
      // ?4 fills both created_at and next_retry_at with a time in 1970, so all rows are due. The
      // times are one second apart because ids alone would sort wrongly as text, with "aq-10"
      // before "aq-2".
      ASSERT_TRUE(app_store::run(**guard,
                                 "INSERT INTO cloud_audit_queue (id, org_id, event_json, integrity, created_at, "
                                 "attempts, next_retry_at) VALUES (?1, 'org-1', ?2, ?3, ?4, 0, ?4)",
                                 "aq-" + std::to_string(i), event, reference_hmac(key, event),
                                 git_domain::time::format_iso8601(1'000'000 + static_cast<std::uint64_t>(i))));
    }
    ASSERT_TRUE(tx->commit());
  }
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto counts = client->audit_flush();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->sent, 100u);
  auto sent = cloud.requests_to("/v1/audit/batch");
  // One organisation and at most 100 rows make a single request, holding events 0 to 99. The other
  // 50 remain pending.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["events"][0]["i"], 0);
  EXPECT_EQ(sent[0].json()["events"][99]["i"], 99);
  auto status = client->cloud_status();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["auditQueuePending"], 50);
}

TEST_F(AuditTest, PendingCountIncludesRowsNotYetDue) {
  ASSERT_TRUE(client->audit_enqueue("org-1", {{"e", 1}}));
  ASSERT_TRUE(client->audit_enqueue("org-1", {{"e", 2}}));
  // Moves both rows far into the future. The pending count must still be 2, since it measures what
  // is waiting and not what could be sent now.
  exec("UPDATE cloud_audit_queue SET next_retry_at = '2999-01-01T00:00:00Z'");
  EXPECT_EQ(*cloud_sync::audit::AuditQueue(store->clone()).pending_count(), 2u);
}

}  // namespace
