#include "clone.hpp"

#include <gtest/gtest.h>

#include "kovra_testing/leak_check.hpp"
#include "provisioning_fixture.hpp"
#include "repo_discovery/catalogue.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_core::provisioning;
using provisioning_testing::ProvisioningFixture;

TEST(CloneNames, FolderNameFromUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com/team/project.git/", "project"},
      {"git@example.com:project.git.git", "project"},
      {"  ssh://example.com/x/tool  ", "tool"},
      {"https://example.com/.git", ""},
      {"https://example.com/team/.hidden", ""},
      {"project", "project"},
  };
  for (const auto& [url, name] : cases) {
    auto derived = directory_name_from_url(url);
    if (name.empty()) {
      ASSERT_FALSE(derived.has_value()) << url;
      EXPECT_EQ(derived.error().what_happened(), "a folder name could not be derived from that URL; enter one");
    } else {
      ASSERT_TRUE(derived.has_value()) << url;
      EXPECT_EQ(*derived, name);
    }
  }
}

TEST(CloneProgressLines, PhaseAndPercent) {
  struct Case {
    std::string line;
    std::optional<std::string> phase;
    std::optional<std::uint32_t> percent;
  };
  const std::vector<Case> cases = {
      {"Receiving objects: 45% (450/1000)", "Receiving objects", 45},
      {"Resolving deltas: 100% (5/5), done.", "Resolving deltas", 100},
      {"Updating files: 50% (1/2)", "Checking out files", 50},
      {"remote: Counting objects: 7% (1/14)", "Counting objects", 7},
      {"Filtering content: 3% (1/30)", "Fetching large files", 3},
      {"Compressing objects: % done", "Compressing objects", std::nullopt},
      {"weird 150% progress", std::nullopt, std::nullopt},
      {"99999999999% nope", std::nullopt, std::nullopt},
      {"Cloning into 'x'...", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phase_from_progress(c.line), c.phase) << c.line;
    EXPECT_EQ(percent_from_progress(c.line), c.percent) << c.line;
  }
}

class CloneJob : public ProvisioningFixture {
 protected:
  CloneJobRequest request(const std::string& name = "copy") const {
    CloneJobRequest r;
    r.url = source_.path().string();
    r.parent_directory = parent().string();
    r.directory_name = name;
    return r;
  }
};

TEST_F(CloneJob, ClonesReportsPhasesAndCataloguesTheRepository) {
  auto svc = service();
  auto job = svc->clone_start(request(" copy "));
  ASSERT_TRUE(job.has_value()) << job.error().debug_string();
  const auto reports = events_.wait_final(*job);
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front().phase, std::optional<std::string>("Starting"));
  EXPECT_EQ(reports.front().percent, std::optional<std::uint32_t>(0));
  const auto& verifying = reports[reports.size() - 3];
  EXPECT_EQ(verifying.phase, std::optional<std::string>("Verifying"));
  EXPECT_EQ(verifying.percent, std::optional<std::uint32_t>(99));
  EXPECT_EQ(reports[reports.size() - 2].phase, std::optional<std::string>("Done"));
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].state, "running");
    EXPECT_EQ(reports[i].kind, "clone");
  }
  // Git's own progress lines came through as messages between the two.
  bool saw_git_line = false;
  for (const auto& r : reports) saw_git_line = saw_git_line || r.message.has_value();
  EXPECT_TRUE(saw_git_line);

  const auto& last = reports.back();
  EXPECT_EQ(last.state, "succeeded");
  EXPECT_EQ(last.percent, std::optional<std::uint32_t>(100));
  ASSERT_TRUE(last.repository.has_value());
  EXPECT_EQ(fs::path(last.repository->path_alias), parent() / "copy");
  EXPECT_EQ(kovra_testing::read_file(parent() / "copy/dir/b.txt"), "beta\n");
  auto listed = repo_discovery::Catalogue(*store_).list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, last.repository->id);
  // The worker unregisters the job right after its final report.
  for (int i = 0; i < 200 && svc->registry()->contains(*job); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(svc->cancel(*job));
}

TEST_F(CloneJob, RefusedRequestsStartNoJob) {
  kovra_testing::write_file(parent() / "taken/file", "x");
  kovra_testing::write_file(parent() / "plain-file", "x");
  struct Case {
    std::string name;
    std::function<void(CloneJobRequest&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ExistsAndNotEmpty", [](CloneJobRequest& r) { r.directory_name = "taken"; },
       "\"" + (parent() / "taken").string() + "\" already exists; choose another name or remove it first"},
      {"ExistsAsAFile", [](CloneJobRequest& r) { r.directory_name = "plain-file"; },
       "\"" + (parent() / "plain-file").string() + "\" already exists; choose another name or remove it first"},
      {"Dots", [](CloneJobRequest& r) { r.directory_name = ".."; }, "that folder name is not usable"},
      {"OptionLike", [](CloneJobRequest& r) { r.directory_name = "-c"; }, "a folder name cannot start with \"-\""},
      {"Path", [](CloneJobRequest& r) { r.directory_name = "a/b"; }, "the folder name must be a single name, not a path"},
      {"NoParent", [](CloneJobRequest& r) { r.parent_directory = ""; }, "choose a folder to clone into"},
      {"ParentIsAFile", [this](CloneJobRequest& r) { r.parent_directory = (parent() / "plain-file").string(); },
       "\"" + (parent() / "plain-file").string() + "\" is not an existing folder"},
      {"OptionUrl", [](CloneJobRequest& r) { r.url = "--upload-pack=touch /tmp/x"; },
       "that URL starts with \"-\", which git would read as a command-line option"},
      {"RemoteHelper", [](CloneJobRequest& r) { r.url = "ext::sh -c touch% /tmp/pwned"; }, ""},
      {"PasswordInHttps", [](CloneJobRequest& r) { r.url = "https://ann:s3cret@example.com/team/copy.git"; },
       "a remote URL must not embed credentials"},
      {"PasswordInSsh", [](CloneJobRequest& r) { r.url = "ssh://ann:s3cret@example.com/team/copy.git"; },
       "a remote URL must not embed credentials"},
      {"PasswordInScpForm", [](CloneJobRequest& r) { r.url = "ann:s3cret@example.com:team/copy.git"; },
       "a remote URL must not embed credentials"},
      {"Underivable", [](CloneJobRequest& r) {
         r.url = "https://example.com/.git";
         r.directory_name = "  ";
       },
       "a folder name could not be derived from that URL; enter one"},
  };
  auto svc = service();
  for (const auto& c : cases) {
    auto r = request();
    c.change(r);
    auto job = svc->clone_start(r);
    ASSERT_FALSE(job.has_value()) << c.name;
    EXPECT_EQ(job.error().code(), "KVR-OPERATION-0002") << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(job.error().what_happened(), c.message) << c.name;
    }
  }
  EXPECT_EQ(kovra_testing::read_file(parent() / "taken/file"), "x");
  EXPECT_FALSE(fs::exists(parent() / "copy"));
}

TEST_F(CloneJob, WithoutAGitRuntimeTheRecordedProblemIsTheError) {
  app_core::git_runtime::GitRuntimeProblem problem{git_domain::GitRuntimeProblemKind::NoGitFound, "nothing here",
                                                   "2.38.0", {}};
  auto job = service(std::nullopt, problem)->clone_start(request());
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error().code(), "KVR-GIT-RUNTIME-0008");
  EXPECT_EQ(job.error().what_happened(), "nothing here");
  auto bare = service(std::nullopt, std::nullopt)->clone_start(request());
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().code(), "KVR-GIT-RUNTIME-0001");
}

TEST_F(CloneJob, CancellingWhileGitReceivesRemovesTheFolder) {
  // A git that writes into the destination and then reports progress for
  // several seconds.
  kovra_testing::FakeGit slow(
      "for a; do last=$a; done\n"
      "case \" $* \" in *\" clone \"*)\n"
      "  mkdir -p \"$last\" && echo partial > \"$last/half-written\"\n"
      "  i=0; while [ $i -lt 200 ]; do printf 'Receiving objects: %d%% (%d/200)\\r' $((i/2)) $i >&2; sleep 0.05;"
      " i=$((i+1)); done; exit 0;;\n"
      "esac\nexec \"$G\" \"$@\"\n");
  std::unique_ptr<ProvisioningService> svc;
  std::atomic<bool> asked{false};
  std::string job_id;
  std::mutex id_mutex;
  svc = service(slow.program(), std::nullopt, [&](const ProgressEventPtr& e) {
    if (e->phase == std::optional<std::string>("Receiving objects") && !asked.exchange(true)) {
      std::lock_guard lock(id_mutex);
      EXPECT_TRUE(fs::exists(parent() / "copy/half-written"));
      svc->cancel(e->job_id);
    }
  });
  kovra_testing::LeakCheck leaks;
  const auto started = std::chrono::steady_clock::now();
  auto job = svc->clone_start(request());
  ASSERT_TRUE(job.has_value()) << job.error().debug_string();
  const auto reports = events_.wait_final(*job);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  leaks.expect_clean();  // git was stopped and reaped before the report
  EXPECT_TRUE(asked.load());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().state, "cancelled");
  EXPECT_FALSE(reports.back().error.has_value());
  EXPECT_FALSE(fs::exists(parent() / "copy"));
  EXPECT_TRUE(fs::is_directory(parent()));
}

TEST_F(CloneJob, MissingGitLfsFailsBeforeAnyFolderIsMade) {
  kovra_testing::FakeGit no_lfs("case \"$*\" in *\"lfs version\"*) echo 'not a git command' >&2; exit 1;; esac\n"
                                "exec \"$G\" \"$@\"\n");
  auto svc = service(no_lfs.program());
  auto r = request();
  r.lfs = true;
  auto job = svc->clone_start(r);
  ASSERT_TRUE(job.has_value());
  const auto reports = events_.wait_final(*job);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].state, "failed");
  ASSERT_TRUE(reports[0].error.has_value());
  EXPECT_EQ(reports[0].error->code(), "KVR-GIT-RUNTIME-0007");
  EXPECT_EQ(reports[0].error->summary(), "Git LFS is not available.");
  EXPECT_FALSE(fs::exists(parent() / "copy"));
}

TEST_F(CloneJob, AFailedCloneLeavesNoFolder) {
  auto svc = service();
  auto r = request();
  r.url = (parent() / "no-such-source").string();
  auto job = svc->clone_start(r);
  ASSERT_TRUE(job.has_value());
  const auto reports = events_.wait_final(*job);
  EXPECT_EQ(reports.back().state, "failed");
  ASSERT_TRUE(reports.back().error.has_value());
  EXPECT_EQ(reports.back().error->code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_FALSE(fs::exists(parent() / "copy"));
}

TEST_F(CloneJob, SparsePathsApplyOnlyWithSparse) {
  auto svc = service();
  auto r = request("sparse");
  r.sparse = true;
  r.sparse_paths = {"dir"};
  auto job = svc->clone_start(r);
  ASSERT_TRUE(job.has_value());
  auto reports = events_.wait_final(*job);
  ASSERT_EQ(reports.back().state, "succeeded") << (reports.back().error ? reports.back().error->debug_string() : "");
  bool applied = false;
  for (const auto& e : reports) applied = applied || (e.phase == std::optional<std::string>("Applying sparse paths") && e.percent == 95u);
  EXPECT_TRUE(applied);
  EXPECT_TRUE(fs::exists(parent() / "sparse/dir/b.txt"));

  auto ignored = request("ignored");
  ignored.sparse_paths = {"dir"};
  auto job2 = svc->clone_start(ignored);
  ASSERT_TRUE(job2.has_value());
  reports = events_.wait_final(*job2);
  ASSERT_EQ(reports.back().state, "succeeded");
  for (const auto& e : reports) EXPECT_NE(e.phase, std::optional<std::string>("Applying sparse paths"));
  EXPECT_TRUE(fs::exists(parent() / "ignored/a.txt"));
}

TEST_F(CloneJob, AResultTheCatalogueAlreadyHoldsFailsAndIsRemoved) {
  auto svc = service();
  auto first = svc->clone_start(request());
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(events_.wait_final(*first).back().state, "succeeded");
  // The folder goes away outside the application; its record stays.
  fs::remove_all(parent() / "copy");

  auto second = svc->clone_start(request());
  ASSERT_TRUE(second.has_value());
  const auto reports = events_.wait_final(*second);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[reports.size() - 2].phase, std::optional<std::string>("Done"));
  EXPECT_EQ(reports.back().state, "failed");
  ASSERT_TRUE(reports.back().error.has_value());
  EXPECT_EQ(reports.back().error->code(), "KVR-REPO-DISCOVERY-0002");
  EXPECT_FALSE(fs::exists(parent() / "copy"));
}

TEST_F(CloneJob, DestroyingTheServiceStopsARunningJobAndCleansUp) {
  // The fake clone leaves a mark once it runs, so the service is destroyed
  // while git is at work rather than before it started.
  kovra_testing::TempDir marks;
  const fs::path running = marks.path() / "clone-running";
  kovra_testing::FakeGit slow(
      "for a; do last=$a; done\n"
      "case \" $* \" in *\" clone \"*) mkdir -p \"$last\"; : > '" + running.string() +
      "'; sleep 20; exit 0;; esac\nexec \"$G\" \"$@\"\n");
  auto svc = service(slow.program());
  auto job = svc->clone_start(request());
  ASSERT_TRUE(job.has_value());
  for (int i = 0; i < 3000 && !fs::exists(running); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(running)) << "the clone never started";
  const auto started = std::chrono::steady_clock::now();
  svc.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const auto reports = events_.wait_final(*job);
  EXPECT_EQ(reports.back().state, "cancelled");
  EXPECT_FALSE(fs::exists(parent() / "copy"));
}

}  // namespace

namespace {

using namespace app_core::provisioning;
using provisioning_testing::ProvisioningFixture;
namespace fs = std::filesystem;

class CloneJobMore : public ProvisioningFixture {};

TEST_F(CloneJobMore, LargeFileStepsRunAfterTheCloneWhenAsked) {
  auto svc = service();
  CloneJobRequest r;
  r.url = source_.path().string();
  r.parent_directory = parent().string();
  r.lfs = true;
  auto job = svc->clone_start(r);
  ASSERT_TRUE(job.has_value()) << job.error().debug_string();
  const auto reports = events_.wait_final(*job);
  ASSERT_EQ(reports.back().state, "succeeded") << (reports.back().error ? reports.back().error->debug_string() : "");
  std::vector<std::pair<std::string, std::uint32_t>> fixed;
  for (const auto& e : reports) {
    if (e.phase && e.percent && !e.message) fixed.emplace_back(*e.phase, *e.percent);
  }
  EXPECT_EQ(fixed, (std::vector<std::pair<std::string, std::uint32_t>>{{"Starting", 0},
                                                                      {"Fetching large files", 96},
                                                                      {"Verifying large files", 98},
                                                                      {"Verifying", 99},
                                                                      {"Done", 100}}));
  // The folder name came from the source's path.
  EXPECT_EQ(fs::path(reports.back().repository->path_alias), parent() / source_.path().filename());
}

TEST_F(CloneJobMore, ACloneInsideAnotherWorkingTreeIsCataloguedAsItsOwnRepository) {
  // The Parts allow this (git supports nested repositories); the new record
  // must be the inner repository, not the one around it.
  kovra_testing::GitRepo outer;
  auto svc = service();
  CloneJobRequest r;
  r.url = source_.path().string();
  r.parent_directory = outer.path().string();
  r.directory_name = "inner";
  auto job = svc->clone_start(r);
  ASSERT_TRUE(job.has_value());
  const auto reports = events_.wait_final(*job);
  ASSERT_EQ(reports.back().state, "succeeded");
  EXPECT_EQ(fs::path(reports.back().repository->path_alias), fs::canonical(outer.path()) / "inner");
}

}  // namespace
