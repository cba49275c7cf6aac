/*
 * Exercises display name normalisation, the cached account profile and AI completion calls against
 * the loopback service. The name tests call the normaliser directly; the others sign in through
 * the fixture, install a route and then inspect the client's result, the requests that arrived and
 * the stored settings. A rename passes through normalisation, a session check and a check of the
 * cached account before anything is sent, and the cache changes only after a matching answer. Both
 * kinds of call answer a refused session with one refresh and one repeat.
 */
#include <gtest/gtest.h>

#include "cloud_fixture.hpp"

using namespace cloud_test;
using cloud_sync::sync::normalize_display_name;

namespace {

struct NameCase {
  std::string name;
  std::string input;
  std::optional<std::string> result;  // none: refused with `message`
  std::string message;
};

// Control characters are judged before trimming, so a leading tab or trailing line feed is refused
// although blanks at the same places are dropped. No-break and ideographic spaces are trimmed like
// blanks, which leaves nothing visible. Combining marks alone do not count as visible either.
TEST(DisplayName, NormalisesTrimsAndRefuses) {
  const std::string visible = "a display name must contain at least one visible character";
  const std::string control = "a display name cannot contain control or formatting characters";
  // Some literals are split after an escape because a hex escape swallows every hex digit that
  // follows: without the split, the d and a of "da" would become part of the escape.
  const std::vector<NameCase> cases = {
      {"blanks trimmed", "  Ada  ", "Ada", ""},
      {"leading tab", "\tAda", std::nullopt, control},
      {"trailing line feed", "Ada\n", std::nullopt, control},
      {"zero width space", "A\xe2\x80\x8b" "da", std::nullopt, control},
      {"byte order mark", "\xef\xbb\xbf" "Ada", std::nullopt, control},
      {"composed", "e\xcc\x81", "\xc3\xa9", ""},
      {"no-break space only", "\xc2\xa0", std::nullopt, visible},
      {"ideographic space only", "\xe3\x80\x80", std::nullopt, visible},
      {"combining marks only", "\xcc\x81\xcc\x81", std::nullopt, visible},
      {"line separator inside", "A\xe2\x80\xa8" "B", "A\xe2\x80\xa8" "B", ""},
      {"64 letters", std::string(64, 'x'), std::string(64, 'x'), ""},
      {"65 letters", std::string(65, 'x'), std::nullopt, "a display name must be at most 64 characters"},
      {"65 marks report visibility first", "\xcc\x81" + [] {
         // With the mark in front of the lambda this makes 65, so the name is both too long and
         // invisible, and the missing visible character must be the one reported.
         std::string s;
         for (int i = 0; i < 64; ++i) s += "\xcc\x81";
         return s;
       }(),
       std::nullopt, visible},
      {"empty", "", std::nullopt, visible},
  };
  for (const auto& c : cases) {
    auto normalised = normalize_display_name(c.input);
    // A refusal must carry both the code and the message, since the three refusal causes share one
    // code.
    if (c.result) {
      ASSERT_TRUE(normalised) << c.name << ": " << normalised.error().what_happened();
      EXPECT_EQ(*normalised, *c.result) << c.name;
    } else {
      ASSERT_FALSE(normalised) << c.name;
      EXPECT_EQ(normalised.error().code(), "KVR-OPERATION-0002") << c.name;
      EXPECT_EQ(normalised.error().what_happened(), c.message) << c.name;
    }
  }
  // 64 characters after composition, 128 code points before.
  std::string decomposed;
  for (int i = 0; i < 64; ++i) decomposed += "e\xcc\x81";
  // The limit of 64 has to be applied to the composed text; counted before composition this name
  // would be refused.
  auto composed = normalize_display_name(decomposed);
  ASSERT_TRUE(composed);
  EXPECT_EQ(composed->size(), 128u);  // 64 two-byte characters
}

class ProfileTest : public CloudFixture {
 protected:
  // Confirms whatever name the request carried, under the identity u-1 that sign_in_as() uses by
  // default.
  void serve_profile_echo() {
    cloud.on("PUT", "/v1/account/profile", [](const SeenRequest& r) {
      return Reply::json(200, {{"user", {{"id", "u-1"}, {"email", "u-1@example.org"},
                                         {"displayName", r.json()["displayName"]}}}});
    });
  }
};

TEST_F(ProfileTest, AccountIsReadFromTheCachedProfile) {
  // Having no account is a successful result holding nothing, not an error.
  EXPECT_EQ(*client->account(), std::nullopt);
  sign_in_as();
  auto account = client->account();
  ASSERT_TRUE(account && *account);
  EXPECT_EQ(**account, (Json{{"displayName", "Ada"}, {"email", "u-1@example.org"}, {"id", "u-1"}, {"state", "signed-in"}}));
  // The session is still stored here, so an empty result shows that the account is read from the
  // cached profile alone.
  ASSERT_TRUE(client->setting_set("cloud", "profile", std::nullopt));
  EXPECT_EQ(*client->account(), std::nullopt);
  // A cached profile that exists but cannot be used is an error, unlike one that is absent.
  ASSERT_TRUE(client->setting_set("cloud", "profile", std::string(R"({"userId":"u-1","email":"e","displayName":null})")));
  auto null_name = client->account();
  ASSERT_FALSE(null_name);
  EXPECT_EQ(null_name.error().what_happened(), "the cached profile carried an invalid display name");
  ASSERT_TRUE(client->setting_set("cloud", "profile", std::string("{oops")));
  auto corrupt = client->account();
  ASSERT_FALSE(corrupt);
  // Only the start is compared, as the parser's own detail follows it.
  EXPECT_TRUE(corrupt.error().what_happened().starts_with("corrupt cached profile: "));
}

TEST_F(ProfileTest, RenameIsStoredOnlyAfterTheServiceConfirmsIt) {
  sign_in_as();
  // The extra plan member is there to show that a rename replaces the display name and keeps the
  // other members of the cached profile.
  ASSERT_TRUE(client->setting_set("cloud", "profile",
                                  std::string(R"({"userId":"u-1","email":"u-1@example.org","displayName":"Ada","plan":"pro"})")));
  serve_profile_echo();
  auto updated = client->update_account_profile("  Grace  ");
  ASSERT_TRUE(updated) << updated.error().debug_string();
  EXPECT_EQ((*updated)["displayName"], "Grace");
  // The request carries the trimmed name and nothing else.
  EXPECT_EQ(cloud.requests_to("/v1/account/profile")[0].json(), (Json{{"displayName", "Grace"}}));
  EXPECT_EQ(Json::parse(*setting("cloud", "profile")),
            (Json{{"userId", "u-1"}, {"email", "u-1@example.org"}, {"displayName", "Grace"}, {"plan", "pro"}}));
}

// The user object is what the service answers to a request for the name Grace.
struct AnswerCase {
  std::string name;
  Json user;
  std::string message;
};

// A success status alone does not confirm a rename. The answer must repeat the account id, the
// email and the exact name; each row breaks one of these, and grace for Grace is already a
// mismatch.
TEST_F(ProfileTest, DisagreeingAnswersLeaveTheCacheAlone) {
  sign_in_as();
  const std::vector<AnswerCase> cases = {
      {"other account", {{"id", "u-2"}, {"email", "u-1@example.org"}, {"displayName", "Grace"}},
       "the profile update response belongs to a different account"},
      {"changed email", {{"id", "u-1"}, {"email", "x@example.org"}, {"displayName", "Grace"}},
       "the profile update response changed the account email; no local profile was updated"},
      {"case differs", {{"id", "u-1"}, {"email", "u-1@example.org"}, {"displayName", "grace"}},
       "the profile update response did not confirm the requested display name"},
      {"missing name", {{"id", "u-1"}, {"email", "u-1@example.org"}},
       "the profile update response carried no display name"},
  };
  const auto before = setting("cloud", "profile");
  for (const auto& c : cases) {
    // Registering the route again replaces the handler of the previous row. Capturing the row by
    // reference works because the request is finished before the loop moves on.
    cloud.on("PUT", "/v1/account/profile", [&c](const SeenRequest&) { return Reply::json(200, {{"user", c.user}}); });
    auto updated = client->update_account_profile("Grace");
    ASSERT_FALSE(updated) << c.name;
    EXPECT_EQ(updated.error().what_happened(), c.message) << c.name;
    EXPECT_EQ(setting("cloud", "profile"), before) << c.name;
  }
}

// The first attempt with tok-1 gets a 401, the refresh stores tok-2, and the repeated request is
// then accepted.
TEST_F(ProfileTest, RefusedSessionIsRefreshedAndTheRenameRepeated) {
  sign_in_as();
  serve_refresh("u-1", "dev-1", "tok-2", "ref-2");
  cloud.on("PUT", "/v1/account/profile", [](const SeenRequest& r) {
    if (r.header("authorization") == "Bearer tok-1") return Reply::json(401, Json::object());
    return Reply::json(200, {{"user", {{"id", "u-1"}, {"email", "u-1@example.org"}, {"displayName", "Grace"}}}});
  });
  auto updated = client->update_account_profile("Grace");
  ASSERT_TRUE(updated) << updated.error().debug_string();
  EXPECT_EQ(stored_session()->session_token, "tok-2");
  // The refresh rewrote the cached profile from its answer ("Ada"); the
  // confirmed rename is stored over it.
  EXPECT_EQ(Json::parse(*setting("cloud", "profile"))["displayName"], "Grace");
}

// Nobody is signed in during the first two calls. The tab is still reported as a bad name, so the
// name is checked before the session.
TEST_F(ProfileTest, RenameChecksComeBeforeTheRequest) {
  auto invalid = client->update_account_profile("\t");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code(), "KVR-OPERATION-0002");
  auto signed_out = client->update_account_profile("Grace");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code(), "KVR-CLOUD-0401");
  sign_in_as();
  // The session belongs to u-1 but the cached profile to u-9, so a rename would be written over
  // another account's data.
  ASSERT_TRUE(client->setting_set("cloud", "profile", std::string(R"({"userId":"u-9","email":"e"})")));
  auto foreign = client->update_account_profile("Grace");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().what_happened(),
            "the cached account belongs to a different session; sign in again before changing it");
  // All three refusals happened locally.
  EXPECT_TRUE(cloud.requests_to("/v1/account/profile").empty());
}

// A 300 is neither a success nor a 4xx or 5xx error, and it must not be taken as a confirmation.
TEST_F(ProfileTest, NonSuccessAnswerIsRefused) {
  sign_in_as();
  cloud.on("PUT", "/v1/account/profile", [](const SeenRequest&) { return Reply::json(300, Json::object()); });
  auto refused = client->update_account_profile("Grace");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "the account service refused the profile update with HTTP 300");
}

class AiTest : public CloudFixture {};

// The answer is handed back as it came, with no shape demanded of it. The two calls differ only in
// the schema argument: an absent one leaves the member out, while a JSON null is sent as an
// explicit null.
TEST_F(AiTest, SendsTheRequestWithTheLongTimeLimit) {
  sign_in_as();
  cloud.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) { return Reply::json(200, {{"anything", 1}}); });
  const Json messages = Json::array({{{"role", "user"}, {"content", "explain"}}});
  auto answer = client->ai_complete("commit-explain", messages, 800, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_EQ(*answer, (Json{{"anything", 1}}));
  ASSERT_TRUE(client->ai_complete("commit-explain", messages, 800, Json(nullptr)));
  auto sent = cloud.requests_to("/v1/ai/explain-commit");
  ASSERT_EQ(sent.size(), 2u);
  // Comparing the raw text also fixes the compact form and the sorted member order.
  EXPECT_EQ(sent[0].body, R"({"feature":"commit-explain","maxTokens":800,"messages":[{"content":"explain","role":"user"}]})");
  EXPECT_EQ(sent[1].json()["responseSchema"], nullptr);
  // Needed beside the line above, because indexing a missing member of a mutable JSON object
  // yields null as well.
  EXPECT_TRUE(sent[1].json().contains("responseSchema"));
  // The test transport notes the limit it was given, so no slow answer has to be staged.
  EXPECT_EQ(transport->last_slow_limit, std::chrono::seconds(65));
}

// The refresh succeeds but the route goes on answering 401. The second refusal ends the call and
// removes the credential, which keeps the client from refreshing and repeating without end.
TEST_F(AiTest, RetriesOnceAfterARefusedSessionThenSignsOut) {
  sign_in_as();
  serve_refresh("u-1", "dev-1", "tok-2", "ref-2");
  cloud.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) { return Reply::json(401, Json::object()); });
  auto answer = client->ai_complete("f", Json::array(), 10, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "KVR-CLOUD-0401");
  auto sent = cloud.requests_to("/v1/ai/explain-commit");
  ASSERT_EQ(sent.size(), 2u);
  // The repeat must be the same request, with only the session token exchanged.
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tok-2");
  EXPECT_EQ(secrets->get("cloud/session"), std::nullopt);
}

// A 300 gets the general refusal that quotes the status, while a 404 is told apart by its own
// error code.
TEST_F(AiTest, NonSuccessStatusAndNotFound) {
  sign_in_as();
  cloud.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) { return Reply::json(300, Json::object()); });
  auto accepted = client->ai_complete("f", Json::array(), 10, std::nullopt);
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().what_happened(), "the AI service refused the request with HTTP 300");
  cloud.on("POST", "/v1/ai/explain-commit", [](const SeenRequest&) { return Reply::json(404, Json::object()); });
  auto missing = client->ai_complete("f", Json::array(), 10, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "KVR-CLOUD-0404");
}

}  // namespace
