// The step runner: command records, outcomes, summaries, the sequence editor
// of an interactive rebase, time limits and progress percentages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orchestrator/commit_materialization.hpp"
#include "git_domain/text.hpp"
#include "orchestrator/step_runner.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using namespace operation_orchestrator::exec;
using operation_orchestrator::commands::CommandTraits;
using operation_orchestrator::commands::PlannedCommand;
using operation_orchestrator::commands::StepRole;

// A stand-in git program: "stub <stderr> <exit code|signal> <stdout>" writes
// the texts and ends as asked; any "--version" answers like git.
constexpr std::string_view kStubScript = R"(#!/bin/sh
for a in "$@"; do
  if [ "$a" = "--version" ]; then echo "git version 2.43.0"; exit 0; fi
done
n=$#
eval "out=\${$n}"
eval "code=\${$((n-1))}"
eval "err=\${$((n-2))}"
printf '%s' "$err" >&2
printf '%s' "$out"
if [ "$code" = "signal" ]; then kill -9 $$; fi
exit "$code"
)";

class StepRunner : public testing::Test {
 protected:
  kovra_testing::TempDir dir{"kovra-step"};
  app_store::Store db = open_store(dir.path() / "app.db");
  checkpoint_store::CheckpointStore checkpoints{dir.path() / "capsules", db.clone()};
  fs::path stub = dir.path() / "git-stub";

  void SetUp() override {
    git_native_adapter::ignore_sigpipe();
    kovra_testing::write_file(stub, std::string(kStubScript));
    ::chmod(stub.c_str(), 0755);
  }

  // The stub stands in for a command its builder declared as `does`.
  StepRun run(const CommandTraits& does, const std::string& label, const std::string& err, const std::string& code,
              const std::string& out, const EnvPairs& env = {}) {
    const GitCli git(stub, dir.path());
    auto ran = run_planned(git, PlannedCommand::cmd({"stub", err, code, out}, label, does), "repo-1", checkpoints, env);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().debug_string());
    return ran ? *ran : StepRun{};
  }
};

struct CommitIdCase {
  std::string name;
  std::string out;
  bool yields_id;
};

class CommitIds : public StepRunner, public testing::WithParamInterface<CommitIdCase> {};

TEST_P(CommitIds, OnlyAFullIdCounts) {
  const StepRun r = run(CommandTraits::quick().as(StepRole::CommitObject), "commit-object", "", "0", GetParam().out);
  if (GetParam().yields_id) {
    EXPECT_EQ(r.generated_commit_oid, std::string(git_domain::text::trim(GetParam().out)));
    ASSERT_TRUE(r.outcome);
  } else {
    EXPECT_FALSE(r.generated_commit_oid);
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error().what_happened(), "git commit-tree returned success without a full commit object id");
  }
}

INSTANTIATE_TEST_SUITE_P(Orchestrator, CommitIds,
                         testing::Values(CommitIdCase{"Sha1", std::string(40, 'a') + "\n", true},
                                         CommitIdCase{"Sha256", std::string(64, 'b') + "\n", true},
                                         CommitIdCase{"UpperCase", std::string(40, 'C'), true},
                                         CommitIdCase{"Short", "abcdef\n", false},
                                         CommitIdCase{"FortyOne", std::string(41, 'a'), false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(StepRunner, RecordsTheRunAndSummarisesBlankOutputByItsStandardError) {
  const StepRun r = run(CommandTraits::network(), "fetch", "From origin\n", "0", "  \n");
  ASSERT_TRUE(r.outcome);
  EXPECT_EQ(*r.outcome, "From origin");
  EXPECT_EQ(r.record.argv, (std::vector<std::string>{"git", "stub", "From origin\n", "0", "  \n"}));
  EXPECT_EQ(r.record.git_version, "2.43.0");
  EXPECT_EQ(r.record.backend, "native");
  EXPECT_EQ(r.record.cwd, dir.path().string());
  EXPECT_EQ(r.record.exit_code, 0);
  EXPECT_TRUE(r.record.duration_ms);
  EXPECT_EQ(r.record.stdout_summary, "");
  EXPECT_EQ(r.record.stderr_summary, "From origin");
}

TEST_F(StepRunner, CredentialsNeverReachTheRecordOrTheError) {
  const std::string url = "https://alice:s3cret@example.com/r.git?token=abc";
  const StepRun r = run(CommandTraits::network(), "clone", "fatal: could not read " + url, "128", "");
  for (const std::string& arg : r.record.argv) EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
  EXPECT_EQ(r.record.stderr_summary->find("s3cret"), std::string::npos);
  EXPECT_NE(r.record.stderr_summary->find("<redacted>"), std::string::npos);
  ASSERT_FALSE(r.outcome);
  EXPECT_EQ(r.outcome.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_EQ(r.outcome.error().what_happened().find("s3cret"), std::string::npos);
  EXPECT_EQ(r.outcome.error().what_happened().find("abc"), std::string::npos);
}

TEST_F(StepRunner, ARejectedPushIsNonFastForwardOnlyOnThePushStep) {
  const StepRun push = run(CommandTraits::network().as(StepRole::Push), "push", " ! [rejected] main -> main (Fetch First)", "1", "");
  ASSERT_FALSE(push.outcome);
  EXPECT_EQ(push.outcome.error().code(), "KVR-REMOTE-0411");
  EXPECT_NE(push.outcome.error().what_happened().find("\"the pushed branch\""), std::string::npos);
  const StepRun fetch = run(CommandTraits::network(), "fetch", " ! [rejected] main -> main (Fetch First)", "1", "");
  ASSERT_FALSE(fetch.outcome);
  EXPECT_EQ(fetch.outcome.error().code(), "KVR-GIT-RUNTIME-0003");
}

TEST_F(StepRunner, ACommandEndedByASignalHasNoExitCode) {
  const StepRun r = run(CommandTraits::working_tree(), "gc", "", "signal", "");
  EXPECT_FALSE(r.record.exit_code);
  ASSERT_FALSE(r.outcome);
  EXPECT_EQ(r.outcome.error().code(), "KVR-GIT-RUNTIME-0003");
}

TEST_F(StepRunner, InputTogetherWithAnEnvironmentIsRefusedBeforeGitStarts) {
  const GitCli git(stub, dir.path());
  PlannedCommand command = PlannedCommand::cmd({"stub", "", "0", "x"}, "partial-stage", CommandTraits::working_tree());
  command.stdin_bytes = "patch";
  auto ran = run_planned(git, command, "repo-1", checkpoints, {{"GIT_AUTHOR_NAME", "x"}});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().what_happened(),
            "This operation cannot combine generated Git input with an execution environment.");
}

struct TruncateCase {
  std::string name;
  std::string input;
  std::size_t limit;
  std::string expected;
};

class Truncation : public testing::TestWithParam<TruncateCase> {};

TEST_P(Truncation, CutsAtACharacterBoundary) {
  EXPECT_EQ(truncate(GetParam().input, GetParam().limit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orchestrator, Truncation,
    testing::Values(TruncateCase{"Exact", std::string(400, 'x'), 400, std::string(400, 'x')},
                    TruncateCase{"OneOver", std::string(401, 'x'), 400, std::string(400, 'x') + "\xE2\x80\xA6"},
                    TruncateCase{"StraddlingCharacterDropped", std::string(398, 'x') + "\xF0\x9F\x98\x80", 400,
                                 std::string(398, 'x') + "\xE2\x80\xA6"},
                    TruncateCase{"Trimmed", "  \n done \n", 400, "done"},
                    TruncateCase{"Redacted", "https://bob:pw@host/x", 400, "https://host/x"}),
    [](const auto& info) { return info.param.name; });

TEST(StepProgress, PercentsClimbFromTenToNinety) {
  EXPECT_EQ((std::vector<std::uint32_t>{step_percent(1, 3), step_percent(2, 3), step_percent(3, 3)}),
            (std::vector<std::uint32_t>{36, 63, 90}));
  EXPECT_EQ((std::vector<std::uint32_t>{step_percent(1, 4), step_percent(2, 4), step_percent(3, 4), step_percent(4, 4)}),
            (std::vector<std::uint32_t>{30, 50, 70, 90}));
  EXPECT_EQ(step_percent(1, 0), 90u);
}

TEST(CommandClasses, LongRunningCommandsGetMoreTime) {
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file("a.txt", "a\n", "first");
  const GitCli git("git", repo.path());
  const auto class_of = [&](OperationType type, repo_reads::Params params) {
    auto built = operation_orchestrator::commands::build_commands(git, type, params);
    EXPECT_TRUE(built && !built->empty()) << (built ? "no command" : built.error().debug_string());
    return built && !built->empty() ? built->front().traits.cls : CommandClass::Quick;
  };
  EXPECT_EQ(class_of(OperationType::Fetch, {}), CommandClass::Network);
  auto continued = operation_orchestrator::commands::sequencer_command_for(
      git_domain::OperationInProgressKind::Rebase, operation_orchestrator::commands::SequencerControl::Continue);
  ASSERT_TRUE(continued);
  EXPECT_EQ(continued->traits.cls, CommandClass::WorkingTree);
  EXPECT_EQ(class_of(OperationType::Checkout, {{"ref", "main"}}), CommandClass::WorkingTree);
  EXPECT_EQ(class_of(OperationType::BranchCreate, {{"name", "x"}}), CommandClass::Quick);
  EXPECT_EQ(command_timeout(CommandClass::Quick), std::chrono::seconds(30));
  EXPECT_GT(command_timeout(CommandClass::WorkingTree), std::chrono::seconds(30));
  EXPECT_GT(command_timeout(CommandClass::Network), command_timeout(CommandClass::WorkingTree));
}

TEST(SequenceEditor, CopiesTheTodoFromAPathWithBlanksAndQuotes) {
  kovra_testing::TempDir dir("kovra-seq");
  const fs::path weird = dir.path() / "it's a \"data\" $HOME `x` folder";
  fs::create_directories(weird);
  kovra_testing::write_file(weird / "todo.txt", "pick 1\n");
  kovra_testing::write_file(weird / "editor.sh", sequence_editor_script((weird / "todo.txt").string()));
  kovra_testing::write_file(dir.path() / "git-todo", "noop\n");
  // Run the way git runs an editor: through the shell, with the file to edit.
  const std::string editor = shell_quote((weird / "editor.sh").string());
  ::chmod((weird / "editor.sh").c_str(), 0755);
  auto r = kovra_testing::run_command({"/bin/sh", "-c", editor + " \"$@\"", editor, (dir.path() / "git-todo").string()},
                                      dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kovra_testing::read_file(dir.path() / "git-todo"), "pick 1\n");
  EXPECT_EQ(shell_quote("a'b"), "'a'\\''b'");
}

// An interactive rebase driven by the planned todo, from a data folder whose
// path holds a blank and a quote.
TEST(InteractiveRebase, RunsFromADataFolderWithABlankAndAQuote) {
  Harness h({}, "Kovra's data dir");
  const std::string base = h.repo.commit_file("a.txt", "1\n", "base");
  const std::string keep = h.repo.commit_file("b.txt", "2\n", "keep me");
  const std::string drop = h.repo.commit_file("c.txt", "3\n", "drop me");
  const std::string actions = R"([{"action":"pick","oid":")" + keep + R"("},{"action":"drop","oid":")" + drop +
                              R"(","subject":"drop me"}])";
  const OperationTransaction tx =
      h.plan_and_execute(OperationType::InteractiveRebase, {{"onto", base}, {"actions", actions}});
  EXPECT_EQ(tx.status, OperationStatus::Succeeded) << tx.redacted_error.value_or("");
  EXPECT_EQ(trim_line(h.repo.git({"log", "--format=%s"})), "keep me\nbase");
  EXPECT_FALSE(fs::exists(h.repo.path() / "c.txt"));
  // The scratch folder of the todo is gone.
  for (const auto& entry : fs::directory_iterator(h.checkpoints_root / "repo-1")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
  }
}

TEST(ForcePush, WritesARecoveryRefOfItsOwnBeforeOverwritingTheRemote) {
  Harness h;
  kovra_testing::GitRepo::Options bare;
  bare.bare = true;
  kovra_testing::GitRepo origin(bare);
  h.repo.commit_file("a.txt", "1\n", "one");
  h.repo.git({"remote", "add", "origin", origin.path().string()});
  h.repo.git({"push", "-q", "-u", "origin", "main"});
  const std::string first_remote_tip = h.repo.head();

  // Rewrite and force-push twice: each push keeps the tip it overwrote.
  h.repo.git({"commit", "-q", "--amend", "-m", "one rewritten"});
  const OperationTransaction first = h.plan_and_execute(OperationType::ForcePush, {{"remote", "origin"}, {"ref", "main"}}, "fp-1");
  EXPECT_EQ(first.status, OperationStatus::Succeeded) << first.redacted_error.value_or("");
  ASSERT_FALSE(first.executed_steps.empty());
  EXPECT_EQ(first.executed_steps[0].step_type, "recovery-ref");
  const auto planned_commands = std::ranges::count_if(
      first.planned_steps, [](const git_domain::operations::OperationStep& s) { return s.step_type == "command"; });
  EXPECT_EQ(static_cast<std::ptrdiff_t>(first.executed_steps.size()), planned_commands + 1)
      << "one more command than planned";
  const std::string second_remote_tip = h.repo.head();
  const std::string holds = "refs/kovra/recover/force-push/origin/main/";
  EXPECT_EQ(h.rev(holds + first_remote_tip), first_remote_tip);
  EXPECT_TRUE(h.flight->events().back().title.starts_with("force push: "));
  EXPECT_EQ(*h.flight->events().back().attributed_command,
            "git update-ref " + holds + first_remote_tip + " " + first_remote_tip);

  h.repo.git({"commit", "-q", "--amend", "-m", "one rewritten again"});
  const OperationTransaction second = h.plan_and_execute(OperationType::ForcePush, {{"remote", "origin"}, {"ref", "main"}}, "fp-2");
  EXPECT_EQ(second.status, OperationStatus::Succeeded) << second.redacted_error.value_or("");
  EXPECT_EQ(h.rev(holds + second_remote_tip), second_remote_tip);
  EXPECT_EQ(h.rev(holds + first_remote_tip), first_remote_tip)
      << "the earlier push's hold is not moved by the later one";
}

TEST(Materialization, FillsThePlaceholderOrRefuses) {
  PlannedCommand update = PlannedCommand::cmd({"update-ref", "refs/heads/main", "<new-commit-oid>", "0000"}, "x",
                                              CommandTraits::quick().moves("refs/heads/main").takes_new_commit_at(2));
  auto missing = materialize_commit_command(update, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what_happened(),
            "Git did not provide the new commit object id required for the compare-and-swap ref update.");
  auto filled = materialize_commit_command(update, std::string(40, 'f'));
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->args,
            (std::vector<std::string>{"update-ref", "refs/heads/main", std::string(40, 'f'), "0000"}));
  PlannedCommand plain = PlannedCommand::cmd({"status"}, "x", CommandTraits::quick());
  EXPECT_EQ(*materialize_commit_command(plain, std::nullopt), plain);
  // A builder that names an argument its command lacks runs nothing.
  PlannedCommand short_of_it = update;
  short_of_it.traits = short_of_it.traits.takes_new_commit_at(4);
  auto beyond = materialize_commit_command(short_of_it, std::string(40, 'f'));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().what_happened(), "The planned command has no argument for the new commit object id.");
}

}  // namespace
}  // namespace orchestrator_test
