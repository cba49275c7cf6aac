// The settings service and the two small readers (path redaction, automatic
// update flag) over a real app.db, with the cloud client's real policy locks.

#include <gtest/gtest.h>

#include "path_redaction.hpp"
#include "app_core/settings_service.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repo_discovery/open.hpp"
#include "settings_test_support.hpp"

namespace app_core {
namespace {

using git_domain::json::Json;
using git_domain::operations::SettingsWritePatch;
using testing::Installation;

// {"group/key": [value, source, locked]} of a settings_get answer.
std::map<std::string, std::tuple<std::string, std::string, bool>> flatten(const Json& groups) {
  std::map<std::string, std::tuple<std::string, std::string, bool>> out;
  for (const auto& g : groups) {
    for (const auto& e : g.at("entries")) {
      // The map keys join group and key, as in "safety/flightRetentionEvents". A second entry with
      // the same pair would overwrite the first unseen, so tests that care about order or repeats
      // compare lists instead.
      out[g.at("id").get<std::string>() + "/" + e.at("key").get<std::string>()] = {
          e.at("value").get<std::string>(), e.at("source").get<std::string>(), e.at("lockedByPolicy").get<bool>()};
    }
  }
  return out;
}

// Keeps the order and any repeats of the answer, both of which flatten loses, so comparing against
// this list also fixes the order in which groups are returned.
std::vector<std::string> group_ids(const Json& groups) {
  std::vector<std::string> ids;
  for (const auto& g : groups) ids.push_back(g.at("id").get<std::string>());
  return ids;
}

// No row is put in before the read, so every value seen here comes from the defaults rather than
// from storage.
TEST(SettingsGet, EmptyDatabaseShowsTheEightDefaultsInFourGroups) {
  Installation install;
  auto got = settings_get(install.store());
  ASSERT_TRUE(got.has_value()) << got.error().debug_string();
  EXPECT_EQ(group_ids(*got), (std::vector<std::string>{"appearance", "diff-tools", "safety", "updates"}));
  // Keys are gathered across groups in answer order, so one comparison fixes their number, their
  // order and their grouping: three for appearance, three for diff-tools, then one each for safety
  // and updates.
  std::vector<std::string> keys;
  for (const auto& g : *got) {
    // The title is a lookup key derived from the group id, for example "settings.groups.safety".
    // Renaming a group id therefore changes the key as well.
    EXPECT_EQ(g.at("titleKey"), "settings.groups." + g.at("id").get<std::string>());
    for (const auto& e : g.at("entries")) {
      keys.push_back(e.at("key").get<std::string>());
      EXPECT_EQ(e.at("source"), "default");
      EXPECT_EQ(e.at("lockedByPolicy"), false);
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"reducedMotion", "highContrast", "uiScale", "viewMode", "whitespace",
                                            "contextLines", "flightRetentionEvents", "autoCheck"}));
  EXPECT_EQ(std::get<0>(flatten(*got).at("diff-tools/viewMode")), "side-by-side");
}

TEST(SettingsGet, MergesStoredRowsWithDefaultsAndHidesRetiredAndNullRows) {
  Installation install;
  // A retention of 10 is not usable, so the answer gives the default 200 with the source
  // "default". The row's own source must not leak through beside a value it did not supply.
  install.put_setting("safety", "flightRetentionEvents", "10");
  install.put_setting("appearance", "uiScale", "150", "imported");
  install.put_setting("appearance", "theme", "dark");  // retired
  // This group has no defaults, yet it is listed because it has a readable row. It takes its
  // sorted place between appearance and diff-tools.
  install.put_setting("cloud-policy", "doc", "{}", "organization-policy");
  install.put_setting("editors", "preferred", std::nullopt);  // unreadable
  // No lock is set up in this test and settings_get is given only the store, so the locked flag
  // expected below follows from the row's source, "organization-policy".
  install.put_setting("diff-tools", "whitespace", "ignore-all", "organization-policy");

  auto got = settings_get(install.store());
  ASSERT_TRUE(got.has_value());
  // There is no "editors" group: its only row holds null, and a group left without entries is
  // dropped rather than returned empty.
  EXPECT_EQ(group_ids(*got),
            (std::vector<std::string>{"appearance", "cloud-policy", "diff-tools", "safety", "updates"}));
  auto flat = flatten(*got);
  EXPECT_EQ(flat.at("safety/flightRetentionEvents"), std::make_tuple("200", "default", false));
  EXPECT_EQ(flat.at("appearance/uiScale"), std::make_tuple("150", "imported", false));
  EXPECT_EQ(flat.at("cloud-policy/doc"), std::make_tuple("{}", "organization-policy", true));
  EXPECT_EQ(flat.at("diff-tools/whitespace"), std::make_tuple("ignore-all", "organization-policy", true));
  EXPECT_FALSE(flat.contains("appearance/theme"));
  EXPECT_FALSE(flat.contains("editors/preferred"));
  // The unusable retention row is left alone.
  EXPECT_EQ(install.setting_row("safety", "flightRetentionEvents")->first, "10");

  // The same setting with a usable number: 5000 is returned as stored and keeps its source
  // "imported", which shows that the fallback above depended on the value and not on the key.
  install.put_setting("safety", "flightRetentionEvents", "5000", "imported");
  EXPECT_EQ(flatten(*settings_get(install.store())).at("safety/flightRetentionEvents"),
            std::make_tuple("5000", "imported", false));
}

TEST(SettingsWrite, StoresVerbatimWithGlobalSourceAndResetsToDefault) {
  Installation install;
  install.put_setting("appearance", "uiScale", "90", "imported");
  // The spaces around both values are deliberate, since the write must not trim them. The "ai"
  // group has no defaults but can still be written.
  ASSERT_TRUE(settings_write(install.store(), install.policy(),
                             {{"appearance", "uiScale", " 125 "}, {"ai", "provider", " hosted "}})
                  .has_value());
  // The source is replaced along with the value: the row was "imported" and becomes "global" once
  // written through settings.
  EXPECT_EQ(install.setting_row("appearance", "uiScale"), std::make_pair(std::optional<std::string>(" 125 "),
                                                                          std::string("global")));
  EXPECT_EQ(install.setting_row("ai", "provider")->first, " hosted ");
  // Trimming happens on reading instead: the stored " 125 " still gives 125 percent.
  auto scale = ui_scale(install.store());
  ASSERT_TRUE(scale.has_value());
  EXPECT_EQ(scale->percent(), 125u);

  // An entry without a value deletes the row instead of storing null, so the next read falls back
  // to the default 100.
  ASSERT_TRUE(settings_write(install.store(), install.policy(), {{"appearance", "uiScale", std::nullopt}}).has_value());
  EXPECT_FALSE(install.setting_row("appearance", "uiScale").has_value());
  EXPECT_EQ(flatten(*settings_get(install.store())).at("appearance/uiScale"),
            std::make_tuple("100", "default", false));
}

TEST(SettingsWrite, ARefusedEntryWritesNothingOfThePatch) {
  Installation install;
  // The acceptable entry comes first on purpose. If entries were checked and stored one at a time,
  // highContrast would already be written when contextLines is refused, since 5 is not 3, 10 or
  // 20.
  auto written = settings_write(install.store(), install.policy(),
                                {{"appearance", "highContrast", "true"}, {"diff-tools", "contextLines", "5"}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(written.error().what_happened(), "diff context must be 3, 10, or 20 lines");
  EXPECT_FALSE(install.setting_row("appearance", "highContrast").has_value());
}

TEST(SettingsWrite, ADatabaseFailureHalfWayWritesNothingOfThePatch) {
  Installation install;
  install.put_setting("appearance", "uiScale", "90", "global");
  // Both values in the patch are valid, so the failure can only come from the database. SQLite's
  // ABORT undoes just the failing statement and leaves earlier ones in the transaction, so uiScale
  // returns to 90 only if the whole patch is rolled back.
  install.sql(
      "CREATE TRIGGER refuse_context BEFORE INSERT ON settings WHEN NEW.key = 'contextLines' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto written = settings_write(install.store(), install.policy(),
                                {{"appearance", "uiScale", "125"}, {"diff-tools", "contextLines", "10"}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(install.setting_row("appearance", "uiScale")->first, "90") << "the first change stayed";
}

// The interface must not forge the organisation's policy document, lift its
// locks by writing null, or write the cloud session and profile rows.
TEST(SettingsWrite, GroupsTheAppWritesItselfAreRefusedWhole) {
  Installation install;
  install.put_setting("cloud-policy", "doc", R"({"locks":[]})", "organization-policy");
  install.put_setting("cloud", "profile", R"({"displayName":"Ada"})");
  struct Case {
    std::string group, key;
    std::optional<std::string> value;
  };
  // The cases mix replacing a stored row, deleting one, adding a new key and deleting a row that
  // does not exist. The refusal depends on the group alone, so even the last, which would change
  // nothing, is an error.
  const std::vector<Case> cases = {
      {"cloud-policy", "doc", R"({"locks":[{"group":"appearance","key":"uiScale","value":"100"}]})"},
      {"cloud-policy", "doc", std::nullopt},
      {"cloud-policy", "expiresAt", "2999-01-01T00:00:00Z"},
      {"cloud", "profile", R"({"displayName":"Eve"})"},
      {"cloud", "sessionExpiresAt", std::nullopt},
      {"cloud", "deviceId", "dev-forged"},
  };
  for (const auto& c : cases) {
    // Each forbidden entry travels behind a valid one, so the check on highContrast proves that
    // the patch is refused whole.
    auto written = settings_write(install.store(), install.policy(),
                                  {{"appearance", "highContrast", "true"}, {c.group, c.key, c.value}});
    ASSERT_FALSE(written.has_value()) << c.group << "/" << c.key;
    EXPECT_EQ(written.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(written.error().what_happened(), "the settings group \"" + c.group +
                                                   "\" is kept by the app itself and cannot be written from settings");
    EXPECT_FALSE(install.setting_row("appearance", "highContrast").has_value());
  }
  // Checked after all the cases have run, value and source together: a write that kept the
  // document but changed its source to "global" would fail here too.
  EXPECT_EQ(install.setting_row("cloud-policy", "doc"),
            std::make_pair(std::optional<std::string>(R"({"locks":[]})"), std::string("organization-policy")));
  EXPECT_EQ(install.setting_row("cloud", "profile")->first, R"({"displayName":"Ada"})");
  EXPECT_FALSE(install.setting_row("cloud", "deviceId").has_value());
  EXPECT_FALSE(install.setting_row("cloud-policy", "expiresAt").has_value());
}

TEST(SettingsWrite, RetiredSettingIsRefusedButMayBeDeleted) {
  Installation install;
  // Put in directly, because settings_write would refuse to store it. Deletion stays allowed so
  // that leftover rows can be cleared.
  install.put_setting("appearance", "theme", "dark");
  auto refused = settings_write(install.store(), install.policy(), {{"appearance", "theme", "light"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().what_happened(),
            "this setting no longer changes any product behaviour and cannot be stored");
  ASSERT_TRUE(settings_write(install.store(), install.policy(), {{"appearance", "theme", std::nullopt}}).has_value());
  EXPECT_FALSE(install.setting_row("appearance", "theme").has_value());
}

TEST(SettingsWrite, OrganisationLockRefusesOtherValuesAndResetsButAllowsTheLockedValue) {
  Installation install;
  install.lock_setting("diff-tools", "viewMode", "unified");
  install.put_setting("diff-tools", "viewMode", "unified", "organization-policy");

  // The empty optional stands for a reset. It is refused like a different value, because deleting
  // the row would bring back the default in place of the locked "unified".
  for (const std::optional<std::string>& value : {std::optional<std::string>("compact"), std::optional<std::string>()}) {
    auto refused = settings_write(install.store(), install.policy(),
                                  {{"appearance", "reducedMotion", "true"}, {"diff-tools", "viewMode", value}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "KVR-POLICY-0001");
    EXPECT_FALSE(install.setting_row("appearance", "reducedMotion").has_value());
    EXPECT_EQ(install.setting_row("diff-tools", "viewMode")->second, "organization-policy");
  }
  ASSERT_TRUE(settings_write(install.store(), install.policy(), {{"diff-tools", "viewMode", "unified"}}).has_value());
  // Writing the locked value is an ordinary write, so the row's source changes from
  // "organization-policy" to "global" although its value stays the same.
  EXPECT_EQ(install.setting_row("diff-tools", "viewMode")->second, "global");
}

// An unusable scale is not an error: the result still holds a value, 100, which is why it can be
// dereferenced unchecked here. 500 is rejected, while 80 is accepted as stored.
TEST(UiScale, UnusableOrMissingStoredScaleReadsAsHundred) {
  Installation install;
  EXPECT_EQ(ui_scale(install.store())->percent(), 100u);
  install.put_setting("appearance", "uiScale", "500");
  EXPECT_EQ(ui_scale(install.store())->percent(), 100u);
  install.put_setting("appearance", "uiScale", "80");
  EXPECT_EQ(ui_scale(install.store())->percent(), 80u);
}

struct AutoCheckCase {
  std::optional<std::optional<std::string>> row;  // outer none: no row
  bool expected;
};

class UpdateAutoCheck : public ::testing::TestWithParam<AutoCheckCase> {};

TEST_P(UpdateAutoCheck, OnlyExactFalseTurnsItOff) {
  Installation install;
  // Dereferencing once removes only the outer optional. The inner one is passed on and may be
  // empty, which stores a row with a null value.
  if (GetParam().row) install.put_setting("updates", "autoCheck", *GetParam().row);
  EXPECT_EQ(update_auto_check(install.store()), GetParam().expected);
}

// Matching is exact, without trimming or case folding, so " false" leaves the check on, unlike the
// scale, which tolerates spaces. The last two cases differ: an empty inner optional is a row
// holding null, while std::nullopt means no row at all.
INSTANTIATE_TEST_SUITE_P(Values, UpdateAutoCheck,
                         ::testing::Values(AutoCheckCase{std::optional<std::string>("false"), false},
                                           AutoCheckCase{std::optional<std::string>("False"), true},
                                           AutoCheckCase{std::optional<std::string>("0"), true},
                                           AutoCheckCase{std::optional<std::string>("no"), true},
                                           AutoCheckCase{std::optional<std::string>(" false"), true},
                                           AutoCheckCase{std::optional<std::string>(), true},
                                           AutoCheckCase{std::nullopt, true}));

TEST(PathRedaction, NotRequestedIsNoneWithoutReadingTheCatalogue) {
  Installation install;
  // With the table gone, a read of the catalogue fails. The call with false must still succeed,
  // and the call with true must fail, which proves that the broken table would have been noticed.
  install.sql("DROP TABLE repositories");  // a catalogue that cannot be read
  repo_discovery::Catalogue catalogue(install.store().clone());
  auto off = path_redaction(catalogue, false);
  ASSERT_TRUE(off.has_value());
  // Two layers are checked: the outer one says that the call worked, the inner one that there is
  // no redaction to apply.
  EXPECT_FALSE(off->has_value());
  EXPECT_FALSE(path_redaction(catalogue, true).has_value());
}

TEST(PathRedaction, CoversEveryCataloguedRepositoryAndHome) {
  Installation install;
  repo_discovery::Catalogue catalogue(install.store().clone());
  {
    // The block limits the unset HOME to the empty catalogue. Redaction that was asked for is
    // still returned when there is nothing to hide, with no paths and no home.
    kovra_testing::ScopedEnv env{{"HOME", std::nullopt}};
    auto empty = path_redaction(catalogue, true);
    ASSERT_TRUE(empty.has_value() && empty->has_value());
    EXPECT_TRUE((*empty)->paths.empty());
    EXPECT_FALSE((*empty)->home.has_value());
  }
  kovra_testing::GitRepo repo;
  auto opened = repo_discovery::open_path("/usr/bin/git", repo.path());
  ASSERT_TRUE(opened.has_value());
  auto added = catalogue.add(*opened);
  ASSERT_TRUE(added.has_value());
  kovra_testing::ScopedEnv env{{"HOME", "/home/someone"}};
  auto got = path_redaction(catalogue, true);
  ASSERT_TRUE(got.has_value() && got->has_value());
  // The expected path is the alias the catalogue recorded when adding the repository, not the path
  // the test opened, so the two need not be spelled alike.
  EXPECT_EQ((*got)->paths, std::vector<std::string>{added->path_alias});
  EXPECT_EQ((*got)->home, "/home/someone");
  // Both replacements act on prefixes inside running text: the alias before "/src" becomes
  // "<repo>", "/home/someone" before "/x" becomes "~", and the words between stay as they were.
  EXPECT_EQ((*got)->apply(added->path_alias + "/src and /home/someone/x"), "<repo>/src and ~/x");
}

}  // namespace
}  // namespace app_core
