// Undoing the abort of a rebase or merge that had stashed the user's
// uncommitted changes itself (its autostash): the abort applies the
// autostash and leaves its commit to git's cleanup, so the checkpoint keeps
// it, and the undo brings back an operation whose own abort gives the user's
// changes back. Where the autostash is truly gone, the undo says so and
// does not report success, and writes no state file that names it.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test::abort_autostash {
namespace {

using T = OperationType;

void expire_and_prune(const World& w) {
  w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  w.git({"gc", "-q", "--prune=now"});
}

struct AutostashCase {
  std::string name;
  std::vector<std::string> start;  // stops on script.sh's conflict, the local changes autostashed
  std::string autostash_file;      // below .git
  std::vector<std::string> user_abort;
};

void PrintTo(const AutostashCase& c, std::ostream* os) { *os << c.name; }

std::vector<AutostashCase> cases() {
  return {{"rebase", {"-c", "rebase.autoStash=true", "rebase", "clash"}, "rebase-merge/autostash", {"rebase", "--abort"}},
          {"merge", {"merge", "--autostash", "clash"}, "MERGE_AUTOSTASH", {"merge", "--abort"}}};
}

// The files the user had changed, as they are.
std::map<std::string, std::string> local_changes(const World& w) {
  std::map<std::string, std::string> out;
  for (const char* path : {"a.txt", "dir/b.txt", "rep.txt", "staged-new.txt"}) out[path] = slurp(w.repo() / path);
  return out;
}

// Starts the case's operation, which stops on a conflict; gives the
// autostash's id.
std::string stop_on_a_conflict(const World& w, const AutostashCase& c) {
  w.git({"branch", "clash", "main~1"});
  w.git({"checkout", "-q", "clash"}, w.wt());
  kovra_testing::write_file(w.wt() / "script.sh", "#!/bin/sh\necho changed on clash\n");
  w.git({"commit", "-q", "-am", "clash"}, w.wt());
  w.git({"checkout", "-q", "wt-branch"}, w.wt());
  const auto stopped = w.git_result(c.start);
  EXPECT_NE(stopped.exit_code, 0) << "the case must stop on its conflict";
  settle(w.repo());
  return chomp(slurp(w.repo() / ".git" / c.autostash_file));
}

// The program's abort, with its checkpoint: the autostash is applied and
// nothing names its commit any more.
std::string abort_through_the_program(const World& w, Harness& h) {
  const OperationTransaction done = run(h, T::OperationAbort, {});
  if (done.id.empty()) return {};  // neither planned nor run, as the run's failure said
  EXPECT_TRUE(done.checkpoint_id);
  (void)w;
  return done.checkpoint_id.value_or("");
}

class UndoOfAnAbortWithAnAutostash : public testing::TestWithParam<AutostashCase> {};

TEST_P(UndoOfAnAbortWithAnAutostash, GivesTheUsersChangesBackAfterGitsCleanup) {
  const AutostashCase& c = GetParam();
  World w = World::copy();
  const auto changes = local_changes(w);
  const std::string autostash = stop_on_a_conflict(w, c);
  Harness h(w);
  const std::string checkpoint = abort_through_the_program(w, h);
  ASSERT_FALSE(checkpoint.empty());
  ASSERT_EQ(local_changes(w), changes) << "the abort applied the autostash";
  w.git({"stash", "push", "-q", "-m", "changes made since"});
  expire_and_prune(w);

  auto restored = h.restore(checkpoint);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(chomp(slurp(w.repo() / ".git" / c.autostash_file)), autostash);
  const auto aborted = w.git_result(c.user_abort);
  EXPECT_EQ(aborted.exit_code, 0) << aborted.out << aborted.err;
  EXPECT_EQ(aborted.err.find("cannot store"), std::string::npos) << aborted.err;
  EXPECT_EQ(local_changes(w), changes) << "git's own abort gives the user's changes back";
}

TEST_P(UndoOfAnAbortWithAnAutostash, SaysSoWhenTheAutostashIsGone) {
  const AutostashCase& c = GetParam();
  World w = World::copy();
  const std::string autostash = stop_on_a_conflict(w, c);
  Harness h(w);
  const std::string checkpoint = abort_through_the_program(w, h);
  ASSERT_FALSE(checkpoint.empty());
  w.git({"stash", "push", "-q", "-m", "changes made since"});
  // Nothing holds it any more: the checkpoint's hold was deleted from
  // outside the program before the cleanup.
  w.git({"update-ref", "-d", "refs/kovra/checkpoints/" + checkpoint});
  expire_and_prune(w);
  ASSERT_NE(w.git_result({"cat-file", "-e", autostash}).exit_code, 0) << "the autostash is gone";

  auto restored = h.restore(checkpoint);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::RequiresIntervention);
  const std::string said = restored->redacted_error.value_or("");
  EXPECT_NE(said.find("operation state " + c.autostash_file + " was not restored: it names " +
                      autostash.substr(0, 7) + ", which is no longer in the repository"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(w.repo() / ".git" / c.autostash_file)) << "no file names the missing commit";
  const auto aborted = w.git_result(c.user_abort);
  EXPECT_EQ(aborted.err.find("cannot store"), std::string::npos) << aborted.err;
}

INSTANTIATE_TEST_SUITE_P(Operations, UndoOfAnAbortWithAnAutostash, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<AutostashCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test::abort_autostash
