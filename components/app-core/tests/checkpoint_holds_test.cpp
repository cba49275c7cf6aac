// The refs by which checkpoints keep their history are the program's own
// bookkeeping. Through a real core, after operations that made them: no
// branch or ref listing, history page, history search, flight event or
// doctor report shows them, a refresh records no outside change for them,
// and the lost-work search finds the commits they keep, never the holds.

#include <gtest/gtest.h>

#include <thread>

#include "app_core_fixture.hpp"
#include "git_domain/json.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using testing::CoreTest;
using testing::trimmed;

constexpr std::string_view kHolds = "refs/kovra/checkpoints/";

class CheckpointHolds : public CoreTest {
 protected:
  void plan_and_execute(OperationType type, std::map<std::string, std::string> params, const std::string& request_id) {
    CoreTest::plan_and_execute(repository_.id, type, std::move(params), request_id);
  }

  template <class T>
  static std::string as_json(const T& value) {
    return git_domain::json::dump_compact(git_domain::json::to_json(value));
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  git_domain::Repository repository_;
};

TEST_F(CheckpointHolds, NeverShowAsTheUsersOwnAndTheirCommitsAreFoundAsLostWork) {
  repo_.commit_file("a.txt", "1\n", "first");
  repo_.git({"tag", "-a", "-m", "release", "v1"});
  const std::string left_behind = repo_.commit_file("a.txt", "2\n", "left behind");
  start();
  repository_ = add(repo_);
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());

  repo_.write("a.txt", "edited\n");
  plan_and_execute(OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}}, "reset");
  ASSERT_NE(trimmed(repo_.git({"for-each-ref", "--format=%(refname)", std::string(kHolds)})), "")
      << "the reset's checkpoint holds what it names";
  // The reflogs no longer name the commit the reset left behind: only the
  // checkpoint keeps it.
  repo_.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});

  auto events_before = core_->flight_list(repository_.id, 100);
  ASSERT_TRUE(events_before.has_value());
  // Refreshes after the operation, a moment apart, see nothing changed.
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  auto events = core_->flight_list(repository_.id, 100);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->size(), events_before->size()) << as_json(*events);
  EXPECT_EQ(as_json(*events).find(kHolds), std::string::npos) << as_json(*events);

  auto refs = core_->repository_refs(repository_.id);
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(as_json(*refs).find("refs/kovra"), std::string::npos) << as_json(*refs);

  auto page = core_->repository_history_snapshot_start(repository_.id, 100);
  ASSERT_TRUE(page.has_value()) << page.error().debug_string();
  EXPECT_EQ(page->total_commits, 1u) << as_json(*page);
  EXPECT_EQ(as_json(*page).find("Kovra checkpoint"), std::string::npos);

  auto hits = core_->history_search(repository_.id, "checkpoint");
  ASSERT_TRUE(hits.has_value()) << hits.error().debug_string();
  EXPECT_TRUE(hits->empty());

  auto report = core_->doctor_scan(repository_.id, false);
  ASSERT_TRUE(report.has_value()) << report.error().debug_string();
  auto findings = core_->doctor_findings(repository_.id);
  ASSERT_TRUE(findings.has_value());
  EXPECT_EQ(as_json(*report).find(kHolds), std::string::npos);
  EXPECT_EQ(as_json(*findings).find(kHolds), std::string::npos);

  auto lost = core_->lostwork_list(repository_.id, /*deep=*/true);
  ASSERT_TRUE(lost.has_value()) << lost.error().debug_string();
  ASSERT_EQ(lost->size(), 1u) << as_json(*lost);
  EXPECT_EQ(lost->front().oid, left_behind);
  EXPECT_EQ(as_json(*lost).find("Kovra checkpoint"), std::string::npos);
}

// A linked worktree is a repository of its own to the program, sharing the
// main tree's Git folder and so its holds: the start's sweep of the
// worktree's expired checkpoint leaves the main tree's checkpoint
// restorable after git's cleanup. Removing the repository from the program
// takes its checkpoints and their holds with it, and says so.
TEST_F(CheckpointHolds, AWorktreesSweepLeavesTheMainTreesAndRemovalLetsGo) {
  repo_.commit_file("a.txt", "1\n", "first");
  repo_.git({"tag", "-a", "-m", "release", "v1"});
  repo_.commit_file("a.txt", "2\n", "second");
  const std::string tag = trimmed(repo_.git({"rev-parse", "v1"}));
  const kovra_testing::TempDir linked_dir{"kovra-linked"};
  const std::filesystem::path linked = linked_dir.path() / "wt";
  repo_.git({"worktree", "add", "-q", linked.string(), "-b", "wt"});
  kovra_testing::GitRepo linked_repo(linked, repo_.shared_home());
  start();
  repository_ = add(repo_);
  const git_domain::Repository worktree = add(linked_repo);
  auto kept = core_->capsule_create(repository_.id, git_domain::operations::CapsuleType::Standard, "main tree");
  ASSERT_TRUE(kept) << kept.error().debug_string();
  auto swept = core_->capsule_create(worktree.id, git_domain::operations::CapsuleType::Standard, "worktree");
  ASSERT_TRUE(swept) << swept.error().debug_string();
  sql(open_store(), "UPDATE capsules SET retention_expires_at = '2000-01-01T00:00:00Z' WHERE id = ?1", swept->id);

  core_->run_startup_maintenance();
  ASSERT_EQ(core_->capsule_list(worktree.id)->size(), 0u) << "the worktree's checkpoint expired";
  repo_.git({"tag", "-d", "v1"});
  repo_.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  repo_.git({"gc", "-q", "--prune=now"});
  git_domain::operations::RestoreRequest request;
  request.repository_id = repository_.id;
  request.checkpoint_id = kept->id;
  request.domains = {git_domain::operations::CapsuleDomain::Refs};
  auto restored = core_->operation_restore(request);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");
  EXPECT_EQ(trimmed(repo_.git({"rev-parse", "v1"})), tag) << "the same tag object is back";

  ASSERT_TRUE(core_->catalogue_remove(worktree.id));
  ASSERT_TRUE(core_->catalogue_remove(repository_.id));
  EXPECT_EQ(trimmed(repo_.git({"for-each-ref", "--format=%(refname)", std::string(kHolds)})), "")
      << "no listed checkpoint needs a hold";
  bool said = false;
  for (const auto& notice : sink_->notifications()) {
    said = said || (notice.title == "Checkpoints removed with the repository" &&
                    notice.body.find("released to git's own cleanup") != std::string::npos);
  }
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace app_core
