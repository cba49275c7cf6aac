// An undo killed at any moment leaves a way back: the process running the
// restore is killed (SIGKILL) as it starts its first, second, third ... git
// run, until one restore runs to its end. At the next start the journal's
// recovery settles the row, and either nothing was touched, or the row
// names the restore's own checkpoint, which the row's undo route offers
// and which brings back exactly the repository the undo found.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "operation_journal/journal.hpp"
#include "operation_orchestrator/undo_route.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

// The child side: one restore through the given git, until it is killed.
TEST(UndoKilledChild, RunsARestoreUntilKilled) {
  const char* db_path = std::getenv("KOVRA_UNDO_KILL_DB");
  if (db_path == nullptr) GTEST_SKIP() << "only run as the child of the kill sweep";
  git_native_adapter::ignore_sigpipe();
  auto store = app_store::Store::open(db_path);
  if (!store) std::_Exit(3);
  checkpoint_store::CheckpointStore checkpoints(std::getenv("KOVRA_UNDO_KILL_CAPSULES"), store->clone());
  auto orch = Orchestrator::with_flight(std::move(*store), std::move(checkpoints), std::make_shared<RecordingEvents>(),
                                        90, nullptr);
  RestoreRequest r;
  r.repository_id = std::getenv("KOVRA_UNDO_KILL_REPO_ID");
  r.checkpoint_id = std::getenv("KOVRA_UNDO_KILL_CHECKPOINT");
  r.domains = {CapsuleDomain::Complete};
  const GitCli git(std::getenv("KOVRA_UNDO_KILL_GIT"), std::getenv("KOVRA_UNDO_KILL_REPO"));
  auto done = orch.restore(git, r);
  std::_Exit(done && done->status == OperationStatus::Succeeded ? 0 : 4);
}

// A git that kills the process running the restore as its `kill-at`-th run
// starts (counted across parallel runs), and marks each run it hands to the
// real git while that runs, so the sweep can wait for the orphans.
const std::string kKillerBody =
    "echo x >> \"$W/count\"\n"
    "n=$(wc -l < \"$W/count\")\n"
    "if [ -f \"$W/victim\" ] && [ \"$n\" -ge \"$(cat \"$W/kill-at\")\" ]; then\n"
    "  kill -9 \"$(cat \"$W/victim\")\"\n"
    "  exit 1\n"
    "fi\n"
    "touch \"$W/live.$$\"\n"
    "\"$G\" \"$@\"; rc=$?\n"
    "rm -f \"$W/live.$$\"\n"
    "exit $rc\n";

bool any_live(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().starts_with("live.")) return true;
  }
  return false;
}

enum class Ended { Killed, RanToItsEnd, Failed };

// Runs the restore in a child process whose git kills it at run `kill_at`.
Ended restore_killed_at(Harness& h, const World& w, const std::string& checkpoint, int kill_at) {
  const kovra_testing::FakeGit killer(kKillerBody, "kovra-undo-killer");
  kovra_testing::write_file(killer.file("kill-at"), std::to_string(kill_at));
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return Ended::Failed;
  if (pid == 0) {
    kovra_testing::write_file(killer.file("victim"), std::to_string(::getpid()));
    ::setenv("KOVRA_UNDO_KILL_DB", (h.capsules().parent_path() / "app.db").c_str(), 1);
    ::setenv("KOVRA_UNDO_KILL_CAPSULES", h.capsules().c_str(), 1);
    ::setenv("KOVRA_UNDO_KILL_GIT", killer.program().c_str(), 1);
    ::setenv("KOVRA_UNDO_KILL_REPO", w.repo().c_str(), 1);
    ::setenv("KOVRA_UNDO_KILL_REPO_ID", h.repository_id().c_str(), 1);
    ::setenv("KOVRA_UNDO_KILL_CHECKPOINT", checkpoint.c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), "--gtest_filter=UndoKilledChild.RunsARestoreUntilKilled",
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The runs of git the child started beside the one that killed it end by
  // themselves; what they write lands before the repository is judged.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (any_live(killer.dir()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(any_live(killer.dir())) << "a git run of the killed restore never ended";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Ended::Killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ended::RanToItsEnd;
  ADD_FAILURE() << "the restore child ended with status " << status;
  return Ended::Failed;
}

// The next start of the program: a fresh orchestrator on the same database
// and checkpoints, and the journal's recovery of what was in flight.
struct NextStart {
  explicit NextStart(Harness& h) {
    auto store = app_store::Store::open(h.capsules().parent_path() / "app.db");
    EXPECT_TRUE(store);
    checkpoint_store::CheckpointStore checkpoints(h.capsules(), store->clone());
    orch.emplace(Orchestrator::with_flight(std::move(*store), std::move(checkpoints),
                                           std::make_shared<RecordingEvents>(), 90,
                                           std::make_shared<operation_orchestrator::InMemoryFlightRecorder>()));
    auto recovered = orch->journal().recover_incomplete();
    EXPECT_TRUE(recovered) << (recovered ? "" : recovered.error().debug_string());
  }
  std::optional<Orchestrator> orch;
};

struct KillCase {
  std::string name;
  T type;
  Params params;
  std::function<void(const World&)> later;  // the user's work after the change, which the undo overwrites
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

std::vector<KillCase> kill_cases() {
  return {
      {"undo_of_a_hard_reset", T::Reset, {{"mode", "hard"}, {"target", "HEAD~2"}},
       [](const World& w) {
         w.write("script.sh", "#!/bin/sh\necho edited after the reset\n");
         w.write("rep.txt", repetitive(3));
       }},
      {"undo_of_a_discard", T::Discard, {{"paths", "a.txt,dir/b.txt"}},
       [](const World& w) { w.write("a.txt", "alpha\nedited after the discard\n"); }},
  };
}

class UndoKilled : public testing::TestWithParam<KillCase> {};

TEST_P(UndoKilled, LeavesTheTreeUntouchedOrARowNamingACheckpointThatRestoresExactly) {
  const KillCase& c = GetParam();
  int killed = 0;
  int named = 0;
  bool finished = false;
  for (int kill_at = 1; kill_at <= 200 && !finished; ++kill_at) {
    SCOPED_TRACE("killed as git run " + std::to_string(kill_at) + " starts");
    World w = World::copy();
    Harness h(w);
    OperationTransaction done;
    ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, c.type, c.params, done));
    c.later(w);
    const Snapshot found = snapshot(w);

    const Ended ended = restore_killed_at(h, w, *done.checkpoint_id, kill_at);
    ASSERT_NE(ended, Ended::Failed);
    if (ended == Ended::RanToItsEnd) {
      finished = true;
      continue;
    }
    ++killed;
    NextStart next(h);
    std::optional<OperationTransaction> undo;
    auto page = next.orch->journal().list_page(h.repository_id(), std::nullopt, 0);
    ASSERT_TRUE(page);
    for (const auto& tx : *page) {
      if (tx.type == T::CapsuleRestore) undo = tx;
    }
    if (!undo || !undo->checkpoint_id) {
      // Killed before its checkpoint was named: nothing may have changed.
      EXPECT_EQ(describe(found, snapshot(w), {}), "") << "a restore whose row names no checkpoint wrote";
      if (undo) {
        EXPECT_NE(undo->status, OperationStatus::Executing);
      }
      continue;
    }
    ++named;
    EXPECT_EQ(undo->status, OperationStatus::RequiresIntervention);
    // The result offers the way back: the restore of the undo's own
    // checkpoint.
    const auto route = operation_orchestrator::undo_route_of(*undo, std::nullopt);
    ASSERT_EQ(route.kind, git_domain::operations::UndoKind::Restore);
    ASSERT_TRUE(route.restore);
    EXPECT_EQ(route.restore->checkpoint_id, undo->checkpoint_id);
    auto back = next.orch->restore(h.git(), *route.restore);
    ASSERT_TRUE(back) << back.error().debug_string();
    EXPECT_EQ(back->status, OperationStatus::Succeeded) << joined_results(*back);
    EXPECT_EQ(describe(found, snapshot(w), scoped_index_data(h, undo->checkpoint_id)), "")
        << "differences from what the killed undo found";
  }
  EXPECT_TRUE(finished) << "no restore ran to its end";
  EXPECT_GT(killed, 0);
  EXPECT_GT(named, 0) << "no kill came after the undo's checkpoint was named";
}

INSTANTIATE_TEST_SUITE_P(Sweeps, UndoKilled, testing::ValuesIn(kill_cases()),
                         [](const testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
