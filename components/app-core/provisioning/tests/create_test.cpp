#include "create.hpp"

#include <gtest/gtest.h>

#include "kovra_testing/command.hpp"
#include "provisioning_fixture.hpp"
#include "repo_discovery/catalogue.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_core::provisioning;
using provisioning_testing::ProvisioningFixture;

class CreateJob : public ProvisioningFixture {
 protected:
  CreateJobRequest request(const std::string& name = "fresh") const {
    CreateJobRequest r;
    r.parent_directory = parent().string();
    r.name = name;
    return r;
  }
  std::string git_in(const fs::path& dir, const std::vector<std::string>& args) const {
    kovra_testing::GitRepo repo(dir, source_.shared_home());
    return repo.git(args);
  }
  static std::string this_year() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return std::to_string(app_core::scaffold::year_of(now));
  }
};

TEST_F(CreateJob, AMinimalRequestMakesAnEmptyRepositoryOnMain) {
  auto created = service()->create(request());
  ASSERT_TRUE(created.has_value()) << created.error().debug_string();
  const auto dir = parent() / "fresh";
  EXPECT_EQ(fs::path(created->path_alias), dir);
  EXPECT_EQ(git_in(dir, {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_EQ(git_in(dir, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_in(dir, {"rev-list", "--all", "--count"}), "0\n");
  auto listed = repo_discovery::Catalogue(*store_).list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, created->id);
}

TEST_F(CreateJob, AFirstCommitWithoutFilesIsEmpty) {
  auto r = request();
  r.initial_commit = true;
  r.initial_branch = "trunk";
  ASSERT_TRUE(service()->create(r).has_value());
  const auto dir = parent() / "fresh";
  EXPECT_EQ(git_in(dir, {"log", "--format=%s", "trunk"}), "Initial commit\n");
  EXPECT_EQ(git_in(dir, {"ls-tree", "-r", "--name-only", "HEAD"}), "");
}

TEST_F(CreateJob, TheFullScaffoldIsWrittenAndCommittedInOrder) {
  auto r = request("  Tool  ");
  r.readme = true;
  r.gitignore = "Go";
  r.license = "MIT";
  r.initial_commit = true;
  r.copyright_holder = "   ";
  auto created = service()->create(r);
  ASSERT_TRUE(created.has_value()) << created.error().debug_string();
  const auto dir = parent() / "Tool";
  EXPECT_EQ(kovra_testing::read_file(dir / "README.md"), "# Tool\n");
  EXPECT_EQ(kovra_testing::read_file(dir / ".gitignore"), "bin/\nvendor/\n*.exe\n*.test\n*.out\n.DS_Store\n");
  const auto licence = kovra_testing::read_file(dir / "LICENSE");
  EXPECT_TRUE(licence.starts_with("MIT License\n\nCopyright (c) " + this_year() + " the authors\n\nPermission is hereby"))
      << licence;
  EXPECT_TRUE(licence.ends_with("SOFTWARE.\n"));
  std::size_t start = 0;
  while (start < licence.size()) {
    const auto end = licence.find('\n', start);
    EXPECT_LE(end - start, 78u);
    start = end + 1;
  }
  EXPECT_EQ(git_in(dir, {"show", "--name-only", "--format=%s", "HEAD"}), "Initial commit\n\n.gitignore\nLICENSE\nREADME.md\n");
  EXPECT_EQ(git_in(dir, {"status", "--porcelain"}), "");
}

TEST_F(CreateJob, FilesStayUncommittedWithoutAFirstCommitAndTheHolderKeepsItsBlanks) {
  auto r = request();
  r.license = "MIT";
  r.copyright_holder = " Ada Lovelace ";
  ASSERT_TRUE(service()->create(r).has_value());
  const auto dir = parent() / "fresh";
  EXPECT_NE(kovra_testing::read_file(dir / "LICENSE").find("Copyright (c) " + this_year() + "  Ada Lovelace \n"),
            std::string::npos);
  EXPECT_EQ(git_in(dir, {"status", "--porcelain"}), "?? LICENSE\n");
}

TEST_F(CreateJob, RefusalsLeaveNoFolderBehind) {
  kovra_testing::write_file(parent() / "taken/keep", "mine");
  struct Case {
    std::string name;
    std::function<void(CreateJobRequest&)> change;
    std::string message;
    std::string folder;  // must not exist afterwards
  };
  const std::vector<Case> cases = {
      {"LowerCaseTemplate", [](CreateJobRequest& r) { r.gitignore = "node"; }, "there is no \"node\" .gitignore template",
       "fresh"},
      {"OtherLicence", [](CreateJobRequest& r) { r.license = "Apache-2.0"; },
       "the full text of the Apache-2.0 licence is not bundled, so it cannot be written", "fresh"},
      {"BadBranch", [](CreateJobRequest& r) { r.initial_branch = "-x"; }, "that branch name is not usable", "fresh"},
      {"BranchWithDots", [](CreateJobRequest& r) { r.initial_branch = "a..b"; }, "\"a..b\" is not a valid branch name",
       "fresh"},
      {"BlankParent", [](CreateJobRequest& r) { r.parent_directory = " "; }, "choose a folder to clone into", "fresh"},
      {"Exists", [](CreateJobRequest& r) { r.name = "taken"; },
       "\"" + (parent() / "taken").string() + "\" already exists; choose another name or remove it first", ""},
      {"PathName", [](CreateJobRequest& r) { r.name = "../escape"; }, "the folder name must be a single name, not a path",
       ""},
  };
  auto svc = service();
  for (const auto& c : cases) {
    auto r = request();
    c.change(r);
    auto created = svc->create(r);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error().what_happened(), c.message) << c.name;
    if (!c.folder.empty()) {
      EXPECT_FALSE(fs::exists(parent() / c.folder)) << c.name;
    }
  }
  EXPECT_EQ(kovra_testing::read_file(parent() / "taken/keep"), "mine");
  EXPECT_FALSE(fs::exists(parent().parent_path() / "escape"));
}

TEST_F(CreateJob, AGitFailureRemovesTheNewFolder) {
  // A git whose commit fails after init worked.
  kovra_testing::FakeGit failing_commit("case \" $* \" in *\" commit \"*) echo 'commit refused' >&2; exit 1;; esac\n"
                                        "exec \"$G\" \"$@\"\n");
  auto r = request();
  r.readme = true;
  r.initial_commit = true;
  auto created = service(failing_commit.program())->create(r);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_FALSE(fs::exists(parent() / "fresh"));
}

TEST_F(CreateJob, WithoutAGitRuntimeNothingIsCreated) {
  auto created = service(std::nullopt)->create(request());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().code(), "KVR-GIT-RUNTIME-0001");
  EXPECT_FALSE(fs::exists(parent() / "fresh"));
}

TEST(Scaffold, TemplatesAndYears) {
  auto none = app_core::scaffold::resolve("x", false, std::string("None"), std::string(""), "2026", "h");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  const std::vector<std::pair<std::string, std::size_t>> sizes = {{"Node", 84}, {"Rust", 45}, {"Go", 42}, {"Python", 99}};
  for (const auto& [name, size] : sizes) {
    auto files = app_core::scaffold::resolve("x", false, name, std::nullopt, "2026", "h");
    ASSERT_TRUE(files.has_value()) << name;
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].path, ".gitignore");
    EXPECT_EQ((*files)[0].contents.size(), size) << name;
  }
  using app_core::scaffold::year_of;
  EXPECT_EQ(year_of(0), 1970);
  EXPECT_EQ(year_of(946684799), 1999);
  EXPECT_EQ(year_of(951782400), 2000);   // 29 February 2000
  EXPECT_EQ(year_of(978307199), 2000);   // 31 December 2000, 23:59:59
  EXPECT_EQ(year_of(4102444800), 2100);  // 1 January 2100
  EXPECT_EQ(year_of(4133980799), 2100);  // 31 December 2100 (not a leap year)
}

}  // namespace
