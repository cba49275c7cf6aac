/*
 * Calls the health, doctor, repair and maintenance commands by name with JSON arguments, against a
 * catalogued repository holding a single commit. A scan leaves a report behind, and health_last
 * and doctor_export work from that stored report, so the order of calls within a test matters.
 * GoogleTest builds a new fixture for each test, so each test begins with no scan made.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

// The base class comes first, then the members in declaration order, and only then the constructor
// body. home_ reads repo_.home(), so it has to stay declared after repo_; the commit and the add
// then run with both in place.
class DoctorCommandsTest : public CoreCommandsTest {
 protected:
  DoctorCommandsTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add(repo_);
  }
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
};

TEST_F(DoctorCommandsTest, HealthIsScannedOnceThenReadBack) {
  // Before a scan, the last report is a successful null, while findings and repair runs are empty
  // arrays; only the export counts as an error.
  EXPECT_EQ(call("health_last", {{"repoId", repo_id_}}), Answer::null());
  EXPECT_EQ(ok("doctor_findings", {{"repoId", repo_id_}}), Json::array());
  EXPECT_EQ(ok("repair_runs_list", {{"repoId", repo_id_}}), Json::array());
  EXPECT_EQ(error_code("doctor_export", {{"repoId", repo_id_}, {"kind", "plain"}, {"redactPaths", true}}),
            "KVR-OPERATION-0002")
      << "nothing to export before the first scan";

  const Json report = ok("health_get", {{"repoId", repo_id_}});
  EXPECT_EQ(ok("health_last", {{"repoId", repo_id_}}), report);
  // An explicit scan replaces the report that health_get stored, so the read that follows must
  // match this newer one.
  const Json rescanned = ok("doctor_scan", {{"repoId", repo_id_}, {"deep", false}});
  EXPECT_EQ(ok("health_last", {{"repoId", repo_id_}}), rescanned);
  EXPECT_TRUE(ok("maintenance_list", {{"repoId", repo_id_}}).is_array());
}

TEST_F(DoctorCommandsTest, ExportWritesTheReportOfTheLatestScan) {
  ok("doctor_scan", {{"repoId", repo_id_}, {"deep", false}});
  const Answer a = call("doctor_export", {{"repoId", repo_id_}, {"kind", "plain"}, {"redactPaths", true}});
  ASSERT_TRUE(a.success) << a.json;
  const Json exported = Json::parse(a.json);
  EXPECT_EQ(keys(exported), (std::vector<std::string>{"path", "preview"}));
  EXPECT_TRUE(std::filesystem::exists(exported["path"].get<std::string>()));
  EXPECT_EQ(exported["preview"].get<std::string>().find(repo_.path().string()), std::string::npos)
      << "the repository path is redacted";
  // A scan exists by now, so this refusal is about the kind, although its code is the same as for
  // an export without a report.
  EXPECT_EQ(error_code("doctor_export", {{"repoId", repo_id_}, {"kind", "pdf"}, {"redactPaths", true}}),
            "KVR-OPERATION-0002");
}

TEST_F(DoctorCommandsTest, RecipeWithoutRepositoryEvaluatesNothing) {
  const std::vector<std::string> recipe_keys{
      "id",    "version",         "title",          "summary",        "applicableCategories", "requiredConfidence",
      "preconditions", "requiredRecoverySources", "checkpointPolicy", "simulationStrategy", "steps",
      "postconditions", "rollbackSteps", "knownLimitations"};
  // "repoId" absent and null both mean no repository context.
  for (const bool with_null : {false, true}) {
    Json args{{"recipeId", "repair-index-rebuild"}};
    if (with_null) args["repoId"] = nullptr;
    const Json recipe = ok("repair_recipe", args);
    // Comparing vectors checks the order of the keys as well as a missing or additional one.
    EXPECT_EQ(keys(recipe), recipe_keys);
    ASSERT_FALSE(recipe["preconditions"].empty());
    for (const auto& precondition : recipe["preconditions"]) {
      // Without a repository a precondition counts as unsatisfied, and the suffix on its
      // description tells that apart from a check that ran and failed.
      EXPECT_EQ(precondition["satisfied"], false);
      const std::string description = precondition["description"];
      EXPECT_TRUE(description.ends_with(" (not evaluated: no repository context)")) << description;
    }
  }
  EXPECT_TRUE(ok("repair_recipe", {{"repoId", repo_id_}, {"recipeId", "repair-index-rebuild"}}).is_object());
  EXPECT_EQ(error_code("repair_recipe", {{"recipeId", "no-such-recipe"}}), "KVR-OPERATION-0002");
  // The recipe exists here, so the error comes from the repository lookup and carries a different
  // code from the unknown recipe above.
  EXPECT_EQ(error_code("repair_recipe", {{"repoId", "not-catalogued"}, {"recipeId", "repair-index-rebuild"}}),
            "KVR-REPO-DISCOVERY-0001");
}

TEST_F(DoctorCommandsTest, RequiredArgumentsAreNotDefaulted) {
  // The rows leave out required arguments; the second gives deep as null, which is refused just
  // like leaving it out.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"doctor_scan", {{"repoId", repo_id_}}},
           {"doctor_scan", {{"repoId", repo_id_}, {"deep", nullptr}}},
           {"repair_run", {{"repoId", repo_id_}, {"recipeId", "repair-index-rebuild"}}},
           {"doctor_export", {{"repoId", repo_id_}, {"kind", "plain"}}},
           {"maintenance_run", {{"repoId", repo_id_}}}}) {
    const Answer refused = call(command, args);
    ASSERT_FALSE(refused.success) << command;
    // These refusals are bare JSON strings, not objects with a code.
    EXPECT_TRUE(Json::parse(refused.json).is_string()) << command << ": " << refused.json;
  }
  // Two of the refused calls were doctor_scan, so a null here shows that neither scanned before
  // its arguments were checked.
  EXPECT_EQ(call("health_last", {{"repoId", repo_id_}}), Answer::null()) << "no scan ran";
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
