// Workspace export from one real installation and import into a second,
// fresh one; the document's filters and the all-or-nothing import.

#include <gtest/gtest.h>

#include "app_core/workspace_transfer.hpp"
#include "git_domain/record.hpp"
#include "git_domain/repository.hpp"
#include "kovra_testing/log_capture.hpp"
#include "settings_test_support.hpp"

namespace app_core {
namespace {

using git_domain::json::Json;
using testing::Installation;

// The catalogue's own record text of a repository.
std::string repository_json(const std::string& id) {
  git_domain::Repository record;
  record.id = id;
  record.display_name = "repo";
  record.path_alias = "/tmp/" + id;
  record.workspace_id = "default";
  record.last_activity_at = "2026-01-02T03:04:05Z";
  return git_domain::json::write_text(record);
}

void seed_workspace(const Installation& install) {
  install.put_setting("appearance", "uiScale", "125", "imported");
  install.put_setting("diff-tools", "viewMode", "unified");
  install.put_setting("updates", "autoCheck", "false");
  install.put_setting("ai", "provider", "hosted");
  install.put_setting("cloud", "session", "secret-session-row");
  install.put_setting("appearance", "theme", "dark");  // retired
  install.sql("INSERT INTO repositories (id, canonical_hash, json, last_opened_at) VALUES (?1, ?2, ?3, ?4)", "r1",
              "hash-1", repository_json("r1"), "2026-01-02T03:04:05Z");
  install.sql(
      "INSERT INTO change_sets (id, title, owner_json, linked_issue_json, environment, phase, shared_with_team, "
      "compensation_plan_json, release_manifest_id, branch_template, created_at, updated_at) VALUES "
      "(?1, ?2, ?3, NULL, ?4, ?5, 1, NULL, NULL, ?6, ?7, ?7)",
      "cs1", "Release", R"({"name":"me"})", "prod", "draft", "feature/{}", "2026-01-02T03:04:05Z");
  install.sql(
      "INSERT INTO change_set_repositories (change_set_id, repository_id, base_branch, working_branch, "
      "depends_on_json, commits_ahead, push_state, pr_number, ci_state, position) VALUES "
      "(?1, ?2, ?3, ?4, ?5, 3, ?6, 42, ?7, 1)",
      "cs1", "r1", "main", "feature/x", "[]", "pushed", "green");
  install.sql(
      "INSERT INTO local_policies (id, scope, scope_target, name, document_json, locked, source, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?7)",
      "p1", "repository", "r1", "No force push", R"({"rules":[]})", "local", "2026-01-02T03:04:05Z");
}

std::vector<std::string> setting_keys(const Json& document) {
  std::vector<std::string> out;
  for (const auto& row : document.at("settings")) {
    out.push_back(row.at("group_id").get<std::string>() + "/" + row.at("key").get<std::string>());
  }
  return out;
}

TEST(WorkspaceExport, EmptyDatabaseGivesFiveEmptyLists) {
  Installation install;
  auto doc = workspace_export(install.store());
  ASSERT_TRUE(doc.has_value()) << doc.error().debug_string();
  EXPECT_EQ(doc->at("formatVersion"), 1);
  EXPECT_EQ(doc->at("appVersion"), "0.1.18");
  EXPECT_EQ(doc->at("exportedAt").get<std::string>().size(), 20u);
  for (const char* list : {"settings", "repositories", "changeSets", "changeSetRepositories", "localPolicies"}) {
    EXPECT_EQ(doc->at(list), Json::array()) << list;
  }
  EXPECT_FALSE(doc->contains("aiFeatureConsents"));
}

TEST(WorkspaceExport, KeepsOnlyTransferableSettingsAndTypedColumns) {
  Installation install;
  seed_workspace(install);
  auto doc = workspace_export(install.store());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(setting_keys(*doc), (std::vector<std::string>{"appearance/uiScale", "diff-tools/viewMode"}));
  EXPECT_EQ(doc->at("settings")[0].at("source"), "imported");
  EXPECT_EQ(doc->dump().find("secret-session-row"), std::string::npos);
  const auto& cs = doc->at("changeSets")[0];
  EXPECT_EQ(cs.at("shared_with_team"), 1);
  EXPECT_TRUE(cs.at("linked_issue_json").is_null());
  EXPECT_EQ(doc->at("changeSetRepositories")[0].at("pr_number"), 42);
}

TEST(WorkspaceTransfer, ExportThenImportIntoAFreshInstallationReproducesTheWorkspace) {
  Installation source("kovra-source");
  seed_workspace(source);
  auto doc = workspace_export(source.store());
  ASSERT_TRUE(doc.has_value());

  Installation target("kovra-target");
  target.put_setting("editors", "preferred", "zed");  // kept: not in the document
  auto imported = workspace_import(target.store(), target.policy(), Json::parse(doc->dump()));
  ASSERT_TRUE(imported.has_value()) << imported.error().debug_string();
  EXPECT_EQ(*imported, (WorkspaceImportResult{2, 1, 1, 1, 1, 0, 0, 0}));

  auto again = workspace_export(target.store());
  ASSERT_TRUE(again.has_value());
  for (const char* list : {"repositories", "changeSets", "changeSetRepositories", "localPolicies"}) {
    EXPECT_EQ(again->at(list), doc->at(list)) << list;
  }
  EXPECT_EQ(setting_keys(*again),
            (std::vector<std::string>{"appearance/uiScale", "diff-tools/viewMode", "editors/preferred"}));
  EXPECT_EQ(target.setting_row("appearance", "uiScale")->second, "imported");
  EXPECT_FALSE(target.setting_row("updates", "autoCheck").has_value());
  EXPECT_FALSE(target.setting_row("cloud", "session").has_value());

  // Importing the same document again changes nothing.
  ASSERT_TRUE(workspace_import(target.store(), target.policy(), *doc).has_value());
  auto third = workspace_export(target.store());
  ASSERT_TRUE(third.has_value());
  (*third)["exportedAt"] = (*again)["exportedAt"];
  EXPECT_EQ(*third, *again);
}

struct VersionCase {
  const char* document;
  const char* message;  // empty: accepted
};

class WorkspaceImportVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(WorkspaceImportVersion, OnlyWholeNonNegativeVersionsUpToOneAreRead) {
  Installation install;
  auto result = workspace_import(install.store(), install.policy(), Json::parse(GetParam().document));
  if (std::string_view(GetParam().message).empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().debug_string();
    EXPECT_EQ(*result, WorkspaceImportResult{});
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(result.error().what_happened(), GetParam().message);
  }
}

constexpr const char* kNoVersion = "workspace document has no formatVersion";
INSTANTIATE_TEST_SUITE_P(
    Documents, WorkspaceImportVersion,
    ::testing::Values(VersionCase{R"({"formatVersion":1})", ""}, VersionCase{R"({"formatVersion":0})", ""},
                      VersionCase{R"({"formatVersion":2})",
                                  "workspace document formatVersion 2 is newer than this app understands (1): update "
                                  "Tarnwick instead of editing the document down"},
                      VersionCase{R"({"formatVersion":"1"})", kNoVersion},
                      VersionCase{R"({"formatVersion":1.0})", kNoVersion},
                      VersionCase{R"({"formatVersion":-1})", kNoVersion}, VersionCase{R"({})", kNoVersion},
                      VersionCase{R"([1])", kNoVersion}));

TEST(WorkspaceImport, FiltersAndCountsSettingRowsPolicyRowsAndConsents) {
  Installation install;
  install.lock_setting("diff-tools", "whitespace", "show");
  kovra_testing::LogCapture logs;
  Json doc = {
      {"formatVersion", 1},
      {"settings",
       {
           {{"group_id", "appearance"}, {"key", "uiScale"}, {"value", "500"}, {"source", "global"}},  // invalid
           {{"group_id", "appearance"}, {"key", "theme"}, {"value", "dark"}},                         // retired
           {{"group_id", "updates"}, {"key", "autoCheck"}, {"value", "false"}},                       // excluded
           {{"group_id", "appearance"}, {"key", "highContrast"}, {"value", "true"},
            {"source", "organization-policy"}},                                                       // excluded
           {{"group_id", "diff-tools"}, {"key", "whitespace"}, {"value", "ignore-all"}},             // locked
           {{"group_id", "appearance"}, {"key", "reducedMotion"}},                                     // NULL value
           {{"group_id", "editors"}, {"key", "preferred"}, {"value", "zed"}, {"source", 7}},          // global
           {{"group_id", "doctor"}, {"key", "depth"}, {"value", "deep"}, {"source", "default"}},
           {{"group_id", ""}, {"key", "x"}, {"value", "y"}},                                          // ignored
       }},
      {"localPolicies",
       {{{"id", "p-org"}, {"scope", "organization"}, {"scope_target", "o"}, {"name", "n"}, {"document_json", "{}"},
         {"source", "organization"}, {"created_at", "t"}, {"updated_at", "t"}},
        {{"id", "p-local"}, {"scope", "repository"}, {"scope_target", "r"}, {"name", "n"}, {"document_json", "{}"},
         {"source", "local"}, {"created_at", "t"}, {"updated_at", "t"}}}},
      {"aiFeatureConsents", {1, 2, 3}},
  };
  auto result = workspace_import(install.store(), install.policy(), doc);
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_EQ(*result, (WorkspaceImportResult{3, 0, 0, 0, 1, 6, 1, 2}));
  EXPECT_EQ(to_json(*result).at("skippedExcluded"), 6);

  EXPECT_FALSE(install.setting_row("appearance", "uiScale").has_value());
  EXPECT_FALSE(install.setting_row("diff-tools", "whitespace").has_value());
  EXPECT_EQ(install.setting_row("appearance", "reducedMotion"),
            std::make_pair(std::optional<std::string>(), std::string("global")));
  EXPECT_EQ(install.setting_row("editors", "preferred")->second, "global");
  EXPECT_EQ(install.setting_row("doctor", "depth")->second, "default");
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM local_policies WHERE id = 'p-org'"), 0);
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM local_policies WHERE id = 'p-local'"), 1);

  EXPECT_EQ(logs.messages(git_domain::log::Level::Warning),
            std::vector<std::string>{
                "workspace document carries a setting value this build refuses; skipping the row"});
}

TEST(WorkspaceImport, LocalPoliciesThePolicyEngineCannotReadAreSkipped) {
  Installation install;
  kovra_testing::LogCapture logs;
  auto policy = [](std::string id, std::string scope, Json document, Json locked = 0) {
    return Json{{"id", std::move(id)}, {"scope", std::move(scope)}, {"scope_target", "r"}, {"name", "n"},
                {"document_json", std::move(document)}, {"locked", std::move(locked)}, {"source", "local"},
                {"created_at", "t"}, {"updated_at", "t"}};
  };
  Json missing_name = policy("p-no-name", "repository", R"({"rules":[]})");
  missing_name.erase("name");
  Json doc = {{"formatVersion", 1},
              {"localPolicies",
               {policy("p-good", "repository", R"({"rules":["restrict-no-verify"]})", 1),
                policy("p-not-json", "repository", "{rules"),
                policy("p-array", "repository", "[]"),
                policy("p-scope", "Team", R"({"rules":[]})"),
                policy("p-locked", "team", R"({"rules":[]})", 2),
                policy("p-number", "team", 7),
                missing_name}}};
  auto result = workspace_import(install.store(), install.policy(), doc);
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_EQ(result->local_policies, 1u);
  EXPECT_EQ(result->skipped_invalid_value, 6u);
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM local_policies"), 1);
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM local_policies WHERE id = 'p-good'"), 1);
  EXPECT_EQ(logs.messages(git_domain::log::Level::Warning).size(), 6u);
}

TEST(WorkspaceImport, AFailingRowLeavesNothingOfTheDocument) {
  Installation install;
  Json doc = {{"formatVersion", 1},
              {"settings", {{{"group_id", "appearance"}, {"key", "uiScale"}, {"value", "150"}}}},
              {"repositories",
               {{{"id", "r1"}, {"canonical_hash", "h"}, {"json", repository_json("r1")},
                 {"last_opened_at", "2026-01-01T00:00:00Z"}}}},
              {"changeSets", {{{"id", "cs1"}, {"owner_json", "{}"}, {"phase", "draft"}, {"created_at", "t"},
                               {"updated_at", "t"}}}}};
  auto result = workspace_import(install.store(), install.policy(), doc);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(result.error().what_happened().starts_with("cannot import change_sets row: "))
      << result.error().what_happened();
  EXPECT_NE(result.error().what_happened().find("NOT NULL"), std::string::npos);
  EXPECT_FALSE(install.setting_row("appearance", "uiScale").has_value());
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM repositories"), 0);
}

// The same repository under another id is refused, not put in place of the
// stored row: replacing it would drop everything that refers to it.
TEST(WorkspaceImport, CollidingCatalogueHashRefusesTheImport) {
  Installation install;
  install.sql("INSERT INTO repositories (id, canonical_hash, json, last_opened_at) VALUES ('old', 'h', ?1, 't')",
              repository_json("old"));
  Json doc = {{"formatVersion", 1},
              {"repositories",
               {{{"id", "new"}, {"canonical_hash", "h"}, {"json", repository_json("new")}, {"last_opened_at", "t"}}}}};
  auto result = workspace_import(install.store(), install.policy(), doc);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().what_happened().starts_with("cannot import repositories row: UNIQUE constraint failed"))
      << result.error().what_happened();
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM repositories WHERE id = 'old'"), 1);
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM repositories"), 1);
}

// Importing the program's own export over the installation it came from
// keeps what hangs off the stored rows.
TEST(WorkspaceImport, ReimportKeepsTheRepositoriesProviderLinks) {
  Installation install;
  seed_workspace(install);
  install.sql(R"sql(INSERT INTO provider_accounts (id, kind, login, display_name, scopes_json, state, organizations_json)
                    VALUES ('acc', 'github', 'octo', 'Octo', '[]', 'connected', '[]'))sql");
  install.sql("INSERT INTO repository_provider_links VALUES ('r1', 'origin', 'acc', '1', 'ns', 'n', NULL, 'now')");
  auto doc = workspace_export(install.store());
  ASSERT_TRUE(doc.has_value());
  auto imported = workspace_import(install.store(), install.policy(), *doc);
  ASSERT_TRUE(imported.has_value()) << imported.error().debug_string();
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM repository_provider_links"), 1);
  EXPECT_EQ(install.count("SELECT COUNT(*) FROM repositories"), 1);
}

// A row the catalogue could not read back refuses the whole document.
TEST(WorkspaceImport, ARepositoryRowThatIsNotARecordRefusesTheDocument) {
  struct Case {
    const char* name;
    Json row;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"garbage record", {{"id", "r1"}, {"canonical_hash", "h"}, {"json", "{not json"}, {"last_opened_at", "t"}},
       "is not a repository record: "},
      {"empty record", {{"id", "r1"}, {"canonical_hash", "h"}, {"json", "{}"}, {"last_opened_at", "t"}},
       "is not a repository record: "},
      {"record of another id",
       {{"id", "r1"}, {"canonical_hash", "h"}, {"json", repository_json("r2")}, {"last_opened_at", "t"}},
       "names another repository in its record"},
      {"record not text", {{"id", "r1"}, {"canonical_hash", "h"}, {"json", Json::object()}, {"last_opened_at", "t"}},
       "has no record text"},
      {"not an object", Json::array({1}), "is not an object"},
  };
  for (const auto& c : cases) {
    Installation install;
    Json doc = {{"formatVersion", 1},
                {"settings", {{{"group_id", "appearance"}, {"key", "uiScale"}, {"value", "150"}}}},
                {"repositories", {{{"id", "ok"}, {"canonical_hash", "h0"}, {"json", repository_json("ok")},
                                   {"last_opened_at", "t"}},
                                  c.row}}};
    auto result = workspace_import(install.store(), install.policy(), doc);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002") << c.name;
    EXPECT_TRUE(result.error().what_happened().starts_with("the workspace document's repository row 2 " + c.why))
        << c.name << ": " << result.error().what_happened();
    EXPECT_EQ(install.count("SELECT COUNT(*) FROM repositories"), 0) << c.name;
    EXPECT_FALSE(install.setting_row("appearance", "uiScale").has_value()) << c.name;
  }
}

struct SqlCase {
  Json value;
  SqlValue expected;
};

TEST(JsonToSql, MapsEveryKindOfValue) {
  const std::vector<SqlCase> cases{
      {Json(nullptr), std::monostate{}},
      {Json(true), std::int64_t{1}},
      {Json(false), std::int64_t{0}},
      {Json(-5), std::int64_t{-5}},
      {Json(std::uint64_t{9223372036854775807ULL}), std::int64_t{9223372036854775807LL}},
      {Json(std::uint64_t{18446744073709551615ULL}), 18446744073709551615.0},
      {Json(1.5), 1.5},
      {Json("text"), std::string("text")},
      {Json::parse(R"({"a":[1, 2]})"), std::string(R"({"a":[1,2]})")},
  };
  for (const auto& c : cases) EXPECT_EQ(json_to_sql(c.value), c.expected) << c.value.dump();
}

TEST(JsonHelpers, ArrayMemberAndRequiredString) {
  EXPECT_EQ(json_array(Json::parse(R"({"a":[1]})"), "a"), Json::parse("[1]"));
  EXPECT_EQ(json_array(Json::parse(R"({"a":{}})"), "a"), Json::array());
  EXPECT_EQ(json_array(Json::parse("[1]"), "a"), Json::array());

  EXPECT_EQ(required_json_string(Json::parse(R"({"authMethod":" pat "})"), "authMethod", "provider connection"),
            " pat ");
  for (const char* doc : {R"({"authMethod":"  "})", R"({"authMethod":3})", R"({})", "[]"}) {
    auto refused = required_json_string(Json::parse(doc), "authMethod", "provider connection");
    ASSERT_FALSE(refused.has_value()) << doc;
    EXPECT_EQ(refused.error().code(), "KVR-CLOUD-0510");
    EXPECT_EQ(refused.error().what_happened(), "the provider connection carried no valid authMethod");
  }
}

}  // namespace
}  // namespace app_core
