/*
 * Exercises the settings, workspace and support bundle commands by calling them and reading the
 * state back through other calls. The settings test is one sequence in which each step relies on
 * the value left by the step before.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"

namespace kovra_desktop_lib::testing {
namespace {

using SettingsCommandsTest = CoreCommandsTest;

// Returns a copy, because callers pass a temporary view that is gone after the call. An unknown
// group or key gives no value.
std::optional<Json> setting(const Json& view, const std::string& group, const std::string& key) {
  for (const auto& g : view) {
    if (g["id"] != group) continue;
    for (const auto& entry : g["entries"]) {
      if (entry["key"] == key) return entry;
    }
  }
  return std::nullopt;
}

TEST_F(SettingsCommandsTest, WriteReadAndResetASetting) {
  const auto before = setting(ok("settings_get"), "appearance", "uiScale");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ((*before)["value"], "100");
  EXPECT_EQ((*before)["source"], "default");

  // A patch is an array of changes, and values travel as text even when they are numbers.
  const Json patch = Json::array({{{"groupId", "appearance"}, {"key", "uiScale"}, {"value", "125"}}});
  EXPECT_EQ(call("settings_write", {{"patch", patch}}), Answer::null());
  const auto written = setting(ok("settings_get"), "appearance", "uiScale");
  EXPECT_EQ((*written)["value"], "125");
  EXPECT_EQ((*written)["source"], "global");

  // "7" is well formed but refused by the command, so the 125 written before must survive.
  const Json bad = Json::array({{{"groupId", "appearance"}, {"key", "uiScale"}, {"value", "7"}}});
  EXPECT_EQ(error_code("settings_write", {{"patch", bad}}), "KVR-OPERATION-0002");
  EXPECT_EQ((*setting(ok("settings_get"), "appearance", "uiScale"))["value"], "125") << "nothing was written";

  // A null value removes the stored setting, which is why the source goes back to "default".
  const Json reset = Json::array({{{"groupId", "appearance"}, {"key", "uiScale"}, {"value", nullptr}}});
  EXPECT_EQ(call("settings_write", {{"patch", reset}}), Answer::null());
  EXPECT_EQ((*setting(ok("settings_get"), "appearance", "uiScale"))["source"], "default");

  // Here the patch is an object where an array is needed, so it fails in decoding and is answered
  // with a plain string.
  const Answer undecodable = call("settings_write", {{"patch", {{"groupId", "appearance"}}}});
  ASSERT_FALSE(undecodable.success);
  EXPECT_TRUE(Json::parse(undecodable.json).is_string());
}

TEST_F(SettingsCommandsTest, WorkspaceRoundTripAndSupportBundle) {
  const Json document = ok("workspace_export");
  EXPECT_EQ(document["formatVersion"], 1);
  EXPECT_TRUE(ok("workspace_import", {{"document", document}}).is_object());
  // Only the version differs from the document just accepted, so the refusal can only be due to
  // it.
  Json future = document;
  future["formatVersion"] = 2;
  EXPECT_EQ(error_code("workspace_import", {{"document", future}}), "KVR-OPERATION-0002");

  const Json bundle = ok("support_bundle_generate", {{"redactPaths", true}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : bundle.items()) keys.push_back(key);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "files", "redactions"}));
  EXPECT_TRUE(std::filesystem::is_directory(bundle["path"].get<std::string>()));
  EXPECT_FALSE(call("support_bundle_generate").success) << "redactPaths is required";
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
