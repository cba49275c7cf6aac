// A repair asked to stop: never in the middle of a step, only before the
// next one; what the finished steps changed is put back from the checkpoint,
// the run is recorded, and the answer is "cancelled" naming what ran.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kovra_testing/fake_git.hpp"
#include "repair_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace repair_test;
using namespace std::chrono_literals;

// A git whose update of the recovery ref (the recipe's first step) waits
// until the test drops a "go" file in the stand-in's folder; everything else
// goes straight to the real git.
constexpr const char* kHeldFirstStep =
    "case \" $* \" in *\" update-ref refs/kovra/recover/pre-merge-abort \"*) : > \"$W/step1\"; "
    "while [ ! -e \"$W/go\" ]; do sleep 0.02; done;; esac; exec \"$G\" \"$@\"";

class RepairCancel : public RepairFixture {
 protected:
  kovra_testing::FakeGit fake{kHeldFirstStep};
  std::stop_source stop;

  git_domain::Result<git_domain::doctor::RepairRun> repair(const std::string& group_id) {
    const git_native_adapter::GitCli stand_in(fake.program(), repo.path());
    return doctor.run_recipe(runner, orchestrator, stand_in, "repo-1", group_id, "interrupted-merge-recovery",
                             stop.get_token());
  }
};

TEST_F(RepairCancel, StopsAfterTheRunningStepAndUndoesIt) {
  interrupted_merge();
  const auto report = scan();
  const auto* group = group_for(report, "interrupted-merge-recovery");
  ASSERT_NE(group, nullptr);
  const std::string head = repo.head();
  const auto before = tree_snapshot(repo.path(), {".git/refs/kovra", ".git/logs"});

  auto running = std::async(std::launch::async, [&] { return repair(group->id); });
  for (int i = 0; i < 1000 && !fs::exists(fake.file("step1")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(fake.file("step1"))) << "the first step never started";
  stop.request_stop();
  // The step is not killed: it finishes once released, and only then does
  // the run stop.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the cancel ended a step midway";
  kovra_testing::write_file(fake.file("go"), "");
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  const auto answer = running.get();

  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), "KVR-OPERATION-0010");
  EXPECT_EQ(answer.error().what_happened(),
            "\"Recover from an interrupted merge after step 1 of 3 (create-temp-ref)\" was cancelled before it "
            "finished.");
  // The merge was never aborted and the repository is as it was.
  EXPECT_TRUE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(tree_snapshot(repo.path(), {".git/refs/kovra", ".git/logs"}), before);
  // The journal and the run history tell what happened.
  const auto operations = rows("SELECT status, redacted_error FROM operations");
  ASSERT_EQ(operations.size(), 1U);
  EXPECT_EQ(operations[0][0], "cancelled");
  EXPECT_EQ(operations[0][1], "Cancelled: Recover from an interrupted merge after step 1 of 3 (create-temp-ref)");
  const auto runs = rows("SELECT result FROM repair_runs");
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0][0], "rolled-back");
  // The findings stay open: nothing was repaired.
  auto findings = doctor.findings("repo-1");
  ASSERT_TRUE(findings.has_value());
  for (const auto& finding : *findings) {
    EXPECT_EQ(finding.status, git_domain::doctor::FindingStatus::Open) << finding.id;
  }
}

TEST_F(RepairCancel, ACancelBeforeTheStartWritesNothing) {
  interrupted_merge();
  const auto report = scan();
  const auto* group = group_for(report, "interrupted-merge-recovery");
  ASSERT_NE(group, nullptr);
  stop.request_stop();
  const auto answer = repair(group->id);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), "KVR-OPERATION-0010");
  EXPECT_FALSE(fs::exists(fake.file("step1")));
  EXPECT_TRUE(rows("SELECT id FROM operations").empty());
  EXPECT_TRUE(rows("SELECT id FROM repair_runs").empty());
  EXPECT_TRUE(capsules.list("repo-1").value_or(std::vector<git_domain::operations::RecoveryCapsule>{}).empty());
  EXPECT_TRUE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
}

}  // namespace
