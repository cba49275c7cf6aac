/*
 * Checks how a session is stored, validated, refreshed and guarded against other processes. A
 * session is spread over two places, a credential in the secret store and rows in the settings
 * table, and many tests make one of them fail to see that the two never end up disagreeing. SQL
 * triggers provoke the database failures, and flags on the fake secret store provoke the others.
 * Refresh tests sign in with a chosen expiry, install a refresh route and look at what remains
 * stored. The lock tests fork a child or start a thread that competes for the session lock.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>

#include "cloud_fixture.hpp"

using namespace cloud_test;
using cloud_sync::sync::CloudSync;

namespace {

class SessionStorageTest : public CloudFixture {};

// The credential holds the tokens and ids, and the settings hold the profile, the device id and
// the expiry times. The refresh expiry is kept in both places and must be equal.
TEST_F(SessionStorageTest, ApprovedSignInIsStoredAsCredentialAndSettings) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1");
  auto credential = secrets->get("cloud/session");
  ASSERT_TRUE(credential);
  EXPECT_EQ(Json::parse(*credential),
            (Json{{"sessionToken", "tok-1"}, {"refreshToken", "ref-1"}, {"userId", "u-1"}, {"deviceId", "dev-1"},
                  {"refreshExpiresAt", *setting("cloud", "refreshExpiresAt")}}));
  EXPECT_EQ(setting("cloud", "deviceId"), "dev-1");
  EXPECT_EQ(Json::parse(*setting("cloud", "profile")),
            (Json{{"displayName", "Ada"}, {"email", "u-1@example.org"}, {"userId", "u-1"}}));
  EXPECT_TRUE(setting("cloud", "sessionExpiresAt"));
  // The tokens live only in the secret store, never in the database.
  auto guard = store->lock();
  // Searches the rows of all groups, not only the cloud group. The statement is declared after the
  // guard, so it is destroyed before the lock is released.
  auto stmt = app_store::prepare(**guard, "SELECT COUNT(*) FROM settings WHERE value LIKE '%tok-1%' OR value LIKE '%ref-1%'");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->int64(0), 0);
}

// When the settings cannot be written, the earlier state must come back completely: the old
// credential, each row with its own source, and no row where there was none before.
TEST_F(SessionStorageTest, FailedSettingsBatchPutsThePriorSessionBack) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1");
  // Both prior values are captured before the failing write, to be compared with what the rollback
  // leaves.
  const auto prior_credential = secrets->get("cloud/session");
  // A prior row with its own source, and one key without a row.
  exec("UPDATE settings SET source = 'imported' WHERE group_id = 'cloud' AND key = 'profile';"
       "DELETE FROM settings WHERE group_id = 'cloud' AND key = 'refreshExpiresAt';");
  const auto prior_profile = setting("cloud", "profile");
  // The trigger refuses only the value dev-9. Writing dev-1 back is still allowed, so the restore
  // can succeed.
  exec("CREATE TRIGGER refuse_device BEFORE UPDATE ON settings WHEN NEW.key = 'deviceId' AND NEW.value = 'dev-9' "
       "BEGIN SELECT RAISE(ABORT, 'device row is read-only'); END;");
  // The second argument names the operation and appears in the validation messages.
  auto approved = CloudSync::validated_session_state(session_answer("u-1", "dev-9", "tok-9", "ref-9"), "session refresh");
  ASSERT_TRUE(approved);
  auto stored = client->persist_approved_sign_in(*approved);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(stored.error().what_happened(), "cannot write cloud account setting: device row is read-only");
  EXPECT_EQ(secrets->get("cloud/session"), prior_credential);
  EXPECT_EQ(setting("cloud", "profile"), prior_profile);
  // This row was deleted before the attempt, so restoring means leaving it absent.
  EXPECT_EQ(setting("cloud", "refreshExpiresAt"), std::nullopt);
  auto guard = store->lock();
  auto stmt = app_store::prepare(**guard, "SELECT source FROM settings WHERE group_id='cloud' AND key='profile'");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "imported");
}

// Here the restore fails as well as the write. Old tokens beside half-changed settings would be
// inconsistent, so the credential is removed and the error tells both what was done and why.
TEST_F(SessionStorageTest, SettingsThatCannotBeRestoredTakeTheCredentialWithThem) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1");
  // Without a condition on the value, the trigger refuses every update of the device row,
  // including the one that would put the old value back.
  exec("CREATE TRIGGER refuse_device BEFORE UPDATE ON settings WHEN NEW.key = 'deviceId' "
       "BEGIN SELECT RAISE(ABORT, 'device row is read-only'); END;");
  auto approved = CloudSync::validated_session_state(session_answer("u-1", "dev-1", "tok-9", "ref-9"), "session refresh");
  auto stored = client->persist_approved_sign_in(*approved);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().what_happened(),
            "the sign-in was not saved; local account settings could not be returned to their prior state, so the "
            "stored credential was removed: cannot restore cloud account setting: device row is read-only");
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
}

// With no earlier session there is nothing to put back, so a failed save must leave neither a
// credential nor any of the four rows. The trigger watches inserts, as no device row exists yet.
TEST_F(SessionStorageTest, FailedSettingsBatchWithoutPriorSessionLeavesNone) {
  exec("CREATE TRIGGER refuse_device BEFORE INSERT ON settings WHEN NEW.key = 'deviceId' "
       "BEGIN SELECT RAISE(ABORT, 'no device rows'); END;");
  auto approved = CloudSync::validated_session_state(session_answer("u-1", "dev-1", "t", "r"), "approved sign-in");
  ASSERT_TRUE(approved);
  ASSERT_FALSE(client->persist_approved_sign_in(*approved));
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
  for (auto key : {"profile", "sessionExpiresAt", "refreshExpiresAt", "deviceId"}) {
    EXPECT_EQ(setting("cloud", key), std::nullopt) << key;
  }
}

// A credential write that failed and left the old credential intact needs no cleanup. The count of
// zero deletions proves that none was tried, since a deletion here would sign the user out for
// nothing.
TEST_F(SessionStorageTest, FailedCredentialWriteThatChangedNothingOnlyReportsIt) {
  sign_in_as();
  const auto prior = secrets->get("cloud/session");
  secrets->fail_store = true;
  auto approved = CloudSync::validated_session_state(session_answer("u-1", "dev-1", "t2", "r2"), "approved sign-in");
  auto stored = client->persist_approved_sign_in(*approved);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().what_happened(), "secret store write refused");
  EXPECT_EQ(secrets->delete_calls, 0);
  EXPECT_EQ(secrets->get("cloud/session"), prior);
  EXPECT_EQ(setting("cloud", "deviceId"), "dev-1");
}

// Refusing the deletion of one row must keep the others too, otherwise a profile could vanish
// while its device id stays.
TEST_F(SessionStorageTest, ClearingSettingsIsOneTransaction) {
  sign_in_as();
  exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON settings WHEN OLD.key = 'deviceId' "
       "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  auto cleared = client->clear_session_settings_batch();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().what_happened(), "cannot clear cloud account setting: kept");
  EXPECT_TRUE(setting("cloud", "profile"));
  EXPECT_TRUE(setting("cloud", "sessionExpiresAt"));
  exec("DROP TRIGGER refuse_delete");
  ASSERT_TRUE(client->clear_session_settings_batch());
  EXPECT_EQ(setting("cloud", "profile"), std::nullopt);
  // Clearing again with no rows left is a success, so callers need not check first.
  EXPECT_TRUE(client->clear_session_settings_batch());
}

// The four texts are a missing refresh token, a repeated member, text that is no JSON and a token
// of the wrong type. The repeated member needs its own check, because an ordinary parse accepts it
// silently. The damaged credential is reported and left in place, not deleted.
TEST_F(SessionStorageTest, CorruptCredentialIsReportedAndKept) {
  for (const std::string text : {R"({"sessionToken":"a","userId":"u"})", R"({"sessionToken":"a","sessionToken":"b",
       "refreshToken":"r","userId":"u"})", "nope", R"({"sessionToken":1,"refreshToken":"r","userId":"u"})"}) {
    secrets->put("cloud/session", text);
    auto s = client->session();
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().code(), "KVR-CLOUD-0510");
    EXPECT_TRUE(s.error().what_happened().starts_with("corrupt stored session: ")) << s.error().what_happened();
    EXPECT_EQ(secrets->get("cloud/session"), text);
  }
  // A null device id reads as none, and an unknown member is ignored.
  secrets->put("cloud/session", R"({"sessionToken":"a","refreshToken":"r","userId":"u","deviceId":null,"x":1})");
  auto s = client->session();
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->device_id, std::nullopt);
}

// The change is applied to an otherwise valid answer, so the message can only come from that one
// defect.
struct ValidationCase {
  std::string name;
  std::function<void(Json&)> change;
  std::string message;
};

// An answer must be complete before any of it is stored. The refresh expiry has to be strictly
// later than the session expiry: setting the two equal is already refused.
TEST(ValidatedSessionState, RefusesIncompleteOrInconsistentAnswers) {
  const std::vector<ValidationCase> cases = {
      {"empty user id", [](Json& a) { a["user"]["id"] = ""; }, "the session refresh carried no user id"},
      {"no email", [](Json& a) { a["user"].erase("email"); }, "the session refresh carried no email address"},
      {"numeric name", [](Json& a) { a["user"]["displayName"] = 5; },
       "the session refresh carried an invalid display name"},
      {"no device", [](Json& a) { a.erase("deviceId"); }, "the session refresh carried no device id"},
      {"expired", [](Json& a) { a["expiresAt"] = iso_in(-5); }, "the session refresh carried an expired session"},
      {"refresh expiry not later", [](Json& a) { a["refreshExpiresAt"] = a["expiresAt"]; },
       "the session refresh carried an invalid refresh-token expiry"},
  };
  for (const auto& c : cases) {
    // Built anew for each row so that defects do not add up.
    Json answer = session_answer("u", "d", "t", "r");
    c.change(answer);
    auto v = CloudSync::validated_session_state(answer, "session refresh");
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().what_happened(), c.message) << c.name;
  }
  // Tokens are opaque, so one made of blanks is accepted and not trimmed. A null display name
  // becomes an empty one, whereas the numeric name in the table is refused.
  Json spaces = session_answer("u", "d", "t", "r");
  spaces["sessionToken"] = "   ";
  spaces["user"]["displayName"] = nullptr;
  auto ok = CloudSync::validated_session_state(spaces, "session refresh");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->session.session_token, "   ");
  EXPECT_EQ(ok->profile, R"({"displayName":"","email":"u@example.org","userId":"u"})");
}

class RefreshTest : public CloudFixture {};

// The window includes its edge: with 301 seconds left nothing is sent, with 300 left one refresh
// goes out.
TEST_F(RefreshTest, DueExactlyWithinThreeHundredSeconds) {
  sign_in_as();
  serve_refresh();
  // One second outside the window is only outside while the clock's second
  // does not change between writing the expiry and the check, so both are
  // made right after a second begins.
  for (const auto second = cloud_sync::sync::now_epoch(); cloud_sync::sync::now_epoch() == second;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(client->setting_set("cloud", "sessionExpiresAt", iso_in(301)));
  // A refresh that is not due yet reports success.
  ASSERT_TRUE(client->refresh_session());
  EXPECT_TRUE(cloud.requests_to("/v1/session/refresh").empty());
  ASSERT_TRUE(client->setting_set("cloud", "sessionExpiresAt", iso_in(300)));
  ASSERT_TRUE(client->refresh_session());
  auto sent = cloud.requests_to("/v1/session/refresh");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"refreshToken", "ref-1"}}));
  // The refresh token in the body is what identifies the session, so the session token is not sent
  // along.
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_EQ(stored_session()->session_token, "tok-2");
  EXPECT_EQ(stored_session()->refresh_token, "ref-2");
  // The transport records the origin the client asked for, although the request itself arrived at
  // the loopback server.
  EXPECT_EQ(transport->origins().back(), "https://api.kovra.cloud");
}

// An expiry that cannot be read counts as due, so a damaged row costs an extra request and does
// not leave an old token in use.
TEST_F(RefreshTest, MissingExpiryRefreshesEveryTime) {
  sign_in_as();
  serve_refresh();
  ASSERT_TRUE(client->setting_set("cloud", "sessionExpiresAt", std::string("garbage")));
  ASSERT_TRUE(client->refresh_session());
  EXPECT_EQ(cloud.requests_to("/v1/session/refresh").size(), 1u);
}

// The final 10 puts the expiry inside the 300-second window, so the refresh is attempted at once.
// A 401 to the refresh itself is reported, but neither the credential nor the settings are
// touched.
TEST_F(RefreshTest, RefusedRefreshKeepsTheSession) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 10);
  cloud.on("POST", "/v1/session/refresh", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto refreshed = client->refresh_session();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().code(), "KVR-CLOUD-0401");
  EXPECT_EQ(stored_session()->session_token, "tok-1");
  EXPECT_TRUE(setting("cloud", "profile"));
}

// The service has accepted the refresh, yet its answer names dev-2 and cannot be stored for dev-1.
// The old credential is not kept either; both it and the settings are removed.
TEST_F(RefreshTest, AnswerForAnotherDeviceRemovesTheSpentSession) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 10);
  serve_refresh("u-1", "dev-2");
  auto refreshed = client->refresh_session();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().what_happened(), "the session refresh belongs to a different device");
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
  EXPECT_EQ(setting("cloud", "profile"), std::nullopt);
}

// A stored session without a device id cannot match the device in any valid answer, which must
// carry one, so it ends like a mismatch. No expiry is stored here, and that makes the refresh due.
TEST_F(RefreshTest, SessionWithoutDeviceCanNeverBeRefreshed) {
  secrets->put("cloud/session", R"({"sessionToken":"t","refreshToken":"r","userId":"u-1"})");
  serve_refresh("u-1", "dev-1");
  auto refreshed = client->refresh_session();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().what_happened(), "the session refresh belongs to a different device");
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
}

// The answer belongs to another user, so the credential should go, but the secret store refuses
// the deletion. The error has to name the refused sign-in and the failed removal.
TEST_F(RefreshTest, CleanupFailureNamesBothCauses) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 10);
  serve_refresh("u-2", "dev-1");
  secrets->fail_delete = true;
  auto refreshed = client->refresh_session();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().what_happened(),
            "the refreshed sign-in was refused, but its uncertain stored credential could not be removed: secret store "
            "delete refused");
  EXPECT_EQ(setting("cloud", "profile"), std::nullopt);  // settings still cleared
}

// A 409 with the race code means that someone else has used the refresh token. The client then
// looks at the stored session again, finds tok-x in place of tok-1 and treats the refresh as done.
TEST_F(RefreshTest, RaceWonByAnotherProcessCountsAsRefreshed) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 10);
  cloud.on("POST", "/v1/session/refresh", [this](const SeenRequest&) {
    // The other process stores its rotated session while this request runs.
    secrets->put("cloud/session",
                 R"({"sessionToken":"tok-x","refreshToken":"ref-x","userId":"u-1","deviceId":"dev-1"})");
    return Reply::json(409, {{"code", "KVR-CLOUD-REFRESH-RACE"}});
  });
  ASSERT_TRUE(client->refresh_session());
  EXPECT_EQ(stored_session()->session_token, "tok-x");
}

// The same answer without a changed credential gives the client nothing newer to use. It passes
// the service's code on and keeps ref-1 rather than signing out.
TEST_F(RefreshTest, RaceWithUnchangedTokenIsReportedAndKept) {
  sign_in_as("u-1", "dev-1", "tok-1", "ref-1", 10);
  cloud.on("POST", "/v1/session/refresh",
           [](const SeenRequest&) { return Reply::json(409, {{"code", "KVR-CLOUD-REFRESH-RACE"}}); });
  auto refreshed = client->refresh_session();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().code(), "KVR-CLOUD-REFRESH-RACE");
  EXPECT_EQ(stored_session()->refresh_token, "ref-1");
}

TEST_F(RefreshTest, NoSessionNeedsSignIn) {
  auto refreshed = client->refresh_session();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().code(), "KVR-CLOUD-0401");
}

// The child takes the file lock for 400 ms, and the guard in the parent must wait for it.
TEST_F(CloudFixture, SessionLockFileSerialisesProcesses) {
  ASSERT_TRUE(client->session_lock_path());
  EXPECT_EQ(*client->session_lock_path(), dir.path() / "cloud-session.lock");
  // The pipe lets the child announce that it holds the lock; a fixed delay could let the parent
  // get there first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file itself, because flock belongs to the open file and a shared
    // descriptor would not compete. It leaves through _exit so that the copied test state is not
    // torn down twice; its exit also releases the lock.
    const int fd = ::open((dir.path() / "cloud-session.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::usleep(400'000);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  auto guard = client->session_process_guard();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(guard);
  // The clock starts only after the byte was read, when part of the 400 ms may have passed, so the
  // bound is set lower.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  int status = 0;
  // Reaps the child so that no zombie process is left behind.
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
}

// The lock file is private to its user, and a process that stopped while
// holding it (here: one that holds it and never lets go) makes the others
// fail after a bounded wait instead of hanging.
TEST_F(CloudFixture, SessionLockFileIsPrivateAndItsWaitBounded) {
  const auto path = dir.path() / "cloud-session.lock";
  {
    // A file left world-readable by an older version is tightened.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    // The mode given to open is narrowed by the umask, so the permissions are set explicitly.
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
  }
  { ASSERT_TRUE(client->session_process_guard()); }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  ASSERT_EQ(info.st_mode & 0777, 0600u);
  // With the file gone, the next guard has to create it, and a new file must be private as well.
  std::filesystem::remove(path);
  { ASSERT_TRUE(client->session_process_guard()); }
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  ASSERT_EQ(info.st_mode & 0777, 0600u);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // This child never releases the lock by itself; it sleeps until the parent kills it.
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // A second client on the same store and secrets gets a wait of 300 ms, which keeps the test
  // short.
  cloud_sync::sync::CloudOptions options;
  options.transport = transport;
  options.session_lock_wait = std::chrono::milliseconds(300);
  cloud_sync::sync::CloudSync impatient(store->clone(), secrets, options);
  const auto start = std::chrono::steady_clock::now();
  auto guard = impatient.session_process_guard();
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(child, SIGKILL);
  // The child is killed and reaped before the assertions, because a failing ASSERT returns at once
  // and would leave it sleeping with the lock held.
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().code(), "KVR-CLOUD-0510");
  EXPECT_TRUE(guard.error().what_happened().starts_with(
      "another app process held the desktop session lock for longer than the 300 ms this action waits"))
      << guard.error().what_happened();
  // The lower bound allows 20 ms of timer slack. The upper one is generous for a slow machine and
  // only has to tell a bounded wait from a hang.
  EXPECT_GE(waited, std::chrono::milliseconds(280));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // Once the holder is gone, the lock is free again.
  EXPECT_TRUE(impatient.session_process_guard());
}

// Two clients inside one process must exclude each other just as two processes do.
TEST_F(CloudFixture, TwoClientsShareTheProcessWideSessionLock) {
  auto other = make_client();
  // Written by the waiter and read by this thread while both run, hence atomic.
  std::atomic<bool> second_done{false};
  auto held = client->session_process_guard();
  ASSERT_TRUE(held);
  std::thread waiter([&] {
    auto g = other->session_process_guard();
    second_done = true;
  });
  // Gives the waiter time to reach the lock; if the guards did not exclude each other, it would
  // have finished by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_done);
  { auto release = std::move(*held); }
  // The guard was moved into the block above and destroyed there. Joining while this thread still
  // held it would leave the waiter blocked on the lock.
  waiter.join();
  EXPECT_TRUE(second_done);
}

}  // namespace
