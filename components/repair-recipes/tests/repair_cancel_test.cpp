// A repair asked to stop: never in the middle of a step, only before the
// next one; what the finished steps changed is put back from the checkpoint,
// the run is recorded, and the answer is "cancelled" naming what ran.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <future>
#include <map>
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
  // The checkpoint adds the object that keeps what it names; an added object
  // changes nothing the repository shows, so objects are left out.
  const auto before = tree_snapshot(repo.path(), {".git/refs/kovra", ".git/logs", ".git/objects"});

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
  EXPECT_EQ(tree_snapshot(repo.path(), {".git/refs/kovra", ".git/logs", ".git/objects"}), before);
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

// ---- a cancel while the merge is being aborted ------------------------------------------

// A git that holds the recipe's second step, the merge abort, until the test
// drops "go"; the abort then runs in full and the cancel takes effect before
// the third step, so the rollback has a whole merge to put back.
constexpr const char* kHeldAbort =
    "case \" $* \" in *\" merge --abort \"*) : > \"$W/aborting\"; "
    "while [ ! -e \"$W/go\" ]; do sleep 0.02; done;; esac; exec \"$G\" \"$@\"";

// The state git keeps for a merge in progress, by file name; absent files
// are left out.
std::map<std::string, std::string> merge_state(const fs::path& git_dir) {
  std::map<std::string, std::string> out;
  for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "AUTO_MERGE", "ORIG_HEAD", "MERGE_RR"}) {
    if (fs::exists(git_dir / name)) out[name] = kovra_testing::read_file(git_dir / name);
  }
  return out;
}

struct AbortCase {
  const char* name;
  std::function<void(kovra_testing::GitRepo&)> arrange;
  std::vector<std::string> state_files;  // what the merge left in the git directory
  bool commit_afterwards;                 // the merge commits cleanly once put back
};

class RepairCancelDuringAbort : public RepairFixture, public testing::WithParamInterface<AbortCase> {
 protected:
  kovra_testing::FakeGit fake{kHeldAbort};
  std::stop_source stop;
};

TEST_P(RepairCancelDuringAbort, PutsTheWholeMergeBack) {
  const AbortCase& c = GetParam();
  c.arrange(repo);
  const auto report = scan();
  const auto* group = group_for(report, "interrupted-merge-recovery");
  ASSERT_NE(group, nullptr);
  const fs::path git_dir = repo.path() / ".git";
  const auto state_before = merge_state(git_dir);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : state_before) names.push_back(name);
  ASSERT_EQ(names, c.state_files) << "git left another merge state than the case expects";
  const std::string stages_before = repo.git({"ls-files", "--stage"});
  const auto files_before = tree_snapshot(repo.path(), {".git"});
  const std::string head = repo.head();

  auto running = std::async(std::launch::async, [&] {
    const git_native_adapter::GitCli stand_in(fake.program(), repo.path());
    return doctor.run_recipe(runner, orchestrator, stand_in, "repo-1", group->id, "interrupted-merge-recovery",
                             stop.get_token());
  });
  for (int i = 0; i < 1000 && !fs::exists(fake.file("aborting")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(fake.file("aborting"))) << "the merge abort never started";
  stop.request_stop();
  kovra_testing::write_file(fake.file("go"), "");
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const auto answer = running.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), "KVR-OPERATION-0010");
  EXPECT_EQ(rows("SELECT status FROM operations"), (std::vector<std::vector<std::string>>{{"cancelled"}}));

  // The merge is in progress again exactly as git had left it.
  EXPECT_EQ(merge_state(git_dir), state_before);
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(repo.git({"ls-files", "--stage"}), stages_before);
  EXPECT_EQ(tree_snapshot(repo.path(), {".git"}), files_before);
  if (c.commit_afterwards) {
    // Without MERGE_MODE, git would record the "--no-ff" merge of a branch
    // that is ahead as a one-parent commit.
    ASSERT_EQ(repo.git_result({"commit", "-q", "--no-edit"}).exit_code, 0);
    const std::string line = repo.git({"rev-list", "--parents", "-1", "HEAD"});
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2) << "parents of the commit: " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Merges, RepairCancelDuringAbort,
    testing::Values(AbortCase{"no_ff_merge_of_a_branch_ahead",
                              [](kovra_testing::GitRepo& repo) {
                                repo.commit_file("f.txt", "base\n", "base");
                                repo.git({"checkout", "-b", "topic"});
                                repo.commit_file("g.txt", "topic\n", "topic change");
                                repo.git({"checkout", "main"});
                                ASSERT_EQ(repo.git_result({"merge", "--no-ff", "--no-commit", "topic"}).exit_code, 0);
                              },
                              {"AUTO_MERGE", "MERGE_HEAD", "MERGE_MODE", "MERGE_MSG", "ORIG_HEAD"}, true},
                    AbortCase{"merge_stopped_on_a_conflict",
                              [](kovra_testing::GitRepo& repo) {
                                repo.commit_file("f.txt", "base\n", "base");
                                repo.git({"checkout", "-b", "topic"});
                                repo.commit_file("f.txt", "topic\n", "topic change");
                                repo.git({"checkout", "main"});
                                repo.commit_file("f.txt", "main\n", "main change");
                                ASSERT_NE(repo.git_result({"merge", "topic"}).exit_code, 0);
                              },
                              {"AUTO_MERGE", "MERGE_HEAD", "MERGE_MODE", "MERGE_MSG", "ORIG_HEAD"}, false}),
    [](const testing::TestParamInfo<AbortCase>& info) { return info.param.name; });

}  // namespace
