/*
 * Checks the settings store, the policy locks laid over it, the configured cloud origin and the
 * canonical JSON text. Most tests write rows through the client's setting_set and then ask the
 * client for a verdict. The cached policy is itself two settings, doc and expiresAt in group
 * cloud-policy, so both are in place before a write is checked. The last two tests call the policy
 * functions directly and need no store.
 */
#include <gtest/gtest.h>

#include "cloud_fixture.hpp"
#include "policy.hpp"

using namespace cloud_test;
using cloud_sync::policy::stable_json;

namespace {

class SettingsTest : public CloudFixture {};

TEST_F(SettingsTest, NullValueReadsAsAbsentAndUpdatesKeepTheSource) {
  // setting_set takes no source argument, so raw SQL supplies the NULL value and the 'default'
  // source that the later update must leave alone.
  exec("INSERT INTO settings (group_id, key, value, source) VALUES ('g', 'nulled', NULL, 'global'),"
       " ('appearance', 'theme', 'dark', 'default')");
  EXPECT_EQ(setting("g", "nulled"), std::nullopt);
  EXPECT_EQ(setting("g", "missing"), std::nullopt);
  ASSERT_TRUE(client->setting_set("appearance", "theme", std::string("light")));
  EXPECT_EQ(setting("appearance", "theme"), "light");
  // The guard lives until the test ends, so the client calls come before it.
  auto guard = store->lock();
  auto stmt = app_store::prepare(**guard, "SELECT source FROM settings WHERE group_id='appearance' AND key='theme'");
  // The short circuit keeps a failed prepare from being dereferenced; the value inside step's
  // result tells whether a row was found.
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "default");
}

TEST_F(SettingsTest, ResetDeletesTheRowAndMissingRowsAreNoError) {
  ASSERT_TRUE(client->setting_set("g", "k", std::string("v")));
  ASSERT_TRUE(client->setting_set("g", "k", std::nullopt));
  EXPECT_EQ(setting("g", "k"), std::nullopt);
  // Resetting a key that is already absent still succeeds, so callers need not look first.
  EXPECT_TRUE(client->setting_set("g", "k", std::nullopt));
}

TEST_F(SettingsTest, CapsuleSyncOnlyForExactOn) {
  for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
           {"on", true}, {"ON", false}, {"On", false}, {"yes", false}, {"true", false}}) {
    ASSERT_TRUE(client->setting_set("cloud", "capsuleSync", value));
    EXPECT_EQ(*client->capsule_sync_enabled(), expected) << value;
  }
  // With the setting gone the answer is a plain false, not an error.
  ASSERT_TRUE(client->setting_set("cloud", "capsuleSync", std::nullopt));
  EXPECT_FALSE(*client->capsule_sync_enabled());
}

// One proposed write and its verdict; a value of nullopt stands for a reset, and name labels a
// failure.
struct LockCase {
  std::string name;
  std::string group;
  std::string key;
  std::optional<std::string> value;
  bool allowed;
};

TEST_F(SettingsTest, CachedPolicyLocksRefuseOtherValuesAndResets) {
  // Only the first entry forms a lock. The numeric value and the bare string are skipped without
  // losing the valid entry beside them.
  const Json doc = {{"lockedSettings",
                     {{{"groupId", "appearance"}, {"key", "uiScale"}, {"value", "100"}, {"reason", "Accessibility"}},
                      {{"groupId", "ai"}, {"key", "mode"}, {"value", 100}},
                      "not an object"}}};
  ASSERT_TRUE(client->setting_set("cloud-policy", "doc", doc.dump()));
  ASSERT_TRUE(client->setting_set("cloud-policy", "expiresAt", iso_in(3600)));
  const std::vector<LockCase> cases = {
      {"locked value", "appearance", "uiScale", "100", true},
      {"other value", "appearance", "uiScale", "125", false},
      {"reset", "appearance", "uiScale", std::nullopt, false},
      {"group differs in case", "Appearance", "uiScale", "125", true},
      {"numeric lock value locks nothing", "ai", "mode", "off", true},
  };
  for (const auto& c : cases) {
    // A refusal comes back as an error result, so has_value is the verdict: "125" against a lock
    // of "100" gives false, while "100" passes.
    auto checked = client->policy_check_write(c.group, c.key, c.value);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.name;
  }
  auto refused = client->policy_check_write("appearance", "uiScale", std::string("125"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-POLICY-0001");
  EXPECT_EQ(refused.error().what_happened(),
            "The signed policy locks \"appearance/uiScale\" to \"100\" (Accessibility). Local changes to locked "
            "settings are refused. Silently weakening an org policy is never allowed.");
}

TEST_F(SettingsTest, PolicyBindsOnlyUntilItsExpiry) {
  const Json doc = {{"lockedSettings", {{{"groupId", "g"}, {"key", "k"}, {"value", "1"}}}}};
  ASSERT_TRUE(client->setting_set("cloud-policy", "doc", doc.dump()));
  ASSERT_TRUE(client->setting_set("cloud-policy", "expiresAt", iso_in(1)));
  EXPECT_FALSE(client->policy_check_write("g", "k", std::string("2")));
  // The next check reads the clock at or after this instant, so the lock on "1" has lapsed and "2"
  // is accepted.
  ASSERT_TRUE(client->setting_set("cloud-policy", "expiresAt", git_domain::time::iso_now()));
  EXPECT_TRUE(client->policy_check_write("g", "k", std::string("2")));
  ASSERT_TRUE(client->setting_set("cloud-policy", "expiresAt", std::nullopt));
  EXPECT_FALSE(client->policy_check_write("g", "k", std::string("2")));  // no expiry: never expires
}

TEST_F(SettingsTest, UnreadablePolicyLocksNothing) {
  // The first text does not parse; the second does, but lockedSettings is an object instead of an
  // array. No expiresAt is set, so a lapsed policy cannot be what lets the write through.
  for (const std::string doc : {"{not json", R"({"lockedSettings":{"groupId":"g","key":"k","value":"1"}})"}) {
    ASSERT_TRUE(client->setting_set("cloud-policy", "doc", doc));
    EXPECT_TRUE(client->policy_check_write("g", "k", std::string("2"))) << doc;
  }
}

struct OriginCase {
  std::string origin;
  std::string code;
};

TEST_F(SettingsTest, ConfiguredOriginMustBeAPublicHttpsOrigin) {
  // An empty origin has its own code, for a build without an endpoint. The others share one: plain
  // http, loopback, a private 10.x address, and credentials in the URL.
  const std::vector<OriginCase> cases = {
      {"", "KVR-CLOUD-0503"},
      {"http://api.kovra.cloud", "KVR-OPERATION-0002"},
      {"https://127.0.0.1", "KVR-OPERATION-0002"},
      {"https://10.0.0.8", "KVR-OPERATION-0002"},
      {"https://user:pw@api.kovra.cloud", "KVR-OPERATION-0002"},
  };
  for (const auto& c : cases) {
    cloud_sync::sync::CloudOptions options;
    options.origin = c.origin;
    options.transport = transport;
    // The origin is passed in at construction, so each case needs its own client.
    cloud_sync::sync::CloudSync configured(store->clone(), secrets, options);
    auto origin = configured.gateway_url();
    ASSERT_FALSE(origin) << c.origin;
    EXPECT_EQ(origin.error().code(), c.code) << c.origin;
    // A call that would need the network must fail on the bad origin too, not just the getter.
    auto status = configured.cloud_status();
    EXPECT_FALSE(status) << c.origin;
  }
  auto empty = cloud_sync::sync::configured_cloud_origin("", "API");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().what_happened(),
            "The request to the cloud service could not be completed: the API cloud endpoint was not included in this "
            "build.");
  cloud_sync::sync::CloudOptions trailing;
  // Both trailing slashes are dropped, so paths can be appended to the result.
  trailing.origin = "https://eu.kovra.cloud//";
  trailing.transport = transport;
  EXPECT_EQ(*cloud_sync::sync::CloudSync(store->clone(), secrets, trailing).gateway_url(), "https://eu.kovra.cloud");
  // Covers the whole test: no configuration above led to a request.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(PolicyLocks, EveryLockOnTheSameSettingMustAgree) {
  // The two locks contradict each other. Writing "1" satisfies the first but is refused by the
  // second, whose value and reason appear in the message.
  const Json doc = {{"lockedSettings",
                     {{{"groupId", "g"}, {"key", "k"}, {"value", "1"}, {"reason", "first"}},
                      {{"groupId", "g"}, {"key", "k"}, {"value", "2"}, {"reason", "second"}}}}};
  auto refused = cloud_sync::policy::check_write(doc, "g", "k", std::string("1"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().what_happened().find("\"2\" (second)"), std::string::npos);
  // Both entries are kept; neither replaces the other.
  EXPECT_EQ(cloud_sync::policy::locks_of(doc).size(), 2u);
}

TEST(StableJson, SortsWholeMemberTextsAndEscapesMinimally) {
  // Members are sorted at each depth, while array order stays: 2 remains ahead of the nested
  // object.
  const Json value = Json::parse(R"({"b":1,"a":[2,{"d":null,"c":"x"}]})");
  EXPECT_EQ(stable_json(value), R"({"a":[2,{"c":"x","d":null}],"b":1})");
  // "a!" sorts before "a": after `"a` comes '!' (0x21) against '"' (0x22).
  EXPECT_EQ(stable_json(Json{{"a", 1}, {"a!", 2}}), R"({"a!":2,"a":1})");
  EXPECT_EQ(stable_json(Json("q\"\\/\b\t\n\f\r\x01\x7f\xc3\xa9")), "\"q\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9\"");
  EXPECT_EQ(stable_json(Json{{"n", -3}, {"e", Json::object()}, {"l", Json::array()}, {"t", true}}),
            R"({"e":{},"l":[],"n":-3,"t":true})");
}

}  // namespace
