// Settings, workspace transfer, Git identities, environment and support
// bundle through a real core: the organisation's policy locks reach every
// settings write, and each service works on the core's own database and
// runtime.

#include <gtest/gtest.h>

#include "app_core_fixture.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::operations::SettingsWritePatch;

class PeripheryWiringTest : public testing::CoreTest {
 protected:
  // The members are built before this body runs, so repo_ can already take a commit.
  PeripheryWiringTest() { repo_.commit_file("a.txt", "one\n", "first"); }

  // The organisation's signed policy locks the interface scale to 100.
  void lock_ui_scale(const std::string& expires_at) {
    // Writes the policy rows straight into the database, past the core's settings checks. The
    // tests call this before start(), so the policy is there when the core begins.
    auto store = open_store();
    testing::sql(store, "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, 'global')",
                  "cloud-policy", "doc",
                  R"({"lockedSettings":[{"groupId":"appearance","key":"uiScale","value":"100","reason":"brand"}]})");
    testing::sql(store, "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, 'global')",
                  "cloud-policy", "expiresAt", expires_at);
  }

  // Looks a setting up in the view the core gives out, not in the table, so a default shows up as
  // well. A setting the view does not list gives nullopt.
  std::optional<std::string> shown(const std::string& group, const std::string& key) {
    auto view = core_->settings_get();
    EXPECT_TRUE(view.has_value());
    for (const auto& g : *view) {
      if (g["id"] != group) continue;
      for (const auto& entry : g["entries"]) {
        if (entry["key"] == key) return entry["value"].get<std::string>();
      }
    }
    return std::nullopt;
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
};

TEST_F(PeripheryWiringTest, APolicyLockRefusesTheWholeWriteAndExpiresWithItsDocument) {
  lock_ui_scale("2999-01-01T00:00:00Z");
  start();
  // The first entry is allowed and the second is locked. The allowed one comes first on purpose:
  // writing entry by entry would store it before the refusal.
  auto refused = core_->settings_write({{"diff-tools", "viewMode", "unified"}, {"appearance", "uiScale", "125"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-POLICY-0001");
  EXPECT_EQ(shown("diff-tools", "viewMode"), "side-by-side") << "an earlier entry of a refused patch is not written";
  EXPECT_EQ(core_->ui_scale()->percent(), 100u);

  // An entry without a value asks for a reset to the default, which the lock refuses like any
  // other change.
  auto reset = core_->settings_write({{"appearance", "uiScale", std::nullopt}});
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().code(), "KVR-POLICY-0001") << "a locked setting cannot be reset";

  ASSERT_TRUE(core_->settings_write({{"appearance", "uiScale", "100"}})) << "the locked value itself may be written";
}

TEST_F(PeripheryWiringTest, AnExpiredPolicyLocksNothing) {
  lock_ui_scale("2001-01-01T00:00:00Z");
  start();
  auto written = core_->settings_write({{"appearance", "uiScale", "125"}});
  ASSERT_TRUE(written.has_value()) << written.error().debug_string();
  EXPECT_EQ(core_->ui_scale()->percent(), 125u);
  // With nothing stored the automatic check is on, so the false below can only come from the
  // write.
  EXPECT_TRUE(core_->update_auto_check());
  ASSERT_TRUE(core_->settings_write({{"updates", "autoCheck", "false"}}));
  EXPECT_FALSE(core_->update_auto_check());
}

TEST_F(PeripheryWiringTest, AWorkspaceExportedAndImportedBringsBackSettingsAndRepositories) {
  start();
  const auto repository = add(repo_);
  ASSERT_TRUE(core_->settings_write({{"diff-tools", "viewMode", "unified"}}));
  auto document = core_->workspace_export();
  ASSERT_TRUE(document.has_value()) << document.error().debug_string();
  EXPECT_EQ((*document)["formatVersion"], 1);
  ASSERT_EQ((*document)["repositories"].size(), 1u);

  // Changes the setting and removes the repository after the export, so the checks below pass only
  // if the import restores both.
  ASSERT_TRUE(core_->settings_write({{"diff-tools", "viewMode", "compact"}}));
  ASSERT_TRUE(core_->catalogue().remove(repository.id));
  auto imported = core_->workspace_import(*document);
  ASSERT_TRUE(imported.has_value()) << imported.error().debug_string();
  EXPECT_EQ(imported->repositories, 1u);
  EXPECT_GE(imported->settings, 1u);
  EXPECT_EQ(shown("diff-tools", "viewMode"), "unified");
  // Looked up under the old id: the import has to bring the repository back with the identity it
  // had. The outer value says the lookup worked, the inner one that the entry exists.
  auto back = core_->catalogue().get(repository.id);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->has_value());
}

TEST_F(PeripheryWiringTest, AnImportSkipsSettingsTheOrganisationLocks) {
  lock_ui_scale("2999-01-01T00:00:00Z");
  start();
  // Written by hand, with one locked and one free setting and no repository list, which the import
  // accepts.
  git_domain::json::Json document = {
      {"formatVersion", 1},
      {"settings", nlohmann::json::array({{{"group_id", "appearance"}, {"key", "uiScale"}, {"value", "150"}},
                                {{"group_id", "diff-tools"}, {"key", "whitespace"}, {"value", "ignore-all"}}})}};
  auto imported = core_->workspace_import(document);
  ASSERT_TRUE(imported.has_value()) << imported.error().debug_string();
  // Unlike a settings write, which a lock refuses as a whole, an import leaves out the locked
  // entry, counts it and still writes the rest: one skipped, one stored.
  EXPECT_EQ(imported->skipped_locked_by_policy, 1u);
  EXPECT_EQ(imported->settings, 1u);
  EXPECT_EQ(core_->ui_scale()->percent(), 100u);
  EXPECT_EQ(shown("diff-tools", "whitespace"), "ignore-all");
}

TEST_F(PeripheryWiringTest, AuthorIdentityIsWrittenToTheRepositoryAndReadBack) {
  start();
  const auto repository = add(repo_);
  // The name has blanks around it, and the result must come back without them.
  git_domain::GitAuthorIdentityUpdate update{"  Ada Lovelace ", "ada@example.org", {}};
  auto written = core_->git_author_identity_set(repository.id, update);
  ASSERT_TRUE(written.has_value()) << written.error().debug_string();
  EXPECT_EQ(written->repository.name, "Ada Lovelace");
  auto read = core_->git_author_identity_get(repository.id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->repository.email, "ada@example.org");
  // Asks git itself, so the check does not rest on the core's own reading. The newline is part of
  // git's output.
  EXPECT_EQ(repo_.git({"config", "--local", "user.name"}), "Ada Lovelace\n");

  auto cli = core_->repo_and_cli(repository.id);
  ASSERT_TRUE(cli.has_value());
  // Here the value comes back without the newline that git prints after it.
  EXPECT_EQ(AppCore::git_config_value(cli->second, "--local", "user.email").value(), "ada@example.org");
  EXPECT_EQ(core_->git_author_identity_get("missing").error().code(), "KVR-REPO-DISCOVERY-0001");
}

TEST_F(PeripheryWiringTest, EnvironmentAndSupportBundleUseTheCoresRuntimeAndDataFolder) {
  start();
  add(repo_);
  const auto environment = core_->environment_get();
  ASSERT_TRUE(environment.selected_git_runtime.has_value());
  // The environment view must name the git the core really runs, not one found by a separate
  // search.
  EXPECT_EQ(environment.selected_git_runtime->path, core_->selected_git_runtime()->path);

  auto bundle = core_->support_bundle_generate(true);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().debug_string();
  // Bundles go to an exports folder next to the database, so they follow the data folder the core
  // was started with.
  EXPECT_EQ(std::filesystem::path(bundle->path).parent_path(), db_path().parent_path() / "exports");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(bundle->path) / "manifest.json"));
  const std::string environment_text = kovra_testing::read_file(std::filesystem::path(bundle->path) / "environment.json");
  // A repository was added above, so this would fail if its path on disk reached the bundle's
  // environment text.
  EXPECT_EQ(environment_text.find(repo_.path().string()), std::string::npos);

  auto identities = core_->identity_list();
  ASSERT_TRUE(identities.has_value()) << identities.error().debug_string();
  EXPECT_TRUE((*identities).contains("credentials"));
}

}  // namespace
}  // namespace app_core
