/*
 * Drives folder discovery through the provisioning service and checks both the progress events a
 * job sends and the errors that stop a job from starting. Each fixture test lays out folders under
 * a temporary root, calls `discover_start`, then blocks in `wait_final` until the job's last
 * report and inspects the whole sequence. Finds are spread over the reports, so a test that needs
 * the total flattens them with `names`. The last two tests need no service: they call the pure
 * helpers that clamp the scan limits and word the closing note.
 */
#include "discover.hpp"

#include <gtest/gtest.h>

#include "provisioning_fixture.hpp"
#include "repo_discovery/catalogue.hpp"
#include "repo_discovery/open.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_core::provisioning;
using provisioning_testing::ProvisioningFixture;

class DiscoverJob : public ProvisioningFixture {
 protected:
  // `count` folders that look like repositories, one level below the root.
  void make_repositories(int count) {
    // An empty `.git` folder is enough for the scan to count a find. Names run r00, r01 and so on,
    // and folders that exist already are left alone, so a second call with a larger count only
    // adds.
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "r%02d", i);
      fs::create_directories(root_.path() / name / ".git");
    }
  }
  DiscoverJobRequest request() const { return DiscoverJobRequest{root_.path().string(), std::nullopt, std::nullopt}; }

  // Reports without a `found` list are skipped, so events that carry only state do not disturb the
  // total.
  static std::vector<std::string> names(const std::vector<ProvisioningProgressEvent>& reports) {
    std::vector<std::string> out;
    for (const auto& r : reports) {
      if (r.found) {
        for (const auto& f : *r.found) out.push_back(f.name);
      }
    }
    return out;
  }

  kovra_testing::TempDir root_{"kovra-scan"};
};

// 25 finds split as 10 + 10 + 5: a full batch goes out as soon as it is filled, and the closing
// report carries the remainder itself instead of following one more running report.
TEST_F(DiscoverJob, FindsAreReportedInBatchesOfTen) {
  make_repositories(25);
  auto svc = service();
  auto job = svc->discover_start(request());
  ASSERT_TRUE(job.has_value()) << job.error().debug_string();
  const auto reports = events_.wait_final(*job);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].state, "running");
  EXPECT_EQ(reports[0].found->size(), 10u);
  EXPECT_EQ(reports[1].found->size(), 10u);
  EXPECT_EQ(reports[2].state, "succeeded");
  EXPECT_EQ(reports[2].found->size(), 5u);
  EXPECT_FALSE(reports[2].phase.has_value());
  auto all = names(reports);
  // `std::unique` only notices equal neighbours, so the names are sorted first; getting the end
  // iterator back then means no folder was reported twice.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 25u);
}

TEST_F(DiscoverJob, ExactlyTenAndNoneEndWithAnEmptyList) {
  auto svc = service();
  auto empty = svc->discover_start(request());
  ASSERT_TRUE(empty.has_value());
  auto reports = events_.wait_final(*empty);
  ASSERT_EQ(reports.size(), 1u);
  // The whole JSON text is compared to pin that `found` is written as an empty array, not dropped,
  // and that no phase key appears.
  EXPECT_EQ(to_json(reports[0]).dump(), R"({"jobId":")" + *empty + R"(","kind":"discover","state":"succeeded","found":[]})");

  make_repositories(10);
  auto ten = svc->discover_start(request());
  ASSERT_TRUE(ten.has_value());
  reports = events_.wait_final(*ten);
  // The tenth find flushes the batch, which leaves nothing for the final report; it is still sent,
  // with an empty list.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].found->size(), 10u);
  EXPECT_TRUE(reports[1].found->empty());
}

TEST_F(DiscoverJob, AFolderTheCatalogueHoldsUnderAnotherFormIsAlreadyAdded) {
  make_repositories(2);
  source_.git({"clone", "-q", source_.path().string(), (root_.path() / "real").string()});
  // The catalogue learns the clone through this link while the scan meets it as `real`, so a plain
  // comparison of path text would miss the match.
  fs::create_directory_symlink(root_.path() / "real", parent() / "alias");
  auto opened = repo_discovery::open_path(kovra_testing::real_git(), parent() / "alias");
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  auto record = opened->repository;
  ASSERT_TRUE(repo_discovery::Catalogue(*store_).add(*opened).has_value());

  auto svc = service();
  auto r = request();
  r.root += "/";  // a trailing slash on the root
  auto job = svc->discover_start(r);
  ASSERT_TRUE(job.has_value());
  const auto reports = events_.wait_final(*job);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].found->size(), 3u);
  // Three finds are expected, r00, r01 and real, and the flag may be set on the last alone.
  for (const auto& f : *reports[0].found) EXPECT_EQ(f.already_added, f.name == "real") << f.path;
}

TEST_F(DiscoverJob, CancellingKeepsThePendingFindsAndNeverSaysStoppedEarly) {
  make_repositories(40);
  // Declared before it is assigned because the callback captures it by reference; the assignment
  // is complete before `discover_start` can cause any event.
  std::unique_ptr<ProvisioningService> svc;
  svc = service(kovra_testing::real_git(), std::nullopt, [&](const ProgressEventPtr& e) {
    if (e->state == "running") svc->cancel(e->job_id);
  });
  auto job = svc->discover_start(request());
  ASSERT_TRUE(job.has_value());
  const auto reports = events_.wait_final(*job);
  // One running report triggers the cancel and one final report answers it; more running reports
  // may slip in between, so only a lower bound is fixed.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back().state, "cancelled");
  ASSERT_TRUE(reports.back().found.has_value());
  EXPECT_FALSE(reports.back().phase.has_value());
  // With 40 folders a full scan would need four batches, so a smaller total shows that the cancel
  // cut the scan short.
  EXPECT_LT(names(reports).size(), 40u);
}

TEST_F(DiscoverJob, TheResultLimitStopsEarlyWithANote) {
  make_repositories(5);
  auto r = request();
  r.max_results = 3;
  auto svc = service();
  auto job = svc->discover_start(r);
  ASSERT_TRUE(job.has_value());
  const auto reports = events_.wait_final(*job);
  EXPECT_EQ(reports.back().state, "succeeded");
  EXPECT_EQ(reports.back().found->size(), 3u);
  // Reaching the limit still counts as success; the phase text is the only sign that 2 of the 5
  // folders were left out.
  EXPECT_EQ(reports.back().phase, std::optional<std::string>("Stopped early: narrow the folder or depth."));
}

TEST_F(DiscoverJob, RootsThatCannotBeScanned) {
  kovra_testing::write_file(root_.path() / "file", "x");
  auto svc = service();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\" is not a folder that can be scanned"},
      {(root_.path() / "file").string(), "\"" + (root_.path() / "file").string() + "\" is not a folder that can be scanned"},
      {(root_.path() / "none").string(), "\"" + (root_.path() / "none").string() + "\" does not exist"},
  };
  // These roots are refused by `discover_start` itself, so there is no job id and no event to wait
  // for.
  for (const auto& [root, message] : cases) {
    auto job = svc->discover_start(DiscoverJobRequest{root, std::nullopt, std::nullopt});
    ASSERT_FALSE(job.has_value()) << root;
    EXPECT_EQ(job.error().what_happened(), message);
  }
  // "~" is the home folder.
  fs::create_directories(source_.home() / "projects/one/.git");
  auto home = svc->discover_start(DiscoverJobRequest{"~", std::nullopt, std::nullopt});
  ASSERT_TRUE(home.has_value());
  const auto reports = events_.wait_final(*home);
  ASSERT_EQ(reports.back().found->size(), 1u);
  EXPECT_EQ(reports.back().found->front().path, (source_.home() / "projects/one").string());
}

TEST(DiscoverLimits, AreClampedAndDefaulted) {
  EXPECT_EQ(scan_limits({"r", std::nullopt, std::nullopt}), (ScanLimits{6, 500}));
  // Values above the ceiling are lowered to it, 50 to 12 and 10'000 to 2000, while a missing value
  // takes the default, 6 or 500.
  EXPECT_EQ(scan_limits({"r", 50, 10'000}), (ScanLimits{12, 2000}));
  // Zero is a real request and must not be mistaken for a missing value.
  EXPECT_EQ(scan_limits({"r", 0, 0}), (ScanLimits{0, 0}));
}

TEST(DiscoverNote, NamesTheFirstRefusedFolderAndCountsTheOthers) {
  repo_discovery::ScanOutcome outcome;
  EXPECT_EQ(scan_note(outcome), std::nullopt);
  outcome.unreadable = {"/a", "/b", "/c"};
  outcome.truncated = true;
  EXPECT_EQ(scan_note(outcome),
            "macOS did not allow Tarnwick to read \"/a\" and 2 other folders, so nothing inside was scanned. Grant "
            "access under System Settings → Privacy & Security → Files and Folders, then scan again. Stopped early: "
            "narrow the folder or depth.");
  // `truncated` is still set from above, so the missing second sentence shows that a cancelled
  // scan drops the early-stop text. Two entries also exercise the singular "1 other folder".
  outcome.unreadable = {"/a", "/b"};
  outcome.cancelled = true;
  EXPECT_EQ(scan_note(outcome),
            "macOS did not allow Tarnwick to read \"/a\" and 1 other folder, so nothing inside was scanned. Grant "
            "access under System Settings → Privacy & Security → Files and Folders, then scan again.");
}

}  // namespace
