// The cloud account commands behind the real dispatcher, over a real core
// whose cloud client talks to a loopback stand-in for the cloud service.

#include <string>
#include <vector>

#include "service_commands_fixture.hpp"

namespace kovra_desktop_lib::testing {
namespace {

using cloud_test::Reply;
using cloud_test::SeenRequest;

constexpr const char* kLink = "https://app.kovra.cloud/device/authorize#code=ABCD-EFGH";

class CloudCommandsTest : public ServiceCommandsTest {
 protected:
  void SetUp() override { start(); }

  // The handler runs after this function has returned, so it captures the device code by value.
  void serve_device_code(const std::string& device_code = "dc-1") {
    cloud_.on("POST", "/v1/device/code", [=](const SeenRequest&) {
      return Reply::json(200, {{"deviceCode", device_code}, {"verificationUri", kLink}, {"userCode", "ABCD-EFGH"}});
    });
  }
};

// A missing key, a number, a null, an empty object and a boolean each fail in decoding. The
// closing check shows that none of these calls reached the service.
TEST_F(CloudCommandsTest, ArgumentsAreRequiredStrings) {
  expect_invalid_args("cloud_sign_in_start", {{"attemptId", "attempt-0001"}}, "deviceName",
                      "missing required key deviceName");
  expect_invalid_args("cloud_sign_in_start", {{"attemptId", 12345678}, {"deviceName", "laptop"}}, "attemptId");
  expect_invalid_args("cloud_sign_in_poll", {{"attemptId", "attempt-0001"}, {"deviceCode", nullptr}},
                      "deviceCode");
  expect_invalid_args("cloud_sign_in_cancel", Json::object(), "attemptId");
  expect_invalid_args("cloud_account_profile_update", {{"displayName", true}}, "displayName");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudCommandsTest, SignedOutStatusAccountAndSignOut) {
  const Json status = ok("cloud_status");
  EXPECT_EQ(status.at("state"), "signed-out");
  EXPECT_EQ(status.at("note"), "Local Git work never depends on this state; only cloud features degrade.");
  EXPECT_EQ(status.at("requiresReauth"), false);
  const Json& flushed = status.at("auditFlushed");
  for (const char* count : {"corrupt", "failed", "pending", "sent"}) EXPECT_EQ(flushed.at(count), 0) << count;
  // The parsed object keeps the order in which its keys were written, so this compares the order
  // as well as the names, which come alphabetically.
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"auditFlushed", "auditQueuePending", "baseUrl", "capsuleSync",
                                             "lastSyncAt", "note", "requiresReauth", "sessionError", "state"}));

  EXPECT_EQ(call("cloud_account"), Answer::null());

  // Signing out without a session is a success: it reports the session as revoked, with a null
  // remoteError, although no request was sent.
  const Json out = ok("cloud_sign_out");
  EXPECT_EQ(out, Json::parse(R"({"localCredentialCleared":true,"note":"Signed out on this device and the session )"
                             R"(was revoked.","remoteError":null,"remoteSessionRevoked":true})"));
  EXPECT_TRUE(cloud_.requests().empty()) << "nothing to revoke when no session is stored";
}

TEST_F(CloudCommandsTest, SignOutThatCannotReachTheServiceStillSignsOut) {
  sign_in_as();
  // The 503 makes the revocation fail. The local side must still be finished: the stored session
  // is gone, cloud_account answers null, and the failure appears only in remoteError and the note.
  cloud_.on("POST", "/v1/session/logout", [](const SeenRequest&) { return Reply::json(503, {{"error", "down"}}); });
  const Json out = ok("cloud_sign_out");
  EXPECT_EQ(out.at("localCredentialCleared"), true);
  EXPECT_EQ(out.at("remoteSessionRevoked"), false);
  EXPECT_FALSE(out.at("remoteError").get<std::string>().empty());
  EXPECT_TRUE(out.at("note").get<std::string>().starts_with("Signed out on this device. The session could not"));
  EXPECT_FALSE(secrets_->get("cloud/session").has_value());
  EXPECT_EQ(call("cloud_account"), Answer::null());
}

TEST_F(CloudCommandsTest, AnAttemptIdThatIsNotOpaqueIsRefusedBeforeAnythingIsSent) {
  // The service is ready to answer, so an id that slipped past the check would show up among its
  // requests.
  serve_device_code();
  // Three letters are too few, the second id has a blank inside it, and 129 letters are too many.
  for (const std::string& id : {std::string("abc"), std::string("has blank1"), std::string(129, 'a')}) {
    const Json refused = error("cloud_sign_in_start", {{"attemptId", id}, {"deviceName", "laptop"}});
    EXPECT_EQ(refused.at("code"), "KVR-OPERATION-0002") << id;
    EXPECT_EQ(refused.at("whatHappened"), "the sign-in attempt id is not a valid opaque identifier") << id;
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudCommandsTest, StartPassesTheAnswerOnAndCancelForgetsOnlyThePendingAttempt) {
  serve_device_code();
  const Json started = ok("cloud_sign_in_start", {{"attemptId", "attempt-0001"}, {"deviceName", "laptop"}});
  EXPECT_EQ(started.at("deviceCode"), "dc-1");
  EXPECT_EQ(started.at("verificationUri"), kLink);
  EXPECT_EQ(started.at("userCode"), "ABCD-EFGH") << "fields beyond the checked ones are passed on";

  // A cancel whose id does not match answers false and leaves the pending attempt alone, which is
  // why the next cancel, with the right id, can still answer true.
  EXPECT_EQ(call("cloud_sign_in_cancel", {{"attemptId", "attempt-other"}}), Answer::ok("false"));
  EXPECT_EQ(call("cloud_sign_in_cancel", {{"attemptId", "attempt-0001"}}), Answer::ok("true"));
  // The poll carries the device code that was issued, yet it is refused here, without asking the
  // service for a token, because the attempt is no longer pending.
  const Json replaced = error("cloud_sign_in_poll",
                              {{"attemptId", "attempt-0001"}, {"deviceCode", "dc-1"}, {"deviceName", "laptop"}});
  EXPECT_EQ(replaced.at("whatHappened"), "this sign-in attempt was cancelled or replaced by a newer one");
  EXPECT_TRUE(cloud_.requests_to("/v1/device/token").empty());
}

TEST_F(CloudCommandsTest, OpenBrowserOpensThePendingApprovalLinkOnly) {
  // The stub is in place before the first call, so the list read at the end covers the refused
  // call too: the link was opened once, and only after an attempt was pending.
  BrowserStub browser;
  const Json none = error("cloud_sign_in_open_browser");
  EXPECT_EQ(none.at("whatHappened"), "there is no sign-in waiting to be approved");

  serve_device_code();
  ok("cloud_sign_in_start", {{"attemptId", "attempt-0001"}, {"deviceName", "laptop"}});
  EXPECT_EQ(call("cloud_sign_in_open_browser"), Answer::null());
  EXPECT_EQ(browser.opened(), std::vector<std::string>{kLink});
}

TEST_F(CloudCommandsTest, OpenBrowserReportsALauncherThatCannotStart) {
  serve_device_code();
  ok("cloud_sign_in_start", {{"attemptId", "attempt-0001"}, {"deviceName", "laptop"}});
  // Set up after the sign-in has started, so the pending link exists and the launcher is the only
  // thing that can fail.
  BrowserStub missing(BrowserStub::Kind::Missing);
  const Json failed = error("cloud_sign_in_open_browser");
  EXPECT_EQ(failed.at("code"), "KVR-CLOUD-0510");
  EXPECT_TRUE(failed.at("whatHappened").get<std::string>().starts_with("the browser could not be opened: "))
      << failed.dump();
}

TEST_F(CloudCommandsTest, ProfileUpdateChecksTheNameBeforeSendingIt) {
  // Without a session the update ends with an error code of its own, even though the name is
  // valid.
  const Json signed_out = error("cloud_account_profile_update", {{"displayName", "Ada"}});
  EXPECT_EQ(signed_out.at("code"), "KVR-CLOUD-0401");
  sign_in_as();
  // One character over the limit of 64. The name is refused before any request is made, so the
  // service sees nothing even with a session stored.
  const Json too_long = error("cloud_account_profile_update", {{"displayName", std::string(65, 'a')}});
  EXPECT_EQ(too_long.at("whatHappened"), "a display name must be at most 64 characters");
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
