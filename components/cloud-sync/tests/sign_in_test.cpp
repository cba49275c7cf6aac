/*
 * Runs the device sign-in against a scripted cloud: a start asks for a device code, polls trade
 * that code for a session, and the approval link is handed to an opener in between. The client
 * holds one waiting attempt, matched by attempt id and, when polling, by device code too. Much of
 * the file checks what fills, replaces or empties that slot. A test registers its answers before
 * the client call that needs them, and a later registration for the same path takes over. An
 * approved session ends up in the secret store, and the device id in the settings.
 */
#include <gtest/gtest.h>

#include "cloud_fixture.hpp"

using namespace cloud_test;

namespace {

// The host has to lie under kovra.cloud, or the start call refuses the link.
constexpr const char* kLink = "https://app.kovra.cloud/device/authorize#code=ABCD-EFGH";

class SignInTest : public CloudFixture {
 protected:
  void serve_device_code(const std::string& device_code = "dc-1", const std::string& link = kLink) {
    // Captures by value because the handler runs after this helper has returned and its arguments
    // are gone.
    cloud.on("POST", "/v1/device/code", [=](const SeenRequest&) {
      return Reply::json(200, {{"deviceCode", device_code},
                               {"verificationUri", link},
                               {"userCode", "ABCD-EFGH"},
                               {"interval", 5}});
    });
  }
  void serve_token(const Json& answer) {
    cloud.on("POST", "/v1/device/token", [=](const SeenRequest&) { return Reply::json(200, answer); });
  }
  void start(const std::string& attempt = "attempt-1") {
    auto started = client->sign_in_start(attempt, "laptop");
    // A fatal assertion in a helper leaves only the helper, so the calling test runs on after a
    // failed start.
    ASSERT_TRUE(started) << started.error().debug_string();
  }
  // Cancelled, replaced, finished and mismatched attempts all give this same error.
  void expect_superseded(const git_domain::Result<Json>& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "KVR-CLOUD-0510");
    EXPECT_EQ(result.error().what_happened(), "this sign-in attempt was cancelled or replaced by a newer one");
  }
};

TEST_F(SignInTest, StartSendsTheInstallationIdentityAndKeepsIt) {
  serve_device_code();
  // The trailing space is deliberate: the name must reach the service untrimmed.
  auto started = client->sign_in_start("attempt-1", "my laptop ");
  ASSERT_TRUE(started) << started.error().debug_string();
  EXPECT_EQ((*started)["userCode"], "ABCD-EFGH");  // answer passed through
  const auto installation = setting("cloud", "installationId");
  ASSERT_TRUE(installation);
  // The identity is 32 lowercase hex digits, created by the first start and reused by the second.
  EXPECT_EQ(installation->size(), 32u);
  EXPECT_EQ(installation->find_first_not_of("0123456789abcdef"), std::string::npos);
  start("attempt-2");
  auto sent = cloud.requests_to("/v1/device/code");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json(), (Json{{"deviceName", "my laptop "}, {"installationId", *installation}, {"platform", "linux"}}));
  EXPECT_EQ(sent[1].json()["installationId"], *installation);
  EXPECT_FALSE(sent[0].has_header("authorization"));
}

TEST_F(SignInTest, DeviceNameThatIsNotUtf8IsSentReplacedInsteadOfFailing) {
  serve_device_code();
  // 0xff cannot occur in UTF-8, so it is replaced by U+FFFD, the bytes ef bf bd, before the JSON
  // is built.
  ASSERT_TRUE(client->sign_in_start("attempt-1", "lap\xfftop"));
  EXPECT_EQ(cloud.requests_to("/v1/device/code")[0].json()["deviceName"], "lap\xef\xbf\xbdtop");
}

TEST_F(SignInTest, CorruptInstallationIdentitySendsNothing) {
  serve_device_code();
  // All fifteen characters are valid hex digits, so it is the length that makes this identity
  // corrupt.
  ASSERT_TRUE(client->setting_set("cloud", "installationId", std::string(15, 'a')));
  auto started = client->sign_in_start("attempt-1", "laptop");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().what_happened(), "the local installation identity is corrupt; no sign-in request was sent");
  EXPECT_TRUE(cloud.requests().empty());
  // The opener would succeed, so the error shows that the failed start left no attempt waiting.
  auto opened = client->with_handoff_url_inner(std::nullopt, [](const std::string&) { return cloud_sync::sync::OpenerOutcome(); });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().what_happened(), "there is no sign-in waiting to be approved");
}

TEST_F(SignInTest, AttemptIdsAreCheckedBeforeAnything) {
  serve_device_code();
  // Seven characters, a dot, and 129 characters are refused; the starts at the end show that
  // lengths 8 and 128 are still accepted.
  for (const std::string& bad : std::vector<std::string>{"1234567", "attempt.1", std::string(129, 'a')}) {
    auto started = client->sign_in_start(bad, "laptop");
    ASSERT_FALSE(started) << bad;
    EXPECT_EQ(started.error().what_happened(), "the sign-in attempt id is not a valid opaque identifier");
  }
  EXPECT_TRUE(cloud.requests().empty());
  start("12345678");
  start(std::string(128, 'b'));
}

TEST_F(SignInTest, ApprovalLinkOutsideTheServiceIsRefusedAndForgotten) {
  serve_device_code("dc-1", "https://evil.example/device/authorize#code=ABCD-EFGH");
  auto started = client->sign_in_start("attempt-1", "laptop");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().what_happened(),
            "the approval link this deployment returned is not one this app will open: it must use an owned kovra.cloud "
            "host");
  EXPECT_FALSE(client->cancel_sign_in("attempt-1"));  // slot already empty
  // Replaces the earlier answer with one lacking verificationUri, which is reported as not being
  // https instead of as a foreign host.
  cloud.on("POST", "/v1/device/code", [](const SeenRequest&) { return Reply::json(200, {{"deviceCode", "dc"}}); });
  auto missing = client->sign_in_start("attempt-2", "laptop");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what_happened(),
            "the approval link this deployment returned is not one this app will open: it must be an https URL");
}

// An empty status means the field is left out of the answer, which counts as still waiting.
struct PollCase {
  std::string status;
  bool keeps_attempt;
};

TEST_F(SignInTest, PollAnswersDecideWhetherTheAttemptStays) {
  const std::vector<PollCase> cases = {
      {"pending", true}, {"slow_down", true}, {"", true}, {"expired", false}, {"denied", false}};
  for (const auto& c : cases) {
    serve_device_code();
    // Each round starts again under the same id, because the expired and denied rounds leave the
    // slot empty.
    start();
    Json answer = c.status.empty() ? Json{{"interval", 10}} : Json{{"status", c.status}, {"interval", 10}};
    serve_token(answer);
    auto polled = client->sign_in_poll("attempt-1", "dc-1", "laptop");
    ASSERT_TRUE(polled) << c.status << polled.error().debug_string();
    EXPECT_EQ(*polled, answer) << c.status;
    // The second poll reveals whether the slot survived the first: still answered for pending,
    // superseded for denied.
    auto again = client->sign_in_poll("attempt-1", "dc-1", "laptop");
    if (c.keeps_attempt) {
      EXPECT_TRUE(again) << c.status;
    } else {
      expect_superseded(again);
    }
    EXPECT_EQ(secrets->get("cloud/session"), std::nullopt) << c.status;
  }
  EXPECT_EQ(cloud.requests_to("/v1/device/token")[0].json(), (Json{{"deviceCode", "dc-1"}, {"deviceName", "laptop"}}));
}

TEST_F(SignInTest, ApprovedAnswerStoresTheSessionOnce) {
  serve_device_code();
  start();
  const Json approved = session_answer("u-7", "dev-7", "tok-7", "ref-7");
  serve_token(approved);
  auto polled = client->sign_in_poll("attempt-1", "dc-1", "laptop");
  ASSERT_TRUE(polled) << polled.error().debug_string();
  // The caller gets the approval without its two tokens. Searching the dumped text as well catches
  // a token left in a nested field.
  Json expected = approved;
  expected.erase("sessionToken");
  expected.erase("refreshToken");
  EXPECT_EQ(*polled, expected);
  EXPECT_EQ(polled->dump().find("tok-7"), std::string::npos);
  EXPECT_EQ(polled->dump().find("ref-7"), std::string::npos);
  EXPECT_EQ(stored_session()->session_token, "tok-7");
  EXPECT_EQ(setting("cloud", "deviceId"), "dev-7");
  // Approval uses up the attempt, so this poll is refused locally and the request count stays at
  // one.
  expect_superseded(client->sign_in_poll("attempt-1", "dc-1", "laptop"));
  EXPECT_EQ(cloud.requests_to("/v1/device/token").size(), 1u);
}

TEST_F(SignInTest, InvalidApprovalEmptiesTheAttemptAndStoresNothing) {
  serve_device_code();
  start();
  Json approved = session_answer("u-7", "dev-7", "tok-7", "ref-7");
  approved.erase("sessionToken");
  serve_token(approved);
  auto polled = client->sign_in_poll("attempt-1", "dc-1", "laptop");
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().what_happened(), "the approved sign-in carried no session token");
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
  // The failed approval also used up the attempt, so polling again cannot recover it; a new start
  // is needed.
  expect_superseded(client->sign_in_poll("attempt-1", "dc-1", "laptop"));
}

TEST_F(SignInTest, NewerAttemptReplacesTheOlderOne) {
  serve_device_code();
  start("attempt-A");
  start("attempt-B");
  serve_token({{"status", "pending"}});
  expect_superseded(client->sign_in_poll("attempt-A", "dc-1", "laptop"));
  // The right attempt id with another device code is refused as well, and neither mismatch reaches
  // the service.
  expect_superseded(client->sign_in_poll("attempt-B", "other-code", "laptop"));
  EXPECT_TRUE(cloud.requests_to("/v1/device/token").empty());
  EXPECT_TRUE(client->sign_in_poll("attempt-B", "dc-1", "laptop"));
  // Cancelling with a stale id returns false and leaves attempt-B in place.
  EXPECT_FALSE(client->cancel_sign_in("attempt-A"));
  EXPECT_TRUE(client->cancel_sign_in("attempt-B"));
  expect_superseded(client->sign_in_poll("attempt-B", "dc-1", "laptop"));
}

TEST_F(SignInTest, LateStartAnswerForAReplacedAttemptFails) {
  cloud.on("POST", "/v1/device/code", [this](const SeenRequest& r) {
    if (r.json()["deviceName"] == "first") {
      // While the first start waits for its answer a second one begins.
      std::thread([this] { (void)client->sign_in_start("attempt-B", "second"); }).join();
    }
    // The code is derived from the device name, giving dc-first and dc-second. The later poll with
    // dc-second shows that the late answer did not overwrite attempt-B.
    return Reply::json(200, {{"deviceCode", "dc-" + r.json()["deviceName"].get<std::string>()}, {"verificationUri", kLink}});
  });
  expect_superseded(client->sign_in_start("attempt-A", "first"));
  serve_token({{"status", "pending"}});
  EXPECT_TRUE(client->sign_in_poll("attempt-B", "dc-second", "laptop"));
}

TEST_F(SignInTest, ApprovalPageOpensOnlyForTheWaitingAttempt) {
  serve_device_code();
  start("attempt-1");
  std::vector<std::string> opened;
  auto opener = [&opened](const std::string& link) -> cloud_sync::sync::OpenerOutcome {
    opened.push_back(link);
    return {};
  };
  // With nullopt the link of whichever attempt is waiting is opened; a given id must match it.
  auto result = client->with_handoff_url_inner(std::nullopt, opener);
  // Two layers: the outer result says whether a link could be offered, the inner one whether the
  // opener managed to open it.
  ASSERT_TRUE(result && *result);
  auto wrong = client->with_handoff_url_inner(std::string_view("attempt-2"), opener);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().what_happened(), "this sign-in attempt was cancelled or replaced by a newer one");
  auto failing = client->with_handoff_url_inner(std::string_view("attempt-1"), [](const std::string&) {
    return cloud_sync::sync::OpenerOutcome(std::unexpected(std::string("no browser")));
  });
  // An opener failure stays in the inner layer, so the outer result still succeeds.
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->error(), "no browser");
  // One entry proves that the mismatched attempt never reached the opener; the failing call used
  // its own.
  EXPECT_EQ(opened, std::vector<std::string>{kLink});
}

TEST_F(SignInTest, ApprovalPageBeforeTheStartAnswerHasNoLink) {
  cloud.on("POST", "/v1/device/code", [this](const SeenRequest&) {
    std::optional<git_domain::Result<cloud_sync::sync::OpenerOutcome>> early;
    // Runs while the start request is unanswered: the attempt already holds the slot but has no
    // link, which gives a different message from having no attempt. The join makes the
    // by-reference capture valid and fills early before it is read.
    std::thread([&] {
      early = client->with_handoff_url_inner(std::nullopt, [](const std::string&) { return cloud_sync::sync::OpenerOutcome(); });
    }).join();
    EXPECT_FALSE(*early);
    // EXPECT_FALSE does not stop the test, and error() may not be called on a successful result.
    if (!*early) {
      EXPECT_EQ(early->error().what_happened(), "the sign-in has no approval link yet");
    }
    return Reply::json(200, {{"deviceCode", "dc-1"}, {"verificationUri", kLink}});
  });
  start();
}

}  // namespace
