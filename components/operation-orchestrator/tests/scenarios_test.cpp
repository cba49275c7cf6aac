// Plans that depend on a particular repository state: stranded commits,
// forced pushes, operations in progress, interactive rebases, submodule URLs,
// hooks and linked worktrees. Each test builds its own repository.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "plan_fixture.hpp"

namespace plan_test {
namespace {

using git_domain::operations::RiskLevel;
using operation_orchestrator::commands::build_commands;
using operation_orchestrator::plan::build_plan;
using T = OperationType;

// One temporary repository with the calls that plan against it. The constructor hands the
// repository's home directory to use_home, so that is done before a test's own statements commit,
// configure or plan anything.
struct Repo {
  kovra_testing::GitRepo repo;
  Repo() { use_home(repo.home()); }
  // A new client on each call, bound to this repository's path and running the program named
  // "git". FailingGit::in is its counterpart for plans that have to meet a failing query.
  [[nodiscard]] GitCli git() const { return GitCli("git", repo.path()); }
  // The preview of `type` with `p`, planned with the real git and no intent.
  // What the engine would have read (a commit's basis, a lease basis, a
  // stash entry) is written among the parameters, as journal rows of the
  // older shape kept it, and reaches the plan as such a row is read back.
  [[nodiscard]] git_domain::Result<git_domain::operations::OperationPreview> plan(OperationType type, const Params& p = {}) const {
    // The same map goes in twice, as the plan's parameters and as the source of its observations.
    // A test therefore supplies a lease basis or a stash entry by adding a key such as leaseBasis
    // or stashOid to `p`.
    return build_plan(git(), type, "", p, git_domain::operations::Observations::from_parameters(p));
  }
  // Makes `origin` this repository's remote and publishes main there, with
  // main tracking it.
  void publish_to(const kovra_testing::GitRepo& origin) {
    // The caller must have made a commit on main first, since git cannot push a branch that has
    // none. The -u push records the upstream and leaves refs/remotes/origin/main behind, which the
    // ahead, behind and published checks of the callers rest on.
    repo.git({"remote", "add", "origin", origin.path().string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
  }
};

// An empty bare repository to stand for a server.
kovra_testing::GitRepo bare_origin() {
  kovra_testing::GitRepo::Options options;
  // Git by default refuses a push to the branch a non-bare repository has checked out, so a normal
  // repository could not take the pushes to main that the tests make.
  options.bare = true;
  return kovra_testing::GitRepo(options);
}

// A git program that fails every run naming `word` (for example a
// subcommand) and runs the real git otherwise.
class FailingGit {
 public:
  // The script compares each argument in turn, so a global option before the subcommand does not
  // hide it. `word` lands in a shell case pattern: "rev-list|log" fails on either word, and a
  // plain word has to equal a whole argument, so "status" does not catch "--status". 128 is the
  // exit code git uses for fatal errors.
  explicit FailingGit(const std::string& word)
      : fake_("for a in \"$@\"; do case \"$a\" in " + word + ") exit 128;; esac; done\nexec \"$G\" \"$@\"") {}
  [[nodiscard]] std::filesystem::path program() const { return fake_.program(); }
  [[nodiscard]] GitCli in(const std::filesystem::path& repo) const { return GitCli(program(), repo); }

 private:
  kovra_testing::FakeGit fake_;
};

// A hard reset back over n commits counts exactly n and lists the newest
// ten, on either side of where the listing alone tells the count.
TEST(Scenarios, HardResetCountsTheCommitsItLeavesBehindAtEveryBoundary) {
  // Ten is the cap of the listing. Up to 10 the length of the list and the count agree; from 11 on
  // the list stays at ten and the count has to come from somewhere else. The values sit on both
  // sides of that step, with 25 well past it.
  for (const int n : {1, 9, 10, 11, 12, 25}) {
    SCOPED_TRACE(n);
    Repo r;
    r.repo.commit_file("a.txt", "a\n", "base");
    // Each round writes different content to the same file, so no commit is empty. The subjects
    // run from "left 0" to "left n-1", which lets the checks below tell by name where the list
    // starts and ends.
    for (int i = 0; i < n; ++i) r.repo.commit_file("t.txt", std::to_string(i) + "\n", "left " + std::to_string(i));
    const std::string tip = r.repo.head();
    // With the base there are n + 1 commits, so HEAD~n is the base itself and exactly the n "left"
    // commits fall away.
    auto preview = r.plan(T::Reset, params({{"mode", "hard"}, {"target", "HEAD~" + std::to_string(n)}}));
    ASSERT_TRUE(preview) << preview.error().what_happened();
    ASSERT_EQ(preview->commits_unreachable.size(), static_cast<std::size_t>(std::min(n, 10)));
    EXPECT_EQ(preview->commits_unreachable.front().oid, tip);
    // The list is newest first, so its last entry is the oldest one that fits. For n = 25 it runs
    // from "left 24" to "left 15" (25 - 10); for n = 9 nothing is cut and it ends at "left 0" (9 -
    // 9).
    EXPECT_EQ(preview->commits_unreachable.back().subject, "left " + std::to_string(n - std::min(n, 10)));
    // The ". " in front of the number pins its first digit. Without it, the text for 1 would also
    // be found inside "11 commit(s)" and a wrong count could pass.
    EXPECT_NE(preview->summary.find(". " + std::to_string(n) + " commit(s) become unreachable"), std::string::npos)
        << preview->summary;
  }
}

TEST(Scenarios, BranchDeleteCountsAllStrandedCommitsAndListsTen) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.repo.branch("topic");
  r.repo.checkout("topic");
  for (int i = 0; i < 25; ++i) r.repo.commit_file("t.txt", std::to_string(i) + "\n", "topic " + std::to_string(i));
  const std::string tip = r.repo.head();
  // HEAD has to leave topic, or it would itself keep the 25 commits reachable. From here the
  // branch to be deleted is the one ref that holds them.
  r.repo.checkout("main");
  auto preview = r.plan(T::BranchDelete, params({{"name", "topic"}}));
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->risk_level, RiskLevel::Destructive);
  // The list stops at ten, from "topic 24" down to "topic 15", while the summary checked below
  // still gives the full 25. A reader of the preview learns the size of the loss from the summary
  // and not from the length of the list.
  ASSERT_EQ(preview->commits_unreachable.size(), 10u);
  EXPECT_EQ(preview->commits_unreachable.front().oid, tip);
  EXPECT_EQ(preview->commits_unreachable.front().subject, "topic 24");
  EXPECT_NE(preview->summary.find(" 25 commit(s) become unreachable"), std::string::npos);
  // Asserted, not expected, because the next line dereferences the optional and an empty one would
  // be undefined behaviour.
  ASSERT_TRUE(preview->alternatives.has_value());
  EXPECT_EQ(preview->alternatives->at(0).label, "Keep topic or merge it first");

  // A merged branch strands nothing: safe, no alternatives.
  r.repo.branch("merged");
  auto merged = r.plan(T::BranchDelete, params({{"name", "merged"}}));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->risk_level, RiskLevel::Safe);
  EXPECT_FALSE(merged->alternatives.has_value());
  EXPECT_EQ(merged->summary, "Branch merged is deleted; all its commits remain reachable elsewhere.");
}

TEST(Scenarios, BranchDeleteIsDestructiveWhenStrandedCommitsCannotBeCounted) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  // The branch points at the commit main is on, so with a working git its deletion is rated Safe,
  // as the test before this one shows. The Destructive rating below can then come from nothing but
  // the failed count.
  r.repo.branch("merged");
  // A git whose history walks fail (the listing that counts a few, and the
  // count of more): the count is unknown, which must not read as "nothing
  // is lost".
  const FailingGit fake("rev-list|log");
  const GitCli failing = fake.in(r.repo.path());
  // Calls build_plan directly because Repo::plan runs the real git. No observations are passed, as
  // this deletion is planned from the branch name alone.
  auto preview = build_plan(failing, T::BranchDelete, "", params({{"name", "merged"}}));
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->risk_level, RiskLevel::Destructive);
  EXPECT_EQ(preview->preconditions.back().description,
            "Commits that may exist only on merged could not be counted: force deletion confirmed");
  // The parameters hold no confirmation of a forced deletion, so the added precondition stands
  // unsatisfied and the plan does not read as ready to run.
  EXPECT_FALSE(preview->preconditions.back().satisfied);
}

TEST(Scenarios, FailedQueriesNeverMakeAPlanLookSafer) {
  const kovra_testing::GitRepo origin = bare_origin();
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.publish_to(origin);
  // write-tree prints the object name and a newline. The first 40 characters are the hexadecimal
  // SHA-1 name without that newline, fit to be used as a parameter.
  const std::string tree = r.repo.git({"write-tree"}).substr(0, 40);

  // Pull with nothing incoming is informational only when that was counted.
  auto counted = r.plan(T::Pull, params({{"mode", "rebase"}}));
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->risk_level, RiskLevel::Informational);
  // Failing rev-list alone takes away the counts but leaves the upstream readable, which is why
  // the sentence below can still name origin/main while saying that the number is unknown.
  const FailingGit no_counts("rev-list");
  auto uncounted = build_plan(no_counts.in(r.repo.path()), T::Pull, "", params({{"mode", "rebase"}}));
  ASSERT_TRUE(uncounted) << uncounted.error().what_happened();
  // The same pull of the same repository was Informational a few lines up. An unknown count raises
  // it to Caution, because zero incoming commits and no answer are different things.
  EXPECT_EQ(uncounted->risk_level, RiskLevel::Caution);
  EXPECT_EQ(uncounted->remote_implication, "Incoming commits from origin/main could not be counted; they will be integrated.");

  // An amend whose publication cannot be checked is planned as published.
  const Params amend = {{"message", "m"}, {"expectedTree", tree}, {"beforeHeadRef", "refs/heads/main"}};
  // for-each-ref is the query made to fail here. The tip really is on origin/main, but the warning
  // must say that this could not be told, and not claim either answer.
  const FailingGit no_refs("for-each-ref");
  auto unknown = build_plan(no_refs.in(r.repo.path()), T::Amend, "", amend,
                            git_domain::operations::Observations::from_parameters(amend));
  ASSERT_TRUE(unknown) << unknown.error().what_happened();
  EXPECT_EQ(unknown->risk_level, RiskLevel::Caution);
  EXPECT_TRUE(unknown->provider_policy_warnings.at(0).starts_with("Whether the tip commit is already on a remote"));

  // Without a readable status a checkout is checkpointed; without git's
  // answer on where the repository keeps its state the in-progress
  // precondition is not taken as satisfied.
  const FailingGit no_status("status");
  // Nothing in this working tree is changed and HEAD is already checked out, so there is nothing
  // to lose. The plan cannot know that without status and takes the careful rating.
  auto checkout = build_plan(no_status.in(r.repo.path()), T::Checkout, "", params({{"ref", "HEAD"}}));
  ASSERT_TRUE(checkout) << checkout.error().what_happened();
  EXPECT_EQ(checkout->risk_level, RiskLevel::Caution);
  const FailingGit no_rev_parse("rev-parse");
  auto stage = build_plan(no_rev_parse.in(r.repo.path()), T::Stage, "", params({{"paths", "a.txt"}}));
  ASSERT_TRUE(stage) << stage.error().what_happened();
  // The first precondition is the one about an operation in progress. Using at() makes an empty
  // list throw and fail the test, where operator[] would read past the end.
  EXPECT_FALSE(stage->preconditions.at(0).satisfied);

}

// A hard reset over an untracked file where the target tracks one: the
// summary and the working-tree sentence count it among the overwritten
// files the list names, kept by the checkpoint when it is not ignored.
TEST(Scenarios, HardResetSentencesCountTheUntrackedFilesInTheTargetsWay) {
  // summary_end is compared with the end of the summary, since the words before it are not under
  // test here; tree is compared with the whole working-tree sentence.
  struct Case {
    std::string name;
    bool ignored;
    std::string summary_end;
    std::string tree;
  };
  for (const Case& c : std::vector<Case>{
           {"untracked", false, "1 file(s) with uncommitted changes are overwritten, and 1 untracked file(s) in the target's way.",
            "0 staged and 1 modified file(s) lose their uncommitted changes (preserved in the checkpoint). 1 untracked "
            "file(s) in the target's way are overwritten (kept in the checkpoint). Other untracked files stay on disk."},
           {"ignored", true, "1 file(s) with uncommitted changes are overwritten, and 1 untracked file(s) in the target's way.",
            "0 staged and 1 modified file(s) lose their uncommitted changes (preserved in the checkpoint). 1 untracked "
            "or ignored file(s) in the target's way are overwritten and cannot be kept by the checkpoint. Other "
            "untracked files stay on disk."},
       }) {
    SCOPED_TRACE(c.name);
    Repo r;
    r.repo.commit_file("README.md", "hello\n", "base");
    r.repo.branch("plan");
    r.repo.checkout("plan");
    r.repo.commit_file("plan.txt", "the plan\n", "add the plan");
    // Going back to main takes plan.txt off the disk, as main does not track it. The file written
    // under that name below is then an untracked one, standing where the target has a tracked
    // file.
    r.repo.checkout("main");
    kovra_testing::write_file(r.repo.path() / "README.md", "hello, edited\n");
    kovra_testing::write_file(r.repo.path() / "plan.txt", "my own plan\n");
    // An untracked file the target does not have. It must stay out of the overwritten list and out
    // of the counts: were it included, the sentences would speak of 2 untracked files where 1 is
    // expected.
    kovra_testing::write_file(r.repo.path() / "loose.txt", "out of the way\n");
    // The ignore rule goes into .git/info/exclude because a .gitignore in the working tree would
    // be one more untracked file beside those the case is about.
    if (c.ignored) kovra_testing::write_file(r.repo.path() / ".git" / "info" / "exclude", "plan.txt\n");

    auto preview = r.plan(T::Reset, params({{"mode", "hard"}, {"target", "plan"}}));
    ASSERT_TRUE(preview) << preview.error().what_happened();
    // README.md is there for its uncommitted edit and plan.txt for being in the way. The sentences
    // count the two apart, while this one list holds both.
    EXPECT_EQ(preview->files_overwritten, (std::vector<std::string>{"README.md", "plan.txt"}));
    EXPECT_TRUE(preview->summary.ends_with(c.summary_end)) << preview->summary;
    EXPECT_EQ(preview->working_tree_implication, c.tree);
  }

  // Nothing in the way: the sentences say so as before.
  Repo r;
  r.repo.commit_file("README.md", "hello\n", "base");
  r.repo.commit_file("b.txt", "b\n", "second");
  kovra_testing::write_file(r.repo.path() / "README.md", "edited\n");
  // The edited README.md is the same in both commits and b.txt is tracked and unchanged, so one
  // modified file is all the sentences have to report and the untracked part is left out.
  auto plain = r.plan(T::Reset, params({{"mode", "hard"}, {"target", "HEAD~1"}}));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->summary.ends_with("1 file(s) with uncommitted changes are overwritten.")) << plain->summary;
  EXPECT_TRUE(plain->working_tree_implication.ends_with("(preserved in the checkpoint). Untracked files stay on disk."));
}

// A branch and its upstream that each gained a commit: a fast-forward pull
// says so and offers the two ways to join them instead of a run git would
// refuse; the merge and rebase pulls name the divergence beside what they do.
TEST(Scenarios, PullOfADivergedBranchSaysSoAndOffersMergeOrRebase) {
  const kovra_testing::GitRepo origin = bare_origin();
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.publish_to(origin);
  r.repo.commit_file("theirs.txt", "t\n", "their work");
  r.repo.git({"push", "-q", "origin", "main"});
  // The reset moves main back to the base but leaves origin/main on "their work". The commit after
  // it starts a second line from the base, which makes the branch 1 ahead and 1 behind.
  r.repo.git({"reset", "-q", "--hard", "HEAD~1"});
  r.repo.commit_file("mine.txt", "m\n", "my work");

  struct Case {
    std::string mode;
    std::string summary;
    // Whether every precondition of the plan is expected to hold. It also decides whether
    // alternatives are expected: they are offered exactly where the pull cannot run.
    bool runnable;
  };
  for (const Case& c : std::vector<Case>{
           {"ff-only",
            "main and origin/main have diverged: 1 and 1 commits. Nothing changes: your commits and your work are "
            "untouched.",
            false},
           {"merge", "main and origin/main have diverged: 1 and 1 commits. Fetch + integrate upstream changes (merge).",
            true},
           {"rebase",
            "main and origin/main have diverged: 1 and 1 commits. Fetch + integrate upstream changes (rebase).", true},
       }) {
    SCOPED_TRACE(c.mode);
    auto preview = r.plan(T::Pull, params({{"mode", c.mode}}));
    ASSERT_TRUE(preview) << preview.error().what_happened();
    EXPECT_EQ(preview->summary, c.summary);
    // all_of is true for an empty list as well, so a plan without preconditions would count as
    // runnable. In the ff-only case at least one has to be unsatisfied for the check to pass.
    const bool runnable = std::ranges::all_of(preview->preconditions, [](const auto& p) { return p.satisfied; });
    EXPECT_EQ(runnable, c.runnable);
    EXPECT_EQ(preview->alternatives.has_value(), !c.runnable);
    if (!c.runnable) {
      EXPECT_EQ(preview->working_tree_implication, "Your commits and your uncommitted work are untouched.");
      // Every line agrees that nothing moves.
      EXPECT_EQ(preview->remote_implication,
                "The commits of origin/main are not integrated until you choose a merge or a rebase.");
      EXPECT_TRUE(preview->ref_movements.empty());
      EXPECT_EQ(preview->rollback_plan.steps, (std::vector<std::string>{"No rollback needed (nothing changes)"}));
      ASSERT_EQ(preview->alternatives->size(), 2u);
      EXPECT_EQ(preview->alternatives->at(0).label, "Merge");
      EXPECT_EQ(preview->alternatives->at(1).label, "Rebase");
    }
  }

  // Level again with the upstream: nothing is said about a divergence.
  r.repo.git({"reset", "-q", "--hard", "origin/main"});
  auto level = r.plan(T::Pull, params({{"mode", "ff-only"}}));
  ASSERT_TRUE(level);
  EXPECT_EQ(level->summary, "Fetch + integrate upstream changes (ff-only).");
  EXPECT_FALSE(level->alternatives.has_value());
}

TEST(Scenarios, ForcePushListsTheRemoteCommitsItThrowsAway) {
  const kovra_testing::GitRepo origin = bare_origin();
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  const std::string published = r.repo.commit_file("b.txt", "b\n", "published work");
  r.publish_to(origin);
  // Rewinding after the push keeps "published work" on origin/main while main goes another way. A
  // force push from here would replace that one commit with "rewritten work".
  r.repo.git({"reset", "-q", "--hard", "HEAD~1"});
  r.repo.commit_file("c.txt", "c\n", "rewritten work");
  const std::string remote_tip = r.repo.rev_parse("origin/main");
  // Guards the setup: if the tracking ref did not stand on the published commit, the list of lost
  // commits below would be testing something else.
  ASSERT_EQ(remote_tip, published);

  auto preview = r.plan(T::ForcePush, params({{"leaseBasis", remote_tip}}));
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->risk_level, RiskLevel::Destructive);
  ASSERT_EQ(preview->commits_unreachable.size(), 1u);
  EXPECT_EQ(preview->commits_unreachable[0].oid, published);
  EXPECT_EQ(preview->commits_unreachable[0].subject, "published work");
  // The remote-tracking branch does hold this commit, yet it does not count as elsewhere, because
  // it stands for the very ref the push overwrites. A local branch does count, as the "keep" case
  // below shows.
  EXPECT_FALSE(preview->commits_unreachable[0].reachable_elsewhere);
  ASSERT_EQ(preview->exact_commands.size(), 1u);
  // The lease basis becomes the value git expects to find on the server. If someone has pushed in
  // the meantime, the ref no longer matches and git refuses the push instead of discarding commits
  // nobody reviewed.
  EXPECT_EQ(preview->exact_commands[0],
            "git push --force-with-lease=refs/heads/main:" + remote_tip + " origin refs/heads/main:refs/heads/main");

  // Kept by another local branch, the same commit is marked reachable elsewhere.
  r.repo.branch("keep", published);
  auto kept = r.plan(T::ForcePush);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->commits_unreachable.size(), 1u);
  EXPECT_TRUE(kept->commits_unreachable[0].reachable_elsewhere);

  // A plain push of the diverged branch warns that it will be rejected.
  auto plain = r.plan(T::Push);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->summary,
            "The remote has 1 commit(s) you do not have. The push will be rejected. Fetch and integrate first.");
  EXPECT_EQ(plain->preconditions.back().description, "Upstream origin/main is not ahead (would be non-fast-forward)");
  // A rejected push changes nothing on the server, so the commit the force push would have thrown
  // away must not be listed here.
  EXPECT_TRUE(plain->commits_unreachable.empty());
}

TEST(Scenarios, StagedPathsAreLiteralSoAGlobNameTouchesOnlyItself) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.repo.write("a.txt", "changed\n");
  r.repo.write("b.txt", "new\n");
  // Read as a pathspec, "*.txt" would also match a.txt and b.txt, and ":(top)x" would mean a file
  // x at the root. Both exist as real names, and the other two files are there to be caught
  // wrongly.
  r.repo.write("*.txt", "odd name\n");
  r.repo.write(":(top)x", "magic-looking name\n");
  // Several paths are given as a JSON array in one string. Other tests pass a single bare path
  // such as "a.txt" under the same key, so both forms have to be read.
  auto preview = r.plan(T::Stage, params({{"paths", "[\"*.txt\", \":(top)x\"]"}}));
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->summary, "stage 2 selected files.");
  auto commands = build_commands(r.git(), T::Stage, params({{"paths", "[\"*.txt\", \":(top)x\"]"}}));
  ASSERT_TRUE(commands);
  // The built command is really run, since what its arguments match is decided by git and cannot
  // be told from their text.
  ASSERT_TRUE(r.git().run(commands->at(0).args));
  const std::string staged = r.repo.git({"diff", "--cached", "--name-only"});
  // The changed a.txt and the new b.txt are absent, so neither name was expanded. The order is
  // git's sorting by bytes, in which '*' comes before ':'.
  EXPECT_EQ(staged, "*.txt\n:(top)x\n");
}

// The partialDiff JSON of a selection of whole hunks of one displayed diff.
std::string partial_request(const GitCli& git, const std::string& path, bool staged, std::size_t hunks) {
  auto diff = git.file_diff_with_display(path, staged, std::nullopt);
  // gtest's ASSERT macros return without a value and so cannot be used in a function that returns
  // a string. This one only records the failure; callers have to ask for a file that has a
  // readable diff.
  EXPECT_TRUE(diff) << diff.error().what_happened();
  git_domain::PartialDiffMutationRequest request;
  request.path = path;
  request.staged = staged;
  // Ties the request to the diff as it is now. Once the file changes, the token no longer matches
  // and the request is refused, so a test must build it after its last edit.
  request.expected_state_token = diff->state_token;
  // Takes hunks from the top, up to the number asked for or the number there are. The empty list
  // beside each id names no single lines, which selects the hunk as a whole.
  for (std::size_t i = 0; i < hunks && i < diff->hunks.size(); ++i) request.selections.push_back({diff->hunks[i].id, {}});
  return git_domain::json::write_text(request);
}

TEST(Scenarios, PartialChangesCarryTheVerifiedPatchOnStandardInput) {
  Repo r;
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  r.repo.commit_file("f.txt", lines, "base");
  std::string edited = lines;
  edited.replace(edited.find("line 2\n"), 7, "LINE 2\n");
  edited.replace(edited.find("line 28\n"), 8, "LINE 28\n");
  r.repo.write("f.txt", edited);

  const std::string two = partial_request(r.git(), "f.txt", false, 2);
  // A paths value beside the selection has no effect: the plan is built and the arguments below
  // name no path. What gets staged is settled by the patch alone.
  auto commands = build_commands(r.git(), T::Stage, params({{"partialDiff", two}, {"paths", "../ignored"}}));
  ASSERT_TRUE(commands) << commands.error().what_happened();
  ASSERT_EQ(commands->size(), 1u);
  const auto& apply = commands->at(0);
  // --cached changes the index and leaves the file on disk as it is. --unidiff-zero is needed for
  // git to accept hunks that come without context lines.
  EXPECT_EQ(apply.args, (std::vector<std::string>{"apply", "--cached", "--unidiff-zero"}));
  EXPECT_EQ(apply.step, "partial-stage");
  EXPECT_EQ(apply.cancellation, git_domain::operations::CancellationBehavior::NonCancellable);
  ASSERT_TRUE(apply.stdin_bytes.has_value());
  EXPECT_NE(apply.stdin_bytes->find("+LINE 28"), std::string::npos);

  auto preview = r.plan(T::Stage, params({{"partialDiff", two}}));
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->summary, "stage the selected changes in f.txt.");
  EXPECT_EQ(preview->exact_commands, (std::vector<std::string>{"git apply --cached --unidiff-zero"}));
  EXPECT_EQ(preview->preconditions.at(0).description,
            "The selected diff still matches the index and working tree you reviewed");

  const std::string one = partial_request(r.git(), "f.txt", false, 1);
  // A discard starts from the same unstaged diff as staging does, but applies it backwards and
  // without --cached, so it is the file on disk that changes. That is why f.txt is listed as
  // overwritten.
  auto discard = r.plan(T::Discard, params({{"partialDiff", one}}));
  ASSERT_TRUE(discard) << discard.error().what_happened();
  EXPECT_EQ(discard->summary, "Discard the selected change in f.txt.");
  EXPECT_EQ(discard->files_overwritten, (std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(discard->exact_commands, (std::vector<std::string>{"git apply --reverse --unidiff-zero"}));

  // The wrong side of the diff, and a diff that changed since it was shown.
  auto unstage = r.plan(T::Unstage, params({{"partialDiff", one}}));
  ASSERT_FALSE(unstage);
  EXPECT_EQ(unstage.error().what_happened(), "partial unstage requires a staged diff");
  r.repo.write("f.txt", edited + "line 31\n");
  auto stale = r.plan(T::Stage, params({{"partialDiff", one}}));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "KVR-OPERATION-0413");
}

TEST(Scenarios, PartialDiffParameterIsBounded) {
  // 1,048,576 is 1024 times 1024 and the largest size accepted. Spaces are used because they pass
  // the size check and then fail as JSON, so the two error texts tell which check was reached; one
  // more space gives the other.
  const std::string at_limit(1'048'576, ' ');
  auto read = operation_orchestrator::commands::partial_diff_request({{"partialDiff", at_limit}});
  ASSERT_FALSE(read);  // read (it is not JSON), not refused for its size
  EXPECT_TRUE(read.error().what_happened().starts_with("partialDiff is invalid: "));
  auto over = operation_orchestrator::commands::partial_diff_request({{"partialDiff", at_limit + " "}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().what_happened(), "partialDiff must be a bounded partial-diff selection request");
}

TEST(Scenarios, DiscardSplitsTrackedDirectoriesAndNewFiles) {
  Repo r;
  r.repo.commit_file("dir/a.txt", "a\n", "base");
  r.repo.write("dir/a.txt", "changed\n");
  r.repo.write("dir/new.txt", "new\n");
  r.repo.write("top.txt", "new\n");
  // "dir/" holds a tracked and a new file and therefore appears in both results, while "top.txt"
  // and "dir/a.txt" each go to one. Both lists keep the order of the input.
  const auto split = operation_orchestrator::commands::split_tracked_paths(r.git(), {"dir/", "top.txt", "dir/a.txt"});
  EXPECT_EQ(split.tracked, (std::vector<std::string>{"dir/", "dir/a.txt"}));
  EXPECT_EQ(split.untracked, (std::vector<std::string>{"dir/", "top.txt"}));
}

TEST(Scenarios, SequencerControlFollowsTheOperationInProgress) {
  Repo r;
  r.repo.commit_file("a.txt", "base\n", "base");
  r.repo.branch("other");
  r.repo.commit_file("a.txt", "main side\n", "main change");
  r.repo.checkout("other");
  r.repo.commit_file("a.txt", "other side\n", "other change");
  // The two branches changed the same line of a.txt from a common base, so the merge and, later,
  // the rebase are both bound to stop on a conflict.
  r.repo.checkout("main");

  auto idle = r.plan(T::OperationAbort);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().what_happened(),
            "there is no merge, rebase, cherry-pick, revert, patch application, or bisect in progress");

  // The merge has to fail here. If it went through, no operation would be in progress and the
  // continue, skip and abort plans below would have nothing to act on.
  ASSERT_NE(r.repo.git_result({"merge", "other"}).exit_code, 0);
  auto cont = r.plan(T::OperationContinue);
  ASSERT_TRUE(cont) << cont.error().what_happened();
  // The editor is set to the command `true`, which ends at once with success and leaves the
  // message as it is. Otherwise --continue could open an editor and wait for it.
  EXPECT_EQ(cont->exact_commands, (std::vector<std::string>{"git -c core.editor=true merge --continue"}));
  ASSERT_EQ(cont->preconditions.size(), 2u);
  EXPECT_TRUE(cont->preconditions[0].satisfied);
  // a.txt is still unmerged, so the plan can be shown but its second precondition does not hold
  // until the conflict is resolved and staged.
  EXPECT_FALSE(cont->preconditions[1].satisfied);
  EXPECT_EQ(cont->files_conflicted, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(cont->summary,
            "Continue the merge using the staged conflict resolutions. Git can stop again if a later step conflicts.");
  auto cont_commands = build_commands(r.git(), T::OperationContinue, {});
  ASSERT_TRUE(cont_commands);
  EXPECT_EQ(cont_commands->at(0).step, "merge-continue");
  EXPECT_EQ(cont_commands->at(0).cancellation, git_domain::operations::CancellationBehavior::NonCancellable);

  auto skip = r.plan(T::OperationSkip);
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error().what_happened(), "skip is available only while a rebase or patch application is in progress");

  auto abort = r.plan(T::OperationAbort);
  ASSERT_TRUE(abort);
  EXPECT_EQ(abort->exact_commands, (std::vector<std::string>{"git merge --abort"}));
  EXPECT_EQ(abort->files_overwritten, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(abort->risk_level, RiskLevel::Caution);

  // While a merge is in progress, whole-path staging still plans, with its
  // precondition unsatisfied.
  auto stage = r.plan(T::Stage, params({{"paths", "a.txt"}}));
  ASSERT_TRUE(stage);
  EXPECT_FALSE(stage->preconditions.at(0).satisfied);

  // The merge must be out of the way first, as git will not start a rebase while one is
  // unfinished. The rebase then stops on the same file.
  r.repo.git({"merge", "--abort"});
  ASSERT_NE(r.repo.git_result({"rebase", "other"}).exit_code, 0);
  auto rebase_skip = r.plan(T::OperationSkip);
  ASSERT_TRUE(rebase_skip) << rebase_skip.error().what_happened();
  EXPECT_EQ(rebase_skip->exact_commands, (std::vector<std::string>{"git -c core.editor=true rebase --skip"}));
  // Skipping leaves the commit the rebase stopped on out of the result, unlike the merge abort
  // above, which is rated Caution.
  EXPECT_EQ(rebase_skip->risk_level, RiskLevel::Destructive);
}

TEST(Scenarios, InteractiveRebaseCarriesItsTodoAndDroppedCommits) {
  Repo r;
  const std::string c1 = r.repo.commit_file("a.txt", "1\n", "one");
  const std::string c2 = r.repo.commit_file("a.txt", "2\n", "two");
  const std::string c3 = r.repo.commit_file("a.txt", "3\n", "three");
  const std::string c4 = r.repo.commit_file("a.txt", "4\n", "four");
  const std::string actions = "[{\"action\":\"pick\",\"oid\":\"" + c3 + "\"},{\"action\":\"drop\",\"oid\":\"" + c4 +
                              "\",\"subject\":\"four\"}]";
  auto commands = build_commands(r.git(), T::InteractiveRebase, params({{"onto", c2}, {"actions", actions}}));
  ASSERT_TRUE(commands) << commands.error().what_happened();
  const auto& command = commands->at(0);
  // c2 is the parent of c3, the first commit listed, and so the lower end of the range. Here it is
  // also the new base, which is why it appears twice.
  EXPECT_EQ(command.args, (std::vector<std::string>{"rebase", "-i", "--onto", c2, c2}));
  ASSERT_TRUE(command.rebase_todo);
  EXPECT_EQ(command.rebase_todo->todo_text, "pick " + c3 + "\ndrop " + c4 + "\n");
  EXPECT_EQ(command.rebase_todo->base, c2);

  auto preview = r.plan(T::InteractiveRebase, params({{"onto", c2}, {"actions", actions}}));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->commits_unreachable.size(), 1u);
  EXPECT_EQ(preview->commits_unreachable[0].oid, c4);
  EXPECT_EQ(preview->commits_unreachable[0].subject, "four");

  std::string all = "[";
  // This list uses the second accepted form, pairs of action and commit, where the one above used
  // objects with named fields.
  for (const auto& [word, oid] : {std::pair{"pick", c1}, {"fixup", c2}, {"pick", c3}, {"squash", c4}}) {
    if (all.size() > 1) all += ",";
    all += std::string("[\"") + word + "\",\"" + oid + "\"]";
  }
  all += "]";
  auto root = build_commands(r.git(), T::InteractiveRebase, params({{"onto", c1}, {"actions", all}}));
  ASSERT_TRUE(root) << root.error().what_happened();
  EXPECT_EQ(root->at(0).args, (std::vector<std::string>{"rebase", "-i", "--root", "--onto", c1}));
  EXPECT_FALSE(root->at(0).rebase_todo->base.has_value());

  // Returns "accepted" when the list is taken, so an unexpected success shows up as a readable
  // mismatch and error() is not called on a result that has none.
  const auto refusal = [&](const std::string& list) {
    auto result = build_commands(r.git(), T::InteractiveRebase, params({{"onto", c1}, {"actions", list}}));
    return result ? std::string("accepted") : result.error().what_happened();
  };
  // The two commits are also listed in the wrong order, so the expected text shows that the rule
  // about the first action is reported before the rule about the range.
  EXPECT_EQ(refusal("[[\"squash\",\"" + c4 + "\"],[\"pick\",\"" + c3 + "\"]]"),
            "the first retained rebase action cannot be squash or fixup");
  EXPECT_EQ(refusal("[[\"pick\",\"" + c3 + "\"]]"),
            "interactive rebase actions must be the current contiguous first-parent range ending at HEAD");
  // c4 is HEAD and would be a valid range by itself, but an abbreviated name is not matched with
  // the full one. Callers have to pass complete object names.
  EXPECT_EQ(refusal("[[\"pick\",\"" + c4.substr(0, 12) + "\"]]"),
            "interactive rebase actions must be the current contiguous first-parent range ending at HEAD");
  EXPECT_EQ(refusal("[[\"Pick\",\"" + c4 + "\"]]"), "unknown rebase action \"Pick\"");
  EXPECT_EQ(refusal("[[\"reword\",\"" + c4 + "\"]]"),
            "reword and edit are not supported until their editor workflow is implemented");
  EXPECT_EQ(refusal("[[\"pick\",\"" + c4 + "\"],[\"pick\",\"" + c4 + "\"]]"),
            "interactive rebase actions must name each commit exactly once");
}

TEST(Scenarios, SubmoduleUpdateChecksTheUrlsTheRepositoryNames) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.repo.git({"config", "-f", ".gitmodules", "submodule.lib.path", "lib"});
  // Git's ext:: transport runs the rest of the URL as a command, so the plan has to refuse it
  // before git is given the URL. Writing the file is enough for the test: .gitmodules is read
  // without being staged or committed.
  r.repo.git({"config", "-f", ".gitmodules", "submodule.lib.url", "ext::sh -c touch% /tmp/kovra-pwned"});
  // Both actions work with the URL from .gitmodules, update-init to fetch and sync to copy it into
  // the configuration, so both are refused with the same text.
  for (const std::string action : {"update-init", "sync"}) {
    auto refused = r.plan(T::SubmoduleUpdate, params({{"action", action}, {"path", "lib"}}));
    ASSERT_FALSE(refused) << action;
    EXPECT_EQ(refused.error().what_happened(), "that remote URL uses an unsupported or unsafe transport") << action;
  }
  // De-initialising fetches nothing.
  EXPECT_TRUE(r.plan(T::SubmoduleUpdate, params({{"action", "deinit"}})));

  // Setting the same key again replaces the refused URL with a relative one, which is resolved
  // against the superproject's remote. The plan then goes through, here without naming an action.
  r.repo.git({"config", "-f", ".gitmodules", "submodule.lib.url", "../lib.git"});
  EXPECT_TRUE(r.plan(T::SubmoduleUpdate, params({{"path", "lib"}})));
}

TEST(Scenarios, NetworkPlansPassTheTransportGate) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.repo.git({"remote", "add", "origin", "/srv/none.git"});
  // The remote itself is a plain path and exists in the configuration, so the refusal can be put
  // down to this setting. core.sshCommand names a program git starts for ssh connections, and here
  // it comes from the repository's own configuration.
  r.repo.git({"config", "core.sshCommand", "touch /tmp/kovra-pwned"});
  for (const T type : {T::Fetch, T::Pull, T::Push, T::LfsFetch}) {
    auto refused = r.plan(type);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "KVR-REMOTE-0413");
  }
}

// What a reset leaves between a branch and its upstream decides whether
// publishing it needs a force push: a plain rewind of a published branch
// is only behind and needs none.
TEST(Scenarios, ResetSaysAForcePushIsNeededOnlyWhenTheBranchEndsUpDiverged) {
  const kovra_testing::GitRepo origin = bare_origin();
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  const std::string base = r.repo.head();
  r.repo.commit_file("a.txt", "b\n", "published");
  r.publish_to(origin);
  // Main moves back to the base while origin/main keeps "published": 0 ahead and 1 behind. A push
  // is not even needed to get level again, as a pull brings the commit back.
  auto rewind = r.plan(T::Reset, params({{"mode", "hard"}, {"target", base}}));
  ASSERT_TRUE(rewind) << rewind.error().what_happened();
  EXPECT_EQ(rewind->remote_implication,
            "After this reset the branch is 1 behind origin/main and not ahead of it; a pull brings it forward again, and "
            "no force push is needed.");

  r.repo.git({"checkout", "-q", "-b", "side", base});
  const std::string elsewhere = r.repo.commit_file("b.txt", "b\n", "elsewhere");
  r.repo.git({"checkout", "-q", "main"});
  // "elsewhere" was made on the base and never pushed. With main on it, that commit is the 1 ahead
  // and "published" the 1 behind. The reset is soft this time, as the relation depends on the
  // commits and not on the working tree.
  auto diverge = r.plan(T::Reset, params({{"mode", "soft"}, {"target", elsewhere}}));
  ASSERT_TRUE(diverge) << diverge.error().what_happened();
  EXPECT_NE(diverge->remote_implication.value_or("").find("1 ahead / 1 behind origin/main; publishing a rewritten tip needs a force push"),
            std::string::npos)
      << diverge->remote_implication.value_or("");
}

// Replaying commits the remote already has is rewriting published history,
// and the preview says so; its way back is said in words.
TEST(Scenarios, RebaseOfPublishedCommitsWarnsAndSaysHowToUndoInWords) {
  const kovra_testing::GitRepo origin = bare_origin();
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  const std::string base = r.repo.head();
  r.repo.commit_file("b.txt", "1\n", "mine 1");
  r.repo.commit_file("b.txt", "2\n", "mine 2");
  r.publish_to(origin);
  r.repo.git({"branch", "onto", base});
  r.repo.git({"checkout", "-q", "onto"});
  // Without a commit of its own, "onto" would be an ancestor of main and the rebase would have no
  // reason to replay anything.
  r.repo.commit_file("c.txt", "c\n", "theirs");
  r.repo.git({"checkout", "-q", "main"});
  auto published = r.plan(T::Rebase, params({{"onto", "onto"}}));
  ASSERT_TRUE(published) << published.error().what_happened();
  ASSERT_EQ(published->provider_policy_warnings.size(), 1u);
  EXPECT_EQ(published->provider_policy_warnings[0],
            "All 2 commits replayed are already on origin/main; the rebase rewrites published history, and publishing "
            "the result needs a force push.");
  // The steps are meant for someone who does not type commands, so no step may contain "git "
  // followed by one.
  for (const auto& step : published->rollback_plan.steps) EXPECT_EQ(step.find("git "), std::string::npos) << step;

  // Now three commits would be replayed and two of them are on the remote, so "All 2 commits" has
  // to give way to "Some". The warning stays, because those two are still rewritten.
  r.repo.commit_file("b.txt", "3\n", "mine 3, not pushed");
  auto some = r.plan(T::Rebase, params({{"onto", "onto"}}));
  ASSERT_TRUE(some);
  ASSERT_EQ(some->provider_policy_warnings.size(), 1u);
  EXPECT_TRUE(some->provider_policy_warnings[0].starts_with("Some of the commits replayed are already on origin/main"));
}

TEST(Scenarios, AmendOfAPublishedTipNeedsACheckpointAndHooksAreCounted) {
  const kovra_testing::GitRepo origin = bare_origin();
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.publish_to(origin);
  const auto hooks = r.repo.path() / ".git" / "hooks";
  // Two of these four count. All are executable, but "post-commit.sample" and ".hidden.sh" are
  // left out by their names; "not-executable" below is left out for lacking the permission. That
  // gives the "2 repo hook(s)" expected further down.
  for (const std::string name : {"pre-commit", "commit-msg", "post-commit.sample", ".hidden.sh"}) {
    kovra_testing::write_file(hooks / name, "#!/bin/sh\nexit 0\n");
    ::chmod((hooks / name).c_str(), 0755);
  }
  kovra_testing::write_file(hooks / "not-executable", "#!/bin/sh\n");
  const std::string tree = r.repo.git({"write-tree"}).substr(0, 40);
  auto preview = r.plan(T::Amend, params({{"message", "m"}, {"expectedTree", tree}, {"beforeHead", r.repo.head()},
                                          {"beforeHeadRef", "refs/heads/main"}, {"beforeParents", ""}}));
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->risk_level, RiskLevel::Caution);
  EXPECT_EQ(preview->checkpoint_scope, "Light checkpoint: refs, HEAD, index metadata, staged + working patches");
  ASSERT_EQ(preview->provider_policy_warnings.size(), 2u);
  EXPECT_EQ(preview->provider_policy_warnings[0],
            "The tip commit is already reachable from refs/remotes/origin/main; amending rewrites published history and "
            "needs a force push to publish.");
  EXPECT_TRUE(preview->provider_policy_warnings[1].starts_with("2 repo hook(s) exist in .git/hooks. They do NOT run"));
  EXPECT_EQ(preview->rollback_plan.steps,
            (std::vector<std::string>{"Restore the pre-commit checkpoint from the Activity center"}));
}

TEST(Scenarios, RemovingADirtyLinkedWorktreeIsDestructive) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  // The linked worktree goes into a directory of its own, outside the repository, so it does not
  // show up there as an untracked folder.
  kovra_testing::TempDir parent("kovra-wt");
  const std::string path = (parent.path() / "linked").string();
  r.repo.git({"worktree", "add", "-q", "-b", "side", path});
  kovra_testing::write_file(std::filesystem::path(path) / "a.txt", "changed\n");
  kovra_testing::write_file(std::filesystem::path(path) / "new.txt", "new\n");
  kovra_testing::write_file(std::filesystem::path(path) / "other.txt", "new\n");
  auto preview = r.plan(T::WorktreeRemove, params({{"path", path}}));
  ASSERT_TRUE(preview) << preview.error().what_happened();
  EXPECT_EQ(preview->risk_level, RiskLevel::Destructive);
  ASSERT_EQ(preview->preconditions.size(), 2u);
  EXPECT_TRUE(preview->preconditions[0].satisfied);
  // The 3 are one modified tracked file and two untracked ones. No confirmation is among the
  // parameters, so this precondition stays unsatisfied, while the list of deletions names just the
  // worktree's directory.
  EXPECT_EQ(preview->preconditions[1].description, "3 dirty file(s) in the worktree: force removal confirmed");
  EXPECT_FALSE(preview->preconditions[1].satisfied);
  EXPECT_EQ(preview->files_deleted, (std::vector<std::string>{path}));

  // The trailing slash differs from the path git recorded. Both preconditions hold nevertheless,
  // so the two spellings are taken as the same worktree.
  auto lock = r.plan(T::WorktreeLock, params({{"path", path + "/"}}));
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->preconditions[0].satisfied);
  EXPECT_TRUE(lock->preconditions[1].satisfied);
}

TEST(Scenarios, ResetOfAnUnbornBranchIsRefusedAsUnclassified) {
  Repo r;
  r.repo.write("a.txt", "a\n");
  // No target is given, and the error names "HEAD", which is what the plan falls back to. Before
  // the first commit HEAD names a branch that points at nothing, so it cannot be resolved.
  auto preview = r.plan(T::Reset);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().what_happened(), "\"HEAD\" does not resolve to a commit");
  auto soft = r.plan(T::Reset, params({{"target", "HEAD"}}));
  ASSERT_FALSE(soft);
}

TEST(Scenarios, StashEntryPreconditionsCompareTheReviewedObject) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.repo.write("a.txt", "wip\n");
  r.repo.git({"stash", "push", "-q"});
  // Entries move up when one is added or dropped, so a plan remembers the object and not only the
  // place. Git counts from 0, the sentences below from 1: stash@{0} is "number 1".
  const std::string stash = r.repo.rev_parse("stash@{0}");
  auto same = r.plan(T::StashApply, params({{"stashOid", stash}, {"pop", "true"}}));
  ASSERT_TRUE(same) << same.error().what_happened();
  EXPECT_TRUE(same->preconditions[0].satisfied);
  EXPECT_TRUE(same->preconditions[1].satisfied);
  // The entry is named by its words, without git's "WIP on main: ", and its place.
  const std::string base = r.repo.head().substr(0, 7) + " base";
  EXPECT_EQ(same->summary,
            "The stash \"" + base + "\" (number 1 in the stash list) is applied to your worktree and dropped on success.");
  EXPECT_EQ(same->preconditions[0].description, "The stash \"" + base + "\" (number 1 in the stash list) exists");
  // HEAD's commit stands in for an entry that was reviewed and has since been replaced. The first
  // precondition holds because there is a stash at that place, the second fails because it is not
  // the one named.
  auto other = r.plan(T::StashDrop, params({{"stashOid", r.repo.head()}}));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->preconditions[0].satisfied);
  EXPECT_FALSE(other->preconditions[1].satisfied);
  auto clear = r.plan(T::StashClear);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->summary, "Permanently remove all 1 stash entry.");
}

TEST(Scenarios, CherryPickOfAMergeCommitNeedsItsMainline) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.repo.branch("side");
  r.repo.commit_file("m.txt", "m\n", "main work");
  r.repo.checkout("side");
  r.repo.commit_file("s.txt", "s\n", "side work");
  r.repo.checkout("main");
  // The parents are numbered in order: 1 is "main work", the side merged into, and 2 is "side
  // work". Which one is the mainline decides what the merge counts as having changed.
  r.repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = r.repo.head();
  // Returns the refusal's text or the arguments joined with a space after each, which is why the
  // expected commands below end in a space.
  const auto message = [&](T type, const std::string& mainline) {
    Params p = {{"oids", merge}};
    if (!mainline.empty()) p["mainline"] = mainline;
    auto result = build_commands(r.git(), type, p);
    if (!result) return result.error().what_happened();
    std::string joined;
    for (const auto& arg : result->at(0).args) joined += arg + " ";
    return joined;
  };
  EXPECT_EQ(message(T::Revert, ""), "reverting or cherry-picking a merge commit requires choosing its mainline parent");
  // The blanks around the number are trimmed but the plus sign is passed on to git as written.
  EXPECT_EQ(message(T::CherryPick, " +2 "), "cherry-pick -m +2 " + merge + " ");
  EXPECT_EQ(message(T::Revert, "1"), "revert --no-edit -m 1 " + merge + " ");
  EXPECT_EQ(message(T::CherryPick, "3"), "mainline must name one of this merge commit's 2 parents");
  EXPECT_EQ(message(T::CherryPick, "0"), "mainline must name one of this merge commit's 2 parents");
  // A word is refused for not being a number, whereas 0 and 3 above are numbers that fall outside
  // 1 to 2 and get the message with the count of parents.
  EXPECT_EQ(message(T::CherryPick, "first"), "mainline must be a positive parent number");
}

TEST(Scenarios, RefusalsThatNeedARepositoryState) {
  Repo r;
  const std::string c1 = r.repo.commit_file("a.txt", "base\n", "base");
  r.repo.branch("side");
  const std::string c2 = r.repo.commit_file("a.txt", "main\n", "main change");
  r.repo.checkout("side");
  r.repo.commit_file("s.txt", "s\n", "side work");
  r.repo.checkout("main");
  const auto what = [&](T type, const Params& p) {
    auto result = r.plan(type, p);
    return result ? std::string("planned") : result.error().what_happened();
  };

  // A merge commit inside the range of an interactive rebase.
  r.repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = r.repo.head();
  // c2 and the merge are the complete first-parent range from c1 to HEAD, so the range rule is met
  // and the refusal is owed to the merge commit alone.
  EXPECT_EQ(what(T::InteractiveRebase,
                 {{"onto", c1}, {"actions", "[[\"pick\",\"" + c2 + "\"],[\"pick\",\"" + merge + "\"]]"}}),
            "interactive rebase across merge commits is not supported yet");

  // Bisect: no generic continue; abort resets it.
  r.repo.git({"bisect", "start"});
  EXPECT_EQ(what(T::OperationContinue, {}),
            "bisect has no generic continue command; mark the checked-out commit good or bad instead");
  // This list holds the same merge commit, but the answer is now about the bisect: an operation in
  // progress is reported ahead of what is wrong with the list.
  EXPECT_EQ(what(T::InteractiveRebase, {{"onto", c1}, {"actions", "[[\"pick\",\"" + merge + "\"]]"}}),
            "finish or abort the existing Git operation before starting an interactive rebase");
  auto abort = build_commands(r.git(), T::OperationAbort, {});
  ASSERT_TRUE(abort);
  EXPECT_EQ(abort->at(0).args, (std::vector<std::string>{"bisect", "reset"}));
  EXPECT_EQ(abort->at(0).step, "bisect-abort");
  r.repo.git({"bisect", "reset"});

  // A stash that conflicts leaves unmerged entries without operation state.
  r.repo.write("a.txt", "stashed\n");
  r.repo.git({"stash", "push", "-q"});
  // Committing other content to a.txt after the stash makes both sides differ from the stash's
  // base, so the pop below has to conflict.
  r.repo.commit_file("a.txt", "committed\n", "conflicting change");
  ASSERT_NE(r.repo.git_result({"stash", "pop"}).exit_code, 0);
  const std::string apply_text =
      "an apply conflict has no Git continue command; resolve and stage each file, or abort the apply";
  EXPECT_EQ(what(T::OperationContinue, {}), apply_text);
  EXPECT_EQ(what(T::OperationSkip, {}), apply_text);
  auto apply_abort = r.plan(T::OperationAbort);
  ASSERT_TRUE(apply_abort);
  EXPECT_EQ(apply_abort->exact_commands, (std::vector<std::string>{"git reset --merge"}));
  EXPECT_EQ(apply_abort->summary, "Abort the unresolved apply and restore HEAD/index with Git reset --merge.");
  // The unmerged entries have to go before the next part, since git refuses to switch while the
  // index holds any.
  r.repo.git({"reset", "-q", "--merge"});

  // A push from a detached HEAD must name its branch.
  r.repo.git({"checkout", "-q", "--detach", "HEAD"});
  // With a remote in place, the missing branch name is what stops the push. The merge after it is
  // planned even so: on a detached HEAD it moves HEAD itself, not a branch.
  r.repo.git({"remote", "add", "origin", "/srv/none.git"});
  EXPECT_EQ(what(T::Push, {}), "detached HEAD: parameter \"ref\" is required");
  auto detached_merge = r.plan(T::Merge, params({{"ref", "side"}}));
  ASSERT_TRUE(detached_merge);
  EXPECT_EQ(detached_merge->ref_movements.at(0).ref, "HEAD");

  // A reset on an unborn branch is left unclassified and refused.
  r.repo.git({"checkout", "-q", "--orphan", "fresh"});
  EXPECT_EQ(what(T::Reset, {{"target", "main"}}), "operation risk classification is missing; execution is refused");
  // --orphan keeps the index and the files, so on a branch without commits every tracked file
  // counts as newly staged. That is what makes the tree unclean here.
  EXPECT_EQ(what(T::InteractiveRebase, {{"onto", c1}, {"actions", "[[\"pick\",\"" + c2 + "\"]]"}}),
            "interactive rebase requires a clean tracked working tree and index");
}

TEST(Scenarios, MergeFastForwardCountsAtMostTenIncomingCommits) {
  Repo r;
  r.repo.commit_file("a.txt", "a\n", "base");
  r.repo.branch("ahead");
  r.repo.checkout("ahead");
  // Main gets no commit of its own after the branch is made, so it stays an ancestor of "ahead"
  // and the merge can be a fast-forward.
  for (int i = 0; i < 25; ++i) r.repo.commit_file("a.txt", std::to_string(i) + "\n", "step");
  r.repo.checkout("main");
  auto preview = r.plan(T::Merge, params({{"ref", "ahead"}}));
  ASSERT_TRUE(preview);
  // There are 25 incoming commits, but this sentence counts the capped list, so it says 10. The
  // counts for a hard reset and a branch deletion differ in this: they give the full number.
  EXPECT_EQ(preview->summary, "Fast-forward: 10 incoming commit(s); your branch simply moves forward.");
  EXPECT_EQ(preview->confidence, git_domain::operations::Confidence::High);
  // A fast-forward moves the branch to an existing commit and cannot conflict, so there is no
  // simulated merge whose limits would need stating, and confidence is High.
  EXPECT_FALSE(preview->simulation_limitations.has_value());
}

}  // namespace
}  // namespace plan_test
