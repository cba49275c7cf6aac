// Resolving typed requests: a table of requests to intents, parameters and
// questions, then facts and plans from a real repository.

#include <gtest/gtest.h>

#include "git_domain/record.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "intent_engine/resolver.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/planner.hpp"
#include "operation_orchestrator/undo_route.hpp"

namespace {

using git_domain::KvrError;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationType;
using git_domain::operations::RiskLevel;
using intent_engine::Params;
using intent_engine::RepoFacts;
using Strings = std::vector<std::string>;

// Checks the path from a typed request to an intent, its parameters, the questions still open and
// a preview. The table gives resolve() hand-made facts and a RecordingPlanner, so it shows what
// the planner is asked without needing a repository. The later fixtures build real repositories,
// collect facts with gather_facts() once the history has its final shape, and let build_plan()
// answer. The undo tests then run the planned git commands themselves, since resolving is expected
// to leave the repository alone. In the table, this text opens the summary of each row that misses
// a parameter.
constexpr std::string_view kAsk = "I need one more detail before I can plan this safely: ";

// Stands in for the planner: remembers what it was asked and answers with a
// preview naming the operation.
struct RecordingPlanner {
  // In call order, so a test can check how often the planner was asked as well as with what.
  std::vector<std::pair<OperationType, Params>> calls;
  // When set, the planner answers with this error instead of a preview.
  std::optional<KvrError> error;

  intent_engine::PlanFunction function() {
    // The function holds a pointer to this object, so the RecordingPlanner must outlive it and
    // must not be moved while it is in use.
    return [this](OperationType type, const Params& params) -> git_domain::Result<OperationPreview> {
      // Recorded before the error is looked at, so a refused call counts as a call too.
      calls.emplace_back(type, params);
      if (error) return git_domain::fail(*error);
      OperationPreview p;
      // The "planned " prefix is what Resolve looks for to decide whether a row expects a call, so
      // the two must keep the same wording.
      p.summary = "planned " + std::string(git_domain::json::to_text(type));
      return p;
    };
  }
};

struct Case {
  // Becomes the test's suffix, so it must be unique in the table and made of letters and digits.
  std::string name;
  std::string text;
  RepoFacts facts;
  std::optional<std::string> intent;  // none: nothing matches
  // Serves two checks: what the resolution reports, and what the planner must have been handed
  // when the row expects a plan.
  Params parameters;
  // Keys of the open questions, in the order the resolver gives them. A row with a key here
  // expects no planner call.
  Strings missing_keys;
  std::string summary_start;  // "planned ..." when the planner was asked
  std::string explanation_part;
};

// Starts from default facts, so a row names just the facts that matter to it and the rest stay as
// RepoFacts initializes them.
RepoFacts facts_with(std::function<void(RepoFacts&)> edit) {
  RepoFacts f;
  edit(f);
  return f;
}

// Forty hex digits, the length of a SHA-1 commit id. Its first seven, 0123456, are what the
// expected explanations show.
const std::string kTip = "0123456789abcdef0123456789abcdef01234567";

class Resolve : public testing::TestWithParam<Case> {};

// Runs one row: no intent means a successful but empty answer and no planner call; otherwise id,
// parameters, open keys, summary and explanation are compared, and then whether the planner was
// asked.
TEST_P(Resolve, RequestBecomesIntentParametersAndQuestions) {
  const Case& c = GetParam();
  RecordingPlanner planner;
  // The directory is not meant to exist, so the expected answers have to come from the text and
  // the facts of the row.
  const git_native_adapter::GitCli git("git", "/nonexistent");
  auto resolved = intent_engine::resolve(git, c.text, c.facts, planner.function());
  ASSERT_TRUE(resolved) << resolved.error().debug_string();
  if (!c.intent) {
    // No match is not an error: the Result holds a value, and that value is an empty optional.
    EXPECT_FALSE(resolved->has_value()) << (*resolved)->intent_id;
    EXPECT_TRUE(planner.calls.empty());
    return;
  }
  ASSERT_TRUE(resolved->has_value());
  const auto& r = **resolved;
  EXPECT_EQ(r.intent_id, *c.intent);
  EXPECT_EQ(r.parameters, c.parameters);
  // Only the keys are compared here; the wording of a question is checked through the summary,
  // after kAsk.
  Strings keys;
  for (const auto& m : r.missing_parameters) keys.push_back(m.key);
  EXPECT_EQ(keys, c.missing_keys);
  EXPECT_TRUE(r.preview.summary.starts_with(c.summary_start)) << r.preview.summary;
  EXPECT_NE(r.plain_language_explanation.find(c.explanation_part), std::string::npos) << r.plain_language_explanation;
  // The expected summary decides the branch. A planned row needs exactly one call with the very
  // parameters reported; rows that explain or ask a question need none.
  if (c.summary_start.starts_with("planned ")) {
    ASSERT_EQ(planner.calls.size(), 1u);
    EXPECT_EQ(planner.calls[0].second, c.parameters);
  } else {
    EXPECT_TRUE(planner.calls.empty()) << "informational answers plan nothing";
    EXPECT_TRUE(r.preview.exact_commands.empty());
  }
}

// "undo pull", "save my work" and "lost work" score 2.9 in the scoring tests and match nothing
// here, while "combine the last 3 commits" scores 3.5 and is taken. A change to the weights in
// score() can therefore turn rows of this table. Counts are read from the text as typed: 51 and
// "Three" are recognized as a combine request, but lead to the question how many commits are
// meant.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    testing::Values(
        Case{"WrongBranch", "I committed on the wrong branch.", {}, "wrong-branch",
             {{"name", "kovra/recovery-wrong-branch"}}, {}, "planned branch-create", "recovery branch"},
        Case{"UndoPull", "Undo the last pull.", facts_with([](RepoFacts& f) { f.pre_pull_tip = kTip; }), "undo-pull",
             {{"mode", "keep"}, {"target", kTip}}, {}, "planned reset", "pre-pull tip (0123456)"},
        // Pulled outside the program: a merge is told by HEAD's parents;
        // otherwise nothing says what the pull did.
        Case{"UndoPullOutsideAfterAMerge", "Undo the last pull.",
             facts_with([](RepoFacts& f) {
               f.pre_pull_tip = kTip;
               // Two parents, the first equal to the pre-pull tip: this is what lets the
               // explanation speak of a merge result.
               f.last_commit = intent_engine::LastCommit{std::string(40, 'c'), {kTip, std::string(40, 'd')}, "Merge"};
             }),
             "undo-pull", {{"mode", "keep"}, {"target", kTip}}, {}, "planned reset",
             "The pull moved your tip to the merge result. The plan resets"},
        Case{"UndoPullOutsideOtherwise", "Undo the last pull.",
             facts_with([](RepoFacts& f) {
               f.pre_pull_tip = kTip;
               // One parent, even though it equals the pre-pull tip, does not show what the pull
               // did, so the explanation says no more than that the tip moved.
               f.last_commit = intent_engine::LastCommit{std::string(40, 'c'), {kTip}, "theirs"};
             }),
             "undo-pull", {{"mode", "keep"}, {"target", kTip}}, {}, "planned reset",
             "The pull moved your tip. The plan resets"},
        Case{"UndoPullWithoutOrigHead", "Undo the last pull.", {}, "undo-pull", {{"mode", "keep"}}, {"target"},
             std::string(kAsk) + "No pre-pull tip (ORIG_HEAD) found. Which commit should we reset to?",
             "pre-pull tip ((none))"},
        Case{"UndoPullTooShort", "undo pull", {}, std::nullopt, {}, {}, "", ""},
        // Undoing a commit is never taken for undoing a pull, whatever
        // ORIG_HEAD says.
        Case{"UndoLastCommit", "Undo the last commit.",
             facts_with([](RepoFacts& f) {
               // Differs from the parent below, so a plan that took its target from here would
               // show up as a run of e instead of b.
               f.pre_pull_tip = std::string(40, 'e');
               f.branch = "main";
               // The target must be the parent, the forty b, which the explanation shortens to
               // bbbbbbb.
               f.last_commit = intent_engine::LastCommit{kTip, {std::string(40, 'b')}, "add b"};
             }),
             "undo-last-commit", {{"mode", "soft"}, {"target", std::string(40, 'b')}}, {}, "planned reset",
             "Your last commit on main is 0123456 \"add b\". The plan moves main back to its parent bbbbbbb with a "
             "soft reset"},
        Case{"UndoLastCommitShortWording", "undo my last commit", {}, "undo-last-commit", {}, {},
             "There is no commit to undo: HEAD names no commit.", "There is no commit to undo"},
        Case{"UndoTheOnlyCommit", "undo last commit",
             facts_with([](RepoFacts& f) {
               f.branch = "main";
               // An empty parent list marks the first commit. With nothing to reset to, the
               // expected result has no parameters and no planner call.
               f.last_commit = intent_engine::LastCommit{kTip, {}, "first"};
             }),
             "undo-last-commit", {}, {}, "Your last commit on main is 0123456 \"first\". It is the first commit",
             "a reset cannot undo it"},
        Case{"SaveMyWorkTooShort", "save my work", {}, std::nullopt, {}, {}, "", ""},
        Case{"LostWorkTooShort", "lost work", {}, std::nullopt, {}, {}, "", ""},
        Case{"SplitIsNotShipped", "Split this commit.", {}, std::nullopt, {}, {}, "", ""},
        Case{"RecoverDeleted", "Recover the branch I deleted.",
             facts_with([](RepoFacts& f) { f.deleted_refs = {{"refs/heads/feature", kTip}, {"refs/heads/old", "b"}}; }),
             "recover-deleted-branch", {{"name", "feature"}, {"startPoint", kTip}}, {}, "planned branch-create",
             "deleted branch feature in"},
        Case{"RecoverDeletedNothingKnown", "Recover the branch I deleted.", {}, "recover-deleted-branch", {},
             {"branchName"}, std::string(kAsk), "deleted branch (pick one) in"},
        Case{"SaveWork", "Save my current work somewhere safe.", {}, "save-work-safely",
             {{"includeUntracked", "true"}, {"message", "kovra: safe stash"}}, {}, "planned stash-create", "stashes"},
        Case{"Worktree", "Move these changes into a new worktree.", {}, "move-to-worktree",
             {{"path", "../kovra-worktree"}}, {}, "planned worktree-create", "linked worktree"},
        Case{"UpdateNoMerge", "Update my branch without a merge commit.", {}, "update-no-merge", {{"mode", "rebase"}},
             {}, "planned pull", "rebases"},
        Case{"BringWithId", "bring a commit from another branch deadbeef1", {}, "bring-from-branch",
             {{"oids", "deadbeef1"}}, {}, "planned cherry-pick", "cherry-picks"},
        Case{"BringWithoutId", "bring a commit from another branch", {}, "bring-from-branch", {}, {"oid"},
             std::string(kAsk) + "Which commit should be brought over?", "cherry-picks"},
        Case{"CombineDigits", "combine the last 3 commits", {}, "combine-commits", {{"onto", "HEAD~3"}}, {},
             "planned interactive-rebase", "squash-combines"},
        Case{"CombineWord", "combine the last three commits", {}, "combine-commits", {{"onto", "HEAD~3"}}, {},
             "planned interactive-rebase", "squash-combines"},
        Case{"CombineNoCount", "Combine these commits.", {}, "combine-commits", {}, {"onto"},
             std::string(kAsk) + "Combine how many commits? (e.g. \"combine the last 3 commits\")", "squash"},
        Case{"CombineTooMany", "combine 51 commits", {}, "combine-commits", {}, {"onto"}, std::string(kAsk), ""},
        Case{"CombineCapitalWord", "combine the last Three commits", {}, "combine-commits", {}, {"onto"},
             std::string(kAsk), ""},
        Case{"RestoreStaged", "Restore only my staged changes.", facts_with([](RepoFacts& f) { f.staged = 2; }),
             "restore-staged-only", {{"paths", "."}, {"staged", "true"}}, {}, "planned restore", "staged versions"},
        Case{"RestoreNothingStaged", "Restore only my staged changes.", {}, "restore-staged-only", {}, {"paths"},
             std::string(kAsk) + "Nothing is staged right now. Which files should be restored?", "staged versions"},
        Case{"CleanSafely", "Clean safely.", {}, "clean-safely", {}, {}, "planned clean", "REQUIRES a safety capsule"},
        Case{"Push", "Push this branch to its upstream.", {}, "push-branch-upstream", {}, {}, "planned push",
             "non-fast-forward"},
        Case{"RemoveSecret", "Remove a secret/large file from recent history.", {}, "remove-secret", {}, {},
             "History rewriting to remove a secret or large file is intentionally NOT automated",
             "Blocked: guided expert flow required for history rewrites"},
        Case{"FindYesterday", "Find the work I had yesterday.",
             facts_with([](RepoFacts& f) { f.deleted_refs = {{"refs/heads/a", "1"}, {"refs/heads/b", "2"}}; }),
             "find-yesterday", {}, {},
             "The Lost Work explorer finds unreachable commits from reflogs, the flight recorder, and capsules. 2 "
             "recently-lost ref tip(s) are visible right now.",
             "Point at Lost Work candidates (no mutation)"},
        Case{"AheadBehindWithoutUpstream", "why am i ahead and behind", {}, "why-ahead-behind", {}, {},
             "Your branch is 0 ahead and 0 behind its upstream. You have local commits", "divergence"},
        Case{"AheadBehind", "Why am I ahead and behind?",
             facts_with([](RepoFacts& f) {
               f.upstream = "origin/main";
               // Ahead and behind differ so that swapping them would change the sentence.
               f.ahead = 2;
               f.behind = 5;
             }),
             "why-ahead-behind", {}, {}, "Your branch is 2 ahead and 5 behind origin/main.", "divergence"},
        Case{"CantSwitch", "Why can't I switch branches?",
             facts_with([](RepoFacts& f) {
               // The two counts differ so that each can be told apart in the list of blockers,
               // where conflicts come first.
               f.conflicted = 2;
               f.unstaged = 3;
             }),
             "why-cant-switch", {}, {},
             "Switching is blocked by: 2 conflicted file(s), 3 modified file(s) that checkout would overwrite. "
             "Commit, stash, or resolve these first.",
             "blocker explanation"},
        Case{"CanSwitch", "Why can't I switch branches?", {}, "why-cant-switch", {}, {},
             "Nothing blocks switching right now.", "blocker"}),
    [](const auto& info) { return info.param.name; });

// The request matches an intent but leads to a refusal: the preview carries the Blocked level and
// a warning instead of a plan.
TEST(ResolveDetails, TheRemoveSecretPreviewIsBlockedAndExplainsItself) {
  RecordingPlanner planner;
  const git_native_adapter::GitCli git("git", "/nonexistent");
  auto r = intent_engine::resolve(git, "Remove a secret/large file from recent history.", {}, planner.function());
  ASSERT_TRUE(r && r->has_value());
  const OperationPreview& p = (**r).preview;
  EXPECT_EQ(p.risk_level, RiskLevel::Blocked);
  EXPECT_EQ(p.working_tree_implication, "Nothing was executed.");
  // The two literals join into one string, so exactly one warning is expected; a comma between
  // them would make it two.
  EXPECT_EQ(p.provider_policy_warnings,
            Strings{"Manual guided cleanup (expert flow) is required for history rewrites, with checkpoint and "
                    "lease-protected push."});
  EXPECT_EQ(p.intent, "Remove a secret/large file from recent history.");
  EXPECT_EQ(p.operation_type, OperationType::Maintenance);
}

TEST(ResolveDetails, AnInformationalPreviewDescribesNothingToExecute) {
  // Taken by position, so the id is asserted next: a reordered catalogue stops the test there
  // instead of comparing another entry's text.
  const auto& spec = intent_engine::catalogue::all()[9];
  ASSERT_EQ(spec.id, "why-ahead-behind");
  const auto p = intent_engine::informational_preview(spec, "s", RiskLevel::Informational);
  // Compared whole, so member names, their order and the empty lists all count. One piece uses the
  // delimiter x because its text holds a parenthesis followed by a quote, which would end a plain
  // raw string early.
  EXPECT_EQ(git_domain::json::write_text(p),
            R"({"intent":"Why am I ahead and behind?","operationType":"fetch","riskLevel":"informational",)"
            R"("summary":"s","preconditions":[],"refMovements":[],"commitsUnreachable":[],"commitsRewritten":[],)"
            R"("filesOverwritten":[],"filesDeleted":[],"filesConflicted":[],)"
            R"("workingTreeImplication":"Nothing changes: this is an explanation, not an operation.",)"
            R"x("providerPolicyWarnings":[],"exactCommands":[],"checkpointScope":"No checkpoint (informational)",)x"
            R"("rollbackPlan":{"available":false,"steps":[]},"simulationConfidence":"deterministic",)"
            R"("confidence":"confirmed"})");
}

TEST(ResolveDetails, APlannerErrorIsTheErrorOfTheRequest) {
  RecordingPlanner planner;
  // Makes the recording planner refuse, which stands for a request that was understood but cannot
  // be planned.
  planner.error = KvrError::invalid_input("no upstream to push to");
  const git_native_adapter::GitCli git("git", "/nonexistent");
  auto r = intent_engine::resolve(git, "Push this branch to its upstream.", {}, planner.function());
  ASSERT_FALSE(r);
  // The planner's error has to arrive unchanged, not wrapped or replaced by an empty answer.
  EXPECT_EQ(r.error(), *planner.error);
}

TEST(Extraction, CommitIdsAndCounts) {
  // The parentheses around the id are dropped and its letter case is kept.
  EXPECT_EQ(intent_engine::extract_oid("take (ABCDEF1234) please"), "ABCDEF1234");
  // Six hex digits are too few and seven are enough, so the search passes over abc123 and goes on
  // to deadbee.
  EXPECT_EQ(intent_engine::extract_oid("abc123 is short, deadbee is not"), "deadbee");
  // Forty-one digits are one more than a full id; the run is refused as a whole, not cut to forty.
  EXPECT_FALSE(intent_engine::extract_oid(std::string(41, 'a')));
  // A leading plus sign does not keep the number from being read.
  EXPECT_EQ(intent_engine::extract_count("squash +7 of them"), 7u);
  // 0 and 60 are out of range and are skipped rather than ending the search, so the word ten
  // supplies the count.
  EXPECT_EQ(intent_engine::extract_count("combine 0 or 60 or ten"), 10u);
  // The comma stays attached to the 3, and such a word is not read as a number.
  EXPECT_FALSE(intent_engine::extract_count("combine 3, please"));
  // Number words are matched in lower case, in line with the CombineCapitalWord row above.
  EXPECT_FALSE(intent_engine::extract_count("combine Three"));
}

TEST(DeletedRefs, FromRefChangeEventsThatMentionADeletion) {
  using git_domain::flight::FlightEvent;
  using git_domain::flight::FlightEventType;
  FlightEvent deleted;
  deleted.type = FlightEventType::RefChange;
  deleted.title = "Branch feature deleted outside the app";
  // The first movement has no old value and the second no new one. Only the second describes a ref
  // that went away, so only feature may come back, with its old id abc.
  deleted.ref_movements = {{"refs/heads/x", std::nullopt, "a"}, {"refs/heads/feature", "abc", std::nullopt}};
  // Same type and movements as the first event, but the title does not mention a deletion, so it
  // must add nothing.
  FlightEvent moved = deleted;
  moved.title = "Branch moved";
  // Same title and movements, but another type, so it must add nothing either; without these two
  // filters feature would be listed more than once.
  FlightEvent operation = deleted;
  operation.type = FlightEventType::Operation;
  EXPECT_EQ(intent_engine::deleted_refs_from({moved, deleted, operation}),
            (std::vector<std::pair<std::string, std::string>>{{"refs/heads/feature", "abc"}}));
}

// ---- a real repository ----

class RealRepository : public testing::Test {
 protected:
  // Writing to a child process that has already ended then gives an error at the write instead of
  // ending the test program by signal.
  void SetUp() override { git_native_adapter::ignore_sigpipe(); }
  kovra_testing::GitRepo repo;
  // Declared after repo because it is initialized from it; members are built in this order and
  // destroyed in reverse, so the home is released before the repository.
  kovra_testing::ScopedHome home{repo.home()};
  [[nodiscard]] git_native_adapter::GitCli git() const { return {"git", repo.path()}; }
};

TEST_F(RealRepository, FactsComeFromTheRepository) {
  repo.commit_file("a.txt", "1\n", "first");
  // base stays at "first" while main goes on, which is where the two histories part.
  repo.branch("base");
  repo.commit_file("a.txt", "2\n", "second");
  repo.commit_file("a.txt", "3\n", "third");
  repo.git({"checkout", "-q", "base"});
  repo.commit_file("b.txt", "b\n", "on base");
  repo.git({"checkout", "-q", "main"});
  // A local branch serves as upstream, so no remote is needed and the name reads "base" without a
  // remote's prefix.
  repo.git({"branch", "--set-upstream-to=base"});
  // main goes back from "third" to "second", while the change of "third" stays in the index. That
  // leaves "second" as the one commit ahead, "on base" as the one behind, and a.txt as the one
  // staged file.
  repo.git({"reset", "-q", "--soft", "HEAD~1"});
  // An untracked file must not be counted as unstaged, which is why 0 is expected below.
  repo.write("c.txt", "untracked\n");

  // The deleted refs are handed in by the caller; the rest of the checked facts are read from the
  // repository.
  const auto facts = intent_engine::gather_facts(git(), {{"refs/heads/gone", "abc"}});
  EXPECT_EQ(facts.upstream, "base");
  EXPECT_EQ(facts.ahead, 1u);
  EXPECT_EQ(facts.behind, 1u);
  EXPECT_EQ(facts.staged, 1u);
  EXPECT_EQ(facts.unstaged, 0u);
  EXPECT_TRUE(facts.pre_pull_tip.has_value()) << "reset leaves ORIG_HEAD";
  EXPECT_FALSE(facts.operation_in_progress);
  EXPECT_EQ(facts.deleted_refs.size(), 1u);
}

TEST_F(RealRepository, FailedQueriesLeaveEmptyFacts) {
  // The home directory stands for a place outside the repository, where the git queries have
  // nothing to answer from.
  const git_native_adapter::GitCli outside("git", repo.home());
  // gather_facts() returns plain facts and no Result, so a failed query shows only as an unset or
  // zero field.
  const auto facts = intent_engine::gather_facts(outside, {});
  EXPECT_FALSE(facts.upstream);
  EXPECT_FALSE(facts.pre_pull_tip);
  EXPECT_EQ(facts.staged + facts.unstaged + facts.conflicted, 0u);
}

TEST_F(RealRepository, TheRealPlannerPreviewsTheChosenOperation) {
  repo.commit_file("a.txt", "1\n", "first");
  // Changes a tracked file without committing, so there is work for the stash to save.
  repo.write("a.txt", "changed\n");
  const auto g = git();
  // Passes type and parameters on to the real planner. It holds g by reference, so g must live as
  // long as the function is used.
  intent_engine::PlanFunction plan = [&g](OperationType type, const Params& params) {
    return operation_orchestrator::plan::build_plan(g, type, "intent", params);
  };
  auto r = intent_engine::resolve(g, "Save my current work somewhere safe.", intent_engine::gather_facts(g, {}),
                                  plan);
  ASSERT_TRUE(r) << r.error().debug_string();
  ASSERT_TRUE(r->has_value());
  // The request has to arrive at the planner as a stash, with commands to run, not just as a
  // matching intent.
  EXPECT_EQ((**r).preview.operation_type, OperationType::StashCreate);
  EXPECT_FALSE((**r).preview.exact_commands.empty());
  const std::string json = git_domain::json::write_text(**r);
  // Only the beginning is compared: the intent id, no open questions, and the parameters in this
  // order.
  EXPECT_TRUE(json.starts_with(R"({"intentId":"save-work-safely","missingParameters":[],)"
                               R"("parameters":{"includeUntracked":"true","message":"kovra: safe stash"},)"))
      << json;
}

// Undoing the last commit, planned by the real planner on repositories of
// a few shapes: exactly HEAD's commit leaves the branch, its changes stay.
class UndoLastCommit : public RealRepository {
 protected:
  // Facts are gathered anew at each call, so a test may change the repository between two calls.
  // The result has three outcomes: an error, an empty optional for no match, or a resolution.
  git_domain::Result<std::optional<git_domain::intelligence::IntentResolution>> resolve(std::string_view text) {
    const auto g = git();
    // Holds its own copy of g, so the function does not depend on the local one.
    intent_engine::PlanFunction plan = [g](OperationType type, const Params& params) {
      return operation_orchestrator::plan::build_plan(g, type, "intent", params);
    };
    return intent_engine::resolve(g, text, intent_engine::gather_facts(g, {}), plan);
  }

  // Resolves, checks the plan drops exactly `dropped` onto `parent`, runs the
  // planned command and checks every file and the index are as before.
  void expect_drops(const std::string& dropped, const std::string& parent, const std::string& told) {
    // write-tree names the index by its content, so the same id later proves the same staged files
    // with the same bytes.
    const std::string tree_before = repo.git({"write-tree"});
    auto r = resolve("Undo the last commit.");
    // A failed ASSERT leaves this helper but not the test that called it, whose later checks still
    // run.
    ASSERT_TRUE(r) << r.error().debug_string();
    ASSERT_TRUE(r->has_value());
    const auto& resolution = **r;
    EXPECT_EQ(resolution.intent_id, "undo-last-commit");
    // The target is the parent's full id, not HEAD~1, so the plan keeps its meaning even if HEAD
    // moves before it is run.
    EXPECT_EQ(resolution.parameters, (Params{{"mode", "soft"}, {"target", parent}}));
    const OperationPreview& p = resolution.preview;
    EXPECT_EQ(p.operation_type, OperationType::Reset);
    EXPECT_EQ(p.risk_level, RiskLevel::Caution);
    // Exactly one commit may be given up. A target further back would list more, and this count
    // would catch it.
    ASSERT_EQ(p.commits_unreachable.size(), 1u);
    EXPECT_EQ(p.commits_unreachable[0].oid, dropped);
    EXPECT_TRUE(p.files_overwritten.empty());
    EXPECT_NE(resolution.plain_language_explanation.find(told), std::string::npos)
        << resolution.plain_language_explanation;
    // The wording for undoing a pull must not slip in, even when ORIG_HEAD exists.
    EXPECT_EQ(resolution.plain_language_explanation.find("pull"), std::string::npos);
    ASSERT_EQ(p.exact_commands.size(), 1u);
    // The command is checked as text first, and the same reset is then run below to see its
    // effect.
    EXPECT_EQ(p.exact_commands[0], "git reset --soft " + parent);

    repo.git({"reset", "--soft", parent});
    EXPECT_EQ(repo.head(), parent);
    // A soft reset moves the branch and leaves the index alone, so the id has to match the one
    // taken before the reset.
    EXPECT_EQ(repo.git({"write-tree"}), tree_before) << "the commit's changes stay staged";
    // Without --cached, diff compares the files with the index; together with the check above this
    // shows that the files are unchanged as well.
    EXPECT_EQ(repo.git({"diff", "--name-only"}), "") << "no file changed";
  }
};

TEST_F(UndoLastCommit, ALinearHistoryLosesOnlyItsTipEvenWhenOrigHeadIsFurtherBack) {
  const std::string first = repo.commit_file("a.txt", "1\n", "first");
  const std::string second = repo.commit_file("a.txt", "2\n", "second");
  const std::string third = repo.commit_file("b.txt", "b\n", "add b");
  // A reset left ORIG_HEAD two commits back, as a pull would.
  repo.git({"update-ref", "ORIG_HEAD", first});
  // ORIG_HEAD names `first`, two commits back. A plan that used it would drop `second` as well;
  // the right one drops `third` and stops at `second`.
  expect_drops(third, second, "Your last commit on main is " + third.substr(0, 7) + " \"add b\"");
  EXPECT_EQ(repo.read("b.txt"), "b\n");
  // HEAD is now `second`, so the dropped commit's file shows up as a staged addition.
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "b.txt\n");
}

TEST_F(UndoLastCommit, AMergeGoesBackToItsFirstParent) {
  repo.commit_file("a.txt", "1\n", "first");
  repo.branch("side");
  // Both branches get a commit of their own, so the histories have parted when they are merged.
  const std::string on_main = repo.commit_file("m.txt", "m\n", "on main");
  repo.checkout("side");
  repo.commit_file("s.txt", "s\n", "on side");
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = repo.head();
  // The branch side still holds its own commit, so going back to on_main leaves just the merge
  // commit unreachable, as expect_drops() requires.
  expect_drops(merge, on_main, "It is a merge commit");
}

TEST_F(UndoLastCommit, ADetachedHeadMovesHeadItself) {
  const std::string first = repo.commit_file("a.txt", "1\n", "first");
  const std::string second = repo.commit_file("a.txt", "2\n", "second");
  // Leaves HEAD at `second` without a branch. This must come before main is forced back, because
  // git refuses to force-move a branch that is checked out.
  repo.git({"checkout", "-q", "--detach", "HEAD"});
  // With main back at `first`, HEAD alone holds `second`, so the reset makes exactly that commit
  // unreachable.
  repo.git({"branch", "-f", "main", first});
  expect_drops(second, first, "(detached HEAD) is " + second.substr(0, 7));
}

TEST_F(UndoLastCommit, TheOnlyCommitAndAnEmptyBranchAreExplainedAndNothingIsPlanned) {
  // The repository has no commit at this point, so HEAD names a branch that does not exist yet.
  auto empty = resolve("Undo the last commit.");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ((**empty).preview.risk_level, RiskLevel::Informational);
  // With the branch known, the text names it; the table row without a branch says that HEAD names
  // no commit.
  EXPECT_EQ((**empty).plain_language_explanation, "There is no commit to undo: the branch main has no commits yet.");

  // The same request is resolved again after one commit, the case of a commit without a parent.
  const std::string only = repo.commit_file("a.txt", "1\n", "first");
  auto root = resolve("Undo the last commit.");
  ASSERT_TRUE(root && root->has_value());
  const auto& resolution = **root;
  EXPECT_TRUE(resolution.parameters.empty());
  EXPECT_TRUE(resolution.preview.exact_commands.empty());
  EXPECT_EQ(resolution.preview.risk_level, RiskLevel::Informational);
  EXPECT_TRUE(resolution.preview.summary.starts_with("Your last commit on main is " + only.substr(0, 7) +
                                                     " \"first\". It is the first commit"))
      << resolution.preview.summary;
  // Explaining must not have moved anything.
  EXPECT_EQ(repo.head(), only);
}

TEST_F(RealRepository, TheLastCommitIsReadWithItsParentsAndASubjectHoldingAnyBytes) {
  const std::string first = repo.commit_file("a.txt", "1\n", "first");
  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  // The subject holds a control byte that is commonly used to separate fields, and forty f that
  // look like a commit id. Neither may confuse the reading of ids and parents.
  repo.git({"commit", "-q", "-m", "tricky \x1f subject with " + std::string(40, 'f') + " in it"});
  const auto last = intent_engine::read_last_commit(git());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->oid, repo.head());
  // Exactly one parent is expected, so the forty f of the subject must not have been taken for a
  // second.
  EXPECT_EQ(last->parents, Strings{first});
  EXPECT_EQ(last->subject, "tricky \x1f subject with " + std::string(40, 'f') + " in it");
}

// ---- undoing the last pull the journal holds ----

struct PullCase {
  std::string name;
  bool merge;         // the pull made a merge commit; else it fast-forwarded
  bool commit_since;  // a commit was made on the branch after the pull
  bool cleanup;       // git's cleanup ran after the pull
};

// googletest finds this through the type's namespace and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one from RealRepository.
class UndoLastPull : public RealRepository, public testing::WithParamInterface<PullCase> {};

// A real pull (from this repository's own "up" branch), with the journal
// row the program keeps of it: the branch's tip before, recorded before git
// ran, and the tip it left.
TEST_P(UndoLastPull, TakesTheWayBackOperationHistoryOffers) {
  const PullCase& c = GetParam();
  repo.commit_file("a.txt", "1\n", "first");
  repo.branch("up");
  repo.checkout("up");
  repo.commit_file("u.txt", "u\n", "upstream work");
  repo.checkout("main");
  // With a commit of its own, main has parted from up and the pull must merge. Without it, main is
  // an ancestor of up and can be fast-forwarded.
  if (c.merge) repo.commit_file("m.txt", "m\n", "own work");
  // Neither branch changed a.txt after they parted, so the pull goes through with this edit in
  // place. It must still be there once the pull is undone.
  repo.write("a.txt", "local edit\n");
  // Taken after main's own commit, so in the merge cases it names that commit and not "first".
  const std::string before = repo.head();
  repo.git({"pull", "-q", c.merge ? "--no-rebase" : "--ff-only", "--no-edit", ".", "up"});
  const std::string after = repo.head();
  ASSERT_NE(before, after);

  git_domain::operations::OperationTransaction pull;
  pull.id = "op-pull";
  pull.repository_id = "repo-1";
  pull.type = OperationType::Pull;
  pull.status = git_domain::operations::OperationStatus::Succeeded;
  // The mode is merge in the fast-forward cases too, so the explanation cannot be told from the
  // parameter; what the pull did has to be found from the commits.
  pull.input_parameters = {{"mode", "merge"}};
  // The ref with its old and its new tip: the old one is where the undo must lead, the new one
  // tells whether the branch has moved since.
  pull.affected_refs = {{"refs/heads/main", before, after}};
  std::string later;
  if (c.commit_since) later = repo.commit_file("l.txt", "later\n", "later work");
  if (c.cleanup) {
    // Empties all reflogs before gc, which then removes unreachable objects at once. `before`
    // survives as an ancestor of the tip, but no reflog can name it any more.
    repo.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
    repo.git({"gc", "-q", "--prune=now"});
  }
  // Read after the optional commit and cleanup, so the refusal below can be checked against the
  // state the resolver was given.
  const std::string head_now = repo.head();

  const auto g = git();
  RecordingPlanner recorded;
  // Notes each call and then lets the real planner answer, so the test sees both what was asked
  // and the actual commands.
  intent_engine::PlanFunction plan = [&](OperationType type, const Params& params) {
    recorded.calls.emplace_back(type, params);
    return operation_orchestrator::plan::build_plan(g, type, "intent", params);
  };
  // The way back as the application core hands it to the resolver: the
  // route Operation history offers, and whether the branch moved since.
  auto facts = intent_engine::gather_facts(g, {}, pull);
  facts.last_pull_route = operation_orchestrator::undo_route_of(pull, std::nullopt, g);
  // Whether the branch moved can be asked only where the route has an inverse that states which
  // tip it expects; otherwise the fact keeps its default.
  if (facts.last_pull_route->inverse && facts.last_pull_route->inverse->expect) {
    facts.last_pull_moved_since = operation_orchestrator::moved_since(*facts.last_pull_route->inverse->expect, g);
  }
  auto r = intent_engine::resolve(g, "Undo the last pull.", facts, plan);
  ASSERT_TRUE(r) << r.error().debug_string();
  ASSERT_TRUE(r->has_value());
  const auto& resolution = **r;
  EXPECT_EQ(resolution.intent_id, "undo-pull");
  // The explanation is the same whether the undo is planned or refused; what differs is the
  // preview and the parameters.
  EXPECT_EQ(resolution.plain_language_explanation,
            std::string(c.merge ? "The pull moved your tip to the merge result."
                                : "The pull fast-forwarded your tip to the upstream's commits.") +
                " The plan resets the branch to the recorded pre-pull tip (" + before.substr(0, 7) +
                "), keeping your local changes and a checkpoint of the current state first.");
  if (c.commit_since) {
    // Refused as Operation history refuses it, with nothing planned.
    EXPECT_TRUE(recorded.calls.empty());
    EXPECT_TRUE(resolution.parameters.empty());
    EXPECT_EQ(resolution.preview.risk_level, RiskLevel::Informational);
    EXPECT_TRUE(resolution.preview.exact_commands.empty());
    // Names the tip the pull left and the tip found now, so the reader can see which commits an
    // undo would take along.
    EXPECT_EQ(resolution.preview.summary, "main has moved since this change: the change left it at " +
                                              after.substr(0, 7) + ", it is at " + later.substr(0, 7) +
                                              " now. Reversing the change now would also undo what came after it. "
                                              "Nothing was changed.");
    EXPECT_EQ(repo.head(), head_now);
    return;
  }
  // The target comes out as the recorded tip itself, in full, with the mode that keeps local
  // changes.
  EXPECT_EQ(resolution.parameters, (Params{{"mode", "keep"}, {"target", before}}));
  ASSERT_EQ(recorded.calls.size(), 1u);
  EXPECT_EQ(recorded.calls[0].first, OperationType::Reset);
  // The reset that keeps local changes: the files of the two commits from
  // git's two-tree merge, which leaves every other index entry as it is,
  // then the branch moved without touching the index again.
  ASSERT_GE(resolution.preview.exact_commands.size(), 2u);
  const auto& commands = resolution.preview.exact_commands;
  // Counted from the end, since other commands may come before these two. The size check above
  // keeps the subtraction from wrapping below zero.
  EXPECT_EQ(commands[commands.size() - 2], "git read-tree -m -u HEAD " + before);
  EXPECT_EQ(commands.back(), "git reset --soft " + before);
  // What the plan runs takes the pull back and leaves the local edit.
  repo.git({"read-tree", "-m", "-u", "HEAD", before});
  // Must follow read-tree, which takes HEAD as the state to leave. With the branch moved first,
  // both trees would be the same and u.txt would stay behind.
  repo.git({"reset", "-q", "--soft", before});
  EXPECT_EQ(repo.head(), before);
  // a.txt is the same in both commits, so read-tree had no reason to touch it and the edit
  // survives.
  EXPECT_EQ(repo.read("a.txt"), "local edit\n");
  // The pull brought u.txt in, so undoing the pull has to remove it from the working tree, not
  // just from the history.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "u.txt"));
}

// The flags stand for merge, commit_since and cleanup, in that order. The three cases with a later
// commit end in the refusal; the other three run the undo to its end.
INSTANTIATE_TEST_SUITE_P(
    Pulls, UndoLastPull,
    testing::Values(PullCase{"FastForward", false, false, false}, PullCase{"Merge", true, false, false},
                    PullCase{"MergeAfterGitsCleanup", true, false, true},
                    PullCase{"FastForwardThenACommit", false, true, false},
                    PullCase{"MergeThenACommit", true, true, false},
                    PullCase{"MergeThenACommitAfterGitsCleanup", true, true, true}),
    [](const testing::TestParamInfo<PullCase>& info) { return info.param.name; });

}  // namespace
