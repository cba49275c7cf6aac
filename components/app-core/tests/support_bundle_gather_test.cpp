// The support bundle gathered from a real installation: catalogue, doctor
// reports, the newest log files beside app.db and the environment report.

#include <gtest/gtest.h>

#include "support_bundle.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repo_discovery/open.hpp"
#include "settings_test_support.hpp"

namespace app_core {
namespace {

namespace fs = std::filesystem;
using testing::Installation;

constexpr const char* kToken = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

class SupportBundleGather : public ::testing::Test {
 protected:
  git_domain::Repository add(const kovra_testing::GitRepo& repo) {
    auto opened = repo_discovery::open_path(kovra_testing::real_git(), repo.path());
    EXPECT_TRUE(opened.has_value());
    auto added = catalogue_.add(*opened);
    EXPECT_TRUE(added.has_value());
    return *added;
  }

  git_runtime::ResolvedGitRuntime runtime() const {
    return {kovra_testing::real_git(), "2.43.0", git_domain::GitRuntimeSource::System, false};
  }

  Installation install_;
  repo_discovery::Catalogue catalogue_{install_.store().clone()};
};

TEST_F(SupportBundleGather, EmptyCatalogueWithoutLogsGivesAnEmptyReportList) {
  auto result = support_bundle_generate(install_.db_path(), catalogue_, std::nullopt, std::nullopt, {}, false);
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_EQ(result->files, (std::vector<std::string>{"doctor-report.json", "environment.json", "manifest.json"}));
  const fs::path folder = result->path;
  EXPECT_EQ(folder.parent_path(), install_.db_path().parent_path() / "exports");
  EXPECT_EQ(kovra_testing::read_file(folder / "doctor-report.json"), "[]");
  const auto manifest = nlohmann::json::parse(kovra_testing::read_file(folder / "manifest.json"));
  EXPECT_EQ(manifest.at("gitVersion"), "unknown");
  EXPECT_EQ(manifest.at("appVersion"), "0.1.18");
  EXPECT_EQ(git_domain::json::to_json(*result).at("redactions"), 0);
}

TEST_F(SupportBundleGather, GathersReportsAndTheThreeNewestLogsAndRedactsOnRequest) {
  kovra_testing::GitRepo first;
  kovra_testing::GitRepo second;
  kovra_testing::GitRepo third;
  const auto a = add(first);
  const auto b = add(second);
  const auto c = add(third);
  kovra_testing::ScopedEnv env{{"HOME", first.home().string()}};

  const auto logs = install_.db_path().parent_path() / "logs";
  fs::create_directories(logs);
  for (const char* day : {"01", "02", "03", "04"}) {
    kovra_testing::write_file(logs / ("kovra-2026-01-" + std::string(day) + "T00-00-00Z.jsonl"),
                              std::string(R"({"day":")") + day + R"(","repo":")" + a.path_alias + R"("})" + "\n");
  }

  DoctorReportLookup reports = [&](const std::string& id) -> git_domain::Result<std::optional<nlohmann::json>> {
    if (id == a.id) return std::optional<nlohmann::json>(nlohmann::json{{"repo", a.path_alias}, {"note", kToken}});
    if (id == b.id) return std::unexpected(git_domain::KvrError::store("no scan store"));
    return std::optional<nlohmann::json>();
  };
  auto result = support_bundle_generate(install_.db_path(), catalogue_, runtime(), std::nullopt, reports, true);
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_EQ(result->files,
            (std::vector<std::string>{"doctor-report.json", "environment.json", "logs/kovra-2026-01-04T00-00-00Z.jsonl",
                                      "logs/kovra-2026-01-03T00-00-00Z.jsonl", "logs/kovra-2026-01-02T00-00-00Z.jsonl",
                                      "manifest.json"}));
  EXPECT_EQ(result->redactions, 1u);
  const fs::path folder = result->path;
  const auto report = nlohmann::json::parse(kovra_testing::read_file(folder / "doctor-report.json"));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].at("repo"), "<repo>");
  EXPECT_EQ(kovra_testing::read_file(folder / "logs/kovra-2026-01-04T00-00-00Z.jsonl"),
            "{\"day\":\"04\",\"repo\":\"<repo>\"}\n");
  const auto manifest = nlohmann::json::parse(kovra_testing::read_file(folder / "manifest.json"));
  EXPECT_EQ(manifest.at("pathsRedacted"), true);
  EXPECT_EQ(manifest.at("gitVersion"), "2.43.0");
  (void)c;
}

}  // namespace
}  // namespace app_core
