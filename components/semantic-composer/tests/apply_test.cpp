// Committing accepted groups through the orchestrator and validating them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/json.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "semantic_composer/apply.hpp"
#include "semantic_composer/partition.hpp"

namespace {

namespace fs = std::filesystem;
using git_domain::intelligence::CommitGroupProposal;
using semantic_composer::apply::ApplyOutcome;
using Strings = std::vector<std::string>;

class QuietEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A private folder on PATH holding a stand-in "pnpm": it prints its
// arguments and environment, reads standard input, and fails while the
// working tree holds a file named "fail-validation".
class FakeTools {
 public:
  FakeTools() {
    write_tool("pnpm",
               "#!/bin/sh\n"
               "echo \"args:$*\"\n"
               "if [ -f show-env ]; then env | sort; fi\n"
               "cat\n"
               "if [ -f fail-validation ]; then echo 'broken: see https://user:hunter2@example.com/x' >&2; exit 3; fi\n"
               "if [ -f loud-validation ]; then i=0; while [ $i -lt 100 ]; do printf 'xxxxxxxxxx'; i=$((i+1)); done; fi\n"
               "exit 0\n");
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  [[nodiscard]] fs::path tool(const std::string& name) const { return dir_.path() / name; }

 private:
  void write_tool(const std::string& name, const std::string& body) {
    kovra_testing::write_file(dir_.path() / name, body);
    ::chmod((dir_.path() / name).c_str(), 0755);
    ::chmod(dir_.path().c_str(), 0755);
  }
  kovra_testing::TempDir dir_{"kovra-fake-tools"};
  kovra_testing::ScopedEnv env_;
};

class Apply : public testing::Test {
 protected:
  Apply() : store(open()) {
    git_native_adapter::ignore_sigpipe();
    orchestrator.emplace(operation_orchestrator::Orchestrator::with_flight(
        store.clone(), checkpoint_store::CheckpointStore(data.path() / "capsules", store.clone()),
        std::make_shared<QuietEvents>(), 30, nullptr));
  }

  app_store::Store open() {
    auto opened = app_store::Store::open(data.path() / "app.db");
    if (!opened) std::abort();
    return std::move(*opened);
  }

  [[nodiscard]] git_native_adapter::GitCli git() const { return {"git", repo.path()}; }
  std::string rev(const std::string& r) { return trimmed(repo.git({"rev-parse", r})); }

  git_domain::Result<ApplyOutcome> apply(const std::vector<CommitGroupProposal>& groups) {
    return semantic_composer::apply::apply_groups(*orchestrator, git(), "repo-1", groups);
  }

  static CommitGroupProposal group(std::string id, Strings paths, Strings commands = {}) {
    CommitGroupProposal g;
    g.id = std::move(id);
    g.purpose = "Source changes in src";
    g.suggested_message = "feat: " + g.id;
    g.file_paths = std::move(paths);
    g.validation_commands = std::move(commands);
    return g;
  }

  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  kovra_testing::TempDir data{"kovra-composer"};
  FakeTools tools;
  app_store::Store store;
  std::optional<operation_orchestrator::Orchestrator> orchestrator;
};

TEST_F(Apply, AProposedPartitionOfARealWorkingTreeIsCommittedGroupByGroup) {
  repo.write("src/lib.rs", "pub fn a() {}\n");
  repo.write("docs/guide.md", "# Guide\n");
  repo.write("data/blob.bin", std::string("\0\1\2", 3));
  repo.commit("initial");
  // A rename left to the working tree: a deleted and an untracked path.
  repo.remove("src/lib.rs");
  repo.write("src/core.rs", "pub fn a() {}\npub fn b() {}\n");
  repo.write("docs/guide.md", "# Guide\n\nNew section.\n");
  repo.write("data/blob.bin", std::string("\0\1\2\3", 4));
  repo.write("db/migrations/001_init.sql", "create table t (id int);\n");

  auto status = git().status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  auto groups = semantic_composer::partition(semantic_composer::gather_facts(*status, git()));
  semantic_composer::mark_overlaps(groups);
  for (auto& g : groups) g.validation_commands.clear();  // cargo would build nothing here
  ASSERT_EQ(groups.size(), 4u);

  const std::string before = rev("HEAD");
  auto done = apply(groups);
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->pre_oid, before);
  EXPECT_FALSE(done->rollback_offer);
  ASSERT_EQ(done->groups.size(), 4u);

  // One commit per group, oldest first, each holding exactly its group's paths.
  const Strings subjects = {"feat: db/migrations", "feat: data", "feat: src", "docs: docs"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& outcome = done->groups[i];
    EXPECT_EQ(outcome.group_id, groups[i].id);
    ASSERT_TRUE(outcome.committed_oid);
    EXPECT_EQ(trimmed(repo.git({"show", "-s", "--format=%s", *outcome.committed_oid})), subjects[i]);
    EXPECT_FALSE(outcome.validation);
    EXPECT_FALSE(outcome.skipped_reason);
  }
  EXPECT_EQ(trimmed(repo.git({"show", "--no-renames", "--name-only", "--format=", *done->groups[2].committed_oid})),
            "src/core.rs\nsrc/lib.rs");
  EXPECT_EQ(*done->groups[3].committed_oid, rev("HEAD"));
  EXPECT_EQ(trimmed(repo.git({"status", "--porcelain"})), "");
  EXPECT_EQ(trimmed(repo.git({"rev-list", "--count", before + "..HEAD"})), "4");
}

TEST_F(Apply, AFailingValidationStopsTheRunWithAnOfferNamingBothNewCommits) {
  repo.commit_file("a.txt", "0\n", "initial");
  const std::string before = rev("HEAD");
  repo.write("one.txt", "1\n");
  repo.write("two.txt", "2\n");
  repo.write("three.txt", "3\n");
  repo.write(".git/info/exclude", "fail-validation\n");
  auto groups = std::vector{group("grp-1", {"one.txt"}, {"pnpm test --if-present"}),
                            group("grp-2", {"two.txt"}, {"pnpm  test  --if-present"}),
                            group("grp-3", {"three.txt"}, {"pnpm test --if-present"})};
  // The second group's validation fails: the marker appears once grp-1 passed.
  repo.write("fail-validation", "");
  groups[0].validation_commands.clear();

  auto done = apply(groups);
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->groups.size(), 2u);
  EXPECT_FALSE(done->groups[0].validation);
  const auto& failed = done->groups[1];
  ASSERT_TRUE(failed.validation);
  EXPECT_FALSE(failed.validation->ok);
  EXPECT_EQ(failed.validation->argv, (Strings{tools.tool("pnpm").string(), "test", "--if-present"}));
  EXPECT_EQ(failed.validation->output, "args:test --if-present\nbroken: see https://example.com/x\n")
      << "credentials redacted";
  EXPECT_EQ(failed.validation->output.find("hunter2"), std::string::npos);
  ASSERT_TRUE(done->rollback_offer);
  EXPECT_EQ(done->rollback_offer->failed_group_id, "grp-2");
  EXPECT_EQ(done->rollback_offer->created_oids, (Strings{*done->groups[0].committed_oid, rev("HEAD")}));
  EXPECT_EQ(done->rollback_offer->reset_target, before);
  EXPECT_EQ(trimmed(repo.git({"status", "--porcelain", "three.txt"})), "?? three.txt") << "grp-3 untouched";
}

TEST_F(Apply, TheOutcomeIsWrittenWithSortedKeysAndNulls) {
  repo.commit_file("a.txt", "0\n", "initial");
  repo.write("b.txt", "1\n");
  auto done = apply({group("grp-1", {}), group("grp-2", {"b.txt"}, {"pnpm   test   --if-present"})});
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->groups.size(), 2u);
  const auto value = semantic_composer::apply::to_value(*done);
  const auto& skipped = value["groups"][0];
  EXPECT_EQ(skipped.dump(), R"({"committedOid":null,"groupId":"grp-1","skippedReason":"empty group","validation":null})");
  const auto& validated = value["groups"][1]["validation"];
  EXPECT_EQ(validated["argv"], git_domain::json::Value::parse(
                                   "[\"" + tools.tool("pnpm").string() + "\",\"test\",\"--if-present\"]"));
  EXPECT_TRUE(validated["ok"].get<bool>());
  EXPECT_TRUE(value["rollbackOffer"].is_null());
  Strings keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Strings{"groups", "preOid", "rollbackOffer"}));
}

TEST_F(Apply, ACommandOffTheAllowlistRefusesTheWholeRequestBeforeAnythingIsStaged) {
  repo.commit_file("a.txt", "0\n", "initial");
  repo.write("b.txt", "1\n");
  const std::string before = rev("HEAD");
  auto done = apply({group("grp-1", {"b.txt"}), group("grp-2", {"b.txt"}), group("grp-3", {"b.txt"}, {"make test"})});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(done.error().what_happened(), "validation command \"make\" is not on the allowlist (pnpm/cargo/npm)");
  EXPECT_EQ(rev("HEAD"), before);
  EXPECT_EQ(trimmed(repo.git({"status", "--porcelain"})), "?? b.txt");
}

TEST_F(Apply, WithoutAnyCommitThePreviousHeadIsNullAndTheOfferSaysHead) {
  repo.write("b.txt", "1\n");
  repo.write("fail-validation", "");
  repo.write(".git/info/exclude", "fail-validation\n");
  auto done = apply({group("grp-1", {"b.txt"}, {"pnpm test --if-present"})});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_FALSE(done->pre_oid);
  ASSERT_TRUE(done->rollback_offer);
  EXPECT_EQ(done->rollback_offer->reset_target, "HEAD");
  EXPECT_EQ(done->rollback_offer->created_oids.size(), 1u);
}

TEST_F(Apply, AnEmptyListReturnsOnlyThePreviousHead) {
  const std::string head = repo.commit_file("a.txt", "0\n", "initial");
  auto done = apply({});
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->groups.empty());
  EXPECT_EQ(done->pre_oid, head);
  EXPECT_FALSE(done->rollback_offer);
}

TEST_F(Apply, AStagingFailureAfterACommitReportsTheCommitsMade) {
  repo.commit_file("a.txt", "0\n", "initial");
  const std::string before = rev("HEAD");
  repo.write("b.txt", "1\n");
  auto done = apply({group("grp-1", {"b.txt"}), group("grp-2", {"../outside.txt"}), group("grp-3", {"a.txt"})});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(trimmed(repo.git({"show", "-s", "--format=%s", "HEAD"})), "feat: grp-1") << "grp-1 stays committed";
  ASSERT_EQ(done->groups.size(), 2u);
  EXPECT_EQ(done->groups[0].committed_oid, rev("HEAD"));
  EXPECT_FALSE(done->groups[1].committed_oid);
  EXPECT_TRUE(done->groups[1].skipped_reason);
  ASSERT_TRUE(done->rollback_offer);
  EXPECT_EQ(done->rollback_offer->failed_group_id, "grp-2");
  EXPECT_EQ(done->rollback_offer->created_oids, (Strings{rev("HEAD")}));
  EXPECT_EQ(done->rollback_offer->reset_target, before);

  // The same failure before any commit is still the runner's error.
  auto first = apply({group("grp-9", {"../outside.txt"})});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code(), "KVR-OPERATION-0002");
}

TEST_F(Apply, AGroupCommitHoldsExactlyItsPathsAndOtherStagedChangesStayStaged) {
  repo.commit_file("a.txt", "0\n", "initial");
  repo.commit_file("gone.txt", "g\n", "second");
  repo.write("mine.txt", "mine\n");
  repo.remove("gone.txt");
  repo.write("other.txt", "staged by the user\n");
  repo.write("a.txt", "changed and staged\n");
  repo.git({"add", "other.txt", "a.txt"});
  auto done = apply({group("grp-1", {"mine.txt", "gone.txt"})});
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->groups.size(), 1u);
  ASSERT_TRUE(done->groups[0].committed_oid);
  EXPECT_EQ(trimmed(repo.git({"show", "--name-status", "--format=", "HEAD"})), "D\tgone.txt\nA\tmine.txt");
  // The user's own staged changes are still staged, and nothing else is.
  EXPECT_EQ(trimmed(repo.git({"diff", "--cached", "--name-status"})), "M\ta.txt\nA\tother.txt");
  EXPECT_EQ(trimmed(repo.git({"status", "--porcelain"})), "M  a.txt\nA  other.txt");
}

// ---- parsing and running one command ----

TEST_F(Apply, ParsingValidationCommands) {
  auto parsed = semantic_composer::apply::parse_validation_command("pnpm   test \t --if-present");
  ASSERT_TRUE(parsed) << parsed.error().debug_string();
  EXPECT_EQ(*parsed, (Strings{tools.tool("pnpm").string(), "test", "--if-present"}));

  auto blank = semantic_composer::apply::parse_validation_command("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().what_happened(), "empty validation command");
  auto path = semantic_composer::apply::parse_validation_command("/usr/bin/npm test");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().what_happened(),
            "validation command \"/usr/bin/npm\" is not on the allowlist (pnpm/cargo/npm)");
  EXPECT_FALSE(semantic_composer::apply::parse_validation_command("PNPM test"));
}

// An allowed program with other words can run anything: only the exact
// commands the composer proposes pass.
TEST_F(Apply, OnlyTheProposedCommandsPassWordForWord) {
  for (const std::string text : {"npm exec --yes evil", "pnpm dlx evil", "cargo --config target.x.runner='sh' test -q",
                                 "cargo test -q --config build.rustc-wrapper=/tmp/x", "pnpm test",
                                 "pnpm test --if-present extra", "npm test"}) {
    auto parsed = semantic_composer::apply::parse_validation_command(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code(), "KVR-OPERATION-0002") << text;
  }
  repo.commit_file("a.txt", "0\n", "initial");
  const std::string before = rev("HEAD");
  repo.write("b.txt", "1\n");
  ASSERT_FALSE(apply({group("grp-1", {"b.txt"}, {"pnpm dlx evil"})}));
  EXPECT_EQ(rev("HEAD"), before);
  EXPECT_TRUE(semantic_composer::apply::parse_validation_command("pnpm test --if-present"));
}

TEST_F(Apply, ValidationSeesOnlyPathAndHomeNoInputAndAtMost400Characters) {
  repo.commit_file("a.txt", "0\n", "initial");
  kovra_testing::ScopedEnv secrets{{"HTTPS_PROXY", "http://proxy.example:3128"}, {"KOVRA_TOKEN", "s3cret"}};
  repo.write("show-env", "");
  auto ran = semantic_composer::apply::run_validation(git(), {tools.tool("pnpm").string(), "check"});
  ASSERT_TRUE(ran) << ran.error().debug_string();
  EXPECT_TRUE(ran->ok);
  EXPECT_TRUE(ran->output.starts_with("args:check\n")) << ran->output;
  EXPECT_NE(ran->output.find("HOME=" + repo.home().string()), std::string::npos) << ran->output;
  EXPECT_NE(ran->output.find("PATH="), std::string::npos);
  EXPECT_EQ(ran->output.find("HTTPS_PROXY"), std::string::npos);
  EXPECT_EQ(ran->output.find("s3cret"), std::string::npos);

  repo.remove("show-env");
  repo.write("loud-validation", "");
  auto loud = semantic_composer::apply::run_validation(git(), {tools.tool("pnpm").string()});
  ASSERT_TRUE(loud);
  EXPECT_EQ(loud->output.size(), 400u);
  EXPECT_TRUE(loud->output.starts_with("args:\n"));

  auto relative = semantic_composer::apply::run_validation(git(), {"pnpm"});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().what_happened(),
            "a validation command must be an absolute program path; use parse_validation_command");
}

TEST_F(Apply, AProgramThatRunsTooLongIsStoppedAndReportedNotOk) {
  repo.commit_file("a.txt", "0\n", "initial");
  kovra_testing::TempDir bin("kovra-slow-tool");
  kovra_testing::write_file(bin.path() / "slow", "#!/bin/sh\necho started\nexec sleep 30\n");
  ::chmod((bin.path() / "slow").c_str(), 0755);
  auto ran = semantic_composer::apply::run_validation(git(), {(bin.path() / "slow").string()},
                                                      std::chrono::milliseconds(300));
  ASSERT_TRUE(ran) << ran.error().debug_string();
  EXPECT_FALSE(ran->ok);
  EXPECT_TRUE(ran->output.starts_with("stopped after 0 seconds: started")) << ran->output;
}

}  // namespace
