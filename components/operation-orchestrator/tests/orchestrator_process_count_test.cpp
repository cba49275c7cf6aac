// How many git processes a planned and executed commit costs, and that the
// cheap re-check before executing still catches every outside change that
// would alter the plan. A wrapper named "git" logs each run before handing
// it to the real git, so a change that adds a process fails here rather
// than only slowing the program down on a large repository.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "git_domain/text.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"
#include "orchestrator/policy_facts.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

std::string listing(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  git " + line + "\n";
  return out;
}

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(prefix); }));
}

class CommitLifecycleCost : public testing::Test {
 protected:
  Harness h;
  kovra_testing::LoggingGit logging;

  void SetUp() override {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
    h.repo.write("untracked.txt", "not part of the commit\n");
    h.repo.git({"add", "a.txt"});
  }

  [[nodiscard]] GitCli counted() const { return GitCli(logging.program(), h.repo.path()); }
  std::vector<std::string> runs() const { return logging.runs(); }
};

TEST_F(CommitLifecycleCost, PlanAndExecuteRunAFixedSetOfGitProcessesAndNoStatus) {
  const GitCli git = counted();
  auto preview = h.o().plan(git, h.repository_id,
                            h.request(OperationType::Commit, {{"message", "m"}, {"expectedStagedPaths", R"(["a.txt"])"}}));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const auto planned = runs();
  auto done = h.o().execute(git, h.repository_id, Harness::confirm(*preview->operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  const auto all = runs();
  const std::vector<std::string> executed(all.begin() + static_cast<std::ptrdiff_t>(planned.size()), all.end());

  // Planning: the fingerprint reading (rev-parse, for-each-ref), the commit
  // basis (HEAD and its ref: rev-parse, symbolic-ref, check-ref-format; the
  // index tree: rev-parse, write-tree; the staged paths: diff-tree). The
  // plan itself takes everything from these.
  EXPECT_EQ(planned.size(), 8u) << listing(planned);
  // Executing: the version for the command records (1, once per git
  // program), commit-tree and update-ref (2), the reading after (1, the
  // refs: the folders are the plan's) and the new commit's parents and tree
  // (2). The reading before is the plan's, as the files git reads the refs
  // from are unchanged; the unchanged fingerprint spares the re-plan.
  EXPECT_EQ(executed.size(), 6u) << listing(executed);
  EXPECT_EQ(count_starting(all, "status"), 0u) << "no working-tree status at all:\n" << listing(all);
  EXPECT_EQ(count_starting(all, "write-tree"), 1u) << listing(all);
  // The flight event's hashes come from the same two readings.
  ASSERT_EQ(h.flight->events().size(), 1u);
  EXPECT_EQ(h.flight->events()[0].after_state_hash, operation_orchestrator::repo_state_hash(h.git()).value_or(""));
  EXPECT_NE(h.flight->events()[0].before_state_hash, h.flight->events()[0].after_state_hash);
}

TEST_F(CommitLifecycleCost, AnOutsideChangeBetweenPlanAndExecuteIsStillCaught) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> change;
  };
  const std::vector<Case> cases{
      {"another path staged", [](Harness& hh) {
         hh.repo.write("b.txt", "b\n");
         hh.repo.git({"add", "b.txt"});
       }},
      {"the same path staged with other content", [](Harness& hh) {
         hh.repo.write("a.txt", "three\n");
         hh.repo.git({"add", "a.txt"});
       }},
      {"the branch moved under HEAD", [](Harness& hh) {
         hh.repo.git({"update-ref", "refs/heads/main", hh.rev("HEAD"), hh.rev("HEAD")});
         const std::string tree = trim_line(hh.repo.git({"write-tree"}));
         const std::string other = trim_line(hh.repo.git({"commit-tree", tree, "-p", hh.rev("HEAD"), "-m", "x"}));
         hh.repo.git({"update-ref", "refs/heads/main", other});
       }},
      {"HEAD switched to another branch at the same commit", [](Harness& hh) {
         hh.repo.git({"branch", "side"});
         hh.repo.git({"symbolic-ref", "HEAD", "refs/heads/side"});
       }},
      {"an executable hook appeared", [](Harness& hh) {
         const auto hook = hh.repo.path() / ".git" / "hooks" / "pre-commit";
         kovra_testing::write_file(hook, "#!/bin/sh\nexit 0\n");
         fs::permissions(hook, fs::perms::owner_all);
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Harness fresh;
    fresh.repo.commit_file("a.txt", "one\n", "first");
    fresh.repo.write("a.txt", "two\n");
    fresh.repo.git({"add", "a.txt"});
    const OperationPreview preview =
        fresh.plan(fresh.request(OperationType::Commit, {{"message", "m"}}, "req-" + std::to_string(i)));
    ASSERT_TRUE(preview.operation_id) << cases[i].what;
    cases[i].change(fresh);
    const std::string moved_to = fresh.rev("refs/heads/main");
    auto done = fresh.o().execute(fresh.git(), fresh.repository_id, Harness::confirm(*preview.operation_id));
    ASSERT_FALSE(done) << cases[i].what;
    EXPECT_TRUE(done.error().what_happened().ends_with("Review and confirm a new plan before executing."))
        << cases[i].what << ": " << done.error().debug_string();
    EXPECT_TRUE(fresh.stored(*preview.operation_id).command_records.empty()) << cases[i].what;
    EXPECT_EQ(fresh.rev("refs/heads/main"), moved_to) << cases[i].what << ": nothing was committed";
  }
}

// Staging whole files reads no working-tree status, and an unchanged
// repository with unchanged files spares the re-plan at execution; a merge
// started between the preview and its confirmation is still refused.
TEST(StagingLifecycleCost, WholeFilesStageWithoutAStatusAndAStartedMergeIsStillRefused) {
  struct Case {
    const char* what;
    OperationType type;
    std::function<void(Harness&)> change;  // between the preview and its confirmation
    bool runs;
    std::size_t executed;  // git processes of the execution, when it runs
  };
  const std::vector<Case> cases{
      // The reading before comes from the plan's own reading of the refs
      // (unmoved), then the version for the command record (1) and the
      // command (1); whether an operation is in progress is read from the Git
      // folder, and the reading after takes HEAD and the refs from the
      // reading before, as staging moves no ref. A staging's check of the
      // named path is answered by the index git just wrote where its record
      // settles the file; an unstage asks git for the path's status (1).
      // The undo's basis is the path's index entries, read from the index
      // file itself just before the command and just after it (none).
      {"stage", OperationType::Stage, [](Harness&) {}, true, 2},
      {"unstage", OperationType::Unstage, [](Harness&) {}, true, 3},
      {"stage after a merge started", OperationType::Stage,
       [](Harness& hh) { kovra_testing::write_file(hh.repo.path() / ".git" / "MERGE_HEAD", hh.rev("HEAD") + "\n"); },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    kovra_testing::LoggingGit logging;
    const GitCli git(logging.program(), h.repo.path());
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
    if (c.type == OperationType::Unstage) h.repo.git({"add", "a.txt"});
    auto preview = h.o().plan(git, h.repository_id, h.request(c.type, {{"paths", R"(["a.txt"])"}}));
    ASSERT_TRUE(preview) << preview.error().debug_string();
    const auto planned = logging.runs();
    c.change(h);
    auto done = h.o().execute(git, h.repository_id, Harness::confirm(*preview->operation_id));
    const auto all = logging.runs();
    const std::vector<std::string> executed(all.begin() + static_cast<std::ptrdiff_t>(planned.size()), all.end());
    const auto whole_tree_statuses = std::ranges::count_if(all, [](const std::string& line) {
      return line.starts_with("status ") && line.find(" -- ") == std::string::npos;
    });
    EXPECT_EQ(whole_tree_statuses, 0) << listing(all);
    const std::string staged = h.repo.git({"diff", "--cached", "--name-only"});
    if (!c.runs) {
      EXPECT_FALSE(done && done->status == OperationStatus::Succeeded) << listing(executed);
      EXPECT_EQ(staged, "") << "nothing was staged";
      continue;
    }
    ASSERT_TRUE(done) << done.error().debug_string();
    EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
    EXPECT_EQ(staged, c.type == OperationType::Stage ? "a.txt\n" : "");
    EXPECT_EQ(executed.size(), c.executed) << listing(executed);
  }
}

// The reading the fingerprint rests on names the Git folder whole, however
// its path is spelt, so a change of the index still shows.
TEST(RepoSnapshotPaths, FolderNamesHoldingNewlinesAreReadWhole) {
  for (const char* name : {"plain", "new\nline", "ends in a newline\n", "ends in a return\r"}) {
    kovra_testing::GitRepo base;
    kovra_testing::ScopedHome home(base.home());
    kovra_testing::TempDir place("kovra-names");
    const fs::path top = place.path() / name;
    fs::create_directories(top);
    kovra_testing::GitRepo repo(top, base.shared_home());
    repo.git({"init", "-q", "-b", "main"});
    const GitCli git("git", top);
    auto unborn = operation_orchestrator::read_repo_snapshot(git);
    ASSERT_TRUE(unborn) << name << ": " << unborn.error().debug_string();
    EXPECT_EQ(unborn->git_dir, top / ".git") << name;
    EXPECT_FALSE(unborn->head.has_value()) << name;

    repo.commit_file("a.txt", "a\n", "first");
    auto before = operation_orchestrator::read_repo_snapshot(git);
    ASSERT_TRUE(before) << name << ": " << before.error().debug_string();
    EXPECT_EQ(before->git_dir, top / ".git") << name;
    EXPECT_EQ(fs::canonical(before->common_dir), fs::canonical(top / ".git")) << name;
    EXPECT_FALSE(before->bare) << name;
    EXPECT_EQ(before->head, std::optional<std::string>(repo.head())) << name;
    EXPECT_EQ(before->head_ref, std::optional<std::string>("refs/heads/main")) << name;
    EXPECT_TRUE(before->index_readable) << name;
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    auto after = operation_orchestrator::read_repo_snapshot(git);
    ASSERT_TRUE(after) << name;
    EXPECT_NE(after->fingerprint(), before->fingerprint()) << name;
  }
}

// The branch a reading names without asking git is the one
// `git symbolic-ref --short HEAD` names, or the reading leaves it to git.
TEST(RepoSnapshotBranch, NamesTheBranchAsGitDoesOrLeavesItToGit) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> setup;
    bool known;
  };
  const std::vector<Case> cases = {
      {"plain branch", {}, true},
      {"nested name", {{"switch", "-q", "-c", "feature/x"}}, true},
      {"detached", {{"switch", "-q", "--detach"}}, true},
      {"a tag of the same name", {{"tag", "main"}}, false},
      {"a remote-tracking branch of the same name", {{"update-ref", "refs/remotes/main/HEAD", "HEAD"}}, false},
      {"a pseudo-ref name", {{"switch", "-q", "-c", "ORIG_HEAD"}}, false},
  };
  for (const auto& c : cases) {
    kovra_testing::GitRepo repo;
    kovra_testing::ScopedHome home(repo.home());
    repo.commit_file("a.txt", "a\n", "first");
    for (const auto& args : c.setup) repo.git(args);
    const GitCli git("git", repo.path());
    auto snapshot = operation_orchestrator::read_repo_snapshot(git);
    ASSERT_TRUE(snapshot) << c.name;
    const auto named = snapshot->short_branch();
    EXPECT_EQ(named.has_value(), c.known) << c.name;
    if (!named) continue;
    auto asked = git.run_allow_failure({"symbolic-ref", "--quiet", "--short", "HEAD"});
    ASSERT_TRUE(asked) << c.name;
    std::optional<std::string> expected;
    if (asked->success()) expected = std::string(git_domain::text::trim(asked->text()));
    EXPECT_EQ(*named, expected) << c.name;
  }
}

// A later reading of the same action lists only the refs, and says what a
// full reading says; where HEAD's file cannot settle HEAD (an unborn
// branch) it reads in full.
TEST(RepoSnapshotLater, ReadsWhatAFullReadingReads) {
  struct Case {
    std::string name;
    std::function<void(kovra_testing::GitRepo&)> setup;
  };
  const std::vector<Case> cases = {
      {"on a branch", [](kovra_testing::GitRepo&) {}},
      {"detached", [](kovra_testing::GitRepo& r) { r.git({"switch", "-q", "--detach"}); }},
      {"a packed branch",
       [](kovra_testing::GitRepo& r) {
         r.git({"branch", "other"});
         r.git({"pack-refs", "--all"});
         r.git({"switch", "-q", "other"});
       }},
      {"an unborn branch", [](kovra_testing::GitRepo& r) { r.git({"switch", "-q", "--orphan", "empty"}); }},
      {"a branch with an upstream",
       [](kovra_testing::GitRepo& r) {
         r.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
         r.git({"config", "remote.origin.url", "/nowhere"});
         r.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
         r.git({"branch", "--set-upstream-to=origin/main"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kovra_testing::GitRepo repo;
    kovra_testing::ScopedHome home(repo.home());
    repo.commit_file("a.txt", "a\n", "first");
    const GitCli git("git", repo.path());
    auto first = operation_orchestrator::read_repo_snapshot(git);
    ASSERT_TRUE(first);
    c.setup(repo);
    auto full = operation_orchestrator::read_repo_snapshot(git);
    auto later = operation_orchestrator::read_repo_snapshot(git, first->folders());
    ASSERT_TRUE(full && later);
    EXPECT_EQ(later->head, full->head);
    EXPECT_EQ(later->head_ref, full->head_ref);
    EXPECT_EQ(later->refs, full->refs);
    EXPECT_EQ(later->upstreams, full->upstreams);
    EXPECT_EQ(later->fingerprint(), full->fingerprint());
    EXPECT_EQ(later->state_hash(), full->state_hash());
  }
}

// After a run that moves no ref, a ref another program moved meanwhile is
// not taken for the run's own: the reading after keeps the refs read before
// (the index and the rest are read again). A HEAD on another branch is read
// in full.
TEST(RepoSnapshotLater, TheReadingAfterARunThatMovesNoRefKeepsTheRefsReadBefore) {
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home(repo.home());
  repo.commit_file("a.txt", "a\n", "first");
  const GitCli git("git", repo.path());
  auto before = operation_orchestrator::read_repo_snapshot(git);
  ASSERT_TRUE(before);
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.commit_file("b.txt", "b\n", "moved by someone else");
  auto after = operation_orchestrator::read_repo_snapshot_refs_unmoved(git, *before);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->refs, before->refs);
  EXPECT_EQ(after->head, before->head);
  EXPECT_NE(after->index_identity, before->index_identity) << "the index is read again";

  repo.git({"switch", "-q", "-c", "elsewhere"});
  auto switched = operation_orchestrator::read_repo_snapshot_refs_unmoved(git, *before);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->head_ref, std::optional<std::string>("refs/heads/elsewhere"));
  EXPECT_EQ(switched->head, std::optional<std::string>(repo.head()));
}

// The policy's upstream comes from the reading's listing: a branch has one
// exactly when git resolves "<branch>@{upstream}".
TEST(PolicyFactsUpstream, IsTheOneGitResolves) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> setup;
  };
  const std::vector<Case> cases = {
      {"none configured", {}},
      {"a remote-tracking branch",
       {{"update-ref", "refs/remotes/origin/main", "HEAD"},
        {"config", "remote.origin.url", "/nowhere"},
        {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"},
        {"config", "branch.main.remote", "origin"},
        {"config", "branch.main.merge", "refs/heads/main"}}},
      {"configured but never fetched",
       {{"config", "remote.origin.url", "/nowhere"},
        {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"},
        {"config", "branch.main.remote", "origin"},
        {"config", "branch.main.merge", "refs/heads/main"}}},
      {"a remote without a fetch mapping",
       {{"config", "remote.origin.url", "/nowhere"},
        {"config", "branch.main.remote", "origin"},
        {"config", "branch.main.merge", "refs/heads/main"}}},
      {"a local branch", {{"branch", "base"}, {"branch", "--set-upstream-to=base"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kovra_testing::GitRepo repo;
    kovra_testing::ScopedHome home(repo.home());
    repo.commit_file("a.txt", "a\n", "first");
    for (const auto& args : c.setup) repo.git(args);
    const GitCli git("git", repo.path());
    auto snapshot = operation_orchestrator::read_repo_snapshot(git);
    ASSERT_TRUE(snapshot);
    operation_orchestrator::OpFactsLite facts;
    operation_orchestrator::read_policy_branch_facts(git, &*snapshot, facts);
    const auto asked = git.run_allow_failure({"rev-parse", "--symbolic-full-name", "main@{upstream}"});
    ASSERT_TRUE(asked);
    std::optional<std::string> expected;
    if (asked->success()) expected = std::string(git_domain::text::trim(asked->text()));
    EXPECT_EQ(facts.upstream, expected);
  }
}

// Plans that ask which operation is in progress or look a worktree up take
// both from the Git folder and one `git worktree list`: no status beyond the
// plan's own reading, except in the worktree about to be removed, whose
// changes decide the risk.
TEST(PlanLookupCost, TheInProgressCheckAndTheWorktreeListRunNoExtraStatus) {
  struct Case {
    const char* what;
    OperationType type;
    bool with_path;
    std::vector<std::string> planned;   // subcommands, sorted
    // subcommands, sorted ("" is `git --version` for the command records);
    // empty: not executed
    std::vector<std::string> executed;
  };
  const std::vector<Case> cases{
      // Staging whole files reads no status at all: its unchanged
      // fingerprint spares the re-plan, the reading before the run is the
      // plan's own (the refs unmoved), the index git just wrote settles the
      // named path for the check after it, and the reading after takes the
      // refs from the one before, as staging moves no ref. The path's index
      // entries are read from the index file before and after the command,
      // for the undo.
      {"stage", OperationType::Stage, false, {"for-each-ref", "rev-parse", "rev-parse"}, {"", "add"}},
      // The re-plan takes HEAD's branch from the reading before the run, and
      // the reading after takes that reading over: locking moves no ref.
      {"lock a worktree", OperationType::WorktreeLock, true, {"status", "symbolic-ref", "worktree"},
       {"", "for-each-ref", "rev-parse", "status", "worktree", "worktree", "worktree"}},
      {"prune worktrees", OperationType::WorktreePrune, false, {"status", "symbolic-ref", "worktree"}, {}},
      {"remove a worktree", OperationType::WorktreeRemove, true, {"status", "status", "symbolic-ref", "worktree"}, {}},
  };
  for (const Case& c : cases) {
    Harness h;
    kovra_testing::LoggingGit logging;
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.write("a.txt", "two\n");
    kovra_testing::TempDir place("kovra-wt");
    const auto linked = place.path() / "linked";
    h.repo.git({"worktree", "add", "-q", "-b", "feature", linked.string()});
    const GitCli git(logging.program(), h.repo.path());
    Params params;
    if (c.type == OperationType::Stage) params = {{"paths", R"(["a.txt"])"}};
    if (c.with_path) params = {{"path", linked.string()}};

    auto preview = h.o().plan(git, h.repository_id, h.request(c.type, params));
    ASSERT_TRUE(preview) << c.what << ": " << preview.error().debug_string();
    auto planned = logging.subcommands();
    std::ranges::sort(planned);
    EXPECT_EQ(planned, c.planned) << c.what << ":\n" << listing(logging.runs());
    if (c.executed.empty()) continue;
    ASSERT_TRUE(preview->operation_id) << c.what;
    logging.clear();
    auto done = h.o().execute(git, h.repository_id, Harness::confirm(*preview->operation_id));
    ASSERT_TRUE(done) << c.what << ": " << done.error().debug_string();
    EXPECT_EQ(done->status, OperationStatus::Succeeded) << c.what << ": " << done->redacted_error.value_or("");
    auto executed = logging.subcommands();
    std::ranges::sort(executed);
    EXPECT_EQ(executed, c.executed) << c.what << ":\n" << listing(logging.runs());
  }
}

// The undo of a discard of an edited file runs one git process, the apply
// of the saved change: the checkpoint it takes first, the readings before
// and after, and the check that the file holds the change it saved are all
// done here. The file is as the user had it.
TEST(UndoCost, TheUndoOfADiscardRunsGitApplyAlone) {
  Harness h;
  kovra_testing::LoggingGit logging;
  h.repo.commit_file("a.txt", "one\n", "first");
  h.repo.commit_file("b.txt", "two\n", "second");
  h.repo.write("a.txt", "one\nmine\n");
  const GitCli git(logging.program(), h.repo.path());
  auto preview = h.o().plan(git, h.repository_id, h.request(OperationType::Discard, {{"paths", R"(["a.txt"])"}}));
  ASSERT_TRUE(preview && preview->operation_id) << (preview ? "" : preview.error().debug_string());
  auto done = h.o().execute(git, h.repository_id, Harness::confirm(*preview->operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  ASSERT_TRUE(done->checkpoint_id);
  ASSERT_EQ(h.repo.read("a.txt"), "one\n");
  // The undo comes a while after: the file written by the discard is older
  // than the index that caches it, so git (and this program) trust the
  // cached data rather than reading the file.
  fs::last_write_time(h.repo.path() / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  h.repo.git({"update-index", "-q", "--refresh"});

  logging.clear();
  const git_domain::operations::RestoreRequest undo{h.repository_id, done->checkpoint_id, std::nullopt, std::nullopt,
                                                    {git_domain::operations::CapsuleDomain::Complete}};
  auto undone = h.o().restore(git, undo);
  ASSERT_TRUE(undone) << undone.error().debug_string();
  EXPECT_EQ(undone->status, OperationStatus::Succeeded) << undone->redacted_error.value_or("");
  EXPECT_EQ(h.repo.read("a.txt"), "one\nmine\n");
  EXPECT_EQ(logging.subcommands(), std::vector<std::string>{"apply"}) << listing(logging.runs());
}

}  // namespace
}  // namespace orchestrator_test
