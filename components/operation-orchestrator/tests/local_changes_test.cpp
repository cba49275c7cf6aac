// Local changes in the way of a merge, a cherry-pick or a checkout are named
// by the preview before anything runs, and a failure git explains carries
// git's own message and a plain next step.

#include <gtest/gtest.h>

#include "kovra_testing/command.hpp"
#include "orchestrator/step_runner.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using git_domain::operations::Precondition;
using operation_orchestrator::commands::PlannedCommand;

// main: a.txt, b.txt; topic: a commit that changes a.txt only.
class LocalChanges : public testing::Test {
 protected:
  Harness h;
  std::string topic_tip;

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.commit_file("b.txt", "bee\n", "second");
    h.repo.branch("topic");
    h.repo.checkout("topic");
    topic_tip = h.repo.commit_file("a.txt", "one from topic\n", "topic edit");
    h.repo.checkout("main");
  }

  // The precondition about local changes, found by what it speaks of.
  static std::optional<Precondition> local_changes_precondition(const OperationPreview& preview) {
    for (const auto& p : preview.preconditions) {
      if (p.description.find("ocal changes") != std::string::npos) return p;
    }
    return std::nullopt;
  }
};

struct BlockCase {
  std::string name;
  OperationType type;
  bool with_tip;            // the parameters name the topic tip ("oids") instead of the branch ("ref")
  std::string what;         // how the preview names the change
  std::string git_command;  // the same change run by hand, to show that git refuses it too
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class LocalChangesBlock : public LocalChanges, public testing::WithParamInterface<BlockCase> {
 protected:
  Params params() const {
    return GetParam().with_tip ? Params{{"oids", topic_tip}} : Params{{"ref", "topic"}};
  }
};

TEST_P(LocalChangesBlock, AnEditToAFileTheChangeWritesIsNamedAndGitRefusesItToo) {
  const BlockCase& c = GetParam();
  h.repo.write("a.txt", "my local edit\n");
  const OperationPreview preview = h.plan(h.request(c.type, params()));
  const auto blocking = local_changes_precondition(preview);
  ASSERT_TRUE(blocking);
  EXPECT_EQ(blocking->description,
            "Local changes to a.txt would be overwritten by the " + c.what + ": stash or commit your changes first");
  EXPECT_FALSE(blocking->satisfied);

  // Git agrees: the same change run by hand stops over the edit.
  const auto by_hand = kovra_testing::run_command(
      {"git", "-C", h.repo.path().string(), c.git_command, c.with_tip ? topic_tip : "topic"});
  EXPECT_NE(by_hand.exit_code, 0);
  EXPECT_EQ(kovra_testing::read_file(h.repo.path() / "a.txt"), "my local edit\n");
}

TEST_P(LocalChangesBlock, AnEditElsewhereDoesNotBlockAndTheChangeRuns) {
  const BlockCase& c = GetParam();
  h.repo.write("b.txt", "an unrelated edit\n");
  const OperationPreview preview = h.plan(h.request(c.type, params()));
  const auto blocking = local_changes_precondition(preview);
  ASSERT_TRUE(blocking);
  EXPECT_TRUE(blocking->satisfied) << blocking->description;
  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(kovra_testing::read_file(h.repo.path() / "a.txt"), "one from topic\n");
  EXPECT_EQ(kovra_testing::read_file(h.repo.path() / "b.txt"), "an unrelated edit\n");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LocalChangesBlock,
    testing::Values(BlockCase{"merge", OperationType::Merge, false, "merge", "merge"},
                    BlockCase{"cherry_pick", OperationType::CherryPick, true, "cherry-pick", "cherry-pick"},
                    BlockCase{"switch", OperationType::SwitchBranch, false, "checkout", "checkout"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

// A cherry-pick needs an index that matches HEAD: a staged change to any
// file stops it, which the preview says as well.
TEST_F(LocalChanges, AStagedChangeAnywhereBlocksACherryPick) {
  h.repo.write("b.txt", "staged elsewhere\n");
  h.repo.git({"add", "b.txt"});
  const OperationPreview preview = h.plan(h.request(OperationType::CherryPick, {{"oids", topic_tip}}));
  const auto blocking = local_changes_precondition(preview);
  ASSERT_TRUE(blocking);
  EXPECT_EQ(blocking->description,
            "Local changes to b.txt would be overwritten by the cherry-pick: stash or commit your changes first");
  EXPECT_FALSE(blocking->satisfied);
}

// A stash that changes a file with a local edit cannot be applied over it.
TEST_F(LocalChanges, AStashApplyOverAnEditOfTheSameFileIsNamed) {
  h.repo.write("a.txt", "stashed edit\n");
  h.repo.git({"stash", "push", "-q"});
  const std::string stash = h.repo.git({"rev-parse", "refs/stash"}).substr(0, 40);
  h.repo.write("a.txt", "my local edit\n");
  const OperationPreview preview =
      h.plan(h.request(OperationType::StashApply, {{"index", "0"}, {"stashOid", stash}}));
  EXPECT_EQ(local_changes_precondition(preview),
            (Precondition{"Local changes to a.txt would be overwritten by the stash apply: stash or commit your changes "
                          "first",
                          false}));
  const auto by_hand = kovra_testing::run_command({"git", "-C", h.repo.path().string(), "stash", "apply"});
  EXPECT_NE(by_hand.exit_code, 0);

  h.repo.git({"checkout", "--", "a.txt"});
  h.repo.write("b.txt", "an unrelated edit\n");
  const OperationPreview clear =
      h.plan(h.request(OperationType::StashApply, {{"index", "0"}, {"stashOid", stash}}, "req-2"));
  EXPECT_EQ(local_changes_precondition(clear), (Precondition{"No local changes are in the way of the stash apply", true}));
}

// Reviewed on a clean tree, edited before the confirmation: the run is
// refused before git starts (the plan no longer matches what was reviewed),
// the edit is untouched, and planning again names it.
TEST_F(LocalChanges, AnEditMadeAfterTheReviewStopsTheRunAndIsNamedWhenPlannedAgain) {
  const OperationPreview preview = h.plan(h.request(OperationType::Merge, {{"ref", "topic"}}));
  ASSERT_TRUE(local_changes_precondition(preview)->satisfied);
  h.repo.write("a.txt", "edited after review\n");
  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
  ASSERT_FALSE(done);
  EXPECT_EQ(h.stored(*preview.operation_id).status, OperationStatus::Failed);
  EXPECT_EQ(kovra_testing::read_file(h.repo.path() / "a.txt"), "edited after review\n");
  const OperationPreview again = h.plan(h.request(OperationType::Merge, {{"ref", "topic"}}, "req-2"));
  EXPECT_EQ(local_changes_precondition(again),
            (Precondition{"Local changes to a.txt would be overwritten by the merge: stash or commit your changes first",
                          false}));
}

// When git itself refuses, its message and the next step travel with the
// error, and the failed run's text carries both.
TEST_F(LocalChanges, GitsRefusalCarriesItsMessageAndTheNextStep) {
  h.repo.write("a.txt", "my local edit\n");
  auto ran = operation_orchestrator::exec::run_planned(
      h.git(), PlannedCommand::cmd({"merge", "--no-edit", "topic"}, "merge",
                                  operation_orchestrator::commands::CommandTraits::working_tree().merges("topic").moves_head()), h.repository_id, h.o().checkpoints(), {});
  ASSERT_TRUE(ran) << ran.error().debug_string();
  ASSERT_FALSE(ran->outcome);
  const auto& error = ran->outcome.error();
  ASSERT_TRUE(error.details());
  EXPECT_NE(error.details()->at("gitMessage").get<std::string>().find(
                "Your local changes to the following files would be overwritten by merge"),
            std::string::npos);
  EXPECT_NE(error.details()->at("gitMessage").get<std::string>().find("a.txt"), std::string::npos);
  EXPECT_EQ(error.details()->at("nextStep"), "Stash or commit your changes first, then try again.");
  EXPECT_EQ(git_domain::error::text_with_git_reason(error),
            "KVR-GIT-RUNTIME-0003: A Git command failed. Git said: error: Your local changes to the following files "
            "would be overwritten by merge: Stash or commit your changes first, then try again.");
}

// A fetch from a remote that cannot be reached fails with git's reason and a
// network next step instead of only "A Git command failed".
TEST_F(LocalChanges, AnUnreachableFetchSaysWhyAndWhatToDo) {
  const fs::path missing = h.data_dir.path() / "no-such-remote.git";
  h.repo.git({"remote", "add", "origin", missing.string()});
  const OperationTransaction done = h.plan_and_execute(OperationType::Fetch, {{"remote", "origin"}});
  EXPECT_EQ(done.status, OperationStatus::Failed);
  ASSERT_TRUE(done.redacted_error);
  EXPECT_EQ(*done.redacted_error,
            "KVR-GIT-RUNTIME-0003: A Git command failed. Git said: fatal: '" + missing.string() +
                "' does not appear to be a git repository fatal: Could not read from remote repository. Check your "
                "network connection and the remote's address, then try again.");
}

// A failed fetch names its kind beside the sentence, in the transaction the
// run hands back and in the one read back from the journal, from what a
// real git and its transport wrote.
TEST_F(LocalChanges, AFailedFetchNamesItsKindBesideTheSentence) {
  const fs::path ssh = h.data_dir.path() / "ssh-refusing";
  kovra_testing::write_file(ssh, "#!/bin/sh\necho 'git@example.com: Permission denied (publickey).' >&2\nexit 255\n");
  fs::permissions(ssh, fs::perms::owner_all);
  h.repo.git({"config", "--global", "core.sshCommand", ssh.string()});
  struct Case {
    std::string url;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"ssh://git@example.com/team/app.git", "authentication"},
      {"http://127.0.0.1:9/team/app.git", "unreachable"},
      {(h.data_dir.path() / "no-such-remote.git").string(), std::nullopt},
  };
  int n = 0;
  for (const auto& [url, kind] : cases) {
    const std::string remote = "r" + std::to_string(++n);
    h.repo.git({"remote", "add", remote, url});
    const OperationTransaction done =
        h.plan_and_execute(OperationType::Fetch, {{"remote", remote}}, "req-" + std::to_string(n));
    EXPECT_EQ(done.status, OperationStatus::Failed) << url;
    ASSERT_TRUE(done.redacted_error) << url;
    EXPECT_NE(done.redacted_error->find("Git said: "), std::string::npos) << *done.redacted_error;
    EXPECT_EQ(done.failure_kind, kind) << *done.redacted_error;
    auto stored = h.o().journal().get(done.id);
    ASSERT_TRUE(stored && *stored) << url;
    EXPECT_EQ((*stored)->failure_kind, kind) << url;
    EXPECT_EQ(git_domain::json::to_json(done).contains("failureKind"), kind.has_value()) << url;
  }
}

}  // namespace
}  // namespace orchestrator_test
