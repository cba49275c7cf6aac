// Clone, create and discover jobs through a real core: every report of a
// job reaches the core's event sink, and the new repository is catalogued.

#include <gtest/gtest.h>

#include <thread>

#include "app_core_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

namespace fs = std::filesystem;
using provisioning::ProgressEventPtr;

class ProvisioningWiringTest : public testing::CoreTest {
 protected:
  // The source needs a commit for the clone to have a file to check, and the parent folder has to
  // exist before a request names it.
  ProvisioningWiringTest() {
    source_.commit_file("a.txt", "alpha\n", "first");
    fs::create_directories(parent());
  }

  fs::path parent() const { return data_.path() / "code"; }

  // The reports of one job once its final one has arrived.
  std::vector<provisioning::ProvisioningProgressEvent> wait_for_job(const std::string& job_id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Collected anew on each pass: the sink goes on receiving events while the job runs, and the
      // filter by id keeps other jobs' reports out.
      std::vector<provisioning::ProvisioningProgressEvent> reports;
      for (const auto& event : sink_->of<ProgressEventPtr>()) {
        if (event->job_id == job_id) reports.push_back(*event);
      }
      // The job is over once its newest report is not running, so a failed job comes back at once
      // too and the caller checks which state it got.
      if (!reports.empty() && reports.back().state != "running") return reports;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // ADD_FAILURE can be used in a function that returns a value, which ASSERT cannot. The caller
    // then gets an empty list, so it has to check for that before it calls back().
    ADD_FAILURE() << "job " << job_id << " did not finish";
    return {};
  }

  kovra_testing::GitRepo source_;
  // Built after source_, whose home() it reads.
  kovra_testing::ScopedHome home_{source_.home()};
  // Local folders are accepted as clone sources only under this switch.
  kovra_testing::ScopedEnv allow_local_{{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", "1"}};
};

TEST_F(ProvisioningWiringTest, ACloneReportsThroughTheSinkAndCataloguesTheCopy) {
  start();
  provisioning::CloneJobRequest request;
  request.url = source_.path().string();
  request.parent_directory = parent().string();
  request.directory_name = "copy";
  auto job = core_->provision_clone_start(request);
  ASSERT_TRUE(job.has_value()) << job.error().debug_string();

  const auto reports = wait_for_job(*job);
  ASSERT_FALSE(reports.empty());
  const auto& last = reports.back();
  ASSERT_EQ(last.state, "succeeded") << (last.error ? last.error->debug_string() : "");
  EXPECT_EQ(last.kind, "clone");
  ASSERT_TRUE(last.repository.has_value());
  EXPECT_EQ(fs::path(last.repository->path_alias), parent() / "copy");
  EXPECT_EQ(kovra_testing::read_file(parent() / "copy/a.txt"), "alpha\n");

  auto listed = core_->catalogue().list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, last.repository->id);
  // wait_for_job returns as soon as the final report is in the sink, so this holds reliably when
  // the job leaves the registry before that report goes out.
  EXPECT_FALSE(core_->provision_cancel(*job)) << "a finished job is no longer registered";
}

TEST_F(ProvisioningWiringTest, ACloneWithoutGitIsRefusedBeforeAnyJobStarts) {
  start({}, /*with_git=*/false);
  provisioning::CloneJobRequest request;
  request.url = source_.path().string();
  request.parent_directory = parent().string();
  auto job = core_->provision_clone_start(request);
  ASSERT_FALSE(job.has_value());
  // The refusal comes back from the call itself, and the sink holds no report for a job that did
  // not start.
  EXPECT_TRUE(sink_->of<ProgressEventPtr>().empty());
}

TEST_F(ProvisioningWiringTest, CreateAndDiscoverUseTheCoresCatalogue) {
  start();
  provisioning::CreateJobRequest create;
  create.parent_directory = parent().string();
  create.name = "fresh";
  create.initial_commit = true;
  create.readme = true;
  auto created = core_->provision_create(create);
  ASSERT_TRUE(created.has_value()) << created.error().debug_string();
  EXPECT_TRUE(fs::exists(parent() / "fresh/.git"));

  provisioning::DiscoverJobRequest discover;
  discover.root = parent().string();
  auto job = core_->provision_discover_start(discover);
  ASSERT_TRUE(job.has_value()) << job.error().debug_string();
  const auto reports = wait_for_job(*job);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().state, "succeeded");
  bool marked = false;
  for (const auto& report : reports) {
    // Finds are optional in a report and may come before the final one, so the whole run is
    // searched.
    if (!report.found) continue;
    for (const auto& found : *report.found) marked = marked || found.already_added;
  }
  EXPECT_TRUE(marked) << "the created repository is found and marked as already catalogued";
}

}  // namespace
}  // namespace app_core
